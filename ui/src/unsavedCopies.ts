// The copy of the working edit list that survives a crash. It is written a moment after
// each change, while the edits differ from their file, and removed once they no longer do
// (saved, or changed back) or the user threw the changes away. The shell keeps the copies in
// the user's data folder, one per movie.

/** How long the edits must rest before the copy is written, so typing writes it once. */
export const COPY_DELAY_MS = 1000;

/** A copy as the shell gives it back (`unsaved_copy_read`, `unsaved_copies`). */
export interface UnsavedCopy {
  movie: string;
  /** The edit list file the edits belong to, if they have one. */
  list: string | null;
  /** The edit list's text. */
  edits: string;
  savedAt: string;
}

/** Where the copies go: the shell's commands in the window. */
export interface CopyStore {
  write(movie: string, list: string | null, edits: string): Promise<void>;
  remove(movie: string): Promise<void>;
}

export interface Timers {
  set(run: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realTimers: Timers = {
  set: (run, ms) => setTimeout(run, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/** What the copy follows: the open movie, its list file, the list's text, and whether it is saved. */
export interface WorkingList {
  movie: string | null;
  list: string | null;
  edits: string;
  unsaved: boolean;
}

export class UnsavedCopies {
  private pending: unknown = null;
  /** Movies that may have a copy on disk made or taken over by this window. */
  private readonly kept = new Set<string>();
  /** The store's calls, one after the other, so a removal never overtakes a write. */
  private queue: Promise<void> = Promise.resolve();

  constructor(
    private readonly store: CopyStore,
    private readonly timers: Timers = realTimers,
    private readonly delayMs: number = COPY_DELAY_MS,
  ) {}

  /** Called with the working list whenever any part of it changes. */
  update(working: WorkingList): void {
    this.cancel();
    const { movie, list, edits, unsaved } = working;
    if (movie === null) return;
    if (unsaved) {
      this.pending = this.timers.set(() => {
        this.pending = null;
        this.kept.add(movie);
        this.enqueue(() => this.store.write(movie, list, edits));
      }, this.delayMs);
    } else if (this.kept.has(movie)) {
      this.kept.delete(movie);
      this.enqueue(() => this.store.remove(movie));
    }
  }

  /** The changes to this movie's edits were thrown away on purpose: no copy is kept. */
  forget(movie: string): Promise<void> {
    this.cancel();
    this.kept.delete(movie);
    return this.enqueue(() => this.store.remove(movie));
  }

  /** A copy found on disk was restored: it is this window's now, and goes when the list is saved. */
  adopt(movie: string): void {
    this.kept.add(movie);
  }

  /** Resolves once every write and removal asked for so far has finished. */
  settled(): Promise<void> {
    return this.queue;
  }

  private cancel(): void {
    if (this.pending !== null) this.timers.clear(this.pending);
    this.pending = null;
  }

  private enqueue(step: () => Promise<void>): Promise<void> {
    this.queue = this.queue.then(step).catch((err: unknown) => {
      // A lost copy only matters after a crash; the editor goes on.
      console.warn("the copy of the unsaved edits could not be kept up to date:", err);
    });
    return this.queue;
  }
}
