// The undo history of the edit list: each step holds the list before and after one change,
// and what that change did in words, worked out from the two lists alone. So any operation
// that changes the list is one step, whatever made it. A change that also gave the list
// another file (a list loaded in its place) takes the list back to its old file when undone.

import { counted } from "./plural";
import { kindLabels } from "./kinds";
import { formatTime, stripLeadingZeroHours } from "./times";
import type { Edit } from "./types";

export interface HistoryStep {
  readonly before: readonly Edit[];
  readonly after: readonly Edit[];
  /** Changes with the same key that come close together are one step (see MERGE_MILLISECONDS). */
  readonly mergeKey: string | null;
  /** When the step last changed, in milliseconds. */
  readonly at: number;
  /** The list's file before and after, when the step changed it. */
  readonly files?: { readonly before: string | null; readonly after: string | null };
}

export interface History {
  /** The list as it is now; a list of this identity is not a change. */
  readonly current: readonly Edit[];
  /** The file the list belongs to now (null: none). */
  readonly file: string | null;
  /** The steps that can be undone, the latest last. */
  readonly done: readonly HistoryStep[];
  /** The steps that can be redone, the next one last. */
  readonly undone: readonly HistoryStep[];
}

/** The oldest steps beyond this many are forgotten. */
export const HISTORY_LIMIT = 200;

/**
 * Changes of one edit's card length less than this apart are one step: the seconds field
 * changes the edit at every key typed into it and every click on its arrows.
 */
export const MERGE_MILLISECONDS = 2000;

/** A history with nothing to undo or redo, starting from `list` and its file. */
export function startHistory(list: readonly Edit[], file: string | null): History {
  return { current: list, file, done: [], undone: [] };
}

export interface ListChange {
  added: Edit[];
  removed: Edit[];
  /** Edits with the same id in both lists whose fields differ, as [before, after]. */
  changed: [Edit, Edit][];
}

const FIELDS = ["kind", "start", "end", "text", "durationMode", "duration", "enabled"] as const;
type Field = (typeof FIELDS)[number];

function changedFields(a: Edit, b: Edit): Field[] {
  return FIELDS.filter((field) => a[field] !== b[field]);
}

/** What differs between two lists, edit by edit (edits are matched by id). */
export function listChange(before: readonly Edit[], after: readonly Edit[]): ListChange {
  const old = new Map(before.map((e) => [e.id, e]));
  const kept = new Set(after.map((e) => e.id));
  const change: ListChange = { added: [], removed: before.filter((e) => !kept.has(e.id)), changed: [] };
  for (const edit of after) {
    const was = old.get(edit.id);
    if (!was) change.added.push(edit);
    else if (changedFields(was, edit).length > 0) change.changed.push([was, edit]);
  }
  return change;
}

function isEmpty(change: ListChange): boolean {
  return change.added.length === 0 && change.removed.length === 0 && change.changed.length === 0;
}

/** The key under which changes merge: only a change of nothing but one edit's card length has one. */
function mergeKeyOf(change: ListChange): string | null {
  if (change.added.length > 0 || change.removed.length > 0 || change.changed.length !== 1) return null;
  const [was, now] = change.changed[0];
  const fields = changedFields(was, now);
  return fields.length === 1 && fields[0] === "duration" ? `card-length ${now.id}` : null;
}

/**
 * The history after the list became `list`, belonging to `file`, at the time `now`. A list
 * that holds the same edits as the current one makes no step (a save only gives the list
 * its file); a new step drops what could be redone.
 */
export function record(history: History, list: readonly Edit[], file: string | null, now: number): History {
  if (list === history.current && file === history.file) return history;
  const change = listChange(history.current, list);
  if (isEmpty(change)) return { ...history, current: list, file };
  const files = file !== history.file ? { before: history.file, after: file } : undefined;
  const mergeKey = files ? null : mergeKeyOf(change);
  const last = history.done[history.done.length - 1];
  if (mergeKey !== null && last && history.undone.length === 0 && last.mergeKey === mergeKey && now - last.at < MERGE_MILLISECONDS) {
    const merged: HistoryStep = { ...last, after: list, at: now };
    // Typed back to where it was: the step has nothing left to undo.
    const done = isEmpty(listChange(merged.before, list)) ? history.done.slice(0, -1) : [...history.done.slice(0, -1), merged];
    return { current: list, file, done, undone: [] };
  }
  const step: HistoryStep = { before: history.current, after: list, mergeKey, at: now, ...(files ? { files } : {}) };
  return { current: list, file, done: [...history.done, step].slice(-HISTORY_LIMIT), undone: [] };
}

/**
 * The history with its latest step undone, and that step; null when there is none. The list
 * goes back to the file it had before the step when the step gave it another; else it keeps
 * the one it has now (it may have been saved elsewhere since).
 */
export function undo(history: History): { history: History; step: HistoryStep } | null {
  const step = history.done[history.done.length - 1];
  if (!step) return null;
  const file = step.files ? step.files.before : history.file;
  return { history: { current: step.before, file, done: history.done.slice(0, -1), undone: [...history.undone, step] }, step };
}

/** The history with the next undone step made again, and that step; null when there is none. */
export function redo(history: History): { history: History; step: HistoryStep } | null {
  const step = history.undone[history.undone.length - 1];
  if (!step) return null;
  const file = step.files ? step.files.after : history.file;
  return { history: { current: step.after, file, done: [...history.done, step], undone: history.undone.slice(0, -1) }, step };
}

/**
 * The edit to highlight once `step` was undone or redone and the list is `shown`: the one
 * edit the step touched, when it is in the list; else the highlighted one, when it is still
 * there; else none.
 */
export function selectionAfter(step: HistoryStep, shown: readonly Edit[], selectedId: string | null): string | null {
  const change = listChange(step.before, step.after);
  const touched = [...change.added, ...change.removed, ...change.changed.map(([, now]) => now)];
  const has = (id: string | null) => id !== null && shown.some((e) => e.id === id);
  if (touched.length === 1 && has(touched[0].id)) return touched[0].id;
  return has(selectedId) ? selectedId : null;
}

function span(edit: Edit): string {
  const time = (t: number) => stripLeadingZeroHours(formatTime(t, false));
  return `${time(edit.start)}–${time(edit.end)}`;
}

/** What changing one edit did, naming it by `named`, the edit as the table shows it. */
function oneChange(was: Edit, now: Edit, named: Edit): string {
  const fields = changedFields(was, now);
  const only = (...allowed: Field[]) => fields.every((f) => allowed.includes(f));
  const edit = `edit ${span(named)}`;
  if (only("enabled")) return `switch ${now.enabled ? "on" : "off"} ${edit}`;
  if (only("kind")) return `make ${edit} “${kindLabels[now.kind]}”`;
  if (only("start", "end")) return `move ${edit}`;
  if (only("text")) return `change the card text of ${edit}`;
  if (only("durationMode", "duration")) return `change the card length of ${edit}`;
  return `change ${edit}`;
}


/**
 * What a step did, for the hover text of the Undo and Redo buttons, such as "delete edit
 * 12:01–12:05". `shown` is the list on screen (the step's after for Undo, its before for
 * Redo); an edit is named by its times there when it is there.
 */
export function describeStep(step: HistoryStep, shown: readonly Edit[]): string {
  const { added, removed, changed } = listChange(step.before, step.after);
  const named = (edit: Edit) => shown.find((e) => e.id === edit.id) ?? edit;
  if (removed.length === 0 && changed.length === 0) {
    return added.length === 1 ? `add edit ${span(named(added[0]))}` : `add ${counted(added.length, "edit")}`;
  }
  if (added.length === 0 && changed.length === 0) {
    return removed.length === 1 ? `delete edit ${span(named(removed[0]))}` : `delete ${counted(removed.length, "edit")}`;
  }
  if (added.length === 0 && removed.length === 0) {
    if (changed.length === 1) {
      const [was, now] = changed[0];
      return oneChange(was, now, named(now));
    }
    return `change ${counted(changed.length, "edit")}`;
  }
  return removed.length === step.before.length ? "replace the edit list" : "change the edit list";
}

/** The hover text of the Undo button, or null when there is nothing to undo. */
export function undoText(history: History): string | null {
  const step = history.done[history.done.length - 1];
  return step ? `Undo: ${describeStep(step, history.current)}` : null;
}

/** The hover text of the Redo button, or null when there is nothing to redo. */
export function redoText(history: History): string | null {
  const step = history.undone[history.undone.length - 1];
  return step ? `Redo: ${describeStep(step, history.current)}` : null;
}
