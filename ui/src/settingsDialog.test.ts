import { describe, expect, it } from "vitest";
import type { ToolStatus } from "./settings";
import {
  cardSecondsSettingFromField,
  csvExtensionFromField,
  fadeFromField,
  ffmpegVersionText,
  foundVersionsText,
  textSizeWord,
} from "./settingsDialog";

describe("settings dialog rules", () => {
  it("shows ffmpeg's version without its copyright notice", () => {
    expect(ffmpegVersionText("ffmpeg version 5.1.6-0+deb12u1 Copyright (c) 2000-2024 the FFmpeg developers")).toBe(
      "ffmpeg version 5.1.6-0+deb12u1",
    );
    expect(ffmpegVersionText("ffmpeg version N-1234")).toBe("ffmpeg version N-1234");
  });

  const found: ToolStatus = { ffmpeg: "/f", ffprobe: "/p", mkvmerge: "/m", ffmpegVersion: null, mkvmergeVersion: null };
  it.each<[Partial<ToolStatus>, string]>([
    [
      {
        ffmpegVersion: "ffmpeg version 7.1.5-0+deb13u1 Copyright (c) 2000-2026 the FFmpeg developers",
        ffprobeVersion: "ffprobe version 7.1.5-0+deb13u1 Copyright (c) 2007-2026 the FFmpeg developers",
        mkvmergeVersion: "mkvmerge v92.0 ('Everglow') 64-bit",
      },
      " Found ffmpeg version 7.1.5-0+deb13u1, ffprobe version 7.1.5-0+deb13u1 and mkvmerge v92.0 ('Everglow') 64-bit.",
    ],
    [{ ffmpegVersion: "ffmpeg version 5.1.6 Copyright", mkvmergeVersion: "mkvmerge v74.0.0" }, " Found ffmpeg version 5.1.6 and mkvmerge v74.0.0."],
    [{ ffprobeVersion: "ffprobe version N-113456-g1234abcd" }, " Found ffprobe version N-113456-g1234abcd."],
    // An empty answer, or none, names nothing.
    [{ ffmpegVersion: "", ffprobeVersion: null }, ""],
  ])("names each version found: %o", (versions, text) => {
    expect(foundVersionsText({ ...found, ...versions })).toBe(text);
  });
  it("names nothing before the tools have answered", () => {
    expect(foundVersionsText(null)).toBe("");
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
