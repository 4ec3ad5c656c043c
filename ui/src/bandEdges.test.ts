import { describe, expect, it } from "vitest";
import { draggedEdge, magnetNear, type EdgeLimits, type EdgeSide } from "./bandEdges";

// An edit from 10 s to 20 s of a 60 s movie at 25 frames a second; a pixel is 0.1 s.
const limits: EdgeLimits = { start: 10, end: 20, duration: 60, fps: 25, magnets: null, pixelSeconds: 0.1 };
const keyframes = [0, 4, 8.5, 12, 30];

describe("draggedEdge", () => {
  it.each<[string, EdgeSide, number, Partial<EdgeLimits>, number]>([
    ["a start moves to the frame start nearest the pointer", "start", 12.345, {}, 12.36],
    ["an end moves to the frame start nearest the pointer", "end", 33.31, {}, 33.32],
    ["a start dragged before the movie stops at 0", "start", -4, {}, 0],
    ["an end dragged past the movie stops at its end", "end", 75, {}, 60],
    ["an end dragged past the movie's end stops there even off the frame grid", "end", 61, { duration: 59.99 }, 59.99],
    ["a start dragged onto the end stops a frame before it", "start", 20, {}, 19.96],
    ["a start dragged past the end stops a frame before it", "start", 45, {}, 19.96],
    ["an end dragged before the start stops a frame after it", "end", 3, {}, 10.04],
    ["the least length is one frame at the movie's rate", "end", 3, { fps: 10 }, 10.1],
    ["a start of an edit that runs past the movie stays a frame inside it", "start", 70, { end: 80 }, 59.96],
    ["an end of an edit starting at the movie's end can only be the end", "end", 30, { start: 60 }, 60],
    ["a keyframe within a few pixels holds the end", "end", 12.4, { magnets: keyframes }, 12],
    ["a keyframe within a few pixels holds the start", "start", 8.1, { magnets: keyframes }, 8.5],
    ["a keyframe further away does not", "end", 13, { magnets: keyframes }, 13],
    ["the reach follows the bar's scale", "end", 13, { magnets: keyframes, pixelSeconds: 0.2 }, 12],
    ["a keyframe that would leave less than a frame does not hold", "end", 10.2, { magnets: [10], pixelSeconds: 1 }, 10.2],
    ["no keyframe holds without magnets", "end", 12.4, {}, 12.4],
  ])("%s", (_what, side, time, changes, expected) => {
    expect(draggedEdge(side, time, { ...limits, ...changes })).toBeCloseTo(expected, 6);
  });
});

describe("magnetNear", () => {
  it.each<[number, number, number | null]>([
    [11.5, 1, 12],
    [10.1, 2, 8.5],
    [10.4, 2, 12],
    [10.25, 2, 8.5],
    [20, 5, null],
    [-0.2, 0.5, 0],
    [33, 5, 30],
  ])("at %s within %s s gives %s", (time, reach, expected) => {
    expect(magnetNear(keyframes, time, reach)).toBe(expected);
  });
  it("gives nothing without keyframes", () => {
    expect(magnetNear([], 3, 10)).toBeNull();
  });
});
