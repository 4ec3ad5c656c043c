// Playback of the preview: the movie plays as a chain of short low-resolution clips with
// sound that the core cuts on request. One clip plays while the one after it is fetched
// ahead. Every start or stop raises a generation, and answers of an older generation are
// dropped, so a late clip never plays after the user stopped. Every in-memory clip is
// released as soon as it is replaced or playback stops.

import { batch, signal, type ReadonlySignal } from "@preact/signals";
import { CLIP_SECONDS, SHORTEST_CLIP, sourcePlan, stepAt, stepEnd, type Step } from "./editedMovie";

export { CLIP_SECONDS, SHORTEST_CLIP };
/** Picture height asked of every clip. */
export const CLIP_HEIGHT = 360;

/** A clip ready to play: where it starts in the movie, how long it is and its in-memory video. */
export interface Clip {
  start: number;
  length: number;
  url: string;
}

/** A card shown in place of a left-out stretch, and when it began (performance.now() milliseconds). */
export interface CardShown {
  step: Extract<Step, { kind: "card" }>;
  since: number;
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
  /** What playback does from a time of the source on; without it, the source plays straight through. */
  stepAt?(time: number): Step | null;
  /** Runs `action` after `milliseconds`; gives the function that cancels it. */
  after?(milliseconds: number, action: () => void): () => void;
  now?(): number;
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
  private readonly cardShown = signal<CardShown | null>(null);
  private readonly bufferingFlag = signal(false);
  private generation = 0;
  private cancelCard: (() => void) | null = null;
  /** The clip asked for ahead and not answered yet. */
  private aheadAsked: { start: number; length: number } | null = null;

  constructor(private readonly deps: PlaybackDeps) {}

  /** The clip playing now. */
  get current(): ReadonlySignal<Clip | null> {
    return this.currentClip;
  }

  /** The clip fetched ahead, ready to follow the current one. */
  get next(): ReadonlySignal<Clip | null> {
    return this.nextClip;
  }

  /** The card shown now in place of a left-out stretch, if any. */
  get card(): ReadonlySignal<CardShown | null> {
    return this.cardShown;
  }

  /** A clip is on its way while playback waits for it. */
  get buffering(): ReadonlySignal<boolean> {
    return this.bufferingFlag;
  }

  /** Playback was turned on: it starts at the playhead. */
  start(): void {
    this.releaseAll();
    const mine = ++this.generation;
    this.perform(this.stepAt(this.deps.playhead()), mine);
  }

  /** Playback was turned off: late answers are dropped and every clip is released. */
  stop(): void {
    this.generation++;
    this.releaseAll();
  }

  /** The clip player's position within `clip` moved; the playhead follows. */
  timeUpdate(clip: Clip, position: number): void {
    if (clip !== this.currentClip.peek()) return;
    this.deps.seekTo(Math.min(clip.start + Math.min(position, clip.length), this.deps.duration()), true);
  }

  /** `clip` has played to its end: what comes after it follows, or playback ends with the movie. */
  clipEnded(clip: Clip): void {
    if (clip !== this.currentClip.peek() || this.bufferingFlag.peek()) return;
    this.following(clip.start + clip.length, this.generation);
  }

  /** Goes on from `time` of the source: the clip fetched ahead when it is the one, else the step there. */
  private following(time: number, mine: number): void {
    const step = this.stepAt(time);
    const ahead = this.nextClip.peek();
    this.nextClip.value = null;
    if (ahead && step?.kind === "clip" && ahead.start === step.start && ahead.length === step.length) {
      this.become(ahead, mine);
      return;
    }
    if (ahead) this.deps.revokeUrl(ahead.url);
    this.perform(step, mine);
  }

  /**
   * Carries out a step: fetches a clip while playback waits and plays it, or shows a card for
   * its seconds. Without a step (the end of the movie) or when a clip fails, playback stops;
   * an answer of an older generation is dropped.
   */
  private perform(step: Step | null, mine: number): void {
    if (step === null) {
      this.finish();
      return;
    }
    if (step.kind === "card") {
      this.showCard(step, mine);
      return;
    }
    this.bufferingFlag.value = true;
    this.request(step)
      .then((data) => {
        if (mine !== this.generation) return;
        this.become(this.makeClip(step, data), mine);
      })
      .catch((err: unknown) => {
        this.deps.log?.(`preview clip at ${step.start} failed: ${String(err)}`);
        if (mine === this.generation) this.deps.stopPlaying();
      });
  }

  /** Playback reached the end of the movie: it stops with the playhead on the end. */
  private finish(): void {
    const duration = this.deps.duration();
    const atEnd = this.currentClip.peek() !== null || this.cardShown.peek() !== null;
    batch(() => {
      this.deps.stopPlaying();
      if (atEnd) this.deps.seekTo(duration, false);
    });
  }

  /** Shows a card in place of the stretch it replaces; the clip after it is fetched meanwhile. */
  private showCard(step: Extract<Step, { kind: "card" }>, mine: number): void {
    const old = this.currentClip.peek();
    batch(() => {
      this.currentClip.value = null;
      this.bufferingFlag.value = false;
      this.cardShown.value = { step, since: this.now() };
      this.deps.seekTo(step.at, true);
    });
    if (old) this.deps.revokeUrl(old.url);
    this.fetchAhead(mine);
    const after = this.deps.after ?? ((ms: number, action: () => void) => {
      const handle = setTimeout(action, ms);
      return () => clearTimeout(handle);
    });
    this.cancelCard = after(step.seconds * 1000, () => {
      this.cancelCard = null;
      if (mine !== this.generation) return;
      this.cardShown.value = null;
      this.deps.seekTo(step.resume, true);
      this.following(step.resume, mine);
    });
  }

  /** Makes `clip` the current one, releases the one before and fetches what follows it. */
  private become(clip: Clip, mine: number): void {
    const old = this.currentClip.peek();
    batch(() => {
      this.currentClip.value = clip;
      this.cardShown.value = null;
      this.bufferingFlag.value = false;
    });
    if (old) this.deps.revokeUrl(old.url);
    this.fetchAhead(mine);
  }

  /** The next clip to play after what runs now (past a card that comes first), if any. */
  private clipAfterNow(): Extract<Step, { kind: "clip" }> | null {
    const clip = this.currentClip.peek();
    const card = this.cardShown.peek();
    let step = clip ? this.stepAt(clip.start + clip.length) : card ? this.stepAt(card.step.resume) : null;
    if (step?.kind === "card") step = this.stepAt(stepEnd(step));
    return step?.kind === "clip" ? step : null;
  }

  /** Fetches the next clip while the current step runs, unless it is already on its way or here. */
  private fetchAhead(mine: number): void {
    const wanted = this.clipAfterNow();
    if (!wanted) return;
    const same = (clip: { start: number; length: number } | null) =>
      clip !== null && clip.start === wanted.start && clip.length === wanted.length;
    if (same(this.nextClip.peek()) || same(this.aheadAsked)) return;
    this.aheadAsked = wanted;
    this.request(wanted)
      .then((data) => {
        if (mine === this.generation && this.aheadAsked === wanted) this.aheadAsked = null;
        // Only while it is still the clip that comes next and the slot is free; otherwise it
        // is never made into a video at all.
        // (While playback waits, this clip is already being fetched to play at once.)
        if (mine !== this.generation || this.nextClip.peek() || this.bufferingFlag.peek() || !same(this.clipAfterNow())) return;
        this.nextClip.value = this.makeClip(wanted, data);
      })
      // When it is needed, the clip is asked for again.
      .catch((err: unknown) => {
        if (mine === this.generation && this.aheadAsked === wanted) this.aheadAsked = null;
        this.deps.log?.(`preview clip at ${wanted.start} failed: ${String(err)}`);
      });
  }

  private stepAt(time: number): Step | null {
    return this.deps.stepAt ? this.deps.stepAt(time) : stepAt(sourcePlan(this.deps.duration()), time);
  }

  private now(): number {
    return this.deps.now ? this.deps.now() : performance.now();
  }

  /** The clip's Base64 MP4. */
  private request(step: Extract<Step, { kind: "clip" }>): Promise<string> {
    return new Promise<string>((resolve) => resolve(this.deps.fetchClip(step.start, step.length)));
  }

  private makeClip(step: Extract<Step, { kind: "clip" }>, data: string): Clip {
    const blob = new Blob([base64ToBytes(data)], { type: "video/mp4" });
    return { start: step.start, length: step.length, url: this.deps.createUrl(blob) };
  }

  private releaseAll(): void {
    const current = this.currentClip.peek();
    const next = this.nextClip.peek();
    this.cancelCard?.();
    this.cancelCard = null;
    this.aheadAsked = null;
    batch(() => {
      this.currentClip.value = null;
      this.nextClip.value = null;
      this.cardShown.value = null;
      this.bufferingFlag.value = false;
    });
    if (current) this.deps.revokeUrl(current.url);
    if (next) this.deps.revokeUrl(next.url);
  }
}
