// The shape of a sound track as the core makes it: the loudest sample of every step (a
// hundredth of a second), 0 to 255, drawn under the scrub bar around the playhead.

export interface SoundShape {
  path: string;
  streamIndex: number;
  perSecond: number;
  peaks: Uint8Array;
}

/** The peaks from their Base64 text. */
export function decodePeaks(base64: string): Uint8Array {
  const text = atob(base64);
  const peaks = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) peaks[i] = text.charCodeAt(i);
  return peaks;
}

/**
 * The height (0 to 1) of each of `columns` columns showing `from`–`to` seconds: the loudest
 * peak in the column's stretch; nothing outside the track.
 */
export function shapeColumns(shape: SoundShape, from: number, to: number, columns: number): number[] {
  const heights: number[] = [];
  const span = (to - from) / columns;
  for (let c = 0; c < columns; c++) {
    const first = Math.floor((from + c * span) * shape.perSecond);
    const last = Math.max(Math.ceil((from + (c + 1) * span) * shape.perSecond), first + 1);
    let loudest = 0;
    for (let i = Math.max(first, 0); i < Math.min(last, shape.peaks.length); i++) loudest = Math.max(loudest, shape.peaks[i]);
    heights.push(loudest / 255);
  }
  return heights;
}
