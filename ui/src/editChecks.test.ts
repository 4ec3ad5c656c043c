import { describe, expect, it } from "vitest";
import { checkEdits, problemsByEdit, renderableEdits, tableTime } from "./editChecks";
import type { Edit, EditKind } from "./types";

/** A row of the table; ids are "r" and the row number, so a case reads like the table. */
function rows(...specs: [EditKind, number, number, Partial<Edit>?][]): Edit[] {
  return specs.map(([kind, start, end, more], i) => ({
    id: `r${i + 1}`,
    kind,
    start,
    end,
    text: "Card",
    durationMode: "fixed",
    duration: 10,
    enabled: true,
    ...more,
  }));
}

/** Kind and rows of each problem, in the order given. */
function found(edits: Edit[], duration = 100): [string, number[]][] {
  return checkEdits(edits, duration).map((p) => [p.kind, p.rows]);
}

describe("checkEdits", () => {
  it.each<[string, Edit[], [string, number[]][]]>([
    ["touching edits", rows(["remove", 10, 20], ["mute", 20, 30]), []],
    ["an overlap of one millisecond is touching", rows(["remove", 10, 20.001], ["mute", 20, 30]), []],
    ["an overlap of two milliseconds", rows(["remove", 10, 20.002], ["mute", 20, 30]), [["overlap", [1, 2]]]],
    ["one edit inside another", rows(["remove", 10, 40], ["mute", 15, 20]), [["overlap", [1, 2]]]],
    ["equal ranges", rows(["mute", 10, 20], ["remove", 10, 20]), [["overlap", [1, 2]]]],
    [
      "a long edit over two later ones, not only its neighbour",
      rows(["remove", 10, 50], ["mute", 15, 20], ["mute", 30, 35]),
      [["overlap", [1, 2]], ["overlap", [1, 3]]],
    ],
    ["a switched-off edit overlaps nothing", rows(["remove", 10, 40], ["mute", 15, 20, { enabled: false }]), []],
    ["a switched-off edit is not checked at all", rows(["remove", 150, 140, { enabled: false }], ["replace", 1, 2, { text: "", enabled: false }]), []],
    ["an end past the movie is cut off by the render", rows(["remove", 90, 500]), []],
    ["an endless end likewise", rows(["remove", 90, Infinity]), []],
    ["a start at the movie's end", rows(["remove", 10, 20], ["remove", 100, 110]), [["pastEnd", [2]]]],
    ["a start past the movie's end", rows(["mute", 120, 180]), [["pastEnd", [1]]]],
    ["an end before the start", rows(["mute", 30, 20]), [["endNotAfterStart", [1]]]],
    ["an end at the start", rows(["remove", 30, 30]), [["endNotAfterStart", [1]]]],
    ["a start before the movie", rows(["remove", -1, 5]), [["beforeStart", [1]]]],
    ["a start that is no number", rows(["remove", NaN, 5]), [["notATime", [1]]]],
    ["a card without text", rows(["remove", 1, 2, { text: "" }], ["replace", 3, 4, { text: "" }]), [["noText", [2]]]],
    ["a card over the picture without text", rows(["textOverVideo", 3, 4, { text: " \u00a0\u3000\n" }]), [["noText", [1]]]],
    [
      "a row's own problems come before the overlaps it begins, all in row order",
      rows(["remove", 10, 20], ["replace", 15, 25, { text: "" }], ["mute", 24, 26], ["mute", 200, 210]),
      [["overlap", [1, 2]], ["noText", [2]], ["overlap", [2, 3]], ["pastEnd", [4]]],
    ],
    [
      "an edit whose times are wrong is left out of the overlaps",
      rows(["remove", 10, 20], ["remove", 18, 12], ["remove", 120, 130], ["remove", 125, 135]),
      [["endNotAfterStart", [2]], ["pastEnd", [3]], ["pastEnd", [4]]],
    ],
    [
      "rows out of time order are named by their rows",
      rows(["mute", 30, 40], ["remove", 10, 35]),
      [["overlap", [1, 2]]],
    ],
  ])("%s", (_why, edits, expected) => {
    expect(found(edits)).toEqual(expected);
  });

  it("names the rows and their times as the table shows them", () => {
    const texts = checkEdits(
      rows(["remove", 45, 48], ["remove", 46, 52], ["replace", 60, 61.5, { text: "" }], ["mute", 120, 180], ["remove", -0.5, 1], ["mute", 90, 89.75]),
      100,
    ).map((p) => p.text);
    expect(texts).toEqual([
      "Row 1 (00:00:45.000 – 00:00:48.000) and row 2 (00:00:46.000 – 00:00:52.000) overlap. Move or shorten one so they no longer share any time.",
      'Row 3 (00:01:00.000 – 00:01:01.500) shows a card but has no text for it. Type it in the "Card says" column.',
      "Row 4 (00:02:00.000 – 00:03:00.000) starts at or after the end of the movie (00:01:40.000). Move it into the movie or delete it.",
      "Row 5 (-00:00:00.500 – 00:00:01.000) starts before the movie begins.",
      "Row 6 (00:01:30.000 – 00:01:29.750) must end after it starts.",
    ]);
  });
});

describe("what the table and the dialog take from the problems", () => {
  const edits = rows(["remove", 10, 20], ["replace", 15, 25, { text: "" }], ["mute", 24, 26], ["mute", 50, 60], ["remove", 70, 80, { enabled: false }]);
  const problems = checkEdits(edits, 100);

  it("gives each marked row all its problems and leaves the others unmarked", () => {
    const byEdit = problemsByEdit(problems);
    expect([...byEdit.keys()].sort()).toEqual(["r1", "r2", "r3"]);
    expect(byEdit.get("r2")?.map((t) => t.slice(0, 24))).toEqual([
      "Row 1 (00:00:10.000 – 00",
      "Row 2 (00:00:15.000 – 00",
      "Row 2 (00:00:15.000 – 00",
    ]);
    expect(byEdit.get("r3")).toHaveLength(1);
  });

  it("renders only the enabled edits without a problem", () => {
    expect(renderableEdits(edits, problems).map((e) => e.id)).toEqual(["r4"]);
  });
});

describe("tableTime", () => {
  it.each([
    [0, "00:00:00.000"],
    [13.2, "00:00:13.200"],
    [3725.25, "01:02:05.250"],
    [-0.5, "-00:00:00.500"],
    [NaN, "--:--:--"],
  ])("%s shows as %s", (seconds, text) => {
    expect(tableTime(seconds)).toBe(text);
  });
});
