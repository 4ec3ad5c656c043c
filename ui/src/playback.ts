// Playback of the preview: the movie plays as a chain of short low-resolution clips with
// sound that the core cuts on request. One clip plays while the one after it is fetched
// ahead. Every start or stop raises a generation, and answers of an older generation are
// dropped, so a late clip never plays after the user stopped. Every in-memory clip is
// released as soon as it is replaced or playback stops.

import { batch, signal, type ReadonlySignal } from "@preact/signals";

/** Length of each clip; shorter only at the end of the movie. */
export const CLIP_SECONDS = 8;
/** Picture height asked of every clip. */
export const CLIP_HEIGHT = 360;
/** A clip this short or shorter is not asked for. */
export const SHORTEST_CLIP = 0.05;

/** A clip ready to play: where it starts in the movie and its in-memory video. */
export interface Clip {
  start: number;
  url: string;
}

export interface PlaybackDeps {
  /** Asks the core for a clip of the open movie (Base64 MP4). */
  fetchClip(start: number, length: number): Promise<string>;
  duration(): number;
  playhead(): number;
  /** Turns playback off in the editor; the owner then calls `stop`. */
  stopPlaying(): void;
  seekTo(time: number, scrubbing: boolean): void;
  createUrl(blob: Blob): string;
  revokeUrl(url: string): void;
  log?(message: string): void;
}

/** The length of the clip that starts at `start`, or null when it would be too short to ask for. */
export function clipLength(start: number, duration: number): number | null {
  const length = Math.min(CLIP_SECONDS, duration - start);
  return length > SHORTEST_CLIP ? length : null;
}

/** Standard Base64 text to its bytes. */
export function base64ToBytes(text: string): Uint8Array<ArrayBuffer> {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export class PlaybackController {
  private readonly currentClip = signal<Clip | null>(null);
  private readonly nextClip = signal<Clip | null>(null);
  private readonly bufferingFlag = signal(false);
  private generation = 0;

  constructor(private readonly deps: PlaybackDeps) {}

  /** The clip playing now. */
  get current(): ReadonlySignal<Clip | null> {
    return this.currentClip;
  }

  /** The clip fetched ahead, ready to follow the current one. */
  get next(): ReadonlySignal<Clip | null> {
    return this.nextClip;
  }

  /** A clip is on its way while playback waits for it. */
  get buffering(): ReadonlySignal<boolean> {
    return this.bufferingFlag;
  }

  /** Playback was turned on: the first clip starts at the playhead. */
  start(): void {
    this.releaseAll();
    const mine = ++this.generation;
    this.loadAndPlay(this.deps.playhead(), mine);
  }

  /** Playback was turned off: late answers are dropped and every clip is released. */
  stop(): void {
    this.generation++;
    this.releaseAll();
  }

  /** The clip player's position within `clip` moved; the playhead follows. */
  timeUpdate(clip: Clip, position: number): void {
    if (clip !== this.currentClip.peek()) return;
    this.deps.seekTo(Math.min(clip.start + position, this.deps.duration()), true);
  }

  /** `clip` has played to its end: the next one follows, or playback ends with the movie. */
  clipEnded(clip: Clip): void {
    if (clip !== this.currentClip.peek() || this.bufferingFlag.peek()) return;
    const mine = this.generation;
    const following = clip.start + CLIP_SECONDS;
    const duration = this.deps.duration();
    if (following >= duration - SHORTEST_CLIP) {
      batch(() => {
        this.deps.stopPlaying();
        this.deps.seekTo(duration, false);
      });
      return;
    }
    const ahead = this.nextClip.peek();
    this.nextClip.value = null;
    if (ahead && ahead.start === following) {
      this.become(ahead, mine);
      return;
    }
    if (ahead) this.deps.revokeUrl(ahead.url);
    this.loadAndPlay(following, mine);
  }

  /**
   * Fetches the clip at `start` while playback waits, and plays it. Without a clip (too
   * close to the end) or when it fails, playback stops; an answer of an older generation
   * is dropped.
   */
  private loadAndPlay(start: number, mine: number): void {
    this.bufferingFlag.value = true;
    this.request(start)
      .then((data) => {
        if (mine !== this.generation) return;
        if (data === null) {
          this.deps.stopPlaying();
          return;
        }
        this.become(this.makeClip(start, data), mine);
      })
      .catch((err: unknown) => {
        this.deps.log?.(`preview clip at ${start} failed: ${String(err)}`);
        if (mine === this.generation) this.deps.stopPlaying();
      });
  }

  /** Makes `clip` the current one, releases the one before and fetches the one after it. */
  private become(clip: Clip, mine: number): void {
    const old = this.currentClip.peek();
    batch(() => {
      this.currentClip.value = clip;
      this.bufferingFlag.value = false;
    });
    if (old) this.deps.revokeUrl(old.url);
    this.fetchAhead(clip.start + CLIP_SECONDS, mine);
  }

  private fetchAhead(start: number, mine: number): void {
    if (start >= this.deps.duration()) return;
    this.request(start)
      .then((data) => {
        if (data === null) return;
        // Only while the clip it follows still plays and the slot is free; otherwise it is
        // never made into a video at all.
        const current = this.currentClip.peek();
        if (mine !== this.generation || this.nextClip.peek() || !current || current.start + CLIP_SECONDS !== start) return;
        this.nextClip.value = this.makeClip(start, data);
      })
      // When it is needed, the clip is asked for again.
      .catch((err: unknown) => this.deps.log?.(`preview clip at ${start} failed: ${String(err)}`));
  }

  /** The clip's Base64 MP4, or null when there is no clip to ask for. */
  private request(start: number): Promise<string | null> {
    const length = clipLength(start, this.deps.duration());
    if (length === null) return Promise.resolve(null);
    return new Promise<string>((resolve) => resolve(this.deps.fetchClip(start, length)));
  }

  private makeClip(start: number, data: string): Clip {
    const blob = new Blob([base64ToBytes(data)], { type: "video/mp4" });
    return { start, url: this.deps.createUrl(blob) };
  }

  private releaseAll(): void {
    const current = this.currentClip.peek();
    const next = this.nextClip.peek();
    batch(() => {
      this.currentClip.value = null;
      this.nextClip.value = null;
      this.bufferingFlag.value = false;
    });
    if (current) this.deps.revokeUrl(current.url);
    if (next) this.deps.revokeUrl(next.url);
  }
}
