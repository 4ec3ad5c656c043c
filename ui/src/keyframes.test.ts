import { describe, expect, it } from "vitest";
import { indexCovers, keyframeIndexAt, keyframesNear } from "./keyframes";

const times = [0, 2, 4, 6.04];

describe("keyframeIndexAt", () => {
  it.each([
    [0, 0, "the first keyframe"],
    [1.99, 0, "just before a keyframe"],
    [2, 1, "on a keyframe"],
    [1.9996, 1, "half a millisecond early still names it"],
    [6.03, 2, "between keyframes"],
    [100, 3, "past the last"],
    [-1, 0, "before the first: the first"],
  ])("at %s gives %s (%s)", (time, expected) => {
    expect(keyframeIndexAt(times, time)).toBe(expected);
  });
  it("has nothing without keyframes", () => {
    expect(keyframeIndexAt([], 3)).toBe(-1);
  });
});

describe("indexCovers", () => {
  it("covers every time once complete, and up to its last keyframe before", () => {
    expect(indexCovers({ path: "m", times, complete: true }, 500)).toBe(true);
    expect(indexCovers({ path: "m", times, complete: false }, 6)).toBe(true);
    expect(indexCovers({ path: "m", times, complete: false }, 6.5)).toBe(false);
    expect(indexCovers({ path: "m", times: [], complete: true }, 0)).toBe(false);
    expect(indexCovers(null, 0)).toBe(false);
  });
});

describe("keyframesNear", () => {
  it("gives the keyframes within the radius, both ends included", () => {
    expect(keyframesNear(times, 3, 1)).toEqual([2, 4]);
    expect(keyframesNear(times, 3, 0.5)).toEqual([]);
    expect(keyframesNear(times, 0, 10)).toEqual(times);
  });
});
