// What the render would refuse in the edit list, found while the list is being made: each
// problem names the rows by their numbers in the edit table and their times as the table
// shows them, so that the table can mark the rows at once and the render dialog can say
// why it will not start. The rules are the core's (plan_edits); an edit that is switched
// off is never rendered, so it is never checked.

import { hasCard } from "./kinds";
import { formatTime } from "./times";
import type { Edit } from "./types";

export type ProblemKind = "notATime" | "beforeStart" | "endNotAfterStart" | "pastEnd" | "noText" | "overlap" | "collapse" | "snapOverlap";

export interface EditProblem {
  kind: ProblemKind;
  /** The edits concerned, in row order. */
  ids: string[];
  /** Their row numbers in the table, counted from 1, in order. */
  rows: number[];
  /** What is wrong, as a sentence naming the rows and their times. */
  text: string;
}

/** Edits that overlap by no more than this much are taken as touching, as the core takes them. */
const OVERLAP_TOLERANCE = 0.001;

/** A time as the table shows it; a negative one keeps its sign instead of reading as zero. */
export function tableTime(seconds: number): string {
  return seconds < 0 ? `-${formatTime(-seconds)}` : formatTime(seconds);
}

function rowName(row: number, edit: Edit): string {
  return `row ${row} (${tableTime(edit.start)} – ${tableTime(edit.end)})`;
}

function capitalized(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

/** What is wrong with an edit's times by themselves, or null when they can be rendered. */
function rangeProblem(edit: Edit, row: number, duration: number): EditProblem | null {
  const name = capitalized(rowName(row, edit));
  const problem = (kind: ProblemKind, what: string): EditProblem => ({ kind, ids: [edit.id], rows: [row], text: `${name} ${what}` });
  // An endless end is fine: the render stops it at the movie's end, like any end past it.
  if (!Number.isFinite(edit.start) || Number.isNaN(edit.end)) return problem("notATime", "has a start or an end that is not a time.");
  if (edit.start < 0) return problem("beforeStart", "starts before the movie begins.");
  if (!(edit.end > edit.start)) return problem("endNotAfterStart", "must end after it starts.");
  if (!(edit.start < duration))
    return problem("pastEnd", `starts at or after the end of the movie (${formatTime(duration)}). Move it into the movie or delete it.`);
  return null;
}

/**
 * The problems of the list (in table order) against a movie of `duration` seconds, in row
 * order: an enabled row's times and its card text, and every pair of enabled rows that share
 * time (rows whose times are wrong by themselves are left out of those pairs).
 */
export function checkEdits(edits: readonly Edit[], duration: number): EditProblem[] {
  const problems: EditProblem[] = [];
  const timed: { edit: Edit; row: number }[] = [];
  edits.forEach((edit, i) => {
    if (!edit.enabled) return;
    const row = i + 1;
    const range = rangeProblem(edit, row, duration);
    if (range) problems.push(range);
    else timed.push({ edit, row });
    if (hasCard(edit.kind) && edit.text.trim() === "")
      problems.push({
        kind: "noText",
        ids: [edit.id],
        rows: [row],
        text: `${capitalized(rowName(row, edit))} shows a card but has no text for it. Type it in the "Card says" column.`,
      });
  });

  // In time order, a row overlaps each later one that starts before it ends.
  const byStart = [...timed].sort((a, b) => a.edit.start - b.edit.start || a.row - b.row);
  const overlaps: EditProblem[] = [];
  for (let i = 0; i < byStart.length; i++) {
    const first = byStart[i];
    for (let j = i + 1; j < byStart.length && byStart[j].edit.start < first.edit.end - OVERLAP_TOLERANCE; j++) {
      const [a, b] = [first, byStart[j]].sort((x, y) => x.row - y.row);
      overlaps.push({
        kind: "overlap",
        ids: [a.edit.id, b.edit.id],
        rows: [a.row, b.row],
        text: `${capitalized(rowName(a.row, a.edit))} and ${rowName(b.row, b.edit)} overlap. Move or shorten one so they no longer share any time.`,
      });
    }
  }
  overlaps.sort((x, y) => x.rows[0] - y.rows[0] || x.rows[1] - y.rows[1]);
  // In row order; a row's own problems before the overlaps it begins.
  return [...problems, ...overlaps].sort((x, y) => x.rows[0] - y.rows[0]);
}

/** For each edit with a problem, the texts of its problems (a row's hover text). */
export function problemsByEdit(problems: readonly EditProblem[]): Map<string, string[]> {
  const byEdit = new Map<string, string[]>();
  for (const problem of problems)
    for (const id of problem.ids) {
      const texts = byEdit.get(id) ?? [];
      texts.push(problem.text);
      byEdit.set(id, texts);
    }
  return byEdit;
}

/** The enabled edits the render can take: those without a problem. */
export function renderableEdits(edits: readonly Edit[], problems: readonly EditProblem[]): Edit[] {
  const blocked = new Set(problems.flatMap((p) => p.ids));
  return edits.filter((e) => e.enabled && !blocked.has(e.id));
}
