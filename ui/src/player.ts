// The preview player behind the screen, the scrub bar and the controls: it keeps the
// picture on the screen in step with the playhead, plays the movie in clips, loads the
// cues of the chosen subtitle track, and offers the transport to buttons and keys.

import { batch, effect, untracked } from "@preact/signals";
import { failureText } from "./bridge";
import { parseSubtitleText } from "./cues";
import { FrameCache, PictureSource, realTimers, type Timers } from "./frames";
import { sourcePlan, stepAt } from "./editedMovie";
import { CLIP_HEIGHT, PlaybackController, SHORTEST_CLIP } from "./playback";
import type { EditorState } from "./state";
import { frameStart, steppedTime } from "./times";
import type { AudioStream, MediaInfo, SubtitleStream } from "./types";

/** Seconds of a frame step of the open movie. */
export function frameStep(editor: EditorState): number {
  return 1 / editor.fps.peek();
}

/** A time clamped to the open movie (0..duration). */
export function clampToMovie(editor: EditorState, time: number): number {
  const duration = editor.media.peek()?.duration ?? 0;
  return Math.min(Math.max(time, 0), duration);
}

/** Plays or pauses the preview (the play button, Space). */
export function togglePlay(editor: EditorState): void {
  if (!editor.media.peek()) return;
  editor.setPlaying(!editor.playing.peek());
}

/**
 * "Preview edits" on or off (P and its button). Switched on, the edited movie plays, from the
 * playhead (from the start when the playhead is at the end, where nothing is left to play);
 * switched off, playback goes on with the movie as it is.
 */
export function togglePreviewEdits(editor: EditorState): void {
  const media = editor.media.peek();
  if (!media) return;
  const on = !editor.previewEdits.peek();
  batch(() => {
    editor.setPreviewEdits(on);
    if (!on || editor.playing.peek()) return;
    if (editor.playhead.peek() >= media.duration - SHORTEST_CLIP) editor.seekTo(0, false);
    editor.setPlaying(true);
  });
}

/** Stops playback and moves the playhead to a time of the movie, settled (Home, End, [ and ]). */
export function seekStopped(editor: EditorState, time: number): void {
  if (!editor.media.peek()) return;
  batch(() => {
    editor.stopPlayback();
    editor.seekTo(clampToMovie(editor, time), false);
  });
}

/** Stops playback and steps the playhead by `seconds` (the step buttons and the arrow keys). */
export function stepBy(editor: EditorState, seconds: number): void {
  seekStopped(editor, steppedTime(editor.playhead.peek(), seconds, editor.media.peek()?.duration ?? 0));
}

/**
 * Where a drag of the scrub bar let go of at `time` comes to rest: on the start of the frame
 * shown there, as a paused playback does.
 */
export function dragRestsAt(editor: EditorState, time: number): number {
  return frameStart(time, editor.fps.peek());
}

/** What a turn of the mouse wheel over the screen or the scrub bar gives. */
export interface WheelTurn {
  deltaX: number;
  deltaY: number;
  shiftKey: boolean;
  ctrlKey: boolean;
}

/**
 * The step of one wheel turn over the screen or the scrub bar: down steps forward, any other
 * turn back; 1 s with Shift, 10 s with Ctrl, else one frame.
 */
export function wheelStep(turn: WheelTurn, framesPerSecond: number): number {
  // Chromium turns a vertical wheel with Shift held into a horizontal one; read it back.
  const vertical = turn.shiftKey && turn.deltaY === 0 ? turn.deltaX : turn.deltaY;
  const size = turn.shiftKey ? 1 : turn.ctrlKey ? 10 : 1 / framesPerSecond;
  return vertical > 0 ? size : -size;
}

/** Steps the playhead by one wheel turn; while playing the wheel does nothing. */
export function wheelSeek(editor: EditorState, turn: WheelTurn): void {
  if (!editor.media.peek() || editor.playing.peek()) return;
  const step = wheelStep(turn, editor.fps.peek());
  editor.seekTo(steppedTime(editor.playhead.peek(), step, editor.media.peek()?.duration ?? 0), false);
}

/** The audio list's entry of a stream, e.g. "🔊 eng · Commentary (aac 2ch) #2". */
export function audioEntryLabel(stream: AudioStream, position: number, count: number): string {
  const title = stream.title ? ` · ${stream.title}` : "";
  const number = count >= 2 ? ` #${position + 1}` : "";
  return `🔊 ${stream.language || "und"}${title} (${stream.codec} ${stream.channels}ch)${number}`;
}

/** The subtitle list's entry of a text stream, e.g. "eng · SDH (subrip)". */
export function subtitleEntryLabel(stream: SubtitleStream): string {
  const title = stream.title ? ` · ${stream.title}` : "";
  return `${stream.language || "und"}${title} (${stream.codec})`;
}

/** The first entry of the subtitle list (its value is no track). */
export function noSubtitlesLabel(media: MediaInfo): string {
  return media.subtitles.some((s) => s.text) ? "No subtitles" : "No text subtitles in file";
}


export interface PlayerOptions {
  createUrl?: (blob: Blob) => string;
  revokeUrl?: (url: string) => void;
  timers?: Timers;
  log?: (message: string) => void;
}

/** The player of one editor: its frame cache, its picture source and its clip playback. */
export class Player {
  readonly cache = new FrameCache();
  readonly pictures: PictureSource;
  readonly playback: PlaybackController;

  constructor(
    private readonly editor: EditorState,
    options: PlayerOptions = {},
  ) {
    const log = options.log ?? ((message: string) => console.warn(message));
    this.pictures = new PictureSource({
      cache: this.cache,
      path: () => editor.media.peek()?.path ?? "",
      fetch: (time, accurate, ahead) => editor.fetchFrame(time, accurate, ahead),
      restingAt: (time) => dragRestsAt(editor, time),
      keyframes: () => editor.keyframes.peek(),
      fetchKeyframe: (time) => editor.fetchKeyframePicture(time),
      show: (picture) => editor.setFrame(picture, editor.loadingFrame.peek()),
      setLoading: (loading) => editor.setLoadingFrame(loading),
      scrubbing: () => editor.scrubbing.peek(),
      timers: options.timers ?? realTimers,
      log,
    });
    this.playback = new PlaybackController({
      fetchClip: (start, length) => editor.fetchClip(start, length, CLIP_HEIGHT),
      duration: () => editor.media.peek()?.duration ?? 0,
      playhead: () => editor.playhead.peek(),
      stopPlaying: () => editor.setPlaying(false),
      seekTo: (time, scrubbing) => editor.seekTo(time, scrubbing),
      createUrl: options.createUrl ?? ((blob) => URL.createObjectURL(blob)),
      revokeUrl: options.revokeUrl ?? ((url) => URL.revokeObjectURL(url)),
      log,
      stepAt: (time) => stepAt(editor.previewEdits.peek() ? editor.editedPlan.peek() : sourcePlan(editor.media.peek()?.duration ?? 0), time),
    });
    // The cache belongs to the movie: a newly opened one starts without it.
    const before = editor.onMovieChange;
    editor.onMovieChange = () => {
      before?.();
      this.cache.clear();
    };
    this.log = log;
  }

  private readonly log: (message: string) => void;

  /** Starts following the editor; gives the function that stops it. */
  attach(): () => void {
    const editor = this.editor;
    const stops = [
      // The picture follows the playhead, the movie and the mode.
      effect(() => {
        const media = editor.media.value;
        const time = editor.playhead.value;
        const playing = editor.playing.value;
        const scrubbing = editor.scrubbing.value;
        untracked(() => {
          // A new picture width from the settings applies from the next picture on.
          const ready = editor.settings.value !== null;
          if (media && ready) this.pictures.choose({ time, playing, scrubbing });
          else this.pictures.idle();
        });
      }),
      this.followPlaying(),
      this.followSubtitleTrack(),
      this.followKeyframes(),
      this.followSoundShape(),
    ];
    return () => {
      for (const stop of stops) stop();
      this.pictures.idle();
      this.playback.stop();
    };
  }

  /**
   * Asks for the keyframes of each movie opened, which starts the core gathering them, and
   * again whenever it tells that more are known.
   */
  private followKeyframes(): () => void {
    const editor = this.editor;
    let asked = 0;
    const refresh = () => {
      const mine = ++asked;
      const path = editor.media.peek()?.path;
      if (!path) return;
      editor.fetchKeyframes().then(
        (index) => {
          if (mine === asked && editor.media.peek()?.path === index.path) editor.setKeyframes(index);
        },
        (err: unknown) => this.log(`keyframe_index failed: ${failureText(err)}`),
      );
    };
    const stopListening = editor.shell.listen("keyframe-index", (payload) => {
      const event = payload as { path?: string };
      if (event?.path === editor.media.peek()?.path) refresh();
    });
    const stopFollowing = effect(() => {
      const media = editor.media.value;
      untracked(() => {
        editor.setKeyframes(null);
        if (media) refresh();
      });
    });
    return () => {
      stopListening();
      stopFollowing();
    };
  }

  /** Asks for the shape of the chosen sound track of each movie (made once, then cached). */
  private followSoundShape(): () => void {
    const editor = this.editor;
    let asked = 0;
    return effect(() => {
      const media = editor.media.value;
      const stream = editor.audioIndex.value;
      const mine = ++asked;
      untracked(() => {
        editor.setSoundShape(null);
        if (!media || stream === null) return;
        editor.fetchSoundShape(stream).then(
          (shape) => {
            if (mine === asked) editor.setSoundShape(shape);
          },
          (err: unknown) => this.log(`sound_shape of stream ${stream} failed: ${failureText(err)}`),
        );
      });
    });
  }

  /** Playback starts and stops with the playing flag, and starts anew from the playhead when "Preview edits" is switched. */
  private followPlaying(): () => void {
    const editor = this.editor;
    let was = false;
    let wasPreviewing = editor.previewEdits.peek();
    return effect(() => {
      const playing = editor.playing.value;
      const previewing = editor.previewEdits.value;
      const switched = previewing !== wasPreviewing;
      wasPreviewing = previewing;
      if (playing === was && !(playing && switched)) return;
      was = playing;
      untracked(() => {
        if (playing) this.playback.start();
        else this.playback.stop();
      });
    });
  }

  private followSubtitleTrack(): () => void {
    const editor = this.editor;
    let asked = 0;
    return effect(() => {
      const media = editor.media.value;
      const track = editor.subTrack.value;
      const mine = ++asked;
      untracked(() => {
        if (!media || track === null) {
          editor.setCues([]);
          return;
        }
        // The cues of the track shown so far stay until the new text arrives.
        editor.fetchSubtitleText(track).then(
          (answer) => {
            if (mine === asked) editor.setCues(parseSubtitleText(answer));
          },
          (err: unknown) => {
            this.log(`subtitle_text of stream ${track} failed: ${failureText(err)}`);
            if (mine === asked) editor.setCues([]);
          },
        );
      });
    });
  }
}

const players = new WeakMap<EditorState, Player>();

/** The one player of an editor. */
export function playerOf(editor: EditorState, options?: PlayerOptions): Player {
  let player = players.get(editor);
  if (!player) {
    player = new Player(editor, options);
    players.set(editor, player);
  }
  return player;
}
