// The measuring half of bench/scrub (which makes the movie and the X server):
//   node bench/scrub.mjs PROGRAM MOVIE MOVES
// Every time is taken in the page, on its own clock: from the pointer event that moved the
// playhead to the animation frame after the new picture was decoded, which is when it is on
// the screen.

import { spawn } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { evaluate, startProgram, stopProgram, waitFor } from "../tests/window/program.mjs";

const [binary, movie, movesArg] = process.argv.slice(2);
const MOVES = Number(movesArg) || 15;
/** The quick pictures' width and the exact picture's, as the page asks for them. */
const FAST_WIDTH = 720;
/** How long a picture may take before a move counts as shown never. */
const PICTURE_TIMEOUT_MS = 10_000;
/** Quiet time after a move, so that nothing asked for before it is still on its way. */
const SETTLE_MS = 1_200;

/** Installed in the page: every picture painted, with when, and the last pointer events. */
const INSTRUMENT = `(() => {
  const scrub = (window.__scrub = { paints: [], lastMove: 0, lastUp: 0 });
  const screen = document.querySelector("main.editing .pv-screen");
  const painted = (img) => {
    const src = img.getAttribute("src") ?? "";
    img.decode().then(
      () => requestAnimationFrame(() => scrub.paints.push({ at: performance.now(), width: img.naturalWidth, length: src.length })),
      () => {},
    );
  };
  new MutationObserver((changes) => {
    for (const change of changes) {
      const img = change.type === "attributes" ? change.target : screen.querySelector("img.frame");
      if (img && img.matches("img.frame")) painted(img);
    }
  }).observe(screen, { subtree: true, childList: true, attributes: true, attributeFilter: ["src"] });
  const bar = document.querySelector(".pv-scrub");
  bar.addEventListener("pointermove", (e) => { scrub.lastMove = e.timeStamp; }, true);
  bar.addEventListener("pointerup", (e) => { scrub.lastUp = e.timeStamp; }, true);
  window.addEventListener("pointerup", (e) => { scrub.lastUp = e.timeStamp; }, true);
  const r = bar.getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height };
})()`;

function median(values) {
  if (values.length === 0) return null;
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

const ms = (value) => (value === null ? "-" : value.toFixed(0));

/** The wall time of one bare ffmpeg still, in milliseconds. */
function bareStill(time, accurate, width) {
  const seek = accurate ? [] : ["-noaccurate_seek", "-skip_frame", "nokey"];
  const args = ["-hide_banner", "-loglevel", "error", "-threads", "8", ...seek, "-ss", String(time), "-i", movie, "-map", "0:v:0",
    "-frames:v", "1", "-vf", `scale=${width}:-2:flags=fast_bilinear,format=yuv420p`, "-f", "image2pipe", "-c:v", "mjpeg",
    "-q:v", "4", "-strict", "unofficial", "-"];
  return new Promise((resolve, reject) => {
    const start = performance.now();
    const child = spawn("ffmpeg", args, { stdio: ["ignore", "ignore", "pipe"] });
    let errors = "";
    child.stderr.on("data", (chunk) => (errors += chunk));
    child.on("error", reject);
    child.on("close", (code) => (code === 0 ? resolve(performance.now() - start) : reject(new Error(`ffmpeg: ${errors}`))));
  });
}

async function main() {
  const configHome = await mkdtemp(path.join(os.tmpdir(), "reelcard-bench-scrub-"));
  // An empty cache folder: the background work is timed from nothing.
  process.env.XDG_CACHE_HOME = path.join(configHome, "cache");
  const session = await startProgram(binary, [movie], configHome);
  const { program, client } = session;
  try {
    const opened = performance.now();
    await waitFor(program, "the movie is open and its first picture is on the screen", async () => {
      const ready = await evaluate(client, `(() => {
        const img = document.querySelector("main.editing .pv-screen img.frame");
        return !!img && img.complete && img.naturalWidth > 0 && !!document.querySelector(".pv-scrub");
      })()`);
      return { done: ready };
    }, 60_000);
    const media = await evaluate(client, `window.reelcardBridge.invoke("probe_media", { path: ${JSON.stringify(movie)} })`);
    const duration = media.duration;
    const settings = await evaluate(client, 'window.reelcardBridge.invoke("get_settings", {})');
    const exactWidth = settings.previewWidth;
    const bar = await evaluate(client, INSTRUMENT);

    const spot = (time) => ({ x: bar.left + (bar.width * time) / duration, y: bar.top + bar.height / 2 });
    const mouse = (type, time, buttons) =>
      client.Input.dispatchMouseEvent({ type, ...spot(time), button: "left", buttons, clickCount: type === "mouseMoved" ? 0 : 1 });
    const paints = () => evaluate(client, "window.__scrub.paints.length");

    /** Moves the held mouse to `time`; the milliseconds until a new picture was painted, or null. */
    const timedMove = async (time) => {
      const before = await paints();
      await mouse("mouseMoved", time, 1);
      const deadline = Date.now() + PICTURE_TIMEOUT_MS;
      while (Date.now() < deadline) {
        const seen = await evaluate(client, `(() => { const s = window.__scrub; return s.paints.length > ${before} ? s.paints[${before}].at - s.lastMove : null; })()`);
        if (seen !== null) return seen;
        await sleep(10);
      }
      return null;
    };

    // Positions spread over the movie, none within a second of another, never visited.
    const positions = [];
    for (let i = 0; i < MOVES; i++) positions.push(5 + ((i * 7919) % 163) + (i % 3) * 0.31);
    // Background work of the program may still be running; what it does is part of the figure.
    await mouse("mouseMoved", 1, 0);
    await mouse("mousePressed", 1, 1);
    await sleep(SETTLE_MS);

    const fresh = [];
    for (const time of positions) {
      fresh.push(await timedMove(time));
      await sleep(SETTLE_MS);
    }
    const again = [];
    for (const time of positions) {
      again.push(await timedMove(time));
      await sleep(SETTLE_MS);
    }

    // A continuous drag over ground not visited: a move every 16 ms for three seconds.
    const before = await paints();
    const dragStart = performance.now();
    for (let t = 0; performance.now() - dragStart < 3000; t++) {
      await mouse("mouseMoved", 2.3 + t * 0.09, 1);
      await sleep(16);
    }
    const dragSeconds = (performance.now() - dragStart) / 1000;
    const dragPaints = (await paints()) - before;
    await sleep(SETTLE_MS);

    // Let go: the exact picture of that place.
    const release = [];
    for (const time of positions.slice(0, Math.min(5, MOVES))) {
      await mouse("mouseMoved", time + 0.5, 1);
      await sleep(SETTLE_MS);
      const count = await paints();
      await mouse("mouseReleased", time + 0.5, 0);
      const deadline = Date.now() + PICTURE_TIMEOUT_MS;
      let seen = null;
      while (Date.now() < deadline && seen === null) {
        seen = await evaluate(client, `(() => { const s = window.__scrub;
          const exact = s.paints.slice(${count}).find((p) => p.width === ${exactWidth});
          return exact ? exact.at - s.lastUp : null; })()`);
        if (seen === null) await sleep(10);
      }
      release.push(seen);
      await sleep(SETTLE_MS);
      await mouse("mousePressed", time + 0.5, 1);
      await sleep(SETTLE_MS);
    }
    await mouse("mouseReleased", 1, 0);

    // The core's frame_at through the bridge, and the same stills run bare.
    const coreTimes = async (accurate, width) => {
      const times = [];
      for (const time of positions) {
        times.push(await evaluate(client, `(async () => { const t = performance.now();
          await window.reelcardBridge.invoke("frame_at", { path: ${JSON.stringify(movie)}, time: ${time + 0.7}, width: ${width}, accurate: ${accurate} });
          return performance.now() - t; })()`));
      }
      return times;
    };
    const bareTimes = async (accurate, width) => {
      const times = [];
      for (const time of positions) times.push(await bareStill(time + 0.7, accurate, width));
      return times;
    };
    const coreFast = median(await coreTimes(false, FAST_WIDTH));
    const bareFast = median(await bareTimes(false, FAST_WIDTH));
    const coreExact = median(await coreTimes(true, exactWidth));
    const bareExact = median(await bareTimes(true, exactWidth));
    const seconds = (performance.now() - opened) / 1000;

    const shown = (values) => values.filter((v) => v !== null);
    const row = (what, values, extra = "") =>
      `${what.padEnd(44)} ${ms(median(shown(values))).padStart(6)} ms  (${shown(values).length} of ${values.length} shown)${extra}`;
    console.log(`Movie: ${movie} (${duration.toFixed(0)} s); ${MOVES} moves of each kind, medians, page clock; ${seconds.toFixed(0)} s in all.`);
    console.log(row("move to a place never visited → picture", fresh));
    console.log(row("move to a place visited before → picture", again));
    console.log(`${"pictures painted while dragging over new ground".padEnd(44)} ${(dragPaints / dragSeconds).toFixed(1).padStart(6)} per s`);
    console.log(row("release → exact picture", release));
    console.log(`${("core frame_at, quick (" + FAST_WIDTH + " wide)").padEnd(44)} ${ms(coreFast).padStart(6)} ms   bare ffmpeg ${ms(bareFast)} ms`);
    console.log(`${("core frame_at, exact (" + exactWidth + " wide)").padEnd(44)} ${ms(coreExact).padStart(6)} ms   bare ffmpeg ${ms(bareExact)} ms`);
    console.log(`scrub cached: ${ms(median(shown(again)))} ms`);
    console.log(`scrub uncached: ${ms(median(shown(fresh)))} ms (bare ffmpeg still: ${ms(bareFast)} ms)`);
  } finally {
    await stopProgram(session);
    await rm(configHome, { recursive: true, force: true });
  }
}

main().then(
  () => process.exit(0),
  (err) => {
    console.error(`bench/scrub: ${err?.message ?? err}`);
    process.exit(1);
  },
);
