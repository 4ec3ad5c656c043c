import { indexCovers, keyframeIndexAt, type KeyframeIndex } from "./keyframes";

// Still pictures for the preview screen. While the playhead moves, small approximate
// pictures come through a queue that never has more than two requests running and only
// asks for the newest position, and are kept in a cache by half-second. Once the playhead
// rests for a moment, one exact, large picture is asked for; only the latest such request
// may show its answer. Where a drag rests, the exact picture of the place is made ahead, so
// that letting go there shows it at once.

/** Width of the pictures asked for while the playhead moves. */
export const FAST_FRAME_WIDTH = 720;
/**
 * How long the playhead must rest before the exact picture is asked for (steps and typed
 * times come in bursts); the end of a drag asks at once.
 */
export const SETTLE_MILLISECONDS = 30;
/** How long a drag must rest on a place before its exact picture is made ahead. */
export const HOLD_MILLISECONDS = 200;
/** Fast picture requests that may run at the same time. */
export const FAST_REQUESTS_AT_ONCE = 2;
/** Fast pictures kept in the cache. */
export const FRAME_CACHE_LIMIT = 600;

/** The cache key of a time of a movie: its path and the half second the time falls in. */
export function frameKey(path: string, time: number): string {
  // Math.round takes halves up: 0.75 s up to (not including) 1.25 s share the key "#2".
  return `${path}#${Math.round(time * 2)}`;
}

/**
 * Fast pictures by key. When full, the picture stored earliest goes first; reading a
 * picture does not make it newer.
 */
export class FrameCache {
  private readonly pictures = new Map<string, string>();

  constructor(readonly limit = FRAME_CACHE_LIMIT) {}

  get size(): number {
    return this.pictures.size;
  }

  get(key: string): string | undefined {
    return this.pictures.get(key);
  }

  store(key: string, picture: string): void {
    if (!this.pictures.has(key)) {
      while (this.pictures.size >= this.limit) {
        const earliest = this.pictures.keys().next().value as string;
        this.pictures.delete(earliest);
      }
    }
    // Storing a key again keeps its place in the order.
    this.pictures.set(key, picture);
  }

  clear(): void {
    this.pictures.clear();
  }
}

export interface FastFrameDeps {
  cache: FrameCache;
  /** The cache key of a time of the open movie. */
  keyOf(time: number): string;
  /** Asks the core for the fast picture at exactly that time (Base64 JPEG). */
  fetch(time: number): Promise<string>;
  /** Puts a picture on the screen. */
  show(picture: string): void;
  /** Whether the playhead is still moving; answers that come later are only stored. */
  scrubbing(): boolean;
  log?(message: string): void;
}

/**
 * One waiting time and at most two running requests. A newer waiting time replaces one
 * not yet sent, so a fast drag never asks for the positions it passed over.
 */
export class FastFrameQueue {
  private waiting: number | null = null;
  private runningCount = 0;
  /** Order in which pictures were asked for, so a slow answer never covers a newer one. */
  private asked = 0;
  private shown = 0;
  /** Keys asked for and not answered yet, with the latest position they stand for. */
  private readonly inFlight = new Map<string, { order: number }>();

  constructor(private readonly deps: FastFrameDeps) {}

  /** Requests now running. */
  get running(): number {
    return this.runningCount;
  }

  /** Wants the picture at a time; it is served as soon as a request slot is free. */
  want(time: number): void {
    this.waiting = time;
    this.run();
  }

  private run(): void {
    const { cache, keyOf, fetch, log } = this.deps;
    while (this.runningCount < FAST_REQUESTS_AT_ONCE && this.waiting !== null) {
      const time = this.waiting;
      this.waiting = null;
      const key = keyOf(time);
      const order = ++this.asked;
      const stored = cache.get(key);
      if (stored !== undefined) {
        this.showIfNewest(stored, order);
        continue;
      }
      const running = this.inFlight.get(key);
      if (running) {
        // That half second is already on its way; its answer stands for this position too.
        running.order = order;
        continue;
      }
      const request = { order };
      this.inFlight.set(key, request);
      this.runningCount++;
      new Promise<string>((resolve) => resolve(fetch(time)))
        .then(
          (picture) => {
            cache.store(key, picture);
            if (this.deps.scrubbing()) this.showIfNewest(picture, request.order);
          },
          (err: unknown) => log?.(`fast frame at ${time} failed: ${String(err)}`),
        )
        .finally(() => {
          this.inFlight.delete(key);
          this.runningCount--;
          this.run();
        });
    }
  }

  private showIfNewest(picture: string, order: number): void {
    if (order < this.shown) return;
    this.shown = order;
    this.deps.show(picture);
  }
}

/** Timers, replaceable in tests. */
export interface Timers {
  set(callback: () => void, milliseconds: number): unknown;
  clear(handle: unknown): void;
}

export const realTimers: Timers = {
  set: (callback, milliseconds) => setTimeout(callback, milliseconds),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export interface AccurateFrameDeps {
  /** Asks the core for the exact picture at a time (Base64 JPEG). */
  fetch(time: number): Promise<string>;
  /** The same, made ahead where a drag rests; any other picture asked for stops it. */
  fetchAhead?(time: number): Promise<string>;
  show(picture: string): void;
  /** The spinner: an exact picture is on its way. */
  setLoading(loading: boolean): void;
  timers: Timers;
  log?(message: string): void;
}

/**
 * The exact picture once the playhead rests: each wish raises the generation and waits
 * 30 ms; only the answer of the latest generation is shown or stops the spinner. A picture
 * made ahead for the place serves a wish for that very time without asking again.
 */
export class AccurateFrames {
  private generation = 0;
  private timer: unknown = null;
  private ahead: { time: number; answer: Promise<string> } | null = null;

  constructor(private readonly deps: AccurateFrameDeps) {}

  want(time: number, wait = SETTLE_MILLISECONDS): void {
    this.clearTimer();
    const mine = ++this.generation;
    const made = this.ahead?.time === time ? this.ahead.answer : null;
    this.ahead = null;
    this.setLoading(true);
    const ask = () => {
      this.timer = null;
      // A picture made ahead that was stopped or failed is asked for again.
      const answer = made ? made.catch(() => this.deps.fetch(time)) : new Promise<string>((resolve) => resolve(this.deps.fetch(time)));
      answer
        .then(
          (picture) => {
            if (mine === this.generation) this.deps.show(picture);
          },
          (err: unknown) => this.deps.log?.(`frame at ${time} failed: ${String(err)}`),
        )
        .finally(() => {
          if (mine === this.generation) this.setLoading(false);
        });
    };
    if (made) ask();
    else this.timer = this.deps.timers.set(ask, wait);
  }

  /** Makes the exact picture of a place ahead, where a drag rests; nothing is shown yet. */
  makeAhead(time: number): void {
    if (!this.deps.fetchAhead || this.ahead?.time === time) return;
    const answer = new Promise<string>((resolve) => resolve(this.deps.fetchAhead!(time)));
    // Stopped because the drag moved on (or failed): forgotten, so that a rest there asks again.
    answer.catch(() => {
      if (this.ahead?.answer === answer) this.ahead = null;
    });
    this.ahead = { time, answer };
  }

  /** The picture made ahead is for another place than `time`: it is no longer wanted. */
  forgetAheadUnless(time: number): void {
    if (this.ahead && this.ahead.time !== time) this.ahead = null;
  }

  /**
   * The playhead moved on (a drag or playback began): nothing waiting is asked for, an answer
   * on its way is not shown, and the spinner stops.
   */
  cancel(): void {
    this.clearTimer();
    if (!this.loading) return;
    this.generation++;
    this.setLoading(false);
  }

  /** Whether the latest wish still waits for its picture (the spinner's state). */
  private loading = false;

  private setLoading(loading: boolean): void {
    this.loading = loading;
    this.deps.setLoading(loading);
  }

  private clearTimer(): void {
    if (this.timer === null) return;
    this.deps.timers.clear(this.timer);
    this.timer = null;
  }
}

export interface PictureDeps {
  cache: FrameCache;
  /** Path of the open movie, for the cache keys. */
  path(): string;
  /** `ahead`: an exact picture made where a drag rests, which any other ask stops. */
  fetch(time: number, accurate: boolean, ahead?: boolean): Promise<string>;
  /** The time the playhead comes to rest at when a drag is let go at `time`. */
  restingAt?(time: number): number;
  /** The keyframes of the open movie gathered so far, whose pictures serve scrubbing. */
  keyframes?(): KeyframeIndex | null;
  /** The gathered picture of the last keyframe at or before a time; null when not there. */
  fetchKeyframe?(time: number): Promise<string | null>;
  show(picture: string): void;
  setLoading(loading: boolean): void;
  scrubbing(): boolean;
  timers?: Timers;
  log?(message: string): void;
}

/** What the playhead is doing when the picture is chosen. */
export interface PictureWish {
  time: number;
  scrubbing: boolean;
  playing: boolean;
}

/** Chooses between fast and exact pictures whenever the playhead, the movie or the mode change. */
export class PictureSource {
  readonly fast: FastFrameQueue;
  readonly accurate: AccurateFrames;

  constructor(deps: PictureDeps) {
    const log = deps.log;
    // Where the keyframes are gathered, a move shows the gathered picture of the keyframe it is
    // in, one per keyframe; elsewhere ffmpeg makes a quick picture.
    const gathered = (time: number): number | null => {
      const index = deps.keyframes?.() ?? null;
      if (!deps.fetchKeyframe || !index || index.path !== deps.path() || !indexCovers(index, time)) return null;
      return index.times[keyframeIndexAt(index.times, time)];
    };
    this.fast = new FastFrameQueue({
      cache: deps.cache,
      keyOf: (time) => {
        const keyframe = gathered(time);
        return keyframe === null ? frameKey(deps.path(), time) : `${deps.path()}#k${keyframe}`;
      },
      fetch: async (time) => {
        if (gathered(time) !== null) {
          const picture = await deps.fetchKeyframe!(time);
          if (picture) return picture;
        }
        return deps.fetch(time, false);
      },
      show: deps.show,
      scrubbing: deps.scrubbing,
      log,
    });
    this.timers = deps.timers ?? realTimers;
    this.restingAt = deps.restingAt ?? ((time) => time);
    this.accurate = new AccurateFrames({
      fetch: (time) => deps.fetch(time, true),
      fetchAhead: (time) => deps.fetch(time, true, true),
      show: deps.show,
      setLoading: deps.setLoading,
      timers: this.timers,
      log,
    });
  }

  private readonly timers: Timers;
  private readonly restingAt: (time: number) => number;
  private holdTimer: unknown = null;

  private clearHold(): void {
    if (this.holdTimer === null) return;
    this.timers.clear(this.holdTimer);
    this.holdTimer = null;
  }

  choose(wish: PictureWish): void {
    const dragEnded = this.lastWish?.scrubbing === true && !this.lastWish.playing;
    this.lastWish = wish;
    this.clearHold();
    if (wish.playing) {
      // Playback shows its clips; no pictures are asked for.
      this.accurate.cancel();
    } else if (wish.scrubbing) {
      this.accurate.cancel();
      this.fast.want(wish.time);
      // Where the drag rests, the picture it would come to rest on is made ahead.
      const rest = this.restingAt(wish.time);
      this.accurate.forgetAheadUnless(rest);
      this.holdTimer = this.timers.set(() => {
        this.holdTimer = null;
        this.accurate.makeAhead(rest);
      }, HOLD_MILLISECONDS);
    } else {
      // A drag let go of is one rest, not the first of a burst: its picture is wanted now.
      this.accurate.want(wish.time, dragEnded ? 0 : SETTLE_MILLISECONDS);
    }
  }

  private lastWish: PictureWish | null = null;

  /** No movie or no settings: nothing to ask for. */
  idle(): void {
    this.clearHold();
    this.accurate.cancel();
  }
}
