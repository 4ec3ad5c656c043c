// The operations that change the edit list, as pure functions: each takes what it needs
// of the editor state and gives the new list, the new selection and perhaps a toast.
// The list they give is always sorted by start and its ids are unique; the input list
// and its edits are never changed in place.

import { formatTime, newEditId } from "./times";
import type { Edit } from "./types";

export interface EditContext {
  /** The current list, sorted by start. */
  edits: readonly Edit[];
  selectedId: string | null;
  playhead: number;
  /** The open movie's duration. */
  duration: number;
  /** The card length a new edit starts with (from the settings). */
  defaultCardSeconds: number;
}

export interface EditChange {
  /** The new list, sorted by start (stable). */
  edits: Edit[];
  selectedId: string | null;
  /** A toast text to show, when the operation shows one. */
  toast?: string;
}

/** A copy of the list sorted by start; edits with equal starts keep their order. */
export function sortEdits(edits: readonly Edit[]): Edit[] {
  return [...edits].sort((a, b) => a.start - b.start);
}

function clamp(value: number, low: number, high: number): number {
  return Math.min(Math.max(value, low), high);
}

function selectedEdit(ctx: EditContext): Edit | null {
  if (ctx.selectedId === null) return null;
  return ctx.edits.find((e) => e.id === ctx.selectedId) ?? null;
}

function unusedId(edits: readonly Edit[], wanted?: string): string {
  const taken = new Set(edits.map((e) => e.id));
  let id = wanted ?? newEditId();
  while (taken.has(id)) id = newEditId();
  return id;
}

/**
 * Adds a "remove" edit from start to end (both clamped to the movie) and selects it.
 * An end at or before the start becomes one second after it, within the movie. The
 * id, when given, is used unless the list already has it; then a new one is made.
 */
export function createEdit(
  ctx: EditContext,
  start: number,
  end: number,
  id?: string,
): EditChange & { edit: Edit } {
  const s = clamp(start, 0, ctx.duration);
  let e = clamp(end, 0, ctx.duration);
  if (e <= s) e = Math.min(s + 1, ctx.duration);
  const edit: Edit = {
    id: unusedId(ctx.edits, id),
    kind: "remove",
    start: s,
    end: e,
    text: "",
    durationMode: "fixed",
    duration: ctx.defaultCardSeconds,
    enabled: true,
  };
  return { edits: sortEdits([...ctx.edits, edit]), selectedId: edit.id, edit };
}

/** Gives the edit with that id the changed fields and re-sorts; the selection stays. */
export function changeEdit(
  ctx: EditContext,
  id: string,
  changes: Partial<Omit<Edit, "id">>,
): EditChange {
  // Fields given as undefined change nothing, and the id never changes (it is how the
  // selection and the table rows follow an edit).
  const defined = Object.fromEntries(
    Object.entries(changes).filter(([key, value]) => value !== undefined && key !== "id"),
  ) as Partial<Omit<Edit, "id">>;
  const edits = ctx.edits.map((e) => (e.id === id ? { ...e, ...defined } : e));
  return { edits: sortEdits(edits), selectedId: ctx.selectedId };
}

/** Removes the edit; when it was the selected one, nothing is selected afterwards. */
export function deleteEdit(ctx: EditContext, id: string): EditChange {
  return {
    edits: ctx.edits.filter((e) => e.id !== id),
    selectedId: ctx.selectedId === id ? null : ctx.selectedId,
  };
}

/**
 * "Start here" (I): moves the selected edit's start to the playhead (pushing its end a
 * card length further when the playhead is at or past it), or, with nothing selected,
 * begins a new edit at the playhead.
 */
export function startHere(ctx: EditContext): EditChange {
  const { playhead, duration, defaultCardSeconds } = ctx;
  const selected = selectedEdit(ctx);
  if (selected) {
    const changes: Partial<Edit> = { start: playhead };
    if (playhead >= selected.end) changes.end = Math.min(playhead + defaultCardSeconds, duration);
    return {
      ...changeEdit(ctx, selected.id, changes),
      toast: `Start moved to ${formatTime(playhead)}`,
    };
  }
  return editFromPlayhead(ctx, "New edit started here. Move to where it should end and press O (or click End here).");
}

/** A new edit from the playhead, one card length long (or to the movie's end). */
function editFromPlayhead(ctx: EditContext, toast: string): EditChange {
  const { playhead, duration, defaultCardSeconds } = ctx;
  const { edits, selectedId } = createEdit(ctx, playhead, Math.min(playhead + defaultCardSeconds, duration));
  return { edits, selectedId, toast };
}

/**
 * "End here" (O): moves the selected edit's end to the playhead (pulling its start a
 * card length earlier when the playhead is at or before it), or, with nothing selected,
 * makes a new edit that ends at the playhead.
 */
export function endHere(ctx: EditContext): EditChange {
  const { playhead, defaultCardSeconds } = ctx;
  const selected = selectedEdit(ctx);
  if (selected) {
    const changes: Partial<Edit> = { end: playhead };
    if (playhead <= selected.start) changes.start = Math.max(playhead - defaultCardSeconds, 0);
    return {
      ...changeEdit(ctx, selected.id, changes),
      toast: `End moved to ${formatTime(playhead)}`,
    };
  }
  const { edits, selectedId } = createEdit(ctx, Math.max(0, playhead - defaultCardSeconds), playhead);
  return {
    edits,
    selectedId,
    toast: "New edit ending here. Press I (or click Start here) where it should begin.",
  };
}

/** "+ Add an edit here" (N): a new edit from the playhead, whatever is selected. */
export function addEditHere(ctx: EditContext): EditChange {
  return editFromPlayhead(ctx, "New edit added at the playhead. Adjust its start and end, then pick what to do with it.");
}
