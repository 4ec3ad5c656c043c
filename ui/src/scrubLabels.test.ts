import { describe, expect, it } from "vitest";
import { scrubLabels } from "./scrubLabels";

const texts = (duration: number) => scrubLabels(duration).map((l) => l.text);

describe("scrub bar labels", () => {
  it.each([
    // Short movies: one label a second, none said twice (10% steps gave 00:00 00:00 00:01 …).
    [4, ["00:00", "00:01", "00:02", "00:03", "00:04"]],
    // The length reads 00:04 (as beside the time field): the step label at 4 s gives way to it.
    [4.6, ["00:00", "00:01", "00:02", "00:03", "00:04"]],
    [10, ["00:00", "00:01", "00:02", "00:03", "00:04", "00:05", "00:06", "00:07", "00:08", "00:09", "00:10"]],
    // 63 s in 10% steps was 00:00 00:06 00:13 00:19 00:25 …: now every 10 s, the length at
    // the end, where 01:00 would crowd it.
    [63, ["00:00", "00:10", "00:20", "00:30", "00:40", "00:50", "01:03"]],
    [66, ["00:00", "00:10", "00:20", "00:30", "00:40", "00:50", "01:00", "01:06"]],
    // 10.02 s (as a movie of 10 s may be): still a label a second.
    [10.02, ["00:00", "00:01", "00:02", "00:03", "00:04", "00:05", "00:06", "00:07", "00:08", "00:09", "00:10"]],
    [60.4, ["00:00", "00:10", "00:20", "00:30", "00:40", "00:50", "01:00"]],
    [180.257, ["00:00", "00:30", "01:00", "01:30", "02:00", "02:30", "03:00"]],
    [596, ["00:00", "01:00", "02:00", "03:00", "04:00", "05:00", "06:00", "07:00", "08:00", "09:00", "09:56"]],
    [7325, ["00:00", "15:00", "30:00", "45:00", "01:00:00", "01:15:00", "01:30:00", "01:45:00", "02:02:05"]],
    [0.8, ["00:00", "00:00.1", "00:00.2", "00:00.3", "00:00.4", "00:00.5", "00:00.6", "00:00.7", "00:00.8"]],
  ])("a movie of %d s", (duration, expected) => {
    expect(texts(duration)).toEqual(expected);
  });

  it("steps evenly, no two labels alike, at most 11", () => {
    for (let duration = 0.3; duration < 20000; duration *= 1.37) {
      const labels = scrubLabels(duration);
      const inner = labels.slice(0, -1).map((l) => l.time);
      const steps = inner.slice(1).map((t, i) => t - inner[i]);
      expect(new Set(steps.map((s) => s.toFixed(6))).size).toBeLessThanOrEqual(1);
      expect(new Set(labels.map((l) => l.text)).size).toBe(labels.length);
      expect(labels.length).toBeLessThanOrEqual(11);
      expect(labels[0].time).toBe(0);
      expect(labels[labels.length - 1].time).toBe(duration);
      // The last step leaves at least half a step before the end.
      if (steps.length > 0) expect(duration - inner[inner.length - 1]).toBeGreaterThanOrEqual(steps[0] / 2 - 1e-9);
    }
  });

  it("a movie without a length has one label", () => {
    expect(texts(0)).toEqual(["00:00"]);
    expect(texts(Number.NaN)).toEqual(["00:00"]);
  });
});
