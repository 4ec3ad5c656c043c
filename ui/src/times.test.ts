import { afterEach, describe, expect, it, vi } from "vitest";
import {
  estimateEditedLength,
  formatSize,
  formatTime,
  frameStart,
  framesPerSecond,
  newEditId,
  parseTime,
  steppedTime,
  stripLeadingZeroHours,
} from "./times";
import type { Edit, MediaInfo, VideoStream } from "./types";

describe("formatTime", () => {
  it.each<[number, string]>([
    [0, "00:00:00.000"],
    [186.25, "00:03:06.250"],
    [59.9996, "00:01:00.000"], // rounding carries into the minutes
    [59.9994, "00:00:59.999"],
    [0.0625, "00:00:00.063"], // an exact half millisecond rounds up
    [0.1875, "00:00:00.188"],
    [0.0004, "00:00:00.000"],
    [3599.9995, "01:00:00.000"], // carries through seconds and minutes into the hours
    [3723.5, "01:02:03.500"],
    [360000 - 0.0004, "100:00:00.000"], // hours are not wrapped at 24 or 99
    [1234567.891, "342:56:07.891"],
    [-3, "00:00:00.000"],
    [-0.0001, "00:00:00.000"],
  ])("formatTime(%s) is %s", (seconds, text) => {
    expect(formatTime(seconds)).toBe(text);
    expect(formatTime(seconds, true)).toBe(text);
  });

  it.each<[number, string]>([
    [596.47, "00:09:56"],
    [0, "00:00:00"],
    [59.9996, "00:01:00"], // rounded to milliseconds first, so this is a full minute
    [59.4, "00:00:59"], // milliseconds are dropped, not rounded into the seconds
    [59.9, "00:00:59"],
    [-10, "00:00:00"],
    [90061, "25:01:01"],
  ])("formatTime(%s, false) is %s", (seconds, text) => {
    expect(formatTime(seconds, false)).toBe(text);
  });

  it.each([NaN, Infinity, -Infinity])("shows %s as dashes with or without milliseconds", (value) => {
    expect(formatTime(value)).toBe("--:--:--");
    expect(formatTime(value, false)).toBe("--:--:--");
  });

  it("gives back what parseTime reads, to the millisecond", () => {
    for (const seconds of [0, 0.001, 1.5, 59.999, 61.25, 3600, 7322.123, 360001.007]) {
      expect(parseTime(formatTime(seconds))).toBeCloseTo(seconds, 6);
    }
  });
});

describe("stripLeadingZeroHours", () => {
  it.each<[string, string]>([
    ["00:03:06.250", "03:06.250"],
    ["00:00:05", "00:05"], // only one "00:" goes
    ["01:00:00", "01:00:00"],
    ["100:00:00.000", "100:00:00.000"],
    ["12:00:00", "12:00:00"],
    ["--:--:--", "--:--:--"],
    ["x00:01", "x00:01"], // only at the very start
    ["", ""],
  ])("%j becomes %j", (input, output) => {
    expect(stripLeadingZeroHours(input)).toBe(output);
  });
});

describe("parseTime", () => {
  it.each<[string, number]>([
    ["75", 75],
    ["1:15", 75],
    ["1:02:03.5", 3723.5],
    ["  1:02:03.5  ", 3723.5],
    ["\t1:02:03.5\n", 3723.5],
    ["00:01:10,000", 70],
    ["12s", 12],
    ["12S", 12],
    ["90s", 90],
    ["1:30", 90],
    ["1:75", 135], // parts are not limited to 0..59
    ["1.5:00", 90],
    [",5", 0.5],
    [".5", 0.5],
    ["5.", 5],
    ["0", 0],
    ["007", 7],
    ["1e2", 100],
    ["1.5E1", 15],
    ["2e-1", 0.2],
    ["+5", 5],
    ["-5", -5], // callers bound negative results themselves
    ["-1:30", -30], // each part carries its own sign: -1 × 60 + 30
    ["1:-30", 30],
    ["1 : 30", 90], // blanks around a part are ignored
    ["12 s", 12],
    ["1:02:03,5", 3723.5],
    ["0:0:0", 0],
  ])("parseTime(%j) is %s", (text, seconds) => {
    expect(parseTime(text)).toBeCloseTo(seconds, 9);
  });

  it.each([
    "",
    "   ",
    "s",
    " S ",
    "ss", // only one trailing s is removed
    "12ss",
    ":30",
    "1:",
    "1::2",
    "1:2:3:4",
    "abc",
    "1,5,5", // only the first comma becomes a point
    "1,5:2,5",
    "1.2.3",
    "1:30ms",
    "0x10",
    "Infinity",
    "NaN",
    "1e",
    "e5",
    ".",
    "-",
    "+-1",
    "1 2",
    "½",
    "1e999", // too large to be a time
  ])("parseTime(%j) is null", (text) => {
    expect(parseTime(text)).toBeNull();
  });
});

describe("newEditId", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it("is six base-36 characters followed by four from the clock", () => {
    for (let i = 0; i < 200; i++) expect(newEditId()).toMatch(/^[0-9a-z]{10}$/);
  });

  it("ends with the last four base-36 digits of the current time", () => {
    vi.useFakeTimers();
    const now = 1_718_000_000_000;
    vi.setSystemTime(now);
    const id = newEditId();
    expect(id.slice(6)).toBe(now.toString(36).slice(-4));
  });

  it("draws the random part from all 36 characters", () => {
    const seen = new Set<string>();
    for (let i = 0; i < 2000; i++) for (const ch of newEditId().slice(0, 6)) seen.add(ch);
    expect(seen.size).toBe(36);
  });

  it("gives different ids in the same millisecond", () => {
    const ids = new Set(Array.from({ length: 500 }, () => newEditId()));
    expect(ids.size).toBe(500);
  });
});

describe("formatSize", () => {
  it.each<[number, string]>([
    [0, "0 KB"],
    [499, "0 KB"],
    [500, "1 KB"],
    [999, "1 KB"],
    [1000, "1 KB"],
    [740_400, "740 KB"],
    [1_000_000, "1000 KB"], // exactly 10^6 is not more than 10^6
    [1_000_001, "1.0 MB"],
    [332_000_000, "332.0 MB"],
    [12_345_678, "12.3 MB"],
    [1_000_000_000, "1000.0 MB"], // exactly 10^9 is not more than 10^9
    [1_000_000_001, "1.00 GB"],
    [4_567_890_123, "4.57 GB"],
    [25_000_000_000_000, "25000.00 GB"],
  ])("formatSize(%s) is %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

function video(fpsNum: number, fpsDen: number): VideoStream {
  return {
    index: 0, codec: "h264", profile: null, level: null, width: 1280, height: 720,
    fpsNum, fpsDen, pixFmt: null, colorRange: null, colorSpace: null, colorTransfer: null,
    colorPrimaries: null, chromaLocation: null, sar: null, fieldOrder: null, bitRate: null,
    nbFrames: null,
  };
}

function movie(v: VideoStream | null): MediaInfo {
  return {
    path: "C:\\m.mkv", fileName: "m.mkv", container: "matroska,webm", duration: 596.47,
    size: 332_000_000, title: null, video: v, audio: [], subtitles: [], chapters: [],
  };
}

describe("framesPerSecond", () => {
  it.each<[string, MediaInfo | null, number]>([
    ["no movie", null, 24],
    ["a movie without video", movie(null), 24],
    ["25/1", movie(video(25, 1)), 25],
    ["24000/1001", movie(video(24000, 1001)), 24000 / 1001],
    ["30000/1001", movie(video(30000, 1001)), 30000 / 1001],
    ["a zero denominator", movie(video(25, 0)), 24],
    ["a zero rate", movie(video(0, 1)), 24],
  ])("%s gives %s", (_name, media, fps) => {
    expect(framesPerSecond(media)).toBeCloseTo(fps, 12);
  });
});

describe("frameStart", () => {
  it.each<[string, number, number, number]>([
    ["a time inside a frame's span goes to its start", 10.013, 25, 10],
    ["a frame start stays", 10.04, 25, 10.04],
    ["just before the next frame is still this one", 10.0399, 25, 10],
    ["a hair below a frame start after steps counts as that frame", 0.04 * 3 - 1e-12, 25, 0.12],
    ["NTSC: inside frame 300", 10.013, 30000 / 1001, 10.01],
    ["NTSC: a drag's 24.013", 24.013, 30000 / 1001, 23.990633],
    ["0 stays", 0, 25, 0],
    ["below 0 is 0", -1, 25, 0],
    ["no usable rate", 5, 0, 0],
  ])("%s", (_name, time, fps, start) => {
    expect(frameStart(time, fps)).toBeCloseTo(start, 6);
  });

  it("is a fixed point and steps stay on the grid", () => {
    const fps = 24000 / 1001;
    let t = frameStart(7.3, fps);
    expect(frameStart(t, fps)).toBe(t);
    for (let i = 0; i < 500; i++) t = frameStart(t + 1 / fps, fps);
    expect(t).toBeCloseTo(frameStart(7.3, fps) + 500 / fps, 5);
  });
});

describe("steppedTime", () => {
  const ntsc = 30000 / 1001;
  it.each<[string, number, number, number]>([
    ["10 s from a frame start at 29.97 fps", 2844 / ntsc, 10, ntsc],
    ["1 s from a typed time", 60, 1, ntsc],
    ["one frame at 29.97 fps", 94.894895, 1 / ntsc, ntsc],
    ["one frame at 23.976 fps from an odd time", 4.4, 1001 / 24000, 24000 / 1001],
    ["many small steps", 0.1, 0.1, 25],
  ])("%s and back returns", (_name, from, step, _fps) => {
    const there = steppedTime(from, step, 1000);
    expect(there).toBeCloseTo(from + step, 6);
    expect(steppedTime(there, -step, 1000)).toBeCloseTo(from, 9);
  });

  it("stays within the movie and reaches its very ends", () => {
    expect(steppedTime(3, 500, 180.257)).toBe(180.257);
    expect(steppedTime(3, -10, 180.257)).toBe(0);
    expect(steppedTime(170.257, 10, 180.257)).toBe(180.257);
  });
});

function edit(kind: Edit["kind"], start: number, end: number, more: Partial<Edit> = {}): Edit {
  return { id: `${kind}-${start}`, kind, start, end, text: "", durationMode: "fixed", duration: 10, enabled: true, ...more };
}

describe("estimateEditedLength", () => {
  it.each<[string, Edit[], number]>([
    ["no edits", [], 600],
    ["a removal", [edit("remove", 10, 40)], 570],
    ["a disabled removal", [edit("remove", 10, 40, { enabled: false })], 600],
    ["a replacement with a fixed card", [edit("replace", 10, 40, { duration: 5 })], 575],
    ["a replacement with a card longer than the range", [edit("replace", 10, 12, { duration: 5 })], 603],
    ["a replacement matching its range", [edit("replace", 10, 40, { durationMode: "match", duration: 5 })], 600],
    ["text over video", [edit("textOverVideo", 10, 40)], 600],
    ["a muted stretch", [edit("mute", 10, 40)], 600],
    ["a removal past the end counts only up to the end", [edit("remove", 590, 700)], 590],
    ["a removal wholly after the end", [edit("remove", 650, 700)], 600],
    ["a removal ending before it starts", [edit("remove", 40, 10)], 600],
    ["a replacement past the end still adds its card", [edit("replace", 595, 700, { duration: 8 })], 603],
    ["a replacement wholly after the end adds its card", [edit("replace", 650, 700, { duration: 8 })], 608],
    ["overlapping removals count twice", [edit("remove", 10, 40), edit("remove", 20, 50)], 540],
    [
      "a mixed list",
      [
        edit("remove", 0, 5),
        edit("replace", 100, 160, { duration: 10 }),
        edit("mute", 200, 300),
        edit("replace", 300, 320, { durationMode: "match" }),
        edit("remove", 400, 500, { enabled: false }),
        edit("textOverVideo", 500, 550),
      ],
      545,
    ],
  ])("%s", (_name, edits, length) => {
    expect(estimateEditedLength(edits, 600)).toBeCloseTo(length, 9);
  });

  it("does not depend on the order of the list", () => {
    const edits = [edit("remove", 10, 40), edit("replace", 5, 20, { duration: 3 }), edit("remove", 590, 650)];
    expect(estimateEditedLength([...edits].reverse(), 600)).toBeCloseTo(estimateEditedLength(edits, 600), 9);
  });
});
