// Small pure helpers shared by the editor: showing and reading times, edit ids, file
// sizes, the frame rate and the estimated length of the edited movie.

import type { Edit, MediaInfo } from "./types";

/** Frame rate used while there is no movie, no video stream or no usable rate. */
const FALLBACK_FPS = 24;

function pad(value: number, width: number): string {
  return String(value).padStart(width, "0");
}

/**
 * A time as HH:MM:SS.mmm (or HH:MM:SS). Negative times show as zero, hours are not
 * wrapped, and anything that is not a finite number shows as "--:--:--".
 */
export function formatTime(seconds: number, withMillis = true): string {
  if (typeof seconds !== "number" || !Number.isFinite(seconds)) return "--:--:--";
  // Math.round takes halves up, which is what we want for non-negative values.
  const totalMillis = Math.round(Math.max(0, seconds) * 1000);
  const millis = totalMillis % 1000;
  const totalSeconds = Math.floor(totalMillis / 1000);
  const secs = totalSeconds % 60;
  const mins = Math.floor(totalSeconds / 60) % 60;
  const hours = Math.floor(totalSeconds / 3600);
  const clock = `${pad(hours, 2)}:${pad(mins, 2)}:${pad(secs, 2)}`;
  return withMillis ? `${clock}.${pad(millis, 3)}` : clock;
}

/** Drops one leading "00:" (short movies need no hours in the Length column and scrub labels). */
export function stripLeadingZeroHours(text: string): string {
  return text.startsWith("00:") ? text.slice(3) : text;
}

// An optional sign, digits with an optional fraction (or a bare fraction), an optional exponent.
const DECIMAL = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?$/;

/**
 * Reads a time typed by the user or found in a file: seconds ("75", "12s", "0,5"),
 * M:S or H:M:S, each part a decimal number. Gives null for anything else. Every part
 * is taken as it is (1:75 is 135), and the result may be negative; callers bound it.
 */
export function parseTime(text: string): number | null {
  let t = text.trim().replace(",", ".");
  if (t.endsWith("s") || t.endsWith("S")) t = t.slice(0, -1);
  if (t === "") return null;
  const parts = t.split(":");
  if (parts.length > 3) return null;
  let value = 0;
  for (const raw of parts) {
    const part = raw.trim();
    if (!DECIMAL.test(part)) return null;
    value = value * 60 + Number(part);
  }
  // Only an exponent can get here (1e999); no caller can use an infinite time.
  return Number.isFinite(value) ? value : null;
}

const ID_CHARS = "0123456789abcdefghijklmnopqrstuvwxyz";

/** Six random base-36 characters followed by the last four of the clock in base 36. */
export function newEditId(): string {
  let id = "";
  for (let i = 0; i < 6; i++) id += ID_CHARS[Math.floor(Math.random() * ID_CHARS.length)];
  return id + Date.now().toString(36).slice(-4);
}

/** A file size in decimal units: "1.23 GB", "332.0 MB", "740 KB". */
export function formatSize(bytes: number): string {
  if (bytes > 1e9) return `${(bytes / 1e9).toFixed(2)} GB`;
  if (bytes > 1e6) return `${(bytes / 1e6).toFixed(1)} MB`;
  return `${(bytes / 1000).toFixed(0)} KB`;
}

/** The movie's frame rate; 24 without a movie, without video or without a usable rate. */
export function framesPerSecond(media: MediaInfo | null): number {
  const video = media?.video;
  if (!video || video.fpsDen === 0) return FALLBACK_FPS;
  const fps = video.fpsNum / video.fpsDen;
  // A zero or nonsensical rate would make a frame step infinite.
  return Number.isFinite(fps) && fps > 0 ? fps : FALLBACK_FPS;
}

/**
 * The start of the frame whose time span holds `time`, on the movie's grid of frames
 * (frame n starts at n / fps), never below 0. A time a hair before a frame start, as
 * floating point arithmetic leaves it after a step, counts as that frame.
 */
export function frameStart(time: number, fps: number): number {
  if (!(time > 0) || !(fps > 0)) return 0;
  const frames = Math.floor(time * fps + 1e-3);
  // Rounded to the microsecond, so that a frame's start reads the same however it was reached.
  return Math.round((frames / fps) * 1e6) / 1e6;
}

/**
 * Where a step of `seconds` from `from` lands, within 0..`duration`: exactly that far, to the
 * microsecond, so that a step and the same step back return to where they began (a step
 * rounded onto the grid of frames would lose a frame each way whenever the step is not a
 * whole number of frames, as 10 s is not at 29.97 fps).
 */
export function steppedTime(from: number, seconds: number, duration: number): number {
  const to = Math.round((from + seconds) * 1e6) / 1e6;
  return Math.min(Math.max(to, 0), Math.max(duration, 0));
}

/**
 * About how long the edited movie runs: removed ranges come off, replaced ranges come
 * off and their cards go on. Overlapping edits are not merged, so this is an estimate.
 */
export function estimateEditedLength(edits: readonly Edit[], duration: number): number {
  let length = duration;
  for (const edit of edits) {
    if (!edit.enabled) continue;
    const covered = Math.max(0, Math.min(edit.end, duration) - edit.start);
    if (edit.kind === "remove") {
      length -= covered;
    } else if (edit.kind === "replace") {
      const card = edit.durationMode === "match" ? covered : edit.duration;
      length += card - covered;
    }
  }
  return length;
}
