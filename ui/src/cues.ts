// Subtitle cues for the preview: reading the SRT or ASS text of a track into timed cues, and
// finding the text to draw at a time. Pure functions; the preview player loads the text.

import type { SubtitleCue } from "./state";
import { parseTime } from "./times";

/** CR LF and lone CR become line breaks. */
function unifyLineBreaks(text: string): string {
  return text.replace(/\r\n?/g, "\n");
}

/**
 * A cue's raw text as it should be drawn: override blocks and tags removed, the ASS line
 * breaks (\N, \n) and hard blanks (\h) turned into real ones, blanks trimmed at both ends.
 */
export function cleanCueText(raw: string): string {
  return raw
    .replace(/\{[^}]*\}/g, "")
    .replace(/<[^>]+>/g, "")
    .replace(/\\[Nn]/g, "\n")
    .replace(/\\h/g, " ")
    .trim();
}

/**
 * The cues of an SRT text, in the order of the text. Each block's first line holding "-->"
 * is its time line, so blocks without a number line read too; a block whose times do not
 * read is skipped.
 */
export function parseSrtCues(text: string): SubtitleCue[] {
  const cues: SubtitleCue[] = [];
  for (const block of unifyLineBreaks(text).split(/\n{2,}/)) {
    const lines = block.split("\n");
    const at = lines.findIndex((line) => line.includes("-->"));
    if (at < 0) continue;
    const timeLine = lines[at];
    const arrow = timeLine.indexOf("-->");
    const start = parseTime(timeLine.slice(0, arrow));
    // Cue settings may follow the end time ("00:00:02,000 X1:40"); only the first word counts.
    const endWord = timeLine.slice(arrow + 3).trim().split(/\s+/)[0] ?? "";
    const end = parseTime(endWord);
    if (start === null || end === null) continue;
    cues.push({ start, end, text: cleanCueText(lines.slice(at + 1).join("\n")) });
  }
  return cues;
}

/** Fields of an ASS Dialogue line up to the text, which is the tenth and may hold commas. */
const ASS_FIELDS = 10;

/** The cues of the Dialogue lines of an ASS text, sorted by start (lines with equal starts keep their order). */
export function parseAssCues(text: string): SubtitleCue[] {
  const cues: SubtitleCue[] = [];
  for (const line of unifyLineBreaks(text).split("\n")) {
    if (!line.startsWith("Dialogue:")) continue;
    const fields = line.slice("Dialogue:".length).split(",");
    if (fields.length < ASS_FIELDS) continue;
    const start = parseTime(fields[1]);
    const end = parseTime(fields[2]);
    if (start === null || end === null) continue;
    cues.push({ start, end, text: cleanCueText(fields.slice(ASS_FIELDS - 1).join(",")) });
  }
  return cues.sort((a, b) => a.start - b.start);
}

/**
 * The text shown at time t: every cue with start ≤ t < end, in cue order, one per line.
 * The search stops at the first cue that starts after t.
 */
export function cueTextAt(cues: readonly SubtitleCue[], t: number): string {
  const shown: string[] = [];
  for (const cue of cues) {
    if (cue.start > t) break;
    if (t < cue.end) shown.push(cue.text);
  }
  return shown.join("\n");
}

/** The cues of a `subtitle_text` answer: ASS when its format says so, SRT otherwise. */
export function parseSubtitleText(answer: { format: string; text: string }): SubtitleCue[] {
  return answer.format === "ass" ? parseAssCues(answer.text) : parseSrtCues(answer.text);
}
