// The keyframes of the open movie, as the core gathers them in the background: lookups that
// the picture source, the scrub bar and the edit table share.

/** The keyframe times known so far (in order), and whether that is all of them. */
export interface KeyframeIndex {
  path: string;
  times: readonly number[];
  complete: boolean;
}

/** Half a millisecond: a time written to the millisecond still finds the keyframe it names. */
const SLACK = 0.0005;

/** The index of the last keyframe at or before `time` (the first one for a time before it); -1 for none. */
export function keyframeIndexAt(times: readonly number[], time: number): number {
  let low = 0;
  let high = times.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (times[middle] <= time + SLACK) low = middle + 1;
    else high = middle;
  }
  return times.length === 0 ? -1 : Math.max(low - 1, 0);
}

/** Whether the pictures of the index reach `time`: all of them, or up to its last keyframe. */
export function indexCovers(index: KeyframeIndex | null, time: number): boolean {
  if (!index || index.times.length === 0) return false;
  return index.complete || time <= index.times[index.times.length - 1];
}

/** The keyframes within `radius` seconds of `time`, for the ticks around the playhead. */
export function keyframesNear(times: readonly number[], time: number, radius: number): number[] {
  const from = keyframeIndexAt(times, time - radius);
  const near: number[] = [];
  for (let i = Math.max(from, 0); i < times.length && times[i] <= time + radius; i++) {
    if (times[i] >= time - radius) near.push(times[i]);
  }
  return near;
}
