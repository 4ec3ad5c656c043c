// The editor's one state: readonly signals out, named operations in. Components read the
// signals and call the operations; nothing else changes the state.

import { batch, computed, effect, signal, type ReadonlySignal } from "@preact/signals";
import * as bridge from "./bridge";
import { failureText } from "./bridge";
import * as ops from "./editOps";
import { FAST_FRAME_WIDTH } from "./frames";
import * as history from "./history";
import { landingOf } from "./cutLanding";
import { editedPlan, type EditedPlan } from "./editedMovie";
import type { KeyframeIndex } from "./keyframes";
import { decodePeaks, type SoundShape } from "./soundShape";
import type { Settings, SnapRule, ToolStatus } from "./settings";
import { frameStart, framesPerSecond } from "./times";
import type { Edit, MediaInfo } from "./types";
import { hasUnsavedChanges, listSnapshot, type Leaving } from "./unsaved";

export type DialogName = "none" | "render" | "settings" | "help";

/** A cue of the subtitle track shown on the preview. */
export interface SubtitleCue {
  start: number;
  end: number;
  text: string;
}

/** The "Find in subtitles" panel: whether it is open, what it looks for and where. */
export interface FindChoices {
  open: boolean;
  /** Words and phrases as typed, separated by commas or line breaks. */
  typed: string;
  /** The subtitle stream searched; null: the panel's default track. */
  track: number | null;
  /** The edited movie's text subtitles show the matched words as ***. */
  mask: boolean;
}

/** What the editor needs of the desktop shell; the bridge module in the window. */
export interface Shell {
  invoke<T>(command: string, args?: object): Promise<T>;
  openDialog(options: bridge.DialogOptions): Promise<string | null>;
  message(text: string, options: bridge.MessageOptions): Promise<void>;
  setTitle(title: string): Promise<void>;
  openUrl(url: string): Promise<void>;
  saveDialog(options: bridge.DialogOptions): Promise<string | null>;
  ask(text: string, options: bridge.MessageOptions): Promise<boolean>;
  choose(text: string, options: bridge.ChoiceOptions): Promise<number>;
  closeWindow(): Promise<void>;
  openPath(path: string): Promise<void>;
  showInFolder(path: string): Promise<void>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
}

export const VIDEO_EXTENSIONS = [
  "mkv", "mp4", "m4v", "mov", "avi", "webm", "ts", "m2ts", "mts", "mpg", "mpeg", "vob", "wmv", "flv", "ogv", "3gp",
];

export const TOAST_MILLISECONDS = 4000;

export interface EditorState {
  readonly settings: ReadonlySignal<Settings | null>;
  readonly tools: ReadonlySignal<ToolStatus | null>;
  readonly media: ReadonlySignal<MediaInfo | null>;
  /** Always sorted by start. */
  readonly edits: ReadonlySignal<readonly Edit[]>;
  readonly selectedId: ReadonlySignal<string | null>;
  readonly playhead: ReadonlySignal<number>;
  readonly scrubbing: ReadonlySignal<boolean>;
  readonly playing: ReadonlySignal<boolean>;
  /** Base64 JPEG of the picture on the preview screen. */
  readonly frame: ReadonlySignal<string | null>;
  readonly loadingFrame: ReadonlySignal<boolean>;
  readonly subTrack: ReadonlySignal<number | null>;
  readonly cues: ReadonlySignal<readonly SubtitleCue[]>;
  readonly showSubs: ReadonlySignal<boolean>;
  readonly audioIndex: ReadonlySignal<number | null>;
  /** The keyframes of the open movie that the core has gathered so far. */
  readonly keyframes: ReadonlySignal<KeyframeIndex | null>;
  /** The shape of the chosen sound track of the open movie, once the core has made it. */
  readonly soundShape: ReadonlySignal<SoundShape | null>;
  /** Playback plays the edited movie: it skips what is cut, shows the cards and is silent where muted. */
  readonly previewEdits: ReadonlySignal<boolean>;
  /** The edited movie as the render will make it, for "Preview edits". */
  readonly editedPlan: ReadonlySignal<EditedPlan>;
  readonly openDialog: ReadonlySignal<DialogName>;
  readonly toastText: ReadonlySignal<string | null>;
  readonly busyText: ReadonlySignal<string | null>;
  readonly find: ReadonlySignal<FindChoices>;

  readonly selectedEdit: ReadonlySignal<Edit | null>;
  readonly fps: ReadonlySignal<number>;
  readonly enabledCount: ReadonlySignal<number>;
  /** The edit list file the edits were last saved to or loaded from, if any. */
  readonly listFile: ReadonlySignal<string | null>;
  /** The edits differ from the list as it was last saved or loaded. */
  readonly unsaved: ReadonlySignal<boolean>;
  /** What Undo would take back, as its hover text ("Undo: delete edit 12:01–12:05"); null when nothing. */
  readonly undoText: ReadonlySignal<string | null>;
  /** What Redo would make again, as its hover text; null when nothing. */
  readonly redoText: ReadonlySignal<string | null>;

  /** Asks for the settings and the tool status at the same time. */
  start(): Promise<void>;
  /** The open-a-movie flow; without a path it asks for the file. */
  openMovie(path?: string): Promise<void>;
  seekTo(time: number, scrubbing: boolean): void;
  showToast(text: string): void;
  /** Opens a web address in the browser; when the system cannot, a toast says so. */
  openAddress(url: string): void;
  select(id: string | null): void;
  setDialog(name: DialogName): void;
  /** Replaces the settings after the settings dialog saved them, and asks for the tools again. */
  settingsSaved(settings: Settings): Promise<void>;
  /** Stores how cuts land on keyframes ("Cover everything I marked"); a failed save keeps the rule and says why. */
  setSnapRule(rule: SnapRule): Promise<void>;
  /**
   * Uses and stores the preview screen's share of the window's height (the line between the
   * player and the table was dragged; null: back to the usual split); when it cannot be
   * stored, it is still used and a toast says why.
   */
  /** Keeps the dragged split (null: the usual one) with the window height it was dragged in. */
  keepScreenShare(share: number | null, windowHeight?: number | null): Promise<void>;

  createEdit(start: number, end: number): Edit | null;
  changeEdit(id: string, changes: Partial<Omit<Edit, "id">>): void;
  deleteEdit(id: string): void;
  startHere(): void;
  endHere(): void;
  addEditHere(): void;
  /** "Mute these" of the find panel: mute edits over the cues, merged with each other and with the mute edits they touch. */
  muteCues(cues: readonly ops.Stretch[]): void;
  setFind(changes: Partial<FindChoices>): void;

  /** Stops playback (the preview player's clips stop with it). */
  stopPlayback(): void;
  setPlaying(playing: boolean): void;
  setFrame(frame: string | null, loading?: boolean): void;
  setLoadingFrame(loading: boolean): void;
  setSubtitleTrack(index: number | null, cues: readonly SubtitleCue[]): void;
  setCues(cues: readonly SubtitleCue[]): void;
  setShowSubs(show: boolean): void;
  setAudioIndex(index: number | null): void;
  setKeyframes(index: KeyframeIndex | null): void;
  setSoundShape(shape: SoundShape | null): void;
  setPreviewEdits(on: boolean): void;
  /** The shape of a sound stream of the open movie (`sound_shape`). */
  fetchSoundShape(streamIndex: number): Promise<SoundShape>;
  /** The keyframes of the open movie gathered so far (`keyframe_index`); the first ask starts gathering them. */
  fetchKeyframes(): Promise<KeyframeIndex>;
  /** The gathered picture of the last keyframe at or before a time (`keyframe_picture`); null when not gathered yet. */
  fetchKeyframePicture(time: number): Promise<string | null>;
  /** The picture of the open movie at a time, as Base64 JPEG (`frame_at`). */
  /** `ahead`: the exact picture of a place where a drag rests, which any other ask stops. */
  fetchFrame(time: number, accurate: boolean, ahead?: boolean): Promise<string>;
  /** A preview clip of the open movie as Base64 MP4 (`preview_clip`), with the current audio track. */
  fetchClip(start: number, duration: number, height: number): Promise<string>;
  /** A text subtitle track of the open movie (`subtitle_text`). */
  fetchSubtitleText(streamIndex: number): Promise<{ format: string; text: string }>;
  /** Replaces the whole edit list (a loaded edit list file). */
  replaceEdits(edits: readonly Edit[]): void;
  /** The file `path` (null: none) now holds `edits`; changes from them are unsaved. */
  listSaved(path: string | null, edits: readonly Edit[]): void;
  /**
   * Takes back the latest change of the edit list, whatever made it; `redo` makes it again.
   * The edit the change touched is highlighted when it is in the list.
   */
  undo(): void;
  redo(): void;

  /**
   * Asked before the edits would be lost; false leaves everything as it is. It asks the user
   * when the edits are not saved.
   */
  beforeLeave: ((leaving: Leaving) => Promise<boolean>) | null;

  /** Called after a movie opened, with the editor in its new state (the saved edit list loads here). */
  afterOpen: ((media: MediaInfo) => Promise<void>) | null;
  /** The shell behind this editor, for the flows that need its services directly. */
  readonly shell: Shell;
  /** Called when a new movie is opened, so caches of the old one can be dropped. */
  onMovieChange: (() => void) | null;
}

/** The subtitle track shown first: a default text track, an English one, any text track. */
export function initialSubtitleTrack(media: MediaInfo): number | null {
  const text = media.subtitles.filter((s) => s.text);
  const chosen = text.find((s) => s.default) ?? text.find((s) => (s.language ?? "").startsWith("en")) ?? text[0];
  return chosen ? chosen.index : null;
}

/** The audio track of the preview clips: the default one, else the first. */
export function initialAudioTrack(media: MediaInfo): number | null {
  const chosen = media.audio.find((a) => a.default) ?? media.audio[0];
  return chosen ? chosen.index : null;
}

export function createEditor(shell: Shell): EditorState {
  const settings = signal<Settings | null>(null);
  const tools = signal<ToolStatus | null>(null);
  const media = signal<MediaInfo | null>(null);
  const edits = signal<readonly Edit[]>([]);
  const selectedId = signal<string | null>(null);
  const playhead = signal(0);
  const scrubbing = signal(false);
  const playing = signal(false);
  const frame = signal<string | null>(null);
  const loadingFrame = signal(false);
  const subTrack = signal<number | null>(null);
  const cues = signal<readonly SubtitleCue[]>([]);
  const showSubs = signal(true);
  const audioIndex = signal<number | null>(null);
  const keyframes = signal<KeyframeIndex | null>(null);
  const previewEdits = signal(false);
  const soundShape = signal<SoundShape | null>(null);
  const openDialog = signal<DialogName>("none");
  const toastText = signal<string | null>(null);
  const busyText = signal<string | null>(null);
  const find = signal<FindChoices>({ open: false, typed: "", track: null, mask: false });

  const editedPlanOfEdits = computed(() => {
    const duration = media.value?.duration ?? 0;
    const index = keyframes.value;
    const rule = settings.value?.snap ?? "nearest";
    return editedPlan(edits.value, duration, (edit) => landingOf(edit, index, duration, rule));
  });
  const selectedEdit = computed(() => edits.value.find((e) => e.id === selectedId.value) ?? null);
  const fps = computed(() => framesPerSecond(media.value));
  const enabledCount = computed(() => edits.value.filter((e) => e.enabled).length);
  const listFile = signal<string | null>(null);
  const savedList = signal(listSnapshot([]));
  const unsaved = computed(() => hasUnsavedChanges(edits.value, savedList.value));

  // What each list file of this movie held when it was last read or written, for the
  // unsaved mark of a list that undo or redo gives back its earlier file.
  const fileContents = new Map<string | null, string>();

  // Every change of the edit list is a step of its history, whatever operation made it: the
  // history follows the list and its file. Undo and redo put back a list and file the
  // history already holds as its current ones, which is no new step.
  const noEdits: readonly Edit[] = [];
  const steps = signal(history.startHistory(noEdits, null));
  effect(() => {
    const list = edits.value;
    const file = listFile.value;
    const before = steps.peek();
    const after = history.record(before, list, file, Date.now());
    if (after !== before) steps.value = after;
  });
  const undoText = computed(() => history.undoText(steps.value));
  const redoText = computed(() => history.redoText(steps.value));

  function moveInHistory(moved: { history: history.History; step: history.HistoryStep } | null): void {
    if (!moved) return;
    const file = moved.history.file;
    batch(() => {
      steps.value = moved.history;
      edits.value = moved.history.current;
      selectedId.value = history.selectionAfter(moved.step, moved.history.current, selectedId.peek());
      if (file !== listFile.peek()) {
        listFile.value = file;
        savedList.value = fileContents.get(file) ?? listSnapshot([]);
      }
    });
  }

  function showToast(text: string): void {
    toastText.value = text;
    setTimeout(() => {
      if (toastText.value === text) toastText.value = null;
    }, TOAST_MILLISECONDS);
  }

  /** The context of the edit operations, or null while they cannot run. */
  function editContext(): ops.EditContext | null {
    if (!settings.value || !media.value) return null;
    return {
      edits: edits.value,
      selectedId: selectedId.value,
      playhead: playhead.value,
      duration: media.value.duration,
      defaultCardSeconds: settings.value.defaultCardSeconds,
    };
  }

  function apply(change: ops.EditChange): void {
    batch(() => {
      edits.value = change.edits;
      selectedId.value = change.selectedId;
    });
    if (change.toast) showToast(change.toast);
  }

  async function start(): Promise<void> {
    const loadTools = shell.invoke<ToolStatus>("tool_status").then(
      (status) => {
        tools.value = status;
      },
      (err: unknown) => {
        // The banner then says both tools are missing.
        console.error("tool_status failed:", failureText(err));
      },
    );
    try {
      settings.value = await shell.invoke<Settings>("get_settings");
    } catch (err) {
      // Without settings the editor cannot work: it stays on its starting screen.
      console.error("get_settings failed:", failureText(err));
    }
    await loadTools;
  }

  async function openMovie(path?: string): Promise<void> {
    if (!settings.value) return;
    let chosen = path ?? null;
    if (chosen === null) {
      chosen = await shell.openDialog({
        filters: [
          { name: "Video", extensions: VIDEO_EXTENSIONS },
          { name: "All files", extensions: ["*"] },
        ],
      });
      if (chosen === null) return;
    }
    busyText.value = "Reading the movie…";
    try {
      let info: MediaInfo;
      try {
        info = await shell.invoke<MediaInfo>("probe_media", { path: chosen });
      } catch (err) {
        await shell.message(failureText(err), { title: "Could not open the file", kind: "error" });
        return;
      }
      if (editor.beforeLeave) {
        // The question stands alone, not over a veil saying the movie is being read.
        busyText.value = null;
        if (!(await editor.beforeLeave("open"))) return;
        busyText.value = "Reading the movie…";
      }
      batch(() => {
        playing.value = false;
        scrubbing.value = false;
        media.value = info;
        // Another movie, another history.
        edits.value = noEdits;
        steps.value = history.startHistory(noEdits, null);
        fileContents.clear();
        savedList.value = listSnapshot([]);
        listFile.value = null;
        selectedId.value = null;
        playhead.value = 0;
        frame.value = null;
        loadingFrame.value = false;
        cues.value = [];
        subTrack.value = initialSubtitleTrack(info);
        showSubs.value = true;
        audioIndex.value = initialAudioTrack(info);
      });
      editor.onMovieChange?.();
      shell.setTitle(`${info.fileName} — Reelcard`).catch((err: unknown) => console.warn(failureText(err)));
      if (editor.afterOpen) await editor.afterOpen(info);
      // The history starts from the list the movie opened with (its saved list, or the
      // unsaved edits given back), so that Undo does not empty it.
      if (media.peek() === info) steps.value = history.startHistory(edits.peek(), listFile.peek());
    } finally {
      busyText.value = null;
    }
  }

  // A playhead carried along by playback comes to rest on the start of the frame it is in,
  // so that the picture shown, the time read and the ends of an edit marked there are one and
  // the same frame (a drag let go of rests the same way, see dragRestsAt).
  function restingAt(time: number): number {
    return frameStart(time, fps.peek());
  }

  // A time the playhead is sent to (typed, stepped, the start of a cue, an edit or a chapter,
  // the end of the movie) is taken as it is: moved onto the start of its frame, it would land
  // up to a frame before the cue or the mute it was sent to, and differ from the same time
  // typed into the edit table. The picture shown is the frame whose span holds it.
  function seekTo(time: number, scrub: boolean): void {
    batch(() => {
      scrubbing.value = scrub;
      playhead.value = time;
    });
  }

  // Playback moves the playhead as a drag does; when it ends, the playhead rests.
  function stopPlaying(): void {
    batch(() => {
      playing.value = false;
      scrubbing.value = false;
      playhead.value = restingAt(playhead.peek());
    });
  }

  async function setSnapRule(rule: SnapRule): Promise<void> {
    const current = settings.peek();
    if (!current || current.snap === rule) return;
    const next: Settings = { ...current, snap: rule };
    try {
      await shell.invoke("save_settings", { settings: next });
    } catch (err) {
      showToast(failureText(err));
      return;
    }
    settings.value = next;
  }

  async function keepScreenShare(share: number | null, windowHeight: number | null = null): Promise<void> {
    const current = settings.peek();
    const height = share === null ? null : windowHeight;
    if (!current || (current.screenShare === share && current.screenShareHeight === height)) return;
    const next: Settings = { ...current, screenShare: share, screenShareHeight: height };
    settings.value = next;
    try {
      await shell.invoke("save_settings", { settings: next });
    } catch (err) {
      showToast(`The new split could not be kept for the next time: ${failureText(err)}`);
    }
  }

  async function settingsSaved(saved: Settings): Promise<void> {
    settings.value = saved;
    try {
      tools.value = await shell.invoke<ToolStatus>("tool_status");
    } catch (err) {
      console.error("tool_status failed:", failureText(err));
    }
  }

  const editor: EditorState = {
    settings, tools, media, edits, selectedId, playhead, scrubbing, playing, frame, loadingFrame, subTrack, cues,
    showSubs, audioIndex, keyframes, soundShape, previewEdits, editedPlan: editedPlanOfEdits, openDialog, toastText, busyText, selectedEdit, fps, enabledCount, listFile, unsaved,
    find,
    undoText,
    redoText,
    start,
    openMovie,
    seekTo,
    showToast,
    openAddress(url) {
      shell.openUrl(url).catch((err: unknown) => showToast(failureText(err)));
    },
    select(id) {
      selectedId.value = id;
    },
    setDialog(name) {
      openDialog.value = name;
    },
    settingsSaved,
    setSnapRule,
    keepScreenShare,
    createEdit(startTime, endTime) {
      const ctx = editContext();
      if (!ctx) return null;
      const change = ops.createEdit(ctx, startTime, endTime);
      apply(change);
      return change.edit;
    },
    changeEdit(id, changes) {
      const ctx = editContext();
      if (ctx) apply(ops.changeEdit(ctx, id, changes));
    },
    deleteEdit(id) {
      const ctx = editContext();
      if (ctx) apply(ops.deleteEdit(ctx, id));
    },
    startHere() {
      const ctx = editContext();
      if (ctx) apply(ops.startHere(ctx));
    },
    endHere() {
      const ctx = editContext();
      if (ctx) apply(ops.endHere(ctx));
    },
    addEditHere() {
      const ctx = editContext();
      if (ctx) apply(ops.addEditHere(ctx));
    },
    muteCues(list) {
      const ctx = editContext();
      if (ctx) apply(ops.muteStretches(ctx, list));
    },
    setFind(changes) {
      find.value = { ...find.value, ...changes };
    },
    stopPlayback: stopPlaying,
    setPlaying(value) {
      if (value) playing.value = true;
      else stopPlaying();
    },
    setFrame(value, loading = false) {
      batch(() => {
        frame.value = value;
        loadingFrame.value = loading;
      });
    },
    setLoadingFrame(value) {
      loadingFrame.value = value;
    },
    setSubtitleTrack(index, list) {
      batch(() => {
        subTrack.value = index;
        cues.value = list;
      });
    },
    setCues(list) {
      cues.value = list;
    },
    setShowSubs(value) {
      showSubs.value = value;
    },
    setAudioIndex(index) {
      audioIndex.value = index;
    },
    setPreviewEdits(on) {
      previewEdits.value = on;
    },
    setKeyframes(index) {
      keyframes.value = index;
    },
    setSoundShape(shape) {
      soundShape.value = shape;
    },
    async fetchSoundShape(streamIndex) {
      const movie = media.value;
      if (!movie) throw "no movie is open";
      const answer = await shell.invoke<{ perSecond: number; peaks: string }>("sound_shape", { path: movie.path, streamIndex });
      return { path: movie.path, streamIndex, perSecond: answer.perSecond, peaks: decodePeaks(answer.peaks) };
    },
    async fetchKeyframes() {
      const movie = media.value;
      if (!movie) throw "no movie is open";
      const answer = await shell.invoke<{ times: number[]; complete: boolean }>("keyframe_index", { path: movie.path });
      return { path: movie.path, times: answer.times, complete: answer.complete };
    },
    async fetchKeyframePicture(time) {
      const movie = media.value;
      if (!movie) throw "no movie is open";
      const answer = await shell.invoke<{ time: number; picture: string } | null>("keyframe_picture", { path: movie.path, time });
      return answer?.picture ?? null;
    },
    fetchFrame(time, accurate, ahead = false) {
      const movie = media.value;
      // Settled frames at the chosen preview width; fast frames small, while scrubbing.
      const width = accurate ? settings.value?.previewWidth ?? 1280 : FAST_FRAME_WIDTH;
      if (!movie) return Promise.reject("no movie is open");
      // At the very end there is no frame to show any more: show the last one.
      const last = Math.max(movie.duration - 1 / framesPerSecond(movie), 0);
      // The frame's length lets the core pick the frame whose span holds the time.
      const frameSeconds = 1 / framesPerSecond(movie);
      const args = { path: movie.path, time: Math.min(time, last), width, accurate, frameSeconds };
      return shell.invoke<string>("frame_at", ahead ? { ...args, ahead } : args);
    },
    fetchClip(startTime, duration, height) {
      const movie = media.value;
      if (!movie) return Promise.reject("no movie is open");
      return shell.invoke<string>("preview_clip", { path: movie.path, start: startTime, duration, height, audioIndex: audioIndex.value });
    },
    fetchSubtitleText(streamIndex) {
      const movie = media.value;
      if (!movie) return Promise.reject("no movie is open");
      return shell.invoke<{ format: string; text: string }>("subtitle_text", { path: movie.path, streamIndex });
    },
    replaceEdits(list) {
      batch(() => {
        edits.value = ops.sortEdits(list);
        selectedId.value = null;
      });
    },
    listSaved(path, list) {
      batch(() => {
        listFile.value = path;
        savedList.value = listSnapshot(ops.sortEdits(list));
      });
      fileContents.set(path, savedList.peek());
    },
    undo() {
      moveInHistory(history.undo(steps.peek()));
    },
    redo() {
      moveInHistory(history.redo(steps.peek()));
    },
    beforeLeave: null,
    afterOpen: null,
    onMovieChange: null,
    shell,
  };
  return editor;
}

/** The shell as the bridge module offers it. */
export const windowShell: Shell = {
  invoke: bridge.invoke,
  openDialog: bridge.openDialog,
  message: bridge.message,
  setTitle: bridge.setTitle,
  openUrl: bridge.openUrl,
  saveDialog: bridge.saveDialog,
  ask: bridge.ask,
  choose: bridge.choose,
  closeWindow: bridge.closeWindow,
  openPath: bridge.openPath,
  showInFolder: bridge.showInFolder,
  listen: bridge.listen,
};

/** The one editor of the window. */
export const editor: EditorState = createEditor(windowShell);
