// Where each cut will land: a keyframe cutter can only cut at keyframes, so the render moves
// each end of a remove, a replace and a text over video onto a keyframe, by the rule the user
// chose: to the nearest one, or outward (a start back, an end on) so that nothing marked stays
// in. The rules are the core's (snap_edits), so that what the table shows is what the render does.

import { tableTime, type EditProblem } from "./editChecks";
import { formatTime } from "./times";
import type { KeyframeIndex } from "./keyframes";
import type { SnapRule } from "./settings";
import type { Edit } from "./types";

/** The times the render will cut at for an edit, and how far each is from what was asked. */
export interface CutLanding {
  start: number;
  end: number;
}

/** Ends this close to the movie's start or end are taken as the start or the end. */
const EDGE = 0.05;

/** A keyframe this close to a time is at it, as a time written to the millisecond names it. */
const ON_KEYFRAME = 0.0005;

/** The keyframe nearest to `time`; of two as near, the earlier. A time near the start is the start. */
export function nearestKeyframe(times: readonly number[], time: number): number {
  if (time <= EDGE || times.length === 0) return 0;
  let best = times[0];
  for (const keyframe of times) {
    if (Math.abs(keyframe - time) < Math.abs(best - time)) best = keyframe;
    if (keyframe > time) break;
  }
  return best;
}

/**
 * Where the render cuts for one end of an edit marked at `time`. A time near the start is the
 * start, and an end near the movie's end (or, outward, with no keyframe at or after it) is the
 * end. Nearest: the nearest keyframe. Outward: a start goes back to the keyframe at or before
 * it, an end on to the one at or after it.
 */
export function snapTime(times: readonly number[], time: number, side: "start" | "end", rule: SnapRule, duration: number): number {
  if (side === "end" && time >= duration - EDGE) return duration;
  if (rule === "nearest") return nearestKeyframe(times, time);
  if (time <= EDGE) return 0;
  if (side === "start") {
    let found = 0;
    for (const keyframe of times) {
      if (keyframe > time + ON_KEYFRAME) break;
      found = keyframe;
    }
    return found;
  }
  return times.find((keyframe) => keyframe >= time - ON_KEYFRAME) ?? duration;
}

/** Whether the render cuts at keyframes for this kind of edit (a mute is exact). */
export function cutsAtKeyframes(edit: Edit): boolean {
  return edit.kind !== "mute";
}

/** Where the render will cut for `edit` by `rule`, once every keyframe of the movie is known; null otherwise or for a mute. */
export function landingOf(edit: Edit, index: KeyframeIndex | null, duration: number, rule: SnapRule = "nearest"): CutLanding | null {
  if (!index || !index.complete || index.times.length === 0 || !cutsAtKeyframes(edit)) return null;
  if (!Number.isFinite(edit.start) || Number.isNaN(edit.end)) return null;
  return {
    start: snapTime(index.times, edit.start, "start", rule, duration),
    end: snapTime(index.times, edit.end, "end", rule, duration),
  };
}

/**
 * The keyframes that tell how far an edit that cannot be cut must grow: where both ends go to
 * one keyframe, the ones on either side of the edit; else the two (closer than a frame) that
 * its ends go to. As the core's refusal names them.
 */
export function keyframesAround(times: readonly number[], edit: Edit, landing: CutLanding, duration: number): [number, number] {
  if (Math.abs(landing.end - landing.start) >= ON_KEYFRAME) return [landing.start, landing.end];
  return [snapTime(times, edit.start, "start", "outward", duration), snapTime(times, edit.end, "end", "outward", duration)];
}

/** Whether the render can cut the edit where it lands: its ends on keyframes at least a frame apart. */
export function collapses(landing: CutLanding, framesPerSecond: number): boolean {
  return landing.end - landing.start < 1 / framesPerSecond;
}

/** "keyframes here are at 00:00:00.000 and 00:00:31.250". */
export function keyframesHere([before, after]: [number, number]): string {
  return `keyframes here are at ${formatTime(before)} and ${formatTime(after)}`;
}

/**
 * What ◆ ("Move both ends onto the keyframes") does for an edit: null when it has nothing to do
 * (no landing known, or the ends are on keyframes already); else whether it can act, and its tip.
 */
export function keyframeButton(
  edit: Edit,
  landing: CutLanding | null,
  times: readonly number[],
  duration: number,
  framesPerSecond: number,
): { acts: boolean; tip: string } | null {
  if (!landing) return null;
  if (Math.abs(landing.start - edit.start) < ON_KEYFRAME && Math.abs(landing.end - edit.end) < ON_KEYFRAME) return null;
  if (collapses(landing, framesPerSecond))
    return {
      acts: false,
      tip:
        `Both ends would land on the same keyframe, and nothing would be left to cut (${keyframesHere(keyframesAround(times, edit, landing, duration))}). ` +
        "Widen the edit so that its ends move to different keyframes.",
    };
  return { acts: true, tip: "Move both ends onto the keyframes where the render will cut" };
}

function editName(row: number, edit: Edit): string {
  return `${row} (${tableTime(edit.start)} – ${tableTime(edit.end)})`;
}

/**
 * What the render would refuse once the cuts land on keyframes, in the render's own words: an
 * edit that collapses onto one keyframe, and two that come to overlap (edits that overlap as
 * they are typed are already marked, and are left out here). `edits` are in table order.
 */
export function landingProblems(
  edits: readonly Edit[],
  index: KeyframeIndex | null,
  duration: number,
  framesPerSecond: number,
  alreadyMarked: ReadonlySet<string>,
  rule: SnapRule = "nearest",
): EditProblem[] {
  if (!index?.complete) return [];
  const problems: EditProblem[] = [];
  const placed: { edit: Edit; row: number; start: number; end: number }[] = [];
  edits.forEach((edit, i) => {
    if (!edit.enabled || alreadyMarked.has(edit.id)) return;
    const row = i + 1;
    const landing = landingOf(edit, index, duration, rule);
    if (landing && collapses(landing, framesPerSecond)) {
      problems.push({
        kind: "collapse",
        ids: [edit.id],
        rows: [row],
        text:
          `Edit ${editName(row, edit)} is shorter than the distance between keyframes there (${keyframesHere(keyframesAround(index.times, edit, landing, duration))}); ` +
          "nothing can be cut without re-encoding. Widen it so that its ends move to different keyframes.",
      });
      return;
    }
    placed.push({ edit, row, start: landing?.start ?? edit.start, end: landing?.end ?? Math.min(edit.end, duration) });
  });
  placed.sort((a, b) => a.edit.start - b.edit.start || a.row - b.row);
  for (let i = 1; i < placed.length; i++) {
    const [a, b] = [placed[i - 1], placed[i]];
    if (a.end - 0.0005 > b.start) {
      problems.push({
        kind: "snapOverlap",
        ids: [a.edit.id, b.edit.id],
        rows: [a.row, b.row],
        text: `After snapping to keyframes, edit ${editName(a.row, a.edit)} and edit ${editName(b.row, b.edit)} overlap. Move them a little further apart.`,
      });
    }
  }
  return problems;
}
