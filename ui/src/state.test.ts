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

describe("the rule for cut points", () => {
  it("is stored with the other settings and then used", async () => {
    const saved: unknown[] = [];
    const { shell } = fakeShell({
      get_settings: defaultSettings(),
      tool_status: found,
      save_settings: (args: { settings: unknown }) => (saved.push(args.settings), null),
    });
    const editor = createEditor(shell);
    await editor.start();
    await editor.setSnapRule("outward");
    expect(saved).toEqual([{ ...defaultSettings(), snap: "outward" }]);
    expect(editor.settings.value).toEqual({ ...defaultSettings(), snap: "outward" });
    // The same rule again is not stored again.
    await editor.setSnapRule("outward");
    expect(saved.length).toBe(1);
  });

  it("stays as it was when the settings cannot be saved, and says why", async () => {
    const { shell } = fakeShell({ get_settings: defaultSettings(), tool_status: found, save_settings: "The disk is full." });
    const editor = createEditor(shell);
    await editor.start();
    await editor.setSnapRule("outward");
    expect(editor.settings.value?.snap).toBe("nearest");
    expect(editor.toastText.value).toBe("The disk is full.");
  });
});

describe("the split between the player and the table", () => {
  it("is used at once and stored with the other settings", async () => {
    const saved: unknown[] = [];
    const { shell } = fakeShell({
      get_settings: { ...defaultSettings(), snap: "outward" },
      tool_status: found,
      save_settings: (args: { settings: unknown }) => (saved.push(args.settings), null),
    });
    const editor = createEditor(shell);
    await editor.start();
    await editor.keepScreenShare(0.3);
    expect(saved).toEqual([{ ...defaultSettings(), snap: "outward", screenShare: 0.3 }]);
    expect(editor.settings.value?.screenShare).toBe(0.3);
  });

  it("is still used when it cannot be stored, and a toast says why", async () => {
    const { shell } = fakeShell({ get_settings: defaultSettings(), tool_status: found, save_settings: "The disk is full." });
    const editor = createEditor(shell);
    await editor.start();
    await editor.keepScreenShare(0.3);
    expect(editor.settings.value?.screenShare).toBe(0.3);
    expect(editor.toastText.value).toBe("The new split could not be kept for the next time: The disk is full.");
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

describe("undo and redo", () => {
  async function openEditor(afterOpen?: (editor: ReturnType<typeof createEditor>) => void) {
    const answers: Record<string, unknown> = { get_settings: defaultSettings(), tool_status: found, probe_media: movie("a.mkv") };
    const editor = createEditor(fakeShell(answers).shell);
    if (afterOpen) editor.afterOpen = async () => afterOpen(editor);
    await editor.start();
    await editor.openMovie("/movies/a.mkv");
    return { editor, answers };
  }
  const rows = (editor: ReturnType<typeof createEditor>) => editor.edits.value.map((e) => [e.kind, e.start, e.end]);

  it("take back every change of the list, whatever made it, and make it again", async () => {
    const { editor } = await openEditor();
    const first = editor.createEdit(10, 20)!;
    const second = editor.createEdit(30, 40)!;
    editor.changeEdit(first.id, { kind: "mute" });
    editor.deleteEdit(second.id);
    editor.replaceEdits([{ ...first, id: "loaded", start: 100, end: 110 }]);
    expect(editor.undoText.value).toBe("Undo: replace the edit list");

    const seen: unknown[] = [];
    for (let i = 0; i < 5; i++) {
      editor.undo();
      seen.push([rows(editor), editor.selectedId.value]);
    }
    expect(seen).toEqual([
      [[["mute", 10, 20]], null],
      [[["mute", 10, 20], ["remove", 30, 40]], second.id], // the deleted edit is back, highlighted
      [[["remove", 10, 20], ["remove", 30, 40]], first.id],
      [[["remove", 10, 20]], first.id], // the edit still there stays highlighted
      [[], null],
    ]);
    expect(editor.undoText.value).toBeNull();
    editor.undo(); // nothing left: nothing happens
    expect(rows(editor)).toEqual([]);

    editor.redo();
    editor.redo();
    expect(rows(editor)).toEqual([["remove", 10, 20], ["remove", 30, 40]]);
    expect(editor.selectedId.value).toBe(second.id);
    expect(editor.redoText.value).toBe("Redo: make edit 00:10–00:20 “Mute the sound”");
    // A new change drops what could be redone.
    editor.addEditHere();
    expect(editor.redoText.value).toBeNull();
  });

  it("undoing back to the saved list makes it saved again", async () => {
    const { editor } = await openEditor();
    const loaded = [{ id: "x", kind: "remove" as const, start: 1, end: 2, text: "", durationMode: "fixed" as const, duration: 10, enabled: true }];
    editor.replaceEdits(loaded);
    editor.listSaved("/movies/a.csv", loaded);
    expect(editor.unsaved.value).toBe(false);
    editor.changeEdit("x", { enabled: false });
    expect(editor.unsaved.value).toBe(true);
    editor.undo();
    expect(editor.unsaved.value).toBe(false);
    editor.redo();
    expect(editor.unsaved.value).toBe(true);
    // Before the list was loaded it was empty: not what the file holds.
    editor.undo();
    editor.undo();
    expect(editor.edits.value).toEqual([]);
    expect(editor.unsaved.value).toBe(true);
  });

  it("typing a card length is one step", async () => {
    const { editor } = await openEditor();
    const card = editor.createEdit(10, 20)!;
    editor.changeEdit(card.id, { kind: "replace" });
    for (const duration of [1, 12, 12.5]) editor.changeEdit(card.id, { duration });
    editor.undo();
    expect(editor.edits.value[0]).toMatchObject({ kind: "replace", duration: 10 });
    editor.undo();
    expect(editor.edits.value[0].kind).toBe("remove");
  });

  it("start anew with each movie, from the list it opened with", async () => {
    const saved = [{ id: "s", kind: "mute" as const, start: 1, end: 2, text: "", durationMode: "fixed" as const, duration: 10, enabled: true }];
    const { editor, answers } = await openEditor((e) => e.replaceEdits(saved));
    expect(editor.undoText.value).toBeNull();
    editor.createEdit(10, 20);
    editor.undo();
    expect(editor.redoText.value).not.toBeNull();
    answers.probe_media = movie("b.mkv");
    await editor.openMovie("/movies/b.mkv");
    expect([editor.undoText.value, editor.redoText.value]).toEqual([null, null]);
    editor.undo();
    expect(rows(editor)).toEqual([["mute", 1, 2]]);
  });
});

describe("muting the cues the find panel found", () => {
  it("adds merged mute edits, says so, and can be taken back", async () => {
    const answers: Record<string, unknown> = { get_settings: defaultSettings(), tool_status: found, probe_media: movie("a.mkv") };
    const editor = createEditor(fakeShell(answers).shell);
    editor.muteCues([{ start: 1, end: 2 }]); // no movie yet: nothing happens
    await editor.start();
    await editor.openMovie("/movies/a.mkv");
    editor.muteCues([{ start: 1, end: 2 }, { start: 2, end: 3.5 }, { start: 10, end: 11 }]);
    expect(editor.edits.value.map((e) => [e.kind, e.start, e.end])).toEqual([["mute", 1, 3.5], ["mute", 10, 11]]);
    expect(editor.toastText.value).toBe("Added 2 mute edits.");
    editor.muteCues([{ start: 1, end: 2 }]);
    expect(editor.edits.value).toHaveLength(2);
    editor.undo();
    expect(editor.edits.value).toEqual([]);
  });
});
