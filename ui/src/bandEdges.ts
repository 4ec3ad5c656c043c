// Dragging an end of an edit's band on the scrub bar: where the dragged end lands. The other
// end stays put; the edit keeps at least one frame and stays inside the movie, and the end
// rests on a frame start as the playhead does, unless a keyframe near the pointer holds it.

import { keyframeIndexAt } from "./keyframes";
import { frameStart } from "./times";

export type EdgeSide = "start" | "end";

/** How near the pointer (in pixels of the bar) a keyframe has to be to hold a dragged end. */
export const MAGNET_PIXELS = 6;

export interface EdgeLimits {
  /** The edit's ends as they are; the one not dragged stays. */
  start: number;
  end: number;
  /** The movie's length in seconds. */
  duration: number;
  /** Frames per second: an edit is at least one frame long. */
  fps: number;
  /** Keyframe times that hold a dragged end near them, in order; null when they do not. */
  magnets: readonly number[] | null;
  /** Seconds one pixel of the bar stands for. */
  pixelSeconds: number;
}

/** The keyframe nearest to `time` when it is at most `reach` seconds away, else null. */
export function magnetNear(times: readonly number[], time: number, reach: number): number | null {
  const at = keyframeIndexAt(times, time);
  if (at < 0) return null;
  let best: number | null = null;
  for (const candidate of [times[at], times[at + 1]]) {
    if (candidate === undefined || Math.abs(candidate - time) > reach) continue;
    if (best === null || Math.abs(candidate - time) < Math.abs(best - time)) best = candidate;
  }
  return best;
}

/** The range the dragged end may take: inside the movie and at least a frame from the other end. */
export function edgeRange(side: EdgeSide, limits: EdgeLimits): [number, number] {
  const least = 1 / limits.fps;
  const { start, end, duration } = limits;
  if (side === "start") return [0, Math.max(Math.min(end, duration) - least, 0)];
  return [Math.min(Math.max(start, 0) + least, duration), duration];
}

/** Where the `side` end of an edit lands when its handle is dragged to `time`. */
export function draggedEdge(side: EdgeSide, time: number, limits: EdgeLimits): number {
  const [low, high] = edgeRange(side, limits);
  if (limits.magnets) {
    const magnet = magnetNear(limits.magnets, time, MAGNET_PIXELS * limits.pixelSeconds);
    if (magnet !== null && magnet >= low && magnet <= high) return magnet;
  }
  // The nearest frame start: the end of an edit and the picture at it are one frame.
  const onFrame = frameStart(time + 0.5 / limits.fps, limits.fps);
  return Math.min(Math.max(onFrame, low), high);
}
