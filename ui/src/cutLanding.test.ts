import { describe, expect, it } from "vitest";
import { keyframeButton, landingOf, landingProblems, nearestKeyframe, snapTime } from "./cutLanding";
import type { KeyframeIndex } from "./keyframes";
import type { Edit } from "./types";

const index: KeyframeIndex = { path: "m.mkv", times: [0, 2, 4, 6, 8], complete: true };

function edit(id: string, kind: Edit["kind"], start: number, end: number, enabled = true): Edit {
  return { id, kind, start, end, text: "card", durationMode: "match", duration: 3, enabled };
}

describe("nearestKeyframe", () => {
  it.each([
    [0.04, 0, "near the start is the start"],
    [2, 2, "on a keyframe"],
    [2.9, 2, "nearer the one before"],
    [3.1, 4, "nearer the one after"],
    [3, 2, "halfway: the earlier"],
    [9.5, 8, "past the last"],
  ])("%s lands on %s (%s)", (time, expected) => {
    expect(nearestKeyframe(index.times, time)).toBe(expected);
  });
});

describe("snapTime", () => {
  // Keyframes every 2 s from 0 to 8 in a movie of 10 s.
  it.each([
    [4, "start", "outward", 4, "a start on a keyframe stays"],
    [4, "end", "outward", 4, "an end on a keyframe stays"],
    [5, "start", "outward", 4, "a start between keyframes goes back"],
    [5, "end", "outward", 6, "an end between keyframes goes on"],
    [5.9, "start", "outward", 4, "back, though the next keyframe is nearer"],
    [4.1, "end", "outward", 6, "on, though the last keyframe is nearer"],
    [3, "start", "nearest", 2, "a tie, nearest: the earlier"],
    [3, "end", "nearest", 2, "a tie at an end, nearest: the earlier too"],
    [3, "end", "outward", 4, "a tie at an end, outward: the later"],
    [3.9996, "start", "outward", 4, "half a millisecond before a keyframe is on it"],
    [4.0004, "end", "outward", 4, "half a millisecond after a keyframe is on it"],
    [4.001, "end", "outward", 6, "a millisecond after is past it"],
    [0.04, "start", "outward", 0, "near the start is the start"],
    [1.5, "start", "outward", 0, "before the second keyframe: the start"],
    [9, "end", "outward", 10, "no keyframe after: the movie's end"],
    [9, "end", "nearest", 8, "nearest: the last keyframe"],
    [9.97, "end", "nearest", 10, "near the movie's end is the end"],
    [9.97, "start", "outward", 8, "a start near the movie's end is no end"],
  ] as const)("%s as the %s, %s, lands on %s (%s)", (time, side, rule, expected, _why) => {
    expect(snapTime(index.times, time, side, rule, 10)).toBe(expected);
  });
});

describe("landingOf", () => {
  it("moves both ends of a cut to keyframes, an end near the movie's end to the end", () => {
    expect(landingOf(edit("a", "remove", 4.9, 7.2), index, 10)).toEqual({ start: 4, end: 8 });
    expect(landingOf(edit("a", "replace", 1.1, 9.96), index, 10)).toEqual({ start: 2, end: 10 });
    expect(landingOf(edit("a", "textOverVideo", 0.5, 3), index, 10)).toEqual({ start: 0, end: 2 });
  });
  it("outward takes in everything marked, where nearest leaves some of it", () => {
    expect(landingOf(edit("a", "remove", 5, 9), index, 10, "nearest")).toEqual({ start: 4, end: 8 });
    expect(landingOf(edit("a", "remove", 5, 9), index, 10, "outward")).toEqual({ start: 4, end: 10 });
    expect(landingOf(edit("a", "textOverVideo", 2, 5), index, 10, "outward")).toEqual({ start: 2, end: 6 });
    expect(landingOf(edit("a", "mute", 5, 9), index, 10, "outward")).toBeNull();
  });
  it("says nothing for a mute, or before every keyframe is known", () => {
    expect(landingOf(edit("a", "mute", 4.9, 7.2), index, 10)).toBeNull();
    expect(landingOf(edit("a", "remove", 4.9, 7.2), { ...index, complete: false }, 10)).toBeNull();
    expect(landingOf(edit("a", "remove", 4.9, 7.2), null, 10)).toBeNull();
  });
});

describe("landingProblems", () => {
  it("marks an edit that collapses onto one keyframe, in the render's words", () => {
    const problems = landingProblems([edit("a", "remove", 1.1, 2.9)], index, 10, 25, new Set());
    expect(problems).toEqual([
      {
        kind: "collapse",
        ids: ["a"],
        rows: [1],
        text:
          "Edit 1 (00:00:01.100 – 00:00:02.900) is shorter than the distance between keyframes there (keyframes here are at " +
          "00:00:00.000 and 00:00:04.000); nothing can be cut without re-encoding. Widen it so that its ends move to different keyframes.",
      },
    ]);
  });
  it("names how far apart sparse keyframes are, for every edit that collapses", () => {
    const sparse: KeyframeIndex = { path: "m.mkv", times: [0, 31.25], complete: true };
    const edits = [edit("a", "remove", 5, 11), edit("b", "replace", 20, 26), edit("c", "remove", 40, 120)];
    const problems = landingProblems(edits, sparse, 120, 25, new Set());
    expect(problems.map((p) => [p.kind, p.rows])).toEqual([
      ["collapse", [1]],
      ["collapse", [2]],
    ]);
    expect(problems.map((p) => p.text.match(/keyframes here are at [^)]*/)?.[0])).toEqual([
      "keyframes here are at 00:00:00.000 and 00:00:31.250",
      "keyframes here are at 00:00:00.000 and 00:00:31.250",
    ]);
  });
  it("marks a cut that comes to overlap a mute, and not edits apart or already marked", () => {
    // The cut's end moves from 3.1 s to the keyframe at 4 s, over the mute's start.
    const edits = [edit("a", "remove", 1.2, 3.1), edit("b", "mute", 3.3, 3.8), edit("c", "remove", 6, 8)];
    const problems = landingProblems(edits, index, 10, 25, new Set());
    expect(problems.map((p) => [p.kind, p.rows])).toEqual([["snapOverlap", [1, 2]]]);
    expect(problems[0].text).toBe(
      "After snapping to keyframes, edit 1 (00:00:01.200 – 00:00:03.100) and edit 2 (00:00:03.300 – 00:00:03.800) overlap. Move them a little further apart.",
    );
    expect(landingProblems(edits, index, 10, 25, new Set(["b"]))).toEqual([]);
    expect(landingProblems([edit("a", "remove", 1, 3.1), edit("b", "remove", 5, 7)], index, 10, 25, new Set())).toEqual([]);
  });
  it("follows the rule: outward, edits apart as typed may come to overlap, and one inside a group of pictures widens", () => {
    const apart = [edit("a", "remove", 1, 3), edit("b", "replace", 3.5, 6.1)];
    const problems = landingProblems(apart, index, 10, 25, new Set(), "outward");
    expect(problems.map((p) => [p.kind, p.rows])).toEqual([["snapOverlap", [1, 2]]]);
    expect(landingProblems(apart, index, 10, 25, new Set(), "nearest")).toEqual([]);
    // They meet on the keyframe at 4 s: no overlap.
    expect(landingProblems([edit("a", "remove", 1, 3.9), edit("b", "remove", 4.2, 7)], index, 10, 25, new Set(), "outward")).toEqual([]);
    // Nearest, both ends land on 2 s; outward the edit covers 0 to 4 s.
    const inside = [edit("a", "remove", 1.1, 2.9)];
    expect(landingProblems(inside, index, 10, 25, new Set(), "nearest").map((p) => p.kind)).toEqual(["collapse"]);
    expect(landingProblems(inside, index, 10, 25, new Set(), "outward")).toEqual([]);
  });
  it("leaves out switched-off edits and waits for every keyframe", () => {
    expect(landingProblems([edit("a", "remove", 1.1, 2.9, false)], index, 10, 25, new Set())).toEqual([]);
    expect(landingProblems([edit("a", "remove", 1.1, 2.9)], { ...index, complete: false }, 10, 25, new Set())).toEqual([]);
  });
});

describe("keyframeButton", () => {
  const at = (e: Edit) => keyframeButton(e, landingOf(e, index, 10), index.times, 10, 25);
  it("acts where the ends move to different keyframes", () => {
    expect(at(edit("a", "remove", 1.9, 4.2))).toEqual({ acts: true, tip: "Move both ends onto the keyframes where the render will cut" });
  });
  it("is not there for ends already on keyframes, a mute, or before the keyframes are known", () => {
    expect(at(edit("a", "remove", 2, 6))).toBeNull();
    expect(at(edit("a", "mute", 2.5, 3))).toBeNull();
    expect(keyframeButton(edit("a", "remove", 1.9, 4.2), null, [], 10, 25)).toBeNull();
  });
  it("cannot act where both ends land on one keyframe, and says why", () => {
    expect(at(edit("a", "remove", 4.5, 4.9))).toEqual({
      acts: false,
      tip:
        "Both ends would land on the same keyframe, and nothing would be left to cut (keyframes here are at 00:00:04.000 and " +
        "00:00:06.000). Widen the edit so that its ends move to different keyframes.",
    });
  });
});
