import { describe, expect, it } from "vitest";
import type { AppliedEdit } from "./renderDialog";
import { resultRows } from "./resultRows";
import type { Edit } from "./types";

function tableRow(id: string, start: number, end: number, enabled = true): Edit {
  return { id, kind: "remove", start, end, text: "", durationMode: "fixed", duration: 10, enabled };
}

function applied(id: string, kind: AppliedEdit["kind"], start: number, end: number, actual: [number, number], cardSeconds: number | null = null): AppliedEdit {
  return { id, kind, requestedStart: start, requestedEnd: end, actualStart: actual[0], actualEnd: actual[1], cardSeconds };
}

describe("resultRows", () => {
  // The table as it was rendered; row 2 was switched off.
  const table = [tableRow("a", 1.9, 4.1), tableRow("off", 5, 6, false), tableRow("over", 13.2, 16.8), tableRow("m", 40.25, 45.5), tableRow("c", 50, 60)];

  it("lists the edits in time order with their row numbers, times to the millisecond", () => {
    // As the core reports them: the mutes, then the cards over the picture, then the cuts.
    const report = [
      applied("m", "mute", 40.25, 45.5, [40.25, 45.5]),
      applied("over", "textOverVideo", 13.2, 16.8, [13.2, 16.8], 3.6),
      applied("c", "replace", 50, 60, [49.96, 60.04], 8),
      applied("a", "remove", 1.9, 4.1, [2, 4]),
    ];
    expect(resultRows(report, table)).toEqual([
      { number: "1", cells: ["Cut it out", "00:00:01.900 – 00:00:04.100", "00:00:02.000 – 00:00:04.000", "—"] },
      { number: "3", cells: ["Show a card, keep the sound", "00:00:13.200 – 00:00:16.800", "00:00:13.200 – 00:00:16.800", "3.6 s"] },
      { number: "4", cells: ["Mute the sound", "00:00:40.250 – 00:00:45.500", "00:00:40.250 – 00:00:45.500", "—"] },
      { number: "5", cells: ["Cut it out, show a card", "00:00:50.000 – 00:01:00.000", "00:00:49.960 – 00:01:00.040", "8.0 s"] },
    ]);
  });

  it.each([
    ["equal starts go by row number", [applied("m", "mute", 10, 12, [10, 12]), applied("a", "remove", 10, 11, [10, 11])], ["1", "4"]],
    ["an edit the table no longer holds goes last among equal starts", [applied("gone", "remove", 10, 11, [10, 11]), applied("a", "remove", 10, 11, [10, 11])], ["1", "—"]],
    ["nothing applied, no rows", [], []],
  ])("%s", (_why, report, numbers) => {
    expect(resultRows(report, table).map((r) => r.number)).toEqual(numbers);
  });
});
