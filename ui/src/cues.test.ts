import { describe, expect, it } from "vitest";
import { cleanCueText, cueTextAt, parseAssCues, parseSrtCues, parseSubtitleText } from "./cues";
import { noSubtitlesLabel, Player, subtitleEntryLabel } from "./player";
import { defaultSettings } from "./settings";
import { createEditor, type Shell, type SubtitleCue } from "./state";
import type { MediaInfo, SubtitleStream } from "./types";
import { quietShell } from "./testShell";

describe("cleanCueText", () => {
  it.each([
    ["{\\i1}Hello{\\i0}", "Hello"],
    ["One\\NTwo", "One\nTwo"],
    ["One\\nTwo", "One\nTwo"],
    ["hard\\hblank", "hard blank"],
    ["<i>tagged</i> <font color=\"#fff\">text</font>", "tagged text"],
    ["a <> b", "a <> b"],
    ["{\\pos(10,20)\\c&HFFFFFF&}moved", "moved"],
    ["  \n padded \n ", "padded"],
    ["\\Nleading break", "leading break"],
    ["{unclosed", "{unclosed"],
    ["", ""],
  ])("%j gives %j", (raw, clean) => {
    expect(cleanCueText(raw)).toBe(clean);
  });
});

describe("parseSrtCues", () => {
  it.each<[string, string, SubtitleCue[]]>([
    [
      "numbered blocks with CR LF",
      "1\r\n00:00:01,000 --> 00:00:02,500\r\nHello\r\n\r\n2\r\n00:01:10,000 --> 00:01:12,000\r\nTwo\r\nlines\r\n",
      [
        { start: 1, end: 2.5, text: "Hello" },
        { start: 70, end: 72, text: "Two\nlines" },
      ],
    ],
    [
      "lone CR line breaks",
      "1\r00:00:01,000 --> 00:00:02,000\rA\r\r2\r00:00:03,000 --> 00:00:04,000\rB",
      [
        { start: 1, end: 2, text: "A" },
        { start: 3, end: 4, text: "B" },
      ],
    ],
    [
      "blocks without number lines",
      "00:00:01,000 --> 00:00:02,000\nFirst\n\n00:00:03,000 --> 00:00:04,000\nSecond",
      [
        { start: 1, end: 2, text: "First" },
        { start: 3, end: 4, text: "Second" },
      ],
    ],
    [
      "cue settings after the end time",
      "1\n00:00:05,000 --> 00:00:06,000 X1:40 X2:600 Y1:20 Y2:50\nPlaced",
      [{ start: 5, end: 6, text: "Placed" }],
    ],
    [
      "a malformed time line skips only its block",
      "1\n00:00:01,000 --> 00:00:02,000\nGood\n\n2\n00:00:xx,000 --> 00:00:04,000\nBad start\n\n3\n00:00:05,000 -->\nNo end\n\n4\n00:00:07,000 --> 00:00:08,000\nAlso good",
      [
        { start: 1, end: 2, text: "Good" },
        { start: 7, end: 8, text: "Also good" },
      ],
    ],
    [
      "a block without a time line is skipped",
      "just some words\n\n1\n00:00:01,000 --> 00:00:02,000\nKept",
      [{ start: 1, end: 2, text: "Kept" }],
    ],
    [
      "runs of blank lines, tags and a cue without text",
      "\n\n1\n00:00:01,000 --> 00:00:02,000\n<i>Tagged</i>\n\n\n\n2\n00:00:03,000 --> 00:00:04,000\n",
      [
        { start: 1, end: 2, text: "Tagged" },
        { start: 3, end: 4, text: "" },
      ],
    ],
    [
      "the order of the text is kept",
      "1\n00:00:09,000 --> 00:00:10,000\nLate\n\n2\n00:00:01,000 --> 00:00:02,000\nEarly",
      [
        { start: 9, end: 10, text: "Late" },
        { start: 1, end: 2, text: "Early" },
      ],
    ],
    ["an empty text", "", []],
  ])("%s", (_name, text, cues) => {
    expect(parseSrtCues(text)).toEqual(cues);
  });
});

const ASS_HEAD = [
  "[Script Info]",
  "ScriptType: v4.00+",
  "",
  "[Events]",
  "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text",
].join("\n");

describe("parseAssCues", () => {
  it.each<[string, string[], SubtitleCue[]]>([
    [
      "times, override blocks and ASS line breaks",
      ["Dialogue: 0,0:00:01.50,0:00:03.00,Default,,0,0,0,,{\\i1}Hello{\\i0}\\NWorld"],
      [{ start: 1.5, end: 3, text: "Hello\nWorld" }],
    ],
    [
      "commas in the text are kept",
      ["Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,Well, well, well."],
      [{ start: 1, end: 2, text: "Well, well, well." }],
    ],
    [
      "a line with only nine fields is skipped",
      ["Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,", "Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,Kept"],
      [{ start: 3, end: 4, text: "Kept" }],
    ],
    [
      "unreadable times skip the line",
      ["Dialogue: 0,soon,0:00:02.00,Default,,0,0,0,,Bad", "Dialogue: 0,0:00:05.00,later,Default,,0,0,0,,Bad too"],
      [],
    ],
    [
      "only lines that begin with Dialogue: count",
      [
        "Comment: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,Comment",
        " Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,Indented",
        "dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,Lower case",
        "Dialogue: 0,0:00:06.00,0:00:07.00,Default,,0,0,0,,Real",
      ],
      [{ start: 6, end: 7, text: "Real" }],
    ],
    [
      "sorted by start, equal starts in text order",
      [
        "Dialogue: 0,0:00:09.00,0:00:10.00,Default,,0,0,0,,Third",
        "Dialogue: 0,0:00:01.00,0:00:02.00,Top,,0,0,0,,First",
        "Dialogue: 0,0:00:01.00,0:00:05.00,Bottom,,0,0,0,,Second",
      ],
      [
        { start: 1, end: 2, text: "First" },
        { start: 1, end: 5, text: "Second" },
        { start: 9, end: 10, text: "Third" },
      ],
    ],
  ])("%s", (_name, events, cues) => {
    expect(parseAssCues(`${ASS_HEAD}\n${events.join("\n")}\n`)).toEqual(cues);
  });

  it("reads CR LF text and gives nothing for an empty text", () => {
    expect(parseAssCues(`${ASS_HEAD}\r\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,Hi\r\n`)).toEqual([
      { start: 1, end: 2, text: "Hi" },
    ]);
    expect(parseAssCues("")).toEqual([]);
  });
});

describe("parseSubtitleText", () => {
  it("reads ASS only when the format says so", () => {
    const ass = `${ASS_HEAD}\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,From ASS`;
    const srt = "1\n00:00:01,000 --> 00:00:02,000\nFrom SRT";
    expect(parseSubtitleText({ format: "ass", text: ass })).toEqual([{ start: 1, end: 2, text: "From ASS" }]);
    expect(parseSubtitleText({ format: "srt", text: srt })).toEqual([{ start: 1, end: 2, text: "From SRT" }]);
    expect(parseSubtitleText({ format: "webvtt", text: srt })).toEqual([{ start: 1, end: 2, text: "From SRT" }]);
  });
});

describe("cueTextAt", () => {
  const cues: SubtitleCue[] = [
    { start: 1, end: 3, text: "first" },
    { start: 2, end: 4, text: "overlapping" },
    { start: 5, end: 6, text: "two\nlines" },
    // Out of order on purpose: the search stops at the first cue that starts later.
    { start: 4, end: 10, text: "after a later start" },
  ];
  it.each([
    [0.5, ""],
    [1, "first"],
    [2.5, "first\noverlapping"],
    [3, "overlapping"],
    [4, ""],
    [4.5, ""],
    [5.5, "two\nlines\nafter a later start"],
    [7, "after a later start"],
  ])("at %s gives %j", (time, text) => {
    expect(cueTextAt(cues, time)).toBe(text);
  });

  it("is empty without cues", () => {
    expect(cueTextAt([], 12)).toBe("");
  });
});

describe("subtitle list entries", () => {
  const stream = (over: Partial<SubtitleStream>): SubtitleStream => ({
    index: 3, codec: "subrip", language: "eng", title: null, default: false, forced: false, text: true, ...over,
  });
  it.each([
    [stream({ title: "SDH" }), "eng · SDH (subrip)"],
    [stream({}), "eng (subrip)"],
    [stream({ language: null, codec: "ass" }), "und (ass)"],
  ])("%#: %s", (s, label) => {
    expect(subtitleEntryLabel(s)).toBe(label);
  });

  it("names the empty entry by whether the file has text subtitles", () => {
    const movie = (subtitles: SubtitleStream[]) => ({ subtitles }) as MediaInfo;
    expect(noSubtitlesLabel(movie([stream({ codec: "hdmv_pgs_subtitle", text: false }), stream({})]))).toBe("No subtitles");
    expect(noSubtitlesLabel(movie([stream({ codec: "dvd_subtitle", text: false })]))).toBe("No text subtitles in file");
    expect(noSubtitlesLabel(movie([]))).toBe("No text subtitles in file");
  });
});

describe("loading the cues of the chosen track", () => {
  const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
  const srt = (text: string) => ({ format: "srt", text: `1\n00:00:01,000 --> 00:00:02,000\n${text}` });
  const sub = (index: number, language: string): SubtitleStream => ({
    index, codec: "subrip", language, title: null, default: false, forced: false, text: true,
  });

  interface Asked {
    path: string;
    streamIndex: number;
    resolve(answer: { format: string; text: string }): void;
    reject(message: string): void;
  }

  async function openWithTracks() {
    const asked: Asked[] = [];
    const logged: string[] = [];
    const media = (path: string) =>
      ({ path, fileName: path, container: "matroska,webm", duration: 60, size: 1, title: null, video: null, audio: [],
         subtitles: [sub(3, "eng"), sub(4, "fre")], chapters: [] }) as MediaInfo;
    const shell: Shell = quietShell({
      invoke<T>(command: string, args: object = {}): Promise<T> {
        const a = args as { path: string; streamIndex: number };
        if (command === "get_settings") return Promise.resolve(defaultSettings() as T);
        if (command === "tool_status") return Promise.resolve({ ffmpeg: null, ffprobe: null, mkvmerge: null, ffmpegVersion: null, mkvmergeVersion: null } as T);
        if (command === "probe_media") return Promise.resolve(media(a.path) as T);
        if (command === "subtitle_text") {
          return new Promise<T>((resolve, reject) => {
            asked.push({ path: a.path, streamIndex: a.streamIndex, resolve: resolve as Asked["resolve"], reject });
          });
        }
        // Pictures never arrive; they play no part here.
        return new Promise<T>(() => {});
      },
    });
    const editor = createEditor(shell);
    await editor.start();
    await editor.openMovie("/a.mkv");
    new Player(editor, { log: (m) => logged.push(m), timers: { set: () => 0, clear: () => {} } }).attach();
    return { editor, asked, logged };
  }

  it("reads the first track once the movie is open", async () => {
    const { editor, asked } = await openWithTracks();
    expect(asked.map((a) => [a.path, a.streamIndex])).toEqual([["/a.mkv", 3]]);
    asked[0].resolve(srt("English"));
    await flush();
    expect(editor.cues.value).toEqual([{ start: 1, end: 2, text: "English" }]);
  });

  it("keeps the old track's cues until the new text arrives, and drops a late answer of the old track", async () => {
    const { editor, asked } = await openWithTracks();
    editor.setSubtitleTrack(4, editor.cues.peek());
    asked[0].resolve(srt("English"));
    await flush();
    expect(editor.cues.value).toEqual([]);
    asked[1].resolve({ format: "ass", text: "Dialogue: 0,0:00:05.00,0:00:06.00,Default,,0,0,0,,Français" });
    await flush();
    expect(editor.cues.value).toEqual([{ start: 5, end: 6, text: "Français" }]);

    editor.setSubtitleTrack(3, editor.cues.peek());
    expect(editor.cues.value).toEqual([{ start: 5, end: 6, text: "Français" }]);
  });

  it("empties the cues at once for no track and after a failure of the current track only", async () => {
    const { editor, asked, logged } = await openWithTracks();
    asked[0].resolve(srt("English"));
    await flush();
    editor.setSubtitleTrack(null, editor.cues.peek());
    expect(editor.cues.value).toEqual([]);

    editor.setSubtitleTrack(4, []);
    editor.setSubtitleTrack(3, []);
    asked[2].resolve(srt("English again"));
    await flush();
    asked[1].reject("Stream #0:4 is not a text subtitle");
    await flush();
    expect(editor.cues.value).toEqual([{ start: 1, end: 2, text: "English again" }]);
    expect(logged.join()).toContain("not a text subtitle");

    editor.setSubtitleTrack(4, editor.cues.peek());
    asked[3].reject("broken track");
    await flush();
    expect(editor.cues.value).toEqual([]);
  });

  it("drops an answer that belongs to the movie open before", async () => {
    const { editor, asked } = await openWithTracks();
    await editor.openMovie("/b.mkv");
    asked[0].resolve(srt("From a"));
    asked[1].resolve(srt("From b"));
    await flush();
    expect(asked.map((a) => a.path)).toEqual(["/a.mkv", "/b.mkv"]);
    expect(editor.cues.value).toEqual([{ start: 1, end: 2, text: "From b" }]);
  });
});
