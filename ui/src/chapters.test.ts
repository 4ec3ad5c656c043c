import { describe, expect, it } from "vitest";
import { chapterAt, chapterLabel } from "./chapters";
import type { Chapter } from "./types";

const chapter = (start: number, title: string): Chapter => ({ start, end: start + 60, title });

describe("chapters", () => {
  it.each([
    [chapter(83, "Opening"), 0, "Opening · 01:23"],
    [chapter(3725, "  The chase "), 4, "The chase · 01:02:05"],
    [chapter(0, ""), 0, "Chapter 1 · 00:00"], // no title: counted from 1
    [chapter(600, "   "), 2, "Chapter 3 · 10:00"],
  ])("%j at position %d reads %s", (c, position, label) => {
    expect(chapterLabel(c, position)).toBe(label);
  });

  // 25 frames per second: the frame at 9.98 holds a chapter starting at 10.
  const chapters = [chapter(5, "b"), chapter(10, "c"), chapter(30, "d")];
  it.each([
    [0, -1], // before the first
    [5, 0],
    [9.9, 0],
    [9.98, 1], // the frame that holds its start
    [10, 1],
    [100, 2],
  ])("at %d s the playhead is in chapter %d", (time, expected) => {
    expect(chapterAt(chapters, time, 0.04)).toBe(expected);
  });

  it("takes the chapters in the order they start, not in the order listed", () => {
    expect(chapterAt([chapter(30, "late"), chapter(0, "early")], 12, 0.04)).toBe(1);
  });
});
