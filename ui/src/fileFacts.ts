// The facts about the open movie that the top bar shows under its name.

import { formatSize, formatTime } from "./times";
import type { MediaInfo } from "./types";

function counted(count: number, one: string, many: string): string {
  return `${count} ${count === 1 ? one : many}`;
}

/**
 * The second line of the file information: " 1280×720 h264 · 00:09:56 · 332.0 MB · 1 audio ·
 * 1 subtitle". It counts the subtitle tracks the subtitle list offers; picture tracks, which
 * it cannot show, are named apart.
 */
export function fileDetails(media: MediaInfo): string {
  const video = media.video ? ` ${media.video.width}×${media.video.height} ${media.video.codec}` : "";
  const text = media.subtitles.filter((s) => s.text).length;
  const pictures = media.subtitles.length - text;
  const unshown = pictures > 0 ? ` (${counted(pictures, "picture track", "picture tracks")} not shown)` : "";
  return (
    `${video} · ${formatTime(media.duration, false)} · ${formatSize(media.size)} · ${media.audio.length} audio ·` +
    ` ${counted(text, "subtitle", "subtitles")}${unshown}`
  );
}
