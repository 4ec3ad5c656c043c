import { describe, expect, it } from "vitest";
import {
  appendLog,
  appliedRow,
  blockedLine,
  canStart,
  dialogWarnings,
  doneLine,
  encodedLine,
  initialContainer,
  initialOutputPath,
  maskNote,
  nextProgress,
  progressLine,
  renderRequest,
  snapLine,
  summarize,
  withContainer,
  type CutRule,
} from "./renderDialog";
import { defaultSettings, type ToolStatus } from "./settings";
import type { Edit, MediaInfo, SubtitleStream } from "./types";

const tools: ToolStatus = { ffmpeg: "/f", ffprobe: "/p", mkvmerge: "/m", ffmpegVersion: null, mkvmergeVersion: null };

function edit(kind: Edit["kind"], start: number, end: number, more: Partial<Edit> = {}): Edit {
  return { id: `${kind}${start}`, kind, start, end, text: "Card", durationMode: "fixed", duration: 10, enabled: true, ...more };
}

const picture = (codec: string): SubtitleStream => ({ index: 5, codec, language: null, title: null, default: false, forced: false, text: false });

function movie(subtitles: SubtitleStream[] = []): MediaInfo {
  return { path: "C:\\Movies\\movie.mkv", fileName: "movie.mkv", container: "matroska", duration: 596.47, size: 1, title: null, video: null, audio: [], subtitles, chapters: [] };
}

describe("output path and container", () => {
  it("proposes the movie's name with the suffix beside it", () => {
    expect(initialOutputPath("C:\\Movies\\movie.mkv", " (edited)", "mkv")).toBe("C:\\Movies\\movie (edited).mkv");
    expect(withContainer("C:\\Movies\\movie (edited).mkv", "mp4")).toBe("C:\\Movies\\movie (edited).mp4");
    expect(withContainer("x.avi", "mp4")).toBe("x.avi.mp4");
    expect(withContainer("x.MP4", "mkv")).toBe("x.mkv");
  });

  it.each([
    ["clip.MOV", "mp4"],
    ["a.m4v", "mp4"],
    ["a.mp4", "mp4"],
    ["a.ts", "mkv"],
  ])("%s starts as %s", (path, container) => {
    expect(initialContainer(path)).toBe(container);
  });
});

describe("summary and warnings", () => {
  it("counts the kinds in the order they first occur and the encoded seconds", () => {
    const summary = summarize(
      [edit("mute", 1, 2), edit("replace", 10, 56, { durationMode: "match" }), edit("textOverVideo", 60, 70), edit("remove", 80, 90, { enabled: false })],
      movie(),
    );
    expect(summary.kindCounts).toBe("1 × mute the sound, 1 × cut it out, show a card, 1 × show a card, keep the sound");
    expect(encodedLine(summary)).toBe("Only the cards are encoded (56 seconds in total). The rest of the movie is copied exactly as it is.");
    expect(summary.cutTotal).toBe(46);
  });

  it("only mute edits: nothing encoded, no keyframe note, no picture warning", () => {
    const summary = summarize([edit("mute", 1, 2)], movie([picture("dvd_subtitle")]));
    expect(encodedLine(summary)).toBe("Nothing is re-encoded. The movie is copied exactly as it is, minus your edits.");
    expect(dialogWarnings(summary, tools, "mkv")).toEqual([]);
  });

  it("lists every warning in its order", () => {
    const summary = summarize(
      [edit("replace", 1, 5, { text: "  " }), edit("textOverVideo", 6, 8, { text: "" })],
      movie([picture("hdmv_pgs_subtitle"), picture("dvd_subtitle")]),
    );
    expect(dialogWarnings(summary, null, "mp4")).toEqual([
      { look: "error", text: "MKVToolNix was not found. It does the cutting and joining. Install it or set its location in Settings." },
      { look: "error", text: "ffmpeg was not found. Install it or set its location in Settings." },
      {
        look: "error",
        text: 'Row 1 (00:00:01.000 – 00:00:05.000) shows a card but has no text for it. Type it in the "Card says" column.',
      },
      {
        look: "error",
        text: 'Row 2 (00:00:06.000 – 00:00:08.000) shows a card but has no text for it. Type it in the "Card says" column.',
      },
      {
        look: "warning",
        text: "2 picture-based subtitle tracks (hdmv_pgs_subtitle, dvd_subtitle) will be left out because the running time changes. Text subtitles are kept and retimed.",
      },
      {
        look: "note",
        text: "Cuts land on the nearest clean cut point in the video (a keyframe), usually within a second of the time you chose. You will see the exact times when it's done.",
      },
      { look: "note", text: "MP4 keeps text subtitles and chapters. Pick MKV to keep every kind of subtitle." },
    ]);
    expect(canStart(summary, tools, false)).toBe(false);
  });

  it("names tools too old to make the movie, as the render would", () => {
    const summary = summarize([edit("mute", 1, 2)], movie());
    const problem = "ffmpeg 4.4.2 at /f is older than 5.1, the oldest version Reelcard works with. Install a newer ffmpeg or set its location in Settings.";
    expect(dialogWarnings(summary, { ...tools, versionProblem: problem }, "mkv")).toEqual([{ look: "error", text: problem }]);
    expect(dialogWarnings(summary, { ...tools, versionProblem: null }, "mkv")).toEqual([]);
  });

  it("the keyframe note follows the rule", () => {
    const summary = summarize([edit("remove", 1, 2)], movie());
    const notes = (rule: "nearest" | "outward") => dialogWarnings(summary, tools, "mkv", rule).map((w) => w.text);
    expect(notes("nearest")).toEqual([
      "Cuts land on the nearest clean cut point in the video (a keyframe), usually within a second of the time you chose. You will see the exact times when it's done.",
    ]);
    expect(notes("outward")).toEqual([
      "Cuts are widened to the clean cut points in the video (keyframes) around what you marked, so nothing you marked stays in; a cut may take a little more than you chose. You will see the exact times when it's done.",
    ]);
  });

  it.each([
    ["ready", [edit("remove", 1, 2)], tools, false, true],
    ["rendering", [edit("remove", 1, 2)], tools, true, false],
    ["no edit enabled", [edit("remove", 1, 2, { enabled: false })], tools, false, false],
    ["no mkvmerge", [edit("remove", 1, 2)], { ...tools, mkvmerge: null }, false, false],
    ["no tool status", [edit("remove", 1, 2)], null, false, false],
    ["two edits overlap", [edit("remove", 1, 5), edit("mute", 4, 6)], tools, false, false],
    ["a switched-off edit overlaps", [edit("remove", 1, 5), edit("mute", 4, 6, { enabled: false })], tools, false, true],
    ["an edit starts past the movie's end", [edit("remove", 1, 2), edit("remove", 600, 620)], tools, false, false],
  ])("can start when %s: %s", (_why, edits, status, rendering, expected) => {
    expect(canStart(summarize(edits, movie()), status, rendering)).toBe(expected);
  });
});

describe("edits the render cannot take", () => {
  // Rows 2 and 3 overlap, row 4 starts after the movie (596.47 s), row 5 is switched off.
  const edits = [
    edit("remove", 1, 2),
    edit("remove", 10, 20),
    edit("replace", 15, 30),
    edit("remove", 700, 720),
    edit("remove", 800, 900, { enabled: false }),
  ];

  it("leaves them out of the figures and says how many", () => {
    const summary = summarize(edits, movie());
    expect(summary.enabled.map((e) => e.start)).toEqual([1]);
    expect(summary.kindCounts).toBe("1 × cut it out");
    expect(summary.cutTotal).toBe(1);
    expect(summary.encodedSeconds).toBe(0);
    expect(summary.estimate).toBeCloseTo(595.47, 9);
    expect(blockedLine(summary)).toBe("3 cannot be made as they are");
    expect(blockedLine(summarize(edits.slice(0, 2), movie()))).toBeNull();
  });

  it("refuses to start, naming the rows and their times", () => {
    const summary = summarize(edits, movie());
    expect(dialogWarnings(summary, tools, "mkv").filter((w) => w.look === "error").map((w) => w.text)).toEqual([
      "Row 2 (00:00:10.000 – 00:00:20.000) and row 3 (00:00:15.000 – 00:00:30.000) overlap. Move or shorten one so they no longer share any time.",
      "Row 4 (00:11:40.000 – 00:12:00.000) starts at or after the end of the movie (00:09:56.470). Move it into the movie or delete it.",
    ]);
    expect(canStart(summary, tools, false)).toBe(false);
  });

  it("sends the whole list, so the core numbers the edits as the table does", () => {
    const request = renderRequest(movie(), edits, "out.mkv", "mkv", defaultSettings());
    expect(request.edits.map((e) => [e.start, e.enabled])).toEqual(edits.map((e) => [e.start, e.enabled]));
  });

  it("sends the words to write as *** only when there are some, and says so", () => {
    expect(renderRequest(movie(), edits, "out.mkv", "mkv", defaultSettings())).not.toHaveProperty("maskWords");
    expect(renderRequest(movie(), edits, "out.mkv", "mkv", defaultSettings(), false, ["damn*", "oh my god"]).maskWords).toEqual([
      "damn*",
      "oh my god",
    ]);
    const subtitled = movie([{ index: 2, codec: "subrip", language: "eng", title: null, default: true, forced: false, text: true }]);
    expect(maskNote([], subtitled)).toBeNull();
    expect(maskNote(["damn*"], subtitled)).toBe("The words you look for in the subtitles (1 word or phrase) are written as *** in the text subtitles.");
    expect(maskNote(["damn*", "hell"], movie())).toBe("The movie has no text subtitles, so no words are written as ***.");
  });

  it("sends the setting's rule for the cut points", () => {
    expect(renderRequest(movie(), edits, "out.mkv", "mkv", defaultSettings()).snap).toBe("nearest");
    expect(renderRequest(movie(), edits, "out.mkv", "mkv", { ...defaultSettings(), snap: "outward" }).snap).toBe("outward");
  });
});

describe("progress, log and result", () => {
  it("keeps the last message and rounds the percentage", () => {
    const first = nextProgress({ stage: "", percent: 0, message: "" }, { stage: "join", percent: 77, message: "Joining the pieces (stream copy)" });
    const next = nextProgress(first, { stage: "join", percent: 37.46, message: "" });
    expect(progressLine(next)).toBe("37% · Joining the pieces (stream copy)");
    expect(progressLine({ stage: "split", percent: 40, message: "" })).toBe("40% · split");
  });

  it("cuts the log to its last 300 lines once it holds more than 400", () => {
    let log: string[] = [];
    for (let i = 1; i <= 401; i++) log = appendLog(log, `line ${i}`);
    expect(log.length).toBe(401);
    log = appendLog(log, "line 402");
    expect(log.length).toBe(301);
    expect(log[0]).toBe("line 102");
    expect(log.at(-1)).toBe("line 402");
  });

  it("describes the result", () => {
    const result = { output: "o.mkv", duration: 596.47, originalDuration: 600, warnings: [], applied: [], secondsEncoded: 0, snap: "nearest" as const };
    expect(doneLine(result)).toBe("Done. The edited movie is 00:09:56 long and nothing was re-encoded.");
    expect(doneLine({ ...result, duration: 565.2, secondsEncoded: 16.4 })).toBe(
      "Done. The edited movie is 00:09:25 long and only 16 seconds of it were encoded.",
    );
    expect(
      appliedRow({ id: "a", kind: "replace", requestedStart: 186, requestedEnd: 232, actualStart: 186.25, actualEnd: 232.208, cardSeconds: 8 }),
    ).toEqual(["Cut it out, show a card", "00:03:06.000 – 00:03:52.000", "00:03:06.250 – 00:03:52.208", "8.0 s"]);
    expect(
      appliedRow({ id: "c", kind: "textOverVideo", requestedStart: 13.2, requestedEnd: 16.8, actualStart: 13.2, actualEnd: 16.8, cardSeconds: 3.6 })[1],
    ).toBe("00:00:13.200 – 00:00:16.800");
    expect(appliedRow({ id: "b", kind: "remove", requestedStart: 0, requestedEnd: 1, actualStart: 0, actualEnd: 2, cardSeconds: null })[3]).toBe("—");
  });

  it("says how the cuts were moved onto keyframes, unless only sound was muted", () => {
    const cut = { id: "b", kind: "remove" as const, requestedStart: 1, requestedEnd: 3, actualStart: 0, actualEnd: 4, cardSeconds: null };
    const mute = { ...cut, kind: "mute" as const, actualStart: 1, actualEnd: 3 };
    const result = { output: "o.mkv", duration: 6, originalDuration: 10, warnings: [], applied: [mute, cut], secondsEncoded: 0 };
    expect(snapLine({ ...result, snap: "outward" })).toBe("Cuts were moved outward to keyframes, so nothing you marked stays in.");
    expect(snapLine({ ...result, snap: "nearest" })).toBe("Cuts were moved to the nearest keyframes, so a little of what you marked may stay in.");
    expect(snapLine({ ...result, applied: [mute], snap: "outward" })).toBeNull();
  });
});

describe("figures where the cuts land", () => {
  const sound = { index: 1, codec: "vorbis", language: null, title: null, default: true, channels: 2, sampleRate: 48000 } as unknown as MediaInfo["audio"][number];
  const screencast = (): MediaInfo => ({ ...movie(), duration: 180, audio: [sound] });
  // Keyframes every 10 s: a cut at 12–20 lands at 10–20, nearest, or 10–20 outward; 23–35 lands 20–30 or 20–40.
  const keyframes = { path: "m", times: [0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160, 170], complete: true };
  const rule = (r: CutRule["rule"], complete = true): CutRule => ({ keyframes: { ...keyframes, complete }, framesPerSecond: 25, rule: r });
  // A cut at 12–21 lands at 10–20 nearest and 10–30 outward; the card at 33–46 at 30–50, the one over 61–68 at 60–70.
  const cuts = [edit("remove", 12, 21), edit("replace", 33, 46, { durationMode: "match" }), edit("textOverVideo", 61, 68)];

  it.each<[string, CutRule | null, number, number, number, boolean]>([
    // name, cut rule, length, cut, encoded, landed
    ["as marked, before the keyframes are known", rule("nearest", false), 171, 22, 20, false],
    ["nearest keyframes", rule("nearest"), 170, 30, 30, true],
    ["outward, covering everything marked", rule("outward"), 160, 40, 30, true],
  ])("%s", (_name, cut, length, cutTotal, encoded, landed) => {
    const summary = summarize(cuts, screencast(), cut);
    expect(summary.estimate).toBeCloseTo(length, 6);
    expect(summary.cutTotal).toBeCloseTo(cutTotal, 6);
    expect(summary.encodedSeconds).toBeCloseTo(encoded, 6);
    expect(summary.landed).toBe(landed);
  });

  it("counts the silence of a mute as encoded, and says when a sound track is encoded again whole", () => {
    const mutes = [edit("mute", 5, 9)];
    const check = { refusals: {}, soundEncodedWhole: ["Sound track 1 (vorbis)"] };
    expect(encodedLine(summarize(mutes, screencast(), rule("nearest")))).toBe(
      "Only the silences are encoded (4 seconds in total). The rest of the movie is copied exactly as it is.",
    );
    expect(encodedLine(summarize(mutes, screencast(), rule("nearest"), check))).toBe(
      "Only the silences are encoded (4 seconds in total). Sound track 1 (vorbis) is encoded again whole, as that kind of sound " +
        "cannot take silence otherwise; the picture is copied exactly as it is.",
    );
    // A card in place of a cut brings silence too.
    expect(encodedLine(summarize([edit("replace", 12, 20, { durationMode: "match" })], screencast(), rule("nearest"), check))).toBe(
      "Only the cards are encoded (10 seconds in total). Sound track 1 (vorbis) is encoded again whole, as that kind of sound " +
        "cannot take silence otherwise; the picture is copied exactly as it is.",
    );
    // Without a mute or such a card nothing is made silent, so nothing is encoded again.
    expect(encodedLine(summarize([edit("remove", 12, 20)], screencast(), rule("nearest"), check))).toBe(
      "Nothing is re-encoded. The movie is copied exactly as it is, minus your edits.",
    );
  });

  it("refuses what the table marks and names every such row, with the keyframes around it", () => {
    const sparse: CutRule = { keyframes: { path: "m", times: [0, 31.25], complete: true }, framesPerSecond: 25, rule: "nearest" };
    const edits = [edit("remove", 5, 11), edit("remove", 40, 50), edit("remove", 20, 26)].sort((a, b) => a.start - b.start);
    const summary = summarize(edits, { ...screencast(), duration: 50 }, sparse);
    expect(summary.enabled.map((e) => e.start)).toEqual([40]);
    expect(summary.blockedCount).toBe(2);
    const errors = dialogWarnings(summary, tools, "mkv").filter((w) => w.look === "error").map((w) => w.text);
    expect(errors).toHaveLength(2);
    expect(errors[0]).toMatch(/^Edit 1 .*keyframes here are at 00:00:00.000 and 00:00:31.250/);
    expect(errors[1]).toMatch(/^Edit 2 .*keyframes here are at 00:00:00.000 and 00:00:31.250/);
    expect(canStart(summary, tools, false)).toBe(false);
  });

  it("names a cut that grows by more than a few seconds to reach keyframes", () => {
    const sparse: CutRule = { keyframes: { path: "m", times: [0, 31.25], complete: true }, framesPerSecond: 25, rule: "outward" };
    const summary = summarize([edit("remove", 5, 11), edit("remove", 40, 41)], { ...screencast(), duration: 50 }, sparse);
    expect(dialogWarnings(summary, tools, "mkv", "outward").filter((w) => w.look === "warning").map((w) => w.text)).toEqual([
      "Row 1 (00:00:05.000 – 00:00:11.000) grows to 00:00:00.000 – 00:00:31.250, 25 seconds more than marked, to reach keyframes.",
      "Row 2 (00:00:40.000 – 00:00:41.000) grows to 00:00:31.250 – 00:00:50.000, 18 seconds more than marked, to reach keyframes.",
    ]);
  });

  it("does not start in a container that cannot take the movie, and says why", () => {
    const summary = summarize([edit("remove", 12, 20)], screencast(), rule("nearest"));
    const why = "MP4 cannot hold the cinepak video of this movie. Make it as MKV.";
    expect(canStart(summary, tools, false, why)).toBe(false);
    expect(dialogWarnings(summary, tools, "mp4", "nearest", why)[0]).toEqual({ look: "error", text: why });
    expect(canStart(summary, tools, false, null)).toBe(true);
  });
});
