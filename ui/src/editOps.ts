// The operations that change the edit list, as pure functions: each takes what it needs
// of the editor state and gives the new list, the new selection and perhaps a toast.
// The list they give is always sorted by start and its ids are unique; the input list
// and its edits are never changed in place.

import { counted } from "./plural";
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

/** Edits closer than this touch, as the render takes edits that overlap by less. */
const TOUCHING = 0.001;

/** Whether a switched-on edit takes the time just after `time` ("after") or just before it ("before"). */
function takes(edit: Edit, time: number, side: "after" | "before"): boolean {
  if (!edit.enabled) return false;
  return side === "after" ? edit.start <= time + TOUCHING && time < edit.end - TOUCHING : edit.start < time - TOUCHING && time <= edit.end + TOUCHING;
}

/**
 * The free stretch of the movie on `side` of `time`, between the switched-on edits around it
 * (`before` and `after` are their positions in the list); null where an edit takes that time.
 */
export function gapAt(
  edits: readonly Edit[],
  time: number,
  duration: number,
  side: "after" | "before" = "after",
): { from: number; to: number; before: number | null; after: number | null } | null {
  let from = 0;
  let to = duration;
  let before: number | null = null;
  let after: number | null = null;
  for (let i = 0; i < edits.length; i++) {
    const edit = edits[i];
    if (!edit.enabled) continue;
    if (takes(edit, time, side)) return null;
    if (edit.end <= time + TOUCHING && edit.end > from) [from, before] = [edit.end, i];
    if (edit.start >= time - TOUCHING && edit.start < to) [to, after] = [edit.start, i];
  }
  return { from, to, before, after };
}

/** Why no new edit can be made at the playhead, or null when one can. */
export function noRoomAt(ctx: EditContext, side: "after" | "before" = "after"): string | null {
  const { edits, playhead, duration } = ctx;
  if (side === "after" && playhead >= duration - TOUCHING)
    return "No room for a new edit here: the playhead is at the end of the movie. Move it back first.";
  const gap = gapAt(edits, playhead, duration, side);
  if (gap) return null;
  const i = edits.findIndex((e) => takes(e, playhead, side));
  const edit = edits[i];
  return (
    `No room for a new edit here: the playhead is inside row ${i + 1} (${formatTime(edit.start)} – ${formatTime(edit.end)}). ` +
    "Move it to a free spot, or highlight that row to change it."
  );
}

/**
 * A new edit from the playhead, one card length long, but no further than the movie's end or
 * the next edit's start: a new edit fits the gap it is made in. None inside an edit, or at
 * the movie's end; the toast then says why.
 */
function editFromPlayhead(ctx: EditContext, toast: string): EditChange {
  const { playhead, duration, defaultCardSeconds } = ctx;
  const refusal = noRoomAt(ctx);
  if (refusal) return { edits: [...ctx.edits], selectedId: ctx.selectedId, toast: refusal };
  const gap = gapAt(ctx.edits, playhead, duration)!;
  const end = Math.min(playhead + defaultCardSeconds, gap.to);
  const { edits, selectedId } = createEdit(ctx, playhead, end);
  const shortened = gap.after !== null && end < playhead + defaultCardSeconds && end === gap.to ? ` It ends where row ${gap.after + 1} begins.` : "";
  return { edits, selectedId, toast: toast + shortened };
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
  // It fits the gap it is made in too: from no earlier than the edit before it ends.
  const gap = gapAt(ctx.edits, playhead, ctx.duration, "before");
  if (!gap) return { edits: [...ctx.edits], selectedId: ctx.selectedId, toast: noRoomAt(ctx, "before")! };
  const start = Math.max(0, playhead - defaultCardSeconds, gap.from);
  const { edits, selectedId } = createEdit(ctx, start, playhead);
  const shortened = gap.before !== null && start > playhead - defaultCardSeconds && start === gap.from ? ` It begins where row ${gap.before + 1} ends.` : "";
  return {
    edits,
    selectedId,
    toast: "New edit ending here. Press I (or click Start here) where it should begin." + shortened,
  };
}

/** "+ Add an edit here" (N): a new edit from the playhead, whatever is selected. */
export function addEditHere(ctx: EditContext): EditChange {
  return editFromPlayhead(ctx, "New edit added at the playhead. Adjust its start and end, then pick what to do with it.");
}

/** A stretch of source time to mute, in seconds (a subtitle cue's). */
export interface Stretch {
  start: number;
  end: number;
}

/** What "Mute these" did, besides the new list. */
export interface MuteCounts {
  /** New mute edits. */
  added: number;
  /** Mute edits that were there and now cover more. */
  lengthened: number;
  /** Mute edits taken into another one. */
  merged: number;
  /** Stretches partly or wholly under a card that keeps the sound, which cannot be muted as well. */
  underCards: number;
}

/** Stretches closer than this touch, as the render takes edits that overlap by less. */
const TOUCH = 0.001;

/** The parts of `parts` outside [start, end]. */
function outside(parts: readonly Stretch[], start: number, end: number): Stretch[] {
  const left: Stretch[] = [];
  for (const part of parts) {
    if (end <= part.start || start >= part.end) {
      left.push(part);
      continue;
    }
    if (start > part.start) left.push({ start: part.start, end: start });
    if (end < part.end) left.push({ start: end, end: part.end });
  }
  return left;
}

function muteToast(counts: MuteCounts): string {
  const { added, lengthened, underCards } = counts;
  let text =
    added > 0 && lengthened > 0
      ? `Added ${counted(added, "mute edit")} and made ${lengthened} longer.`
      : added > 0
        ? `Added ${counted(added, "mute edit")}.`
        : lengthened > 0
          ? `Made ${counted(lengthened, "mute edit")} longer.`
          : "Nothing new to mute: those cues are muted or cut out already.";
  if (underCards > 0)
    text += ` ${counted(underCards, "cue")} ${underCards === 1 ? "lies" : "lie"} under a card that keeps the sound, where it cannot be muted too.`;
  return text;
}

/**
 * "Mute these": mute edits over the stretches. Each stretch is kept within the movie and out
 * of the enabled edits that are not mutes (what is cut is not heard; a card that keeps the
 * sound cannot be muted as well, which `underCards` counts). Stretches that overlap or touch
 * one another and the enabled mute edits become one mute edit; a mute edit already there
 * takes in what touches it (the first one of a run takes in the others). Stretches already
 * muted change nothing, so muting the same cues twice adds nothing. The core's
 * mute_stretches does the same for reelcard-cli.
 */
export function muteStretches(ctx: EditContext, stretches: readonly Stretch[]): EditChange & MuteCounts {
  const counts: MuteCounts = { added: 0, lengthened: 0, merged: 0, underCards: 0 };
  const others = ctx.edits.filter((e) => e.enabled && e.kind !== "mute");
  const pieces: Stretch[] = [];
  for (const stretch of stretches) {
    const start = Math.max(stretch.start, 0);
    const end = Math.min(stretch.end, ctx.duration);
    if (!(end - start >= TOUCH)) continue;
    let parts: Stretch[] = [{ start, end }];
    let underCard = false;
    for (const other of others) {
      if (other.kind === "textOverVideo" && Math.min(end, other.end) - Math.max(start, other.start) >= TOUCH) underCard = true;
      parts = outside(parts, other.start, other.end);
    }
    if (underCard) counts.underCards++;
    pieces.push(...parts.filter((part) => part.end - part.start >= TOUCH));
  }

  // The pieces and the enabled mute edits, in runs of ones that overlap or touch.
  const items: { span: Stretch; edit: Edit | null }[] = [
    ...pieces.map((span) => ({ span, edit: null })),
    ...ctx.edits.filter((e) => e.enabled && e.kind === "mute").map((e) => ({ span: { start: e.start, end: e.end }, edit: e })),
  ].sort((a, b) => a.span.start - b.span.start || a.span.end - b.span.end);

  const changed = new Map<string, Edit>();
  const dropped = new Set<string>();
  const added: Edit[] = [];
  for (let first = 0; first < items.length; ) {
    let last = first + 1;
    let runEnd = items[first].span.end;
    while (last < items.length && items[last].span.start <= runEnd + TOUCH) runEnd = Math.max(runEnd, items[last++].span.end);
    const run = items.slice(first, last);
    const muting = run.flatMap((item) => (item.edit ? [item.edit] : []));
    // Only a piece that is not muted yet changes anything.
    const uncovered = run.some(
      (item) =>
        !item.edit &&
        muting.reduce((parts, e) => outside(parts, e.start, e.end), [item.span]).some((part) => part.end - part.start >= TOUCH),
    );
    if (uncovered) {
      const start = items[first].span.start;
      if (muting.length === 0) {
        const edit: Edit = {
          id: unusedId([...ctx.edits, ...added]),
          kind: "mute",
          start,
          end: runEnd,
          text: "",
          durationMode: "fixed",
          duration: ctx.defaultCardSeconds,
          enabled: true,
        };
        added.push(edit);
        counts.added++;
      } else {
        changed.set(muting[0].id, { ...muting[0], start, end: runEnd });
        counts.lengthened++;
        for (const e of muting.slice(1)) dropped.add(e.id);
        counts.merged += muting.length - 1;
      }
    }
    first = last;
  }

  const edits = sortEdits([...ctx.edits.filter((e) => !dropped.has(e.id)).map((e) => changed.get(e.id) ?? e), ...added]);
  const selectedId = ctx.selectedId !== null && dropped.has(ctx.selectedId) ? null : ctx.selectedId;
  return { edits, selectedId, toast: muteToast(counts), ...counts };
}
