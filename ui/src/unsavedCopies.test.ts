import { describe, expect, it, vi } from "vitest";
import { UnsavedCopies, type Timers, type WorkingList } from "./unsavedCopies";

/** Timers run by hand, and a store that notes its calls. */
function setUp() {
  const calls: string[] = [];
  let next = 1;
  const waiting = new Map<number, { run: () => void; ms: number }>();
  const timers: Timers = {
    set: (run, ms) => {
      waiting.set(next, { run, ms });
      return next++;
    },
    clear: (handle) => void waiting.delete(handle as number),
  };
  const copies = new UnsavedCopies(
    {
      write: async (movie, list, edits) => void calls.push(`write ${movie} ${list ?? "-"} ${edits}`),
      remove: async (movie) => void calls.push(`remove ${movie}`),
    },
    timers,
    1000,
  );
  const elapse = async () => {
    const due = [...waiting.values()];
    waiting.clear();
    for (const timer of due) timer.run();
    await copies.settled();
  };
  return { calls, copies, elapse, waiting };
}

const working = (edits: string, unsaved: boolean, movie: string | null = "/m/a.mkv", list: string | null = null): WorkingList => ({
  movie,
  list,
  edits,
  unsaved,
});

describe("the copy of unsaved edits", () => {
  it("is written once the changes rest, with the last of them", async () => {
    const { calls, copies, elapse, waiting } = setUp();
    copies.update(working("one", true));
    copies.update(working("two", true));
    copies.update(working("three", true, "/m/a.mkv", "/m/a.csv"));
    expect(waiting.size).toBe(1);
    expect([...waiting.values()][0].ms).toBe(1000);
    expect(calls).toEqual([]);
    await elapse();
    expect(calls).toEqual(["write /m/a.mkv /m/a.csv three"]);
  });

  it("is removed when the edits are saved or changed back, and only if it was written", async () => {
    const { calls, copies, elapse } = setUp();
    copies.update(working("saved", false));
    await elapse();
    expect(calls).toEqual([]);

    copies.update(working("changed", true));
    copies.update(working("saved", false));  // changed back before the copy was due
    await elapse();
    expect(calls).toEqual([]);

    copies.update(working("changed", true));
    await elapse();
    copies.update(working("changed", false));  // saved
    await copies.settled();
    expect(calls).toEqual(["write /m/a.mkv - changed", "remove /m/a.mkv"]);
  });

  it("is dropped on purpose, a pending write with it", async () => {
    const { calls, copies, elapse } = setUp();
    copies.update(working("changed", true));
    await copies.forget("/m/a.mkv");
    await elapse();
    expect(calls).toEqual(["remove /m/a.mkv"]);
  });

  it("restored from disk, goes once the list is saved", async () => {
    const { calls, copies } = setUp();
    copies.adopt("/m/a.mkv");
    copies.update(working("restored", false));
    await copies.settled();
    expect(calls).toEqual(["remove /m/a.mkv"]);
  });

  it("keeps nothing without a movie", async () => {
    const { calls, copies, elapse, waiting } = setUp();
    copies.update(working("changed", true));
    copies.update(working("", true, null));
    expect(waiting.size).toBe(0);
    await elapse();
    expect(calls).toEqual([]);
  });

  it("goes on after a write failed", async () => {
    const calls: string[] = [];
    const copies = new UnsavedCopies(
      {
        write: () => Promise.reject("No space left on device"),
        remove: async (movie) => void calls.push(`remove ${movie}`),
      },
      { set: (run) => (run(), 0), clear: () => {} },
    );
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    copies.update(working("changed", true));
    await copies.settled();
    expect(warn).toHaveBeenCalledWith(expect.stringContaining("could not be kept"), "No space left on device");
    await copies.forget("/m/a.mkv");
    expect(calls).toEqual(["remove /m/a.mkv"]);
    warn.mockRestore();
  });
});
