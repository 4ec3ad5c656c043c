import { describe, expect, it } from "vitest";
import { cardSecondsSettingFromField, csvExtensionFromField, fadeFromField, ffmpegVersionText, textSizeWord } from "./settingsDialog";

describe("settings dialog rules", () => {
  it("shows ffmpeg's version without its copyright notice", () => {
    expect(ffmpegVersionText("ffmpeg version 5.1.6-0+deb12u1 Copyright (c) 2000-2024 the FFmpeg developers")).toBe(
      "ffmpeg version 5.1.6-0+deb12u1",
    );
    expect(ffmpegVersionText("ffmpeg version N-1234")).toBe("ffmpeg version N-1234");
  });

  it.each([
    [0.04, "small"],
    [0.045, "normal"],
    [0.0649, "normal"],
    [0.065, "large"],
  ])("a text size of %d reads %s", (ratio, word) => {
    expect(textSizeWord(ratio)).toBe(word);
  });

  it.each([
    [".srt", "srt"],
    ["..csv", ".csv"],
    ["txt", "txt"],
  ])("the edit list type %j is stored as %j", (typed, stored) => {
    expect(csvExtensionFromField(typed)).toBe(stored);
  });

  it("empty number fields fall back", () => {
    expect(fadeFromField("")).toBe(0);
    expect(fadeFromField("1.25")).toBe(1.25);
    expect(cardSecondsSettingFromField("")).toBe(10);
    expect(cardSecondsSettingFromField("0")).toBe(10);
    expect(cardSecondsSettingFromField("7.5")).toBe(7.5);
  });
});
