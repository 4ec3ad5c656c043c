// The settings dialog's rules for what it shows and what it stores.

/** ffmpeg's version line without its copyright notice. */
export function ffmpegVersionText(version: string): string {
  const copyright = version.indexOf(" Copyright");
  return copyright < 0 ? version : version.slice(0, copyright);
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
