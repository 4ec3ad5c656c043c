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
import { evaluate, press, startProgram, stopProgram, waitFor } from "../tests/window/program.mjs";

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

/** The wall time of one bare ffmpeg still (ffmpeg's own threading), in milliseconds. */
function bareStill(time, accurate, width) {
  const seek = accurate ? [] : ["-noaccurate_seek", "-skip_frame", "nokey"];
  const args = ["-hide_banner", "-loglevel", "error", ...seek, "-ss", String(time), "-i", movie, "-map", "0:v:0",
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

/** Installed in the page: when "I" was pressed, and when the rows' cut landings changed on the screen. */
const LANDING_INSTRUMENT = `(() => {
  const l = (window.__landing = { key: 0, shown: [] });
  window.addEventListener("keydown", (e) => { if (e.key === "i") l.key = e.timeStamp; }, true);
  const texts = () => [...document.querySelectorAll("tr.edit-row .landing")].map((e) => e.textContent).join("|");
  let last = texts();
  new MutationObserver(() => {
    const now = texts();
    if (now === last) return;
    last = now;
    requestAnimationFrame(() => l.shown.push(performance.now()));
  }).observe(document.querySelector("main.editing"), { subtree: true, childList: true, characterData: true });
})()`;

/**
 * With the keyframes gathered: the playhead put somewhere by a click on the bar, then "I"
 * (Start here) makes an edit there or moves the highlighted one's start; the milliseconds
 * from the key to the row's new cut landings on the screen, each time.
 */
async function landingTimes({ client, duration, bar }) {
  await evaluate(client, LANDING_INSTRUMENT);
  const spot = (time) => ({ x: bar.left + (bar.width * time) / duration, y: bar.top + bar.height / 2 });
  const click = async (time) => {
    for (const type of ["mousePressed", "mouseReleased"])
      await client.Input.dispatchMouseEvent({ type, ...spot(time), button: "left", buttons: type === "mousePressed" ? 1 : 0, clickCount: 1 });
  };
  const times = [];
  for (let i = 0; i < MOVES; i++) {
    await click(20 + ((i * 37) % 140) + 0.37);
    await sleep(SETTLE_MS);
    const count = await evaluate(client, "window.__landing.shown.length");
    await press(client, "I");
    const deadline = Date.now() + PICTURE_TIMEOUT_MS;
    let seen = null;
    while (Date.now() < deadline && seen === null) {
      seen = await evaluate(client, `(() => { const l = window.__landing; return l.shown.length > ${count} ? l.shown[${count}] - l.key : null; })()`);
      if (seen === null) await sleep(10);
    }
    times.push(seen);
  }
  return times;
}

/** Bare exact stills of the places, one after another; their times. */
async function bareStills(places, width) {
  const times = [];
  for (const time of places) times.push(await bareStill(time, true, width));
  return times;
}

/** Opens the movie in a fresh program (with `env` added) and runs `body` on it; gives what it gives. */
async function withMovie(env, body) {
  const configHome = await mkdtemp(path.join(os.tmpdir(), "reelcard-bench-scrub-"));
  // An empty cache folder: the background work is timed from nothing.
  const saved = { ...process.env };
  Object.assign(process.env, { XDG_CACHE_HOME: path.join(configHome, "cache") }, env);
  const session = await startProgram(binary, [movie], configHome);
  Object.keys(process.env).forEach((key) => { if (!(key in saved)) delete process.env[key]; });
  Object.assign(process.env, saved);
  const { program, client } = session;
  try {
    await waitFor(program, "the movie is open and its first picture is on the screen", async () => {
      const ready = await evaluate(client, `(() => {
        const img = document.querySelector("main.editing .pv-screen img.frame");
        return !!img && img.complete && img.naturalWidth > 0 && !!document.querySelector(".pv-scrub");
      })()`);
      return { done: ready };
    }, 60_000);
    const opened = performance.now();
    const media = await evaluate(client, `window.reelcardBridge.invoke("probe_media", { path: ${JSON.stringify(movie)} })`);
    const settings = await evaluate(client, 'window.reelcardBridge.invoke("get_settings", {})');
    const bar = await evaluate(client, INSTRUMENT);
    return await body({ program, client, opened, duration: media.duration, exactWidth: settings.previewWidth, bar });
  } finally {
    await stopProgram(session);
    await rm(configHome, { recursive: true, force: true });
  }
}

/** The moves, the drag and the releases of one program, timed. */
async function scrubbing({ client, duration, exactWidth, bar }) {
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

  // Places spread over the movie, each in another keyframe's stretch, never visited.
  const positions = [];
  for (let i = 0; i < MOVES; i++) positions.push(5 + ((i * 7919) % 163) + (i % 3) * 0.31);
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

  // A continuous drag over ground not visited: a move every 16 ms for three seconds, about a
  // keyframe's stretch (2 s) every two moves, as a hand sweeping along the bar goes.
  const before = await paints();
  const dragStart = performance.now();
  for (let t = 0; performance.now() - dragStart < 3000; t++) {
    await mouse("mouseMoved", Math.min(2.3 + t * 0.97, duration - 1), 1);
    await sleep(16);
  }
  const perSecond = ((await paints()) - before) / ((performance.now() - dragStart) / 1000);
  await sleep(SETTLE_MS);

  /** Lets go at `time`, after resting there or straight from a move; ms until the exact picture. */
  const timedRelease = async (time, rest) => {
    await mouse("mouseMoved", time, 1);
    if (rest) await sleep(SETTLE_MS);
    const count = await paints();
    await mouse("mouseReleased", time, 0);
    const deadline = Date.now() + PICTURE_TIMEOUT_MS;
    let seen = null;
    while (Date.now() < deadline && seen === null) {
      seen = await evaluate(client, `(() => { const s = window.__scrub;
        const exact = s.paints.slice(${count}).find((p) => p.width === ${exactWidth});
        return exact ? exact.at - s.lastUp : null; })()`);
      if (seen === null) await sleep(10);
    }
    await sleep(SETTLE_MS);
    await mouse("mousePressed", time, 1);
    await sleep(SETTLE_MS);
    return seen;
  };
  // Let go: the exact picture of that place, after the hand rested there, as it mostly does
  // before letting go, and straight from a move.
  const releases = positions.slice(0, Math.min(5, MOVES));
  const release = [];
  for (const time of releases) release.push(await timedRelease(time + 0.9, true));
  const releaseMoving = [];
  for (const time of releases) releaseMoving.push(await timedRelease(time + 1.7, false));
  await mouse("mouseReleased", 1, 0);
  const releasedAt = releases.map((time) => time + 0.9);
  const releasedMovingAt = releases.map((time) => time + 1.7);
  return { positions, fresh, again, perSecond, release, releasedAt, releaseMoving, releasedMovingAt };
}

async function main() {
  const started = performance.now();
  const shown = (values) => values.filter((v) => v !== null);
  const middle = (values) => median(shown(values));
  const row = (what, values) =>
    `${what.padEnd(52)} ${ms(middle(values)).padStart(6)} ms  (${shown(values).length} of ${values.length} shown)`;
  const rate = (what, value) => `${what.padEnd(52)} ${value.toFixed(1).padStart(6)} per s`;

  // Without the gathered pictures: every picture is one ffmpeg run.
  const without = await withMovie({ REELCARD_KEYFRAME_PICTURES: "0" }, async (opened) => {
    const measured = await scrubbing(opened);
    // The exact picture of the place let go of comes first: a quick frame_at asked while it is
    // asked for would be stopped, as a drag's are.
    await sleep(2000);
    // The core's frame_at through the bridge, and the same stills run bare.
    const coreTimes = async (accurate, width) => {
      const times = [];
      for (const time of measured.positions) {
        times.push(await evaluate(opened.client, `(async () => { const t = performance.now();
          await window.reelcardBridge.invoke("frame_at", { path: ${JSON.stringify(movie)}, time: ${time + 0.7}, width: ${width}, accurate: ${accurate} });
          return performance.now() - t; })()`));
      }
      return times;
    };
    const bareTimes = async (accurate, width) => {
      const times = [];
      for (const time of measured.positions) times.push(await bareStill(time + 0.7, accurate, width));
      return times;
    };
    return {
      ...measured,
      coreFast: median(await coreTimes(false, FAST_WIDTH)),
      bareFast: median(await bareTimes(false, FAST_WIDTH)),
      coreExact: median(await coreTimes(true, opened.exactWidth)),
      bareExact: median(await bareTimes(true, opened.exactWidth)),
      // The exact stills of the places let go of: how far into its keyframe's stretch a place
      // lies decides most of an exact still's time.
      bareRelease: median(await bareStills(measured.releasedAt, opened.exactWidth)),
      bareReleaseMoving: median(await bareStills(measured.releasedMovingAt, opened.exactWidth)),
      exactWidth: opened.exactWidth,
      duration: opened.duration,
    };
  });

  // With them: gathered in the background from an empty cache, then scrubbed.
  const withPictures = await withMovie({}, async (opened) => {
    const index = await waitFor(opened.program, "the keyframe pictures are gathered", async () => {
      const answer = await evaluate(opened.client, `window.reelcardBridge.invoke("keyframe_index", { path: ${JSON.stringify(movie)} })`);
      return { done: answer.complete, count: answer.times.length, failure: answer.failure };
    }, 300_000, 100);
    const gathered = (performance.now() - opened.opened) / 1000;
    return { ...(await scrubbing(opened)), gathered, keyframes: index.count, landings: await landingTimes(opened) };
  });

  console.log(`Movie: ${movie} (${without.duration.toFixed(0)} s); ${MOVES} moves of each kind, medians, page clock; ${((performance.now() - started) / 1000).toFixed(0)} s in all.`);
  console.log("");
  console.log("Every picture from ffmpeg (REELCARD_KEYFRAME_PICTURES=0):");
  console.log(row("  move to a place never visited → picture", without.fresh));
  console.log(row("  move to a place visited before → picture", without.again));
  console.log(rate("  pictures painted while dragging over new ground", without.perSecond));
  console.log(row("  release after resting → exact picture", without.release));
  console.log(row("  release straight from a move → exact picture", without.releaseMoving));
  console.log(`${("  core frame_at, quick (" + FAST_WIDTH + " wide)").padEnd(52)} ${ms(without.coreFast).padStart(6)} ms   bare ffmpeg ${ms(without.bareFast)} ms`);
  console.log(`${("  core frame_at, exact (" + without.exactWidth + " wide)").padEnd(52)} ${ms(without.coreExact).padStart(6)} ms   bare ffmpeg ${ms(without.bareExact)} ms`);
  console.log("");
  console.log("With the keyframe pictures gathered in the background:");
  console.log(`${"  keyframes and their pictures gathered after opening".padEnd(52)} ${withPictures.gathered.toFixed(1).padStart(6)} s   (${withPictures.keyframes} keyframes)`);
  console.log(row("  move to a place never visited → picture", withPictures.fresh));
  console.log(row("  move to a place visited before → picture", withPictures.again));
  console.log(rate("  pictures painted while dragging over new ground", withPictures.perSecond));
  console.log(row("  release after resting → exact picture", withPictures.release));
  console.log(row("  release straight from a move → exact picture", withPictures.releaseMoving));
  console.log(row("  Start here (I) → the row's cut landings shown", withPictures.landings));
  console.log("");
  console.log(`scrub cached: ${ms(middle(withPictures.fresh))} ms`);
  console.log(`scrub uncached: ${ms(middle(without.fresh))} ms (bare ffmpeg still: ${ms(without.bareFast)} ms)`);
  console.log(`scrub release: ${ms(middle(withPictures.release))} ms, without the pictures ${ms(middle(without.release))} ms (bare ffmpeg exact still of the same places: ${ms(without.bareRelease)} ms)`);
  console.log(`scrub release from a move: ${ms(middle(withPictures.releaseMoving))} ms, without the pictures ${ms(middle(without.releaseMoving))} ms (bare ffmpeg exact still of the same places: ${ms(without.bareReleaseMoving)} ms)`);
}

main().then(
  () => process.exit(0),
  (err) => {
    console.error(`bench/scrub: ${err?.message ?? err}`);
    process.exit(1);
  },
);
