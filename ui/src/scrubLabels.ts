// The time labels under the scrub bar: at round steps of the movie's time, so that no two say
// the same and each step is as long as the others, with the movie's length at the right end.

import { formatTime, stripLeadingZeroHours } from "./times";

/** A label: where it stands on the bar (seconds) and what it says. */
export interface ScrubLabel {
  time: number;
  text: string;
}

/** The steps labels may take, in seconds: round numbers of seconds, minutes and hours. */
const STEPS = [0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400];

/** A time as a label: minutes and seconds (hours too from an hour on), tenths where the step has them. */
function labelText(seconds: number, step: number): string {
  if (step >= 1) return stripLeadingZeroHours(formatTime(seconds, false));
  return stripLeadingZeroHours(formatTime(seconds, true)).replace(/0+$/, "").replace(/\.$/, "");
}

/**
 * The labels for a movie of `duration` seconds: at 0 and every step after it, the smallest
 * round step that needs no more than `most` of them, and the length itself at the end. A step
 * label within half a step of the end gives way to it.
 */
export function scrubLabels(duration: number, most = 10): ScrubLabel[] {
  // `most` counts the steps' labels; the end's is one more.
  if (!(duration > 0) || !Number.isFinite(duration)) return [{ time: 0, text: labelText(0, 1) }];
  // Tenths of a second only for a movie shorter than two: a longer one steps in whole seconds.
  // (Labels at 0 and each step up to half a step before the end, and the end: most + 1.)
  const fits = (s: number) => Math.floor((duration - s / 2) / s) + 1 <= most;
  const step = STEPS.find((s) => fits(s) && (s >= 1 || duration < 2)) ?? Math.ceil(duration / most / 86400) * 86400;
  const labels: ScrubLabel[] = [];
  // (Counting steps, not adding them up, so that the times stay exact multiples.)
  for (let i = 0; i * step <= duration - step / 2; i++) labels.push({ time: i * step, text: labelText(i * step, step) });
  const end = { time: duration, text: labelText(duration, step) };
  // The length, rounded for its label, may read as the last step does: one label says it.
  if (labels.length > 1 && labels[labels.length - 1].text === end.text) labels.pop();
  labels.push(end);
  return labels;
}
