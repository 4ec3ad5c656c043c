// The settings dialog's rules for what it shows and what it stores.

import type { ToolStatus } from "./settings";

/** ffmpeg's (or ffprobe's) version line without its copyright notice. */
export function ffmpegVersionText(version: string): string {
  const copyright = version.indexOf(" Copyright");
  return copyright < 0 ? version : version.slice(0, copyright);
}

/** What the dialog says of the versions found: " Found ffmpeg version 7.1, ffprobe version 7.1 and mkvmerge v92.0." */
export function foundVersionsText(status: ToolStatus | null): string {
  if (!status) return "";
  const found = [status.ffmpegVersion, status.ffprobeVersion]
    .filter((version): version is string => Boolean(version))
    .map(ffmpegVersionText);
  if (status.mkvmergeVersion) found.push(status.mkvmergeVersion);
  if (found.length === 0) return "";
  const last = found.pop()!;
  return ` Found ${found.length > 0 ? `${found.join(", ")} and ${last}` : last}.`;
}

/** The word beside the text-size slider. */
export function textSizeWord(ratio: number): string {
  if (ratio < 0.045) return "small";
  if (ratio < 0.065) return "normal";
  return "large";
}

/** "Edit list file type" as stored: one leading dot removed. */
export function csvExtensionFromField(text: string): string {
  return text.startsWith(".") ? text.slice(1) : text;
}

/** "Fade in and out": an empty field is 0. */
export function fadeFromField(text: string): number {
  const value = Number(text);
  return text.trim() === "" || !Number.isFinite(value) ? 0 : value;
}

/** "Cards usually last": an empty field or 0 is 10 seconds. */
export function cardSecondsSettingFromField(text: string): number {
  const value = Number(text);
  return text.trim() === "" || !Number.isFinite(value) || value === 0 ? 10 : value;
}
