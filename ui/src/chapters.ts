// The movie's chapters as the player shows them: their marks on the scrub bar and the list
// that jumps to them.

import { formatTime, stripLeadingZeroHours } from "./times";
import type { Chapter } from "./types";

/** A chapter's name: its title, or "Chapter N" (counted from 1) when it has none. */
export function chapterName(chapter: Chapter, position: number): string {
  const title = chapter.title.trim();
  return title === "" ? `Chapter ${position + 1}` : title;
}

/** A chapter with where it starts, as its mark's hover text and its entry in the list: "Opening · 01:23". */
export function chapterLabel(chapter: Chapter, position: number): string {
  return `${chapterName(chapter, position)} · ${stripLeadingZeroHours(formatTime(chapter.start, false))}`;
}

/**
 * The position of the chapter the playhead is in: the last one that starts before the end
 * of the frame shown at `time` (a jump to a chapter lands on the frame that holds its
 * start, which may begin a little earlier); -1 before the first.
 */
export function chapterAt(chapters: readonly Chapter[], time: number, frameSeconds: number): number {
  let at = -1;
  chapters.forEach((chapter, i) => {
    if (chapter.start < time + frameSeconds && (at < 0 || chapter.start >= chapters[at].start)) at = i;
  });
  return at;
}
