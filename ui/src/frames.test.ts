import { describe, expect, it } from "vitest";
import {
  AccurateFrames,
  FastFrameQueue,
  FrameCache,
  FRAME_CACHE_LIMIT,
  frameKey,
  PictureSource,
  SETTLE_MILLISECONDS,
  HOLD_MILLISECONDS,
  type Timers,
} from "./frames";

/** Lets every settled promise run its callbacks. */
const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

interface Asked {
  time: number;
  resolve(picture: string): void;
  reject(message: string): void;
}

/** A fetch whose answers the test gives, one by one, in any order. */
function pendingFetch() {
  const asked: Asked[] = [];
  const fetch = (time: number) =>
    new Promise<string>((resolve, reject) => {
      asked.push({ time, resolve, reject });
    });
  return { asked, fetch };
}

/** Timers that fire only when the test says so. */
function manualTimers() {
  let next = 1;
  const waiting = new Map<number, { callback: () => void; milliseconds: number }>();
  const timers: Timers = {
    set(callback, milliseconds) {
      const id = next++;
      waiting.set(id, { callback, milliseconds });
      return id;
    },
    clear(handle) {
      waiting.delete(handle as number);
    },
  };
  return {
    timers,
    waiting,
    fireAll() {
      const due = [...waiting.values()];
      waiting.clear();
      for (const t of due) t.callback();
    },
  };
}

describe("frameKey", () => {
  it.each([
    [0, "/m.mkv#0"],
    [0.2499, "/m.mkv#0"],
    [0.25, "/m.mkv#1"],
    [0.75, "/m.mkv#2"],
    [1.2499, "/m.mkv#2"],
    [1.25, "/m.mkv#3"],
    [596.47, "/m.mkv#1193"],
  ])("time %s gives %s", (time, key) => {
    expect(frameKey("/m.mkv", time)).toBe(key);
  });

  it("keeps movies apart", () => {
    expect(frameKey("C:\\a.mkv", 3)).not.toBe(frameKey("C:\\b.mkv", 3));
  });
});

describe("FrameCache", () => {
  it("drops the entry stored first when a new key comes to a full cache, even one read a moment ago", () => {
    const cache = new FrameCache();
    for (let i = 0; i < FRAME_CACHE_LIMIT; i++) cache.store(`k${i}`, `p${i}`);
    expect(cache.get("k0")).toBe("p0");

    cache.store("k600", "p600");

    expect(cache.size).toBe(FRAME_CACHE_LIMIT);
    expect(cache.get("k0")).toBeUndefined();
    expect(cache.get("k1")).toBe("p1");
    expect(cache.get("k600")).toBe("p600");
  });

  it("stores a known key again in its old place without dropping anything", () => {
    const cache = new FrameCache(3);
    cache.store("a", "1");
    cache.store("b", "2");
    cache.store("c", "3");
    cache.store("a", "1 again");
    expect(cache.get("a")).toBe("1 again");
    expect(cache.size).toBe(3);
    // "a" is still the earliest, so it goes first.
    cache.store("d", "4");
    expect(cache.get("a")).toBeUndefined();
    expect(cache.get("b")).toBe("2");
  });

  it("is empty after clear", () => {
    const cache = new FrameCache();
    cache.store("a", "1");
    cache.clear();
    expect(cache.size).toBe(0);
    expect(cache.get("a")).toBeUndefined();
  });
});

function queueUnderTest(scrubbing = true) {
  const { asked, fetch } = pendingFetch();
  const cache = new FrameCache();
  const shown: string[] = [];
  const logged: string[] = [];
  const state = { scrubbing };
  const queue = new FastFrameQueue({
    cache,
    keyOf: (time) => frameKey("/m.mkv", time),
    fetch,
    show: (picture) => shown.push(picture),
    scrubbing: () => state.scrubbing,
    log: (message) => logged.push(message),
  });
  return { queue, asked, cache, shown, logged, state };
}

describe("FastFrameQueue", () => {
  it("runs at most two requests and then asks only for the newest waiting time", async () => {
    const { queue, asked, shown } = queueUnderTest();
    for (const time of [1, 2, 3, 4, 5, 6]) queue.want(time);

    expect(asked.map((a) => a.time)).toEqual([1, 2]);
    expect(queue.running).toBe(2);

    asked[1].resolve("two");
    await flush();
    expect(asked.map((a) => a.time)).toEqual([1, 2, 6]);
    expect(queue.running).toBe(2);
    expect(shown).toEqual(["two"]);

    queue.want(7);
    queue.want(8);
    asked[0].resolve("one");
    asked[2].resolve("six");
    await flush();
    expect(asked.map((a) => a.time)).toEqual([1, 2, 6, 8]);
    expect(queue.running).toBe(1);
  });

  it("asks once for positions in one half-second bucket and shows the stored picture for the others", async () => {
    const { queue, asked, shown } = queueUnderTest();
    queue.want(10.0);
    asked[0].resolve("ten");
    await flush();
    for (const time of [9.8, 10.2, 9.76, 10.24]) queue.want(time);
    expect(asked).toHaveLength(1);
    expect(shown).toEqual(["ten", "ten", "ten", "ten", "ten"]);
  });

  it("does not ask again for a half second whose picture is on its way", async () => {
    const { queue, asked, shown } = queueUnderTest();
    queue.want(10.0);
    queue.want(10.1);
    queue.want(9.9);
    expect(asked.map((a) => a.time)).toEqual([10]);
    queue.want(20);
    expect(asked.map((a) => a.time)).toEqual([10, 20]);
    asked[0].resolve("ten");
    await flush();
    // Back in the stored half second: the picture of 20, still on its way, may not cover it.
    queue.want(9.8);
    asked[1].resolve("twenty");
    await flush();
    expect(shown).toEqual(["ten", "ten"]);
    expect(asked).toHaveLength(2);
  });

  it("only stores answers that arrive after scrubbing ended", async () => {
    const { queue, asked, cache, shown, state } = queueUnderTest();
    queue.want(3);
    state.scrubbing = false;
    asked[0].resolve("late");
    await flush();
    expect(shown).toEqual([]);
    expect(cache.get(frameKey("/m.mkv", 3))).toBe("late");
  });

  it("never lets an older answer cover a newer picture", async () => {
    const { queue, asked, shown, cache } = queueUnderTest();
    queue.want(1);
    queue.want(5);
    asked[1].resolve("five");
    await flush();
    asked[0].resolve("one");
    await flush();
    expect(shown).toEqual(["five"]);
    expect(cache.get(frameKey("/m.mkv", 1))).toBe("one");
  });

  it("frees the slot of a failed request and serves the waiting time", async () => {
    const { queue, asked, logged, shown } = queueUnderTest();
    queue.want(1);
    queue.want(2);
    queue.want(3);
    asked[0].reject("ffmpeg exited with exit code: 1");
    await flush();
    expect(logged).toHaveLength(1);
    expect(logged[0]).toContain("ffmpeg exited with exit code: 1");
    expect(asked.map((a) => a.time)).toEqual([1, 2, 3]);
    expect(queue.running).toBe(2);
    expect(shown).toEqual([]);
  });
});

function accurateUnderTest() {
  const { asked, fetch } = pendingFetch();
  const clock = manualTimers();
  const shown: string[] = [];
  const loading: boolean[] = [];
  const logged: string[] = [];
  const frames = new AccurateFrames({
    fetch,
    show: (picture) => shown.push(picture),
    setLoading: (value) => loading.push(value),
    timers: clock.timers,
    log: (message) => logged.push(message),
  });
  const spinning = () => loading[loading.length - 1] ?? false;
  return { frames, asked, clock, shown, spinning, logged };
}

describe("AccurateFrames", () => {
  it("asks once the playhead has rested, and only for the last position", async () => {
    const { frames, asked, clock, shown, spinning } = accurateUnderTest();
    frames.want(1);
    frames.want(2);
    expect(spinning()).toBe(true);
    expect(asked).toHaveLength(0);
    expect([...clock.waiting.values()].map((t) => t.milliseconds)).toEqual([SETTLE_MILLISECONDS]);

    clock.fireAll();
    expect(asked.map((a) => a.time)).toEqual([2]);
    asked[0].resolve("two");
    await flush();
    expect(shown).toEqual(["two"]);
    expect(spinning()).toBe(false);
  });

  it("drops a late answer of an older request, which also leaves the spinner alone", async () => {
    const { frames, asked, clock, shown, spinning } = accurateUnderTest();
    frames.want(1);
    clock.fireAll();
    frames.want(2);
    clock.fireAll();

    asked[1].resolve("new");
    await flush();
    frames.want(3);
    asked[0].resolve("old");
    await flush();

    expect(shown).toEqual(["new"]);
    // The wish for 3 is still waiting: its spinner keeps turning.
    expect(spinning()).toBe(true);
  });

  it("stops the spinner when the latest request fails, and keeps the picture", async () => {
    const { frames, asked, clock, shown, spinning, logged } = accurateUnderTest();
    frames.want(4);
    clock.fireAll();
    asked[0].reject("no such frame");
    await flush();
    expect(shown).toEqual([]);
    expect(spinning()).toBe(false);
    expect(logged.join()).toContain("no such frame");
  });

  it("does not show an answer still on its way when the playhead moves on", async () => {
    const { frames, asked, clock, shown, spinning } = accurateUnderTest();
    frames.want(4);
    clock.fireAll();
    frames.cancel();
    expect(spinning()).toBe(false);
    asked[0].resolve("four");
    await flush();
    expect(shown).toEqual([]);
    expect(spinning()).toBe(false);
  });

  it("asks for nothing and stops the spinner when cancelled before the wait is over", () => {
    const { frames, asked, clock, spinning } = accurateUnderTest();
    frames.want(4);
    frames.cancel();
    clock.fireAll();
    expect(asked).toHaveLength(0);
    expect(spinning()).toBe(false);
  });
});

describe("PictureSource", () => {
  function sourceUnderTest(failAhead = false) {
    const asked: { time: number; accurate: boolean; ahead?: boolean }[] = [];
    const clock = manualTimers();
    const shown: string[] = [];
    const state = { scrubbing: false };
    const source = new PictureSource({
      cache: new FrameCache(),
      path: () => "/m.mkv",
      fetch: (time, accurate, ahead) => {
        asked.push(ahead ? { time, accurate, ahead } : { time, accurate });
        if (ahead && failAhead) return Promise.reject("ffmpeg was stopped: its answer is no longer wanted");
        return Promise.resolve(`${accurate ? "exact" : "fast"} ${time}`);
      },
      // Frames of a quarter second: a drag let go at 6.1 rests at 6.
      restingAt: (time) => Math.floor(time * 4) / 4,
      show: (picture) => shown.push(picture),
      setLoading: () => {},
      scrubbing: () => state.scrubbing,
      timers: clock.timers,
    });
    return { source, asked, clock, shown, state };
  }

  it.each([
    ["settled", { time: 5, scrubbing: false, playing: false }, [{ time: 5, accurate: true }], ["exact 5"]],
    // Held there, the exact picture is made ahead but not shown.
    ["scrubbing", { time: 5, scrubbing: true, playing: false }, [{ time: 5, accurate: false }, { time: 5, accurate: true, ahead: true }], ["fast 5"]],
    ["playing", { time: 5, scrubbing: true, playing: true }, [], []],
  ])("%s", async (_name, wish, asks, pictures) => {
    const { source, asked, clock, shown, state } = sourceUnderTest();
    state.scrubbing = wish.scrubbing;
    source.choose(wish);
    clock.fireAll();
    await flush();
    expect(asked).toEqual(asks);
    expect(shown).toEqual(pictures);
  });

  it("does not ask for the exact picture when the drag starts within the wait", async () => {
    const { source, asked, clock } = sourceUnderTest();
    source.choose({ time: 5, scrubbing: false, playing: false });
    source.choose({ time: 6, scrubbing: true, playing: false });
    clock.fireAll();
    await flush();
    expect(asked).toEqual([{ time: 6, accurate: false }, { time: 6, accurate: true, ahead: true }]);
  });

  it("shows the picture made ahead where the drag rested as soon as it is let go there", async () => {
    const { source, asked, clock, shown, state } = sourceUnderTest();
    state.scrubbing = true;
    source.choose({ time: 6.1, scrubbing: true, playing: false });
    expect([...clock.waiting.values()].map((t) => t.milliseconds)).toEqual([HOLD_MILLISECONDS]);
    clock.fireAll();
    await flush();
    expect(shown).toEqual(["fast 6.1"]);
    state.scrubbing = false;
    source.choose({ time: 6, scrubbing: false, playing: false });
    await flush();
    expect(asked).toEqual([{ time: 6.1, accurate: false }, { time: 6, accurate: true, ahead: true }]);
    expect(shown).toEqual(["fast 6.1", "exact 6"]);
    expect(clock.waiting.size).toBe(0);
  });

  it("asks ahead again where a drag rests once more after the first was stopped", async () => {
    const { source, asked, clock } = sourceUnderTest(true);
    source.choose({ time: 6.1, scrubbing: true, playing: false });
    clock.fireAll();
    await flush();
    // A move within the same frame, then another rest.
    source.choose({ time: 6.2, scrubbing: true, playing: false });
    clock.fireAll();
    await flush();
    expect(asked.filter((a) => a.ahead)).toEqual([
      { time: 6, accurate: true, ahead: true },
      { time: 6, accurate: true, ahead: true },
    ]);
  });

  it.each([
    ["let go elsewhere", false, [7.3, 7.25], { time: 7.25, accurate: true }],
    ["moved on and came back", false, [7.3, 6.1, 6], { time: 6, accurate: true }],
    ["stopped", true, [6.1, 6], { time: 6, accurate: true }],
  ])("asks again when the picture made ahead was for another place or %s", async (_name, failAhead, times, last) => {
    const { source, asked, clock, shown, state } = sourceUnderTest(failAhead);
    state.scrubbing = true;
    source.choose({ time: 6.1, scrubbing: true, playing: false });
    clock.fireAll();
    await flush();
    for (const time of times.slice(0, -1)) source.choose({ time, scrubbing: true, playing: false });
    state.scrubbing = false;
    source.choose({ time: times[times.length - 1], scrubbing: false, playing: false });
    clock.fireAll();
    await flush();
    expect(asked[asked.length - 1]).toEqual(last);
    expect(shown[shown.length - 1]).toBe(`exact ${last.time}`);
  });

  it("asks for the exact picture at once when a drag is let go of, and waits after a step", () => {
    const { source, clock } = sourceUnderTest();
    const waits = () => [...clock.waiting.values()].map((t) => t.milliseconds);
    source.choose({ time: 5, scrubbing: true, playing: false });
    source.choose({ time: 6, scrubbing: false, playing: false });
    expect(waits()).toEqual([0]);
    source.choose({ time: 6.04, scrubbing: false, playing: false });
    expect(waits()).toEqual([SETTLE_MILLISECONDS]);
    // Playback also moves the playhead as a drag; when it stops, the burst rule holds.
    source.choose({ time: 7, scrubbing: true, playing: true });
    source.choose({ time: 7.5, scrubbing: false, playing: false });
    expect(waits()).toEqual([SETTLE_MILLISECONDS]);
  });
});
