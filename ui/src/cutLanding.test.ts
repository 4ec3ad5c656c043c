import { describe, expect, it } from "vitest";
import { landingOf, landingProblems, nearestKeyframe } from "./cutLanding";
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

describe("landingOf", () => {
  it("moves both ends of a cut to keyframes, an end near the movie's end to the end", () => {
    expect(landingOf(edit("a", "remove", 4.9, 7.2), index, 10)).toEqual({ start: 4, end: 8 });
    expect(landingOf(edit("a", "replace", 1.1, 9.96), index, 10)).toEqual({ start: 2, end: 10 });
    expect(landingOf(edit("a", "textOverVideo", 0.5, 3), index, 10)).toEqual({ start: 0, end: 2 });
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
          "Edit 1 (00:00:01.100 – 00:00:02.900) is shorter than the distance between keyframes there; nothing can be cut " +
          "without re-encoding. Widen it a little.",
      },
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
  it("leaves out switched-off edits and waits for every keyframe", () => {
    expect(landingProblems([edit("a", "remove", 1.1, 2.9, false)], index, 10, 25, new Set())).toEqual([]);
    expect(landingProblems([edit("a", "remove", 1.1, 2.9)], { ...index, complete: false }, 10, 25, new Set())).toEqual([]);
  });
});
