// The commit rules of the edit table's cells, apart from the components that show them.

import { formatTime, parseTime } from "./times";

/** What a time cell's typed text commits: a new time, or null when nothing changes. */
export function timeCellCommit(text: string, value: number, upperBound: number): number | null {
  const time = parseTime(text);
  if (time === null || time < 0 || time > upperBound) return null;
  if (Math.abs(time - value) <= 0.0005) return null;
  return time;
}

/**
 * Why a time typed into a cell (or the time field) is not taken, in the user's words; null
 * when it is taken or when nothing was typed.
 */
export function timeRefusal(text: string, upperBound: number): string | null {
  if (text.trim() === "") return null;
  const time = parseTime(text);
  const typed = `“${text.trim()}”`;
  if (time === null) return `${typed} is not a time. Type seconds (75.5), minutes and seconds (1:15.5) or hours too (1:01:15.5).`;
  if (time < 0) return `${typed} is before the start of the movie. Times count from 0.`;
  if (time > upperBound) return `${typed} is after the end of the movie (${formatTime(upperBound)}).`;
  return null;
}

/** The card length typed in the seconds field: at least 0.5 s; empty, 0 or not a number is 0.5 s. */
export function cardSecondsFromField(text: string): number {
  const value = Number(text.trim());
  if (text.trim() === "" || !Number.isFinite(value) || value === 0) return 0.5;
  return Math.max(0.5, value);
}

/** The fields a committed "From" time changes: the start, and the end when it would come before. */
export function fromCommit(v: number, end: number, duration: number, defaultCardSeconds: number) {
  return v >= end ? { start: v, end: Math.min(v + defaultCardSeconds, duration) } : { start: v };
}

/** The fields a committed "To" time changes: the end, and the start when it would come after. */
export function toCommit(v: number, start: number, defaultCardSeconds: number) {
  return v <= start ? { end: v, start: Math.max(v - defaultCardSeconds, 0) } : { end: v };
}
