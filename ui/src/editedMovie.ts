// The edited movie as the preview plays it: which stretches of the source the render leaves
// out, where a card takes their place, which stretches show a card over the picture and which
// are silent. Cut points are where the render will cut (keyframes, once they are known); a
// mute is exact. Playback walks this plan in steps: a clip of the source, or a card.

import type { CutLanding } from "./cutLanding";
import type { Edit } from "./types";

/** Length of each clip; shorter only at the end of the movie or before a left-out stretch. */
export const CLIP_SECONDS = 8;
/** A clip this short or shorter is not asked for. */
export const SHORTEST_CLIP = 0.05;
/** A card shows at least this long (the render's shortest card). */
const SHORTEST_CARD = 0.5;

/** A stretch of the source that the edited movie leaves out; `card` is shown in its place. */
export interface LeftOut {
  start: number;
  end: number;
  card: Edit | null;
  cardSeconds: number;
}

/** A stretch of the source with its edit (a card over the picture, or silence). */
export interface Covered {
  start: number;
  end: number;
  edit: Edit;
}

export interface EditedPlan {
  duration: number;
  /** Sorted, never overlapping. */
  leftOut: LeftOut[];
  overlays: Covered[];
  mutes: Covered[];
}

/** What playback does next: play a clip of the source, or show a card and go on at `resume`. */
export type Step =
  | { kind: "clip"; start: number; length: number }
  | { kind: "card"; at: number; resume: number; seconds: number; edit: Edit };

/** A plan with nothing left out, covered or silent: the source as it is. */
export function sourcePlan(duration: number): EditedPlan {
  return { duration, leftOut: [], overlays: [], mutes: [] };
}

/**
 * The plan of the edited movie: the switched-on edits at the times the render will cut them
 * (`landing` gives those, or null to take the edit's own times).
 */
export function editedPlan(
  edits: readonly Edit[],
  duration: number,
  landing: (edit: Edit) => CutLanding | null,
): EditedPlan {
  const plan = sourcePlan(duration);
  for (const edit of edits) {
    if (!edit.enabled || !(edit.end > edit.start)) continue;
    const cut = edit.kind === "mute" ? null : landing(edit);
    const start = Math.max(0, cut?.start ?? edit.start);
    const end = Math.min(duration, cut?.end ?? edit.end);
    if (!(end > start)) continue;
    if (edit.kind === "mute") plan.mutes.push({ start, end, edit });
    else if (edit.kind === "textOverVideo") plan.overlays.push({ start, end, edit });
    else {
      const card = edit.kind === "replace" ? edit : null;
      const seconds = card ? (edit.durationMode === "match" ? end - start : Math.max(edit.duration, SHORTEST_CARD)) : 0;
      plan.leftOut.push({ start, end, card, cardSeconds: seconds });
    }
  }
  plan.leftOut.sort((a, b) => a.start - b.start);
  // Edits that overlap (the table marks them) leave out the stretches of both, once.
  const merged: LeftOut[] = [];
  for (const stretch of plan.leftOut) {
    const last = merged[merged.length - 1];
    if (last && stretch.start <= last.end) {
      last.end = Math.max(last.end, stretch.end);
      if (!last.card && stretch.card) {
        last.card = stretch.card;
        last.cardSeconds = stretch.cardSeconds;
      }
    } else merged.push({ ...stretch });
  }
  plan.leftOut = merged;
  plan.overlays.sort((a, b) => a.start - b.start);
  plan.mutes.sort((a, b) => a.start - b.start);
  return plan;
}

/** The left-out stretch that holds `time`, if any. */
function leftOutAt(plan: EditedPlan, time: number): LeftOut | null {
  return plan.leftOut.find((s) => s.start <= time && time < s.end) ?? null;
}

/**
 * What playback does from `time` of the source on: a card when a replaced stretch starts
 * there (or holds it), a clip up to the next left-out stretch, nothing at the end.
 */
export function stepAt(plan: EditedPlan, time: number): Step | null {
  let at = Math.max(0, time);
  for (;;) {
    if (at >= plan.duration - SHORTEST_CLIP) return null;
    const stretch = leftOutAt(plan, at);
    if (stretch) {
      if (stretch.card) return { kind: "card", at: stretch.start, resume: stretch.end, seconds: stretch.cardSeconds, edit: stretch.card };
      at = stretch.end;
      continue;
    }
    const next = plan.leftOut.find((s) => s.start > at);
    const until = Math.min(next?.start ?? plan.duration, plan.duration, at + CLIP_SECONDS);
    if (until - at > SHORTEST_CLIP) return { kind: "clip", start: at, length: until - at };
    // Too close to the next left-out stretch for a clip of its own: that stretch comes next.
    if (!next) return null;
    at = next.start;
  }
}

/** Where the step after `step` starts in the source. */
export function stepEnd(step: Step): number {
  return step.kind === "clip" ? step.start + step.length : step.resume;
}

/** The time of the edited movie at `time` of the source (a left-out stretch: where its card starts). */
export function editedTime(plan: EditedPlan, time: number): number {
  let edited = Math.min(Math.max(time, 0), plan.duration);
  for (const stretch of plan.leftOut) {
    if (stretch.start >= time) break;
    edited -= Math.min(time, stretch.end) - stretch.start;
    if (time >= stretch.end) edited += stretch.cardSeconds;
  }
  return edited;
}

/** The length of the edited movie. */
export function editedDuration(plan: EditedPlan): number {
  return editedTime(plan, plan.duration);
}

/** The text over video edit whose card covers the picture at `time`, if any. */
export function overlayAt(plan: EditedPlan, time: number): Covered | null {
  return plan.overlays.find((c) => c.start <= time && time < c.end) ?? null;
}

/** Whether the edited movie is silent at `time`. */
export function mutedAt(plan: EditedPlan, time: number): boolean {
  return plan.mutes.some((c) => c.start <= time && time < c.end);
}

/**
 * How visible a card's text is `elapsed` seconds into a card of `seconds`: it fades in and
 * out over `fade` seconds, at most half the card each, as the render draws it.
 */
export function cardTextOpacity(elapsed: number, seconds: number, fade: number): number {
  const f = Math.min(seconds * 0.5, Math.max(fade, 0));
  if (!(f > 0)) return 1;
  if (elapsed < f) return Math.max(0, elapsed / f);
  if (elapsed > seconds - f) return Math.max(0, (seconds - elapsed) / f);
  return 1;
}

/** A card colour as ffmpeg reads it ("white", "#ffcc00", "0xffcc00", "red@0.5") in CSS. */
export function cssColor(color: string): string {
  const [name, alpha] = color.trim().split("@");
  const hex = /^(?:0x|#)([0-9a-f]{6})([0-9a-f]{2})?$/i.exec(name);
  const opacity = alpha !== undefined && Number.isFinite(Number(alpha)) ? Math.min(Math.max(Number(alpha), 0), 1) : null;
  if (hex) {
    const [r, g, b] = [0, 2, 4].map((i) => parseInt(hex[1].slice(i, i + 2), 16));
    const a = opacity ?? (hex[2] ? parseInt(hex[2], 16) / 255 : 1);
    return a === 1 ? `rgb(${r}, ${g}, ${b})` : `rgba(${r}, ${g}, ${b}, ${a})`;
  }
  // A named colour with an opacity keeps its name: the card's own colour matters more here.
  return name;
}
