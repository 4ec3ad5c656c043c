import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultSettings, type ToolStatus } from "./settings";
import { createEditor, initialAudioTrack, initialSubtitleTrack, type Shell } from "./state";
import type { AudioStream, MediaInfo, SubtitleStream } from "./types";
import { quietShell } from "./testShell";

const found: ToolStatus = {
  ffmpeg: "/usr/bin/ffmpeg",
  ffprobe: "/usr/bin/ffprobe",
  mkvmerge: "/usr/bin/mkvmerge",
  ffmpegVersion: "ffmpeg version 5.1.6",
  mkvmergeVersion: "mkvmerge v74.0.0",
};

function movie(name: string, overrides: Partial<MediaInfo> = {}): MediaInfo {
  return {
    path: `/movies/${name}`,
    fileName: name,
    container: "matroska,webm",
    duration: 600,
    size: 1000,
    title: null,
    video: null,
    audio: [],
    subtitles: [],
    chapters: [],
    ...overrides,
  };
}

/** A shell that answers commands from a table; a string answer rejects with that message. */
function fakeShell(answers: Record<string, unknown>, picked: string | null = null) {
  const calls: string[] = [];
  const messages: { text: string; title?: string }[] = [];
  const titles: string[] = [];
  const shell: Shell = quietShell({
    invoke<T>(command: string, args?: object): Promise<T> {
      calls.push(command);
      const answer = answers[command];
      const value = typeof answer === "function" ? answer(args) : answer;
      if (value === undefined) return Promise.reject(`unexpected command ${command}`);
      if (typeof value === "string") return Promise.reject(value);
      return Promise.resolve(value as T);
    },
    openDialog: () => Promise.resolve(picked),
    message: (text, options) => {
      messages.push({ text, title: options.title });
      return Promise.resolve();
    },
    setTitle: (title) => {
      titles.push(title);
      return Promise.resolve();
    },
  });
  return { shell, calls, messages, titles };
}

describe("start", () => {
  it("asks for the settings and the tools at the same time", async () => {
    const { shell, calls } = fakeShell({ get_settings: defaultSettings(), tool_status: found });
    const editor = createEditor(shell);
    const started = editor.start();
    expect(calls).toEqual(["tool_status", "get_settings"]);
    await started;
    expect(editor.settings.value).toEqual(defaultSettings());
    expect(editor.tools.value).toEqual(found);
  });

  it("stays on the starting screen without settings and without tools keeps none", async () => {
    const { shell } = fakeShell({ get_settings: "disk on fire", tool_status: "no tools" });
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const editor = createEditor(shell);
    await editor.start();
    expect(editor.settings.value).toBeNull();
    expect(editor.tools.value).toBeNull();
    expect(errors).toHaveBeenCalled();
    errors.mockRestore();
  });
});

describe("opening a movie", () => {
  it("takes the new movie, resets what belonged to the old one, and sets the title", async () => {
    const first = movie("first.mkv", { duration: 100 });
    const { shell, titles } = fakeShell({ get_settings: defaultSettings(), tool_status: found, probe_media: first });
    const editor = createEditor(shell);
    await editor.start();
    await editor.openMovie("/movies/first.mkv");
    expect(editor.media.value).toEqual(first);
    expect(titles).toEqual(["first.mkv — Reelcard"]);
    expect(editor.busyText.value).toBeNull();
    expect(editor.edits.value).toEqual([]);
  });

  it("keeps the first movie and its edits when the second cannot be read", async () => {
    const answers: Record<string, unknown> = { get_settings: defaultSettings(), tool_status: found, probe_media: movie("a.mkv") };
    const { shell, messages } = fakeShell(answers);
    const editor = createEditor(shell);
    await editor.start();
    await editor.openMovie("/movies/a.mkv");
    editor.addEditHere();
    const edits = editor.edits.value;
    answers.probe_media = "ffprobe exited with exit code: 1:\nbroken.mkv: Invalid data found when processing input";

    await editor.openMovie("/movies/broken.mkv");

    expect(editor.media.value?.fileName).toBe("a.mkv");
    expect(editor.edits.value).toBe(edits);
    expect(messages).toEqual([
      { text: "ffprobe exited with exit code: 1:\nbroken.mkv: Invalid data found when processing input", title: "Could not open the file" },
    ]);
    expect(editor.busyText.value).toBeNull();
  });

  it("does nothing when the open dialog is cancelled", async () => {
    const { shell, calls } = fakeShell({ get_settings: defaultSettings(), tool_status: found }, null);
    const editor = createEditor(shell);
    await editor.start();
    await editor.openMovie();
    expect(calls).not.toContain("probe_media");
    expect(editor.busyText.value).toBeNull();
  });
});

const sub = (index: number, text: boolean, language: string | null, isDefault = false): SubtitleStream => ({
  index,
  codec: text ? "subrip" : "hdmv_pgs_subtitle",
  language,
  title: null,
  default: isDefault,
  forced: false,
  text,
});
const audio = (index: number, isDefault: boolean): AudioStream => ({
  index,
  codec: "aac",
  profile: null,
  channels: 2,
  channelLayout: "stereo",
  sampleRate: 48000,
  bitRate: null,
  language: null,
  title: null,
  default: isDefault,
});

describe("track choice", () => {
  it.each([
    ["a default text track", [sub(3, true, "ger"), sub(4, true, "eng", true)], 4],
    ["a default picture track does not count", [sub(3, false, "eng", true), sub(4, true, "fre")], 4],
    ["an English track", [sub(3, true, "ger"), sub(4, true, "en-US")], 4],
    ["the first text track", [sub(3, false, "eng"), sub(4, true, "ger"), sub(5, true, "fre")], 4],
    ["no text track", [sub(3, false, "eng")], null],
  ])("subtitles: %s", (_why, subtitles, expected) => {
    expect(initialSubtitleTrack(movie("m.mkv", { subtitles }))).toBe(expected);
  });

  it.each([
    ["the default one", [audio(1, false), audio(2, true)], 2],
    ["else the first", [audio(1, false), audio(2, false)], 1],
    ["none", [], null],
  ])("audio: %s", (_why, streams, expected) => {
    expect(initialAudioTrack(movie("m.mkv", { audio: streams }))).toBe(expected);
  });
});

describe("toast", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("an older toast's timer never clears a newer one", () => {
    const editor = createEditor(fakeShell({}).shell);
    editor.showToast("first");
    vi.advanceTimersByTime(3000);
    editor.showToast("second");
    vi.advanceTimersByTime(1500);
    expect(editor.toastText.value).toBe("second");
    vi.advanceTimersByTime(2500);
    expect(editor.toastText.value).toBeNull();
  });

  it("the same text shown again goes when the first timer runs out", () => {
    const editor = createEditor(fakeShell({}).shell);
    editor.showToast("same");
    vi.advanceTimersByTime(3000);
    editor.showToast("same");
    vi.advanceTimersByTime(1000);
    expect(editor.toastText.value).toBeNull();
  });
});

describe("edit operations through the state", () => {
  it("do nothing until a movie is open", async () => {
    const { shell } = fakeShell({ get_settings: defaultSettings(), tool_status: found });
    const editor = createEditor(shell);
    await editor.start();
    editor.addEditHere();
    expect(editor.createEdit(0, 5)).toBeNull();
    expect(editor.edits.value).toEqual([]);
  });
});
