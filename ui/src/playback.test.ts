import { describe, expect, it } from "vitest";
import type { Timers } from "./frames";
import { base64ToBytes, CLIP_HEIGHT, clipLength, PlaybackController, type Clip } from "./playback";
import { cueTextAt } from "./cues";
import { runKeyAction } from "./keyboard";
import { audioEntryLabel, dragRestsAt, Player, seekStopped, stepBy, togglePlay, togglePreviewEdits, wheelSeek, wheelStep } from "./player";
import { formatTime } from "./times";
import { defaultSettings } from "./settings";
import { createEditor, type Shell } from "./state";
import type { AudioStream, MediaInfo } from "./types";
import { quietShell } from "./testShell";
import { editedPlan, stepAt, type EditedPlan } from "./editedMovie";

const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

const CLIP_DATA = btoa("\u0000\u0000\u0000\u0018ftypmp42 fake clip \u00ff");

interface AskedClip {
  start: number;
  length: number;
  resolve(data: string): void;
  reject(message: string): void;
}

/** A controller with an editor's playing flag and playhead around it, and fake in-memory videos. */
function playbackUnderTest(duration: number, playhead = 0, plan?: EditedPlan) {
  const timers: { milliseconds: number; action: () => void; cancelled: boolean }[] = [];
  const asked: AskedClip[] = [];
  const created: string[] = [];
  const blobs: Blob[] = [];
  const revoked: string[] = [];
  const seeks: [number, boolean][] = [];
  const logged: string[] = [];
  const state = { playing: false, playhead, scrubbing: false };
  const controller: PlaybackController = new PlaybackController({
    fetchClip: (start, length) =>
      new Promise<string>((resolve, reject) => {
        asked.push({ start, length, resolve, reject });
      }),
    duration: () => duration,
    playhead: () => state.playhead,
    stopPlaying: () => {
      if (!state.playing) return;
      state.playing = false;
      controller.stop();
    },
    seekTo: (time, scrubbing) => {
      state.playhead = time;
      state.scrubbing = scrubbing;
      seeks.push([time, scrubbing]);
    },
    createUrl: (blob) => {
      blobs.push(blob);
      const url = `blob:clip-${created.length + 1}`;
      created.push(url);
      return url;
    },
    revokeUrl: (url) => revoked.push(url),
    log: (message) => logged.push(message),
    stepAt: plan ? (time) => stepAt(plan, time) : undefined,
    after: (milliseconds, action) => {
      const timer = { milliseconds, action, cancelled: false };
      timers.push(timer);
      return () => (timer.cancelled = true);
    },
    now: () => 0,
  });
  return {
    controller,
    asked,
    created,
    blobs,
    revoked,
    seeks,
    logged,
    state,
    timers,
    play() {
      state.playing = true;
      controller.start();
    },
    pause() {
      state.playing = false;
      controller.stop();
    },
    /** In-memory videos made and not yet released. */
    live: () => created.filter((url) => !revoked.includes(url)),
    starts: () => asked.map((a) => a.start),
    current: () => controller.current.peek() as Clip,
  };
}

describe("clipLength", () => {
  it.each([
    [0, 100, 8],
    [97, 100, 3],
    [99.94, 100, 0.06],
    [99.95, 100, null],
    [100, 100, null],
    [101, 100, null],
  ])("from %s in a movie of %s s: %s", (start, duration, length) => {
    const got = clipLength(start, duration);
    if (length === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(length, 9);
  });
});

describe("playback near the end of the movie", () => {
  it.each([99.96, 99.95, 100])("asks for nothing and stops when started at %s of 100 s", async (playhead) => {
    const t = playbackUnderTest(100, playhead);
    t.play();
    await flush();
    expect(t.asked).toEqual([]);
    expect(t.state.playing).toBe(false);
    expect(t.controller.buffering.peek()).toBe(false);
    expect(t.state.playhead).toBe(playhead);
  });

  it("plays one 3-second clip from 3 s before the end, then stops with the playhead on the end", async () => {
    const t = playbackUnderTest(100, 97);
    t.play();
    expect(t.controller.buffering.peek()).toBe(true);
    expect(t.asked.map((a) => [a.start, a.length])).toEqual([[97, 3]]);
    t.asked[0].resolve(CLIP_DATA);
    await flush();
    expect(t.controller.buffering.peek()).toBe(false);
    expect(t.current().start).toBe(97);
    // Nothing after the end is fetched ahead.
    expect(t.asked).toHaveLength(1);

    t.controller.timeUpdate(t.current(), 2.5);
    t.controller.clipEnded(t.current());

    expect(t.state.playing).toBe(false);
    expect(t.seeks).toEqual([
      [99.5, true],
      [100, false],
    ]);
    expect(t.asked).toHaveLength(1);
    expect(t.live()).toEqual([]);
  });

  it("ends when the clip after this one would be 0.05 s or shorter", async () => {
    const t = playbackUnderTest(16.04, 0);
    t.play();
    t.asked[0].resolve(CLIP_DATA);
    await flush();
    expect(t.starts()).toEqual([0, 8]);
    t.asked[1].resolve(CLIP_DATA);
    await flush();
    t.controller.clipEnded(t.current());
    expect(t.current().start).toBe(8);
    // 16 is within 0.05 s of the end: no clip is asked for it.
    expect(t.starts()).toEqual([0, 8]);
    t.controller.clipEnded(t.current());
    expect(t.state.playing).toBe(false);
    expect(t.state.playhead).toBe(16.04);
    expect(t.live()).toEqual([]);
  });
});

describe("playing clip after clip", () => {
  it("makes each clip a video/mp4 of the decoded bytes and fetches the next one ahead", async () => {
    const t = playbackUnderTest(600, 10);
    t.play();
    t.asked[0].resolve(CLIP_DATA);
    await flush();
    expect(t.blobs[0].type).toBe("video/mp4");
    expect(new Uint8Array(await t.blobs[0].arrayBuffer())).toEqual(base64ToBytes(CLIP_DATA));
    expect(t.asked.map((a) => [a.start, a.length])).toEqual([
      [10, 8],
      [18, 8],
    ]);

    t.asked[1].resolve(CLIP_DATA);
    await flush();
    const first = t.current();
    expect(t.controller.next.peek()?.start).toBe(18);

    t.controller.clipEnded(first);
    // The clip fetched ahead plays at once; the one before is released.
    expect(t.controller.buffering.peek()).toBe(false);
    expect(t.current().start).toBe(18);
    expect(t.revoked).toEqual([first.url]);
    expect(t.starts()).toEqual([10, 18, 26]);
  });

  it("lets the playhead follow the clip with scrubbing on, never past the end", async () => {
    const t = playbackUnderTest(20, 15);
    t.play();
    t.asked[0].resolve(CLIP_DATA);
    await flush();
    t.controller.timeUpdate(t.current(), 1.25);
    t.controller.timeUpdate(t.current(), 5.2);
    expect(t.seeks).toEqual([
      [16.25, true],
      [20, true],
    ]);
  });

  it("ignores time-updates and ends of a clip that is no longer the current one", async () => {
    const t = playbackUnderTest(600, 0);
    t.play();
    t.asked[0].resolve(CLIP_DATA);
    await flush();
    const first = t.current();
    t.asked[1].resolve(CLIP_DATA);
    await flush();
    t.controller.clipEnded(first);
    t.controller.timeUpdate(first, 7.9);
    t.controller.clipEnded(first);
    expect(t.seeks).toEqual([]);
    expect(t.current().start).toBe(8);
  });

  it("waits for the clip at the change when none was fetched ahead, and skips one fetched for another place", async () => {
    const t = playbackUnderTest(600, 0);
    t.play();
    t.asked[0].resolve(CLIP_DATA);
    await flush();
    t.asked[1].reject("ffmpeg exited with exit code: 1");
    await flush();
    expect(t.logged.join()).toContain("exit code: 1");

    t.controller.clipEnded(t.current());
    expect(t.controller.buffering.peek()).toBe(true);
    expect(t.starts()).toEqual([0, 8, 8]);
    // Still on screen under the veil until the new clip is there.
    expect(t.current().start).toBe(0);

    t.asked[2].resolve(CLIP_DATA);
    await flush();
    expect(t.controller.buffering.peek()).toBe(false);
    expect(t.current().start).toBe(8);
    expect(t.live()).toEqual([t.current().url]);
    expect(t.starts()).toEqual([0, 8, 8, 16]);
  });

  it.each([
    ["the first clip fails", 0],
    ["the clip at a change fails", 1],
  ])("stops when %s, with the playhead where it was", async (_name, failing) => {
    const t = playbackUnderTest(600, 30);
    t.play();
    if (failing === 1) {
      t.asked[0].resolve(CLIP_DATA);
      await flush();
      t.asked[1].reject("ahead failed");
      await flush();
      t.controller.timeUpdate(t.current(), 8);
      t.controller.clipEnded(t.current());
    }
    t.asked[t.asked.length - 1].reject("no clip");
    await flush();
    expect(t.state.playing).toBe(false);
    expect(t.state.playhead).toBe(failing === 1 ? 38 : 30);
    expect(t.controller.buffering.peek()).toBe(false);
    expect(t.live()).toEqual([]);
  });
});

describe("playing the edited movie", () => {
  const card = (start: number, end: number, duration: number) => ({
    id: `r${start}`, kind: "replace" as const, start, end, text: "Card", durationMode: "fixed" as const, duration, enabled: true,
  });
  const cut = (start: number, end: number) => ({ ...card(start, end, 0), id: `c${start}`, kind: "remove" as const });

  it("jumps over a cut: the clip before it stops where it begins, the one after starts where it ends", async () => {
    const t = playbackUnderTest(60, 4, editedPlan([cut(10, 20)], 60, () => null));
    t.play();
    t.asked[0].resolve(CLIP_DATA);
    await flush();
    expect(t.asked.map((a) => [a.start, a.length])).toEqual([[4, 6], [20, 8]]);
    t.asked[1].resolve(CLIP_DATA);
    await flush();
    t.controller.timeUpdate(t.current(), 6);
    t.controller.clipEnded(t.current());
    expect(t.current().start).toBe(20);
    expect(t.seeks.at(-1)).toEqual([10, true]);
    t.controller.timeUpdate(t.current(), 0.5);
    expect(t.seeks.at(-1)).toEqual([20.5, true]);
  });

  it("shows a replace's card for its seconds while the clip after the cut is fetched, then plays on", async () => {
    const t = playbackUnderTest(60, 4, editedPlan([card(10, 20, 3)], 60, () => null));
    t.play();
    t.asked[0].resolve(CLIP_DATA);
    await flush();
    t.controller.clipEnded(t.current());
    // The card is up, the clip player holds nothing, and the playhead waits at the cut.
    expect(t.controller.card.peek()?.step).toMatchObject({ at: 10, resume: 20, seconds: 3 });
    expect(t.controller.current.peek()).toBeNull();
    expect(t.state.playhead).toBe(10);
    expect(t.timers.map((x) => x.milliseconds)).toEqual([3000]);
    // The clip after the cut was fetched ahead (once) and is ready when the card ends.
    expect(t.asked.filter((a) => a.start === 20)).toHaveLength(1);
    t.asked.find((a) => a.start === 20)!.resolve(CLIP_DATA);
    await flush();
    t.timers[0].action();
    expect(t.controller.card.peek()).toBeNull();
    expect(t.current().start).toBe(20);
    expect(t.controller.buffering.peek()).toBe(false);
    expect(t.state.playhead).toBe(20);
  });

  it("drops a card's timer when playback stops", async () => {
    const t = playbackUnderTest(60, 10, editedPlan([card(10, 20, 3)], 60, () => null));
    t.play();
    expect(t.controller.card.peek()).not.toBeNull();
    t.pause();
    expect(t.timers[0].cancelled).toBe(true);
    expect(t.controller.card.peek()).toBeNull();
    expect(t.live()).toEqual([]);
  });

  it("stops at the end when the rest of the movie is cut", async () => {
    const t = playbackUnderTest(30, 20, editedPlan([cut(25, 30)], 30, () => null));
    t.play();
    t.asked[0].resolve(CLIP_DATA);
    await flush();
    expect(t.asked).toHaveLength(1);
    t.controller.clipEnded(t.current());
    expect(t.state.playing).toBe(false);
    expect(t.state.playhead).toBe(30);
  });
});

describe("stopping", () => {
  it("releases the current clip and the one fetched ahead", async () => {
    const t = playbackUnderTest(600, 0);
    t.play();
    t.asked[0].resolve(CLIP_DATA);
    await flush();
    t.asked[1].resolve(CLIP_DATA);
    await flush();
    expect(t.live()).toHaveLength(2);
    t.pause();
    expect(t.live()).toEqual([]);
    expect(t.controller.current.peek()).toBeNull();
    expect(t.controller.next.peek()).toBeNull();
  });

  it("drops answers that arrive after a stop, and leaves no video behind", async () => {
    const t = playbackUnderTest(600, 0);
    t.play();
    t.pause();
    t.asked[0].resolve(CLIP_DATA);
    await flush();
    expect(t.controller.current.peek()).toBeNull();
    expect(t.state.playing).toBe(false);

    t.play();
    t.asked[1].resolve(CLIP_DATA);
    await flush();
    t.pause();
    // The clip fetched ahead comes back after the stop.
    t.asked[2].resolve(CLIP_DATA);
    await flush();
    expect(t.controller.next.peek()).toBeNull();
    expect(t.live()).toEqual([]);
  });

  it("uses only the answer of the latest start after a quick pause and play", async () => {
    const t = playbackUnderTest(600, 0);
    t.play();
    t.pause();
    t.state.playhead = 50;
    t.play();
    t.asked[1].resolve(CLIP_DATA);
    await flush();
    t.asked[0].resolve(CLIP_DATA);
    await flush();
    expect(t.current().start).toBe(50);
    expect(t.live()).toHaveLength(1);
  });

  it("does not stop a newer playback when an older request fails", async () => {
    const t = playbackUnderTest(600, 0);
    t.play();
    t.pause();
    t.play();
    t.asked[0].reject("late failure");
    await flush();
    expect(t.state.playing).toBe(true);
    expect(t.controller.buffering.peek()).toBe(true);
  });
});

// The transport as buttons and keys use it, on a real editor state.

function movie(overrides: Partial<MediaInfo> = {}): MediaInfo {
  return {
    path: "/movies/m.mkv",
    fileName: "m.mkv",
    container: "matroska,webm",
    duration: 100,
    size: 1000,
    title: null,
    video: {
      index: 0, codec: "h264", profile: null, level: null, width: 1280, height: 720, fpsNum: 25, fpsDen: 1,
      pixFmt: null, colorRange: null, colorSpace: null, colorTransfer: null, colorPrimaries: null,
      chromaLocation: null, sar: null, fieldOrder: null, bitRate: null, nbFrames: null,
    },
    audio: [],
    subtitles: [],
    chapters: [],
    ...overrides,
  };
}

interface Call {
  command: string;
  args: Record<string, unknown>;
}

/** An editor with a movie open, over a shell that answers pictures and clips at once. */
async function openEditor(media: MediaInfo = movie()) {
  const calls: Call[] = [];
  const shell: Shell = quietShell({
    invoke<T>(command: string, args: object = {}): Promise<T> {
      const a = args as Record<string, unknown>;
      calls.push({ command, args: a });
      const answers: Record<string, unknown> = {
        get_settings: defaultSettings(),
        tool_status: { ffmpeg: null, ffprobe: null, mkvmerge: null, ffmpegVersion: null, mkvmergeVersion: null },
        probe_media: media,
        frame_at: `${a.accurate ? "exact" : "fast"}@${String(a.time)}`,
        preview_clip: CLIP_DATA,
        subtitle_text: { format: "srt", text: "" },
      };
      return command in answers ? Promise.resolve(answers[command] as T) : Promise.reject(`unexpected ${command}`);
    },
  });
  const editor = createEditor(shell);
  await editor.start();
  await editor.openMovie(media.path);
  const due = new Map<number, () => void>();
  let timerIds = 0;
  const timers: Timers = {
    set: (callback) => {
      due.set(++timerIds, callback);
      return timerIds;
    },
    clear: (id) => due.delete(id as number),
  };
  let urls = 0;
  const player = new Player(editor, {
    createUrl: () => `blob:${++urls}`,
    revokeUrl: () => {},
    timers,
    log: () => {},
  });
  const detach = player.attach();
  /** Fires the settle timers and lets the answers arrive. */
  const settle = async () => {
    await flush();
    const firing = [...due.values()];
    due.clear();
    for (const fire of firing) fire();
    await flush();
  };
  await settle();
  const frames = () =>
    calls
      .filter((c) => c.command === "frame_at")
      .map((c) => `${c.args.ahead ? "ahead" : c.args.accurate ? "exact" : "fast"}@${String(c.args.time)}`);
  const clips = () => calls.filter((c) => c.command === "preview_clip").map((c) => c.args);
  return { editor, player, calls, frames, clips, settle, detach };
}

describe("transport", () => {
  it.each([
    ["back 10 s", 50, -10, 40],
    ["back past the start", 3, -10, 0],
    ["forward past the end", 95, 10, 100],
    ["one frame at 25 fps", 50, 1 / 25, 50.04],
  ])("%s", async (_name, from, step, to) => {
    const { editor } = await openEditor();
    editor.seekTo(from, true);
    editor.setPlaying(true);
    stepBy(editor, step);
    expect(editor.playing.value).toBe(false);
    expect(editor.scrubbing.value).toBe(false);
    expect(editor.playhead.value).toBeCloseTo(to, 9);
  });

  it("toggles playing only while a movie is open", async () => {
    const { editor } = await openEditor();
    togglePlay(editor);
    expect(editor.playing.value).toBe(true);
    togglePlay(editor);
    expect(editor.playing.value).toBe(false);

    const empty = createEditor({} as Shell);
    togglePlay(empty);
    expect(empty.playing.value).toBe(false);
  });

  it.each([
    ["down steps a frame forward", { deltaX: 0, deltaY: 100, shiftKey: false, ctrlKey: false }, 1 / 25],
    ["up steps a frame back", { deltaX: 0, deltaY: -100, shiftKey: false, ctrlKey: false }, -1 / 25],
    ["Shift steps a second", { deltaX: 0, deltaY: 100, shiftKey: true, ctrlKey: false }, 1],
    ["Shift wins over Ctrl", { deltaX: 0, deltaY: -3, shiftKey: true, ctrlKey: true }, -1],
    ["Ctrl steps ten seconds", { deltaX: 0, deltaY: 3, shiftKey: false, ctrlKey: true }, 10],
    ["a sideways turn steps back", { deltaX: 100, deltaY: 0, shiftKey: false, ctrlKey: false }, -1 / 25],
    ["no movement at all steps back", { deltaX: 0, deltaY: 0, shiftKey: false, ctrlKey: false }, -1 / 25],
    // Chromium sends a wheel turned with Shift held as a sideways one.
    ["Shift with the turn sent sideways", { deltaX: 100, deltaY: 0, shiftKey: true, ctrlKey: false }, 1],
  ])("wheel: %s", (_name, turn, step) => {
    expect(wheelStep(turn, 25)).toBeCloseTo(step, 9);
  });

  it("does nothing with the wheel while playing, and otherwise seeks settled without stopping anything", async () => {
    const { editor } = await openEditor();
    editor.seekTo(10, true);
    wheelSeek(editor, { deltaX: 0, deltaY: 1, shiftKey: false, ctrlKey: true });
    expect(editor.playhead.value).toBe(20);
    expect(editor.scrubbing.value).toBe(false);
    editor.setPlaying(true);
    wheelSeek(editor, { deltaX: 0, deltaY: 1, shiftKey: false, ctrlKey: true });
    expect(editor.playhead.value).toBe(20);
  });
});

describe("audio list entries", () => {
  const stream = (over: Partial<AudioStream>): AudioStream => ({
    index: 1, codec: "aac", profile: null, channels: 2, channelLayout: null, sampleRate: 48000, bitRate: null,
    language: "eng", title: null, default: false, ...over,
  });
  it.each([
    [stream({ title: "Commentary" }), 1, 2, "🔊 eng · Commentary (aac 2ch) #2"],
    [stream({}), 0, 1, "🔊 eng (aac 2ch)"],
    [stream({ language: null, codec: "ac3", channels: 6 }), 2, 3, "🔊 und (ac3 6ch) #3"],
  ])("%#", (s, position, count, label) => {
    expect(audioEntryLabel(s, position, count)).toBe(label);
  });
});

describe("the player on an editor", () => {
  it("shows the exact picture once the movie is open, and fast pictures while dragging", async () => {
    const { editor, calls, frames, settle } = await openEditor();
    expect(frames()).toEqual(["exact@0"]);
    expect(editor.frame.value).toBe("exact@0");
    expect(editor.loadingFrame.value).toBe(false);

    editor.seekTo(10, true);
    editor.seekTo(10.1, true);
    editor.seekTo(30, true);
    await settle();
    editor.seekTo(9.9, true);
    // Where the drag rested, at 30, the exact picture was made ahead, and not shown.
    expect(frames()).toEqual(["exact@0", "fast@10", "fast@30", "ahead@30"]);
    expect(editor.frame.value).toBe("fast@10");

    // A time the playhead is sent to is kept as it is; the core shows the frame that holds it.
    editor.seekTo(10.1, false);
    await settle();
    expect(editor.playhead.value).toBe(10.1);
    expect(frames()).toEqual(["exact@0", "fast@10", "fast@30", "ahead@30", "exact@10.1"]);
    expect(editor.frame.value).toBe("exact@10.1");
    // Small pictures while dragging, the width of the settings once at rest.
    const widths = calls.filter((c) => c.command === "frame_at").map((c) => c.args.width);
    const wide = defaultSettings().previewWidth;
    expect(widths).toEqual([wide, 720, 720, wide, wide]);
  });

  it("asks for no pictures while playing, and shows the exact one after a pause, as after a step", async () => {
    const { editor, frames, clips, settle } = await openEditor();
    editor.seekTo(20, false);
    await settle();
    togglePlay(editor);
    await settle();
    expect(clips()).toEqual([
      { path: "/movies/m.mkv", start: 20, duration: 8, height: CLIP_HEIGHT, audioIndex: null },
      { path: "/movies/m.mkv", start: 28, duration: 8, height: CLIP_HEIGHT, audioIndex: null },
    ]);
    const before = frames().length;
    editor.seekTo(21.3, true);
    editor.seekTo(22.613, true);
    await settle();
    expect(frames()).toHaveLength(before);

    // Paused inside the frame that starts at 22.6: the playhead rests there, with its picture.
    togglePlay(editor);
    await settle();
    expect(editor.playhead.value).toBe(22.6);
    expect(editor.scrubbing.value).toBe(false);
    expect(frames().slice(before)).toEqual(["exact@22.6"]);

    stepBy(editor, 1);
    await settle();
    expect(frames().slice(before)).toEqual(["exact@22.6", "exact@23.6"]);
  });

  it("plays from 3 s before the end to the end and then shows the last picture", async () => {
    const { editor, player, frames, clips, settle } = await openEditor();
    editor.seekTo(97, false);
    await settle();
    togglePlay(editor);
    await settle();
    expect(clips().map((c) => [c.start, c.duration])).toEqual([[97, 3]]);
    const clip = player.playback.current.value!;
    player.playback.clipEnded(clip);
    await settle();
    expect(editor.playing.value).toBe(false);
    expect(editor.playhead.value).toBe(100);
    // There is no picture at the very end: the last frame's (25 fps) is asked for.
    expect(frames().at(-1)).toBe("exact@99.96");
  });

  // 30000/1001 fps: neither 1 s nor 10 s is a whole number of frames.
  const ntsc = () => movie({ duration: 180.257, video: { ...movie().video!, fpsNum: 30000, fpsDen: 1001 } });

  it.each([
    ["Ctrl+→ and Ctrl+←", "forward10", "back10", false],
    ["Shift+→ and Shift+←", "forward", "back", true],
    ["→ and ←", "forward", "back", false],
  ] as const)("%s step there and back to the same time, from a frame start and from a typed time", async (_, there, back, shift) => {
    const { editor } = await openEditor(ntsc());
    for (const from of [2844 / (30000 / 1001), 60]) {
      editor.seekTo(from, false);
      runKeyAction(editor, there, shift);
      const away = editor.playhead.value;
      expect(away).toBeGreaterThan(from);
      runKeyAction(editor, back, shift);
      expect(editor.playhead.value).toBeCloseTo(from, 6);
      expect(formatTime(editor.playhead.value)).toBe(formatTime(from));
    }
  });

  it("goes to the very end with End and ⏭, and a typed or jumped-to time is not moved onto a frame start", async () => {
    const { editor } = await openEditor(ntsc());
    runKeyAction(editor, "end", false);
    expect(editor.playhead.value).toBe(180.257);
    editor.seekTo(3, false);
    stepBy(editor, 180.257);
    expect(editor.playhead.value).toBe(180.257);
    runKeyAction(editor, "home", false);
    expect(editor.playhead.value).toBe(0);
    // "60" typed lands on 60, as it does in a cell of the table; a cue at 15.7 s is shown there.
    editor.seekTo(60, false);
    expect(editor.playhead.value).toBe(60);
    seekStopped(editor, 15.7);
    expect(editor.playhead.value).toBe(15.7);
    expect(cueTextAt([{ start: 15.7, end: 17, text: "Shown" }], editor.playhead.value)).toBe("Shown");
  });

  it("rests a drag let go of, and a pause, on the start of the frame shown", async () => {
    const { editor } = await openEditor();
    expect(dragRestsAt(editor, 10.1)).toBe(10.08);
    editor.seekTo(22.613, true);
    editor.setPlaying(false);
    expect(editor.playhead.value).toBe(22.6);
  });

  it("plays the edited movie with P, from the playhead, and from the start when at the end", async () => {
    const { editor, clips, settle } = await openEditor();
    editor.seekTo(20, false);
    await settle();
    runKeyAction(editor, "togglePreviewEdits", false);
    await settle();
    expect(editor.previewEdits.value).toBe(true);
    expect(editor.playing.value).toBe(true);
    expect(clips()[0].start).toBe(20);
    // Switched off, the movie as it is plays on.
    runKeyAction(editor, "togglePreviewEdits", false);
    await settle();
    expect(editor.previewEdits.value).toBe(false);
    expect(editor.playing.value).toBe(true);
    // Switched on while playing, it goes on playing, now the edited movie.
    togglePreviewEdits(editor);
    expect(editor.playing.value).toBe(true);
    expect(editor.previewEdits.value).toBe(true);
    togglePreviewEdits(editor);

    runKeyAction(editor, "end", false);
    await settle();
    expect(editor.playing.value).toBe(false);
    const asked = clips().length;
    togglePreviewEdits(editor);
    await settle();
    expect(editor.playing.value).toBe(true);
    expect(clips()[asked].start).toBe(0);
  });

  it("forgets the pictures of the old movie when a movie is opened", async () => {
    const { editor, player, settle } = await openEditor();
    editor.seekTo(5, true);
    await settle();
    expect(player.cache.size).toBe(1);
    await editor.openMovie("/movies/m.mkv");
    expect(player.cache.size).toBe(0);
  });
});
