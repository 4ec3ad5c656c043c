#!/usr/bin/env node
// Plays with the preview player of the Reelcard window the way a user does: drags the
// scrub bar, plays and pauses the movie with its subtitles, and marks an edit with
// "Start here" and "End here". Run under an X server (CTest wraps it in `xvfb-run -a`):
//
//   node tests/window/player-test.mjs BINARY OUTDIR MEDIADIR
//
// BINARY is the built window program, OUTDIR the folder for screenshots, MEDIADIR the
// movies made by tests/media/make-test-media.sh. Each scenario gets a fresh program with
// an empty configuration folder, started with full.mkv. The page is only read with
// Runtime.evaluate; everything that changes it is a real mouse or key event sent over the
// DevTools protocol. Exits 0 when every scenario passed, 1 otherwise; the last line is
// "N passed, M failed".
//
// Starting the program, attaching to its page, the real input and the running of the
// scenarios come from tests/window/program.mjs, shared with the other window tests.

import { execFile } from "node:child_process";
import { writeFile } from "node:fs/promises";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import {
  FINDERS,
  PAGE_TIMEOUT_MS,
  READY_TIMEOUT_MS,
  Tally,
  click,
  evaluate,
  fail,
  mediaFile,
  press,
  runScript,
  screenshot,
  type,
  waitFor,
  withProgram,
} from "./program.mjs";

/** A preview clip or an exact picture is cut by ffmpeg; on a busy machine that can take a while. */
const MEDIA_TIMEOUT_MS = 45_000;

// ---------------------------------------------------------------------------------------
// What the player shows.

/**
 * The player as the user sees it: the picture, the clip players, the subtitles, what is
 * waited for, the time box and field, the playhead and the edit bands on the scrub bar.
 * `at` is the page's own clock, for timing playback.
 */
const PLAYER_STATE = `(() => {
  const hash = (text) => {
    let h = 2166136261;
    for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 16777619);
    return (h >>> 0).toString(16);
  };
  const shown = (el) => {
    if (!el) return false;
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== "hidden";
  };
  const box = (el) => {
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, width: r.width, height: r.height };
  };
  const screen = document.querySelector("main.editing .pv-screen");
  const frame = screen?.querySelector("img.frame") ?? null;
  const picture = frame
    ? {
        loaded: frame.complete && frame.naturalWidth > 0,
        naturalWidth: frame.naturalWidth,
        naturalHeight: frame.naturalHeight,
        visible: shown(frame),
        fingerprint: hash(frame.getAttribute("src") ?? ""),
      }
    : null;
  const videos = [...(screen?.querySelectorAll("video.pv-clip") ?? [])].map((v) => ({
    visible: shown(v),
    paused: v.paused,
    ended: v.ended,
    currentTime: v.currentTime,
    readyState: v.readyState,
    hasClip: !!v.getAttribute("src"),
    url: v.dataset.url ?? "",
  }));
  const bar = document.querySelector(".pv-scrub");
  const barRect = bar?.getBoundingClientRect();
  const place = (el) => {
    const r = el.getBoundingClientRect();
    return { left: r.left - barRect.left, width: r.width };
  };
  const playhead = bar?.querySelector(".pv-playhead");
  const subs = screen?.querySelector(".pv-subs");
  return {
    at: performance.now(),
    picture,
    videos,
    subtitleLines: subs ? [...subs.querySelectorAll(".pv-sub-line")].map((s) => s.textContent) : [],
    subtitlesVisible: shown(subs),
    subtitleBoxes: subs ? [...subs.querySelectorAll(".pv-sub-line")].map(box) : [],
    screenBox: screen ? box(screen) : null,
    note: screen?.querySelector(".pv-note")?.textContent ?? null,
    veil: !!screen?.querySelector(".pv-veil"),
    spinner: !!screen?.querySelector(".pv-spinner"),
    timeBox: screen?.querySelector(".pv-timebox")?.textContent ?? null,
    timeField: document.querySelector(".pv-time-field")?.value ?? null,
    playButton: document.querySelector("button.pv-play")?.textContent ?? null,
    bar: barRect ? { left: barRect.left, top: barRect.top, width: barRect.width, height: barRect.height } : null,
    playheadAt: playhead && barRect ? place(playhead).left + place(playhead).width / 2 : null,
    bands: bar && barRect
      ? [...bar.querySelectorAll(".pv-band")].map((b) => ({
          ...place(b),
          title: b.getAttribute("title"),
          selected: b.classList.contains("pv-band-selected"),
          disabled: b.classList.contains("pv-band-disabled"),
        }))
      : [],
  };
})()`;

async function playerState(client) {
  return evaluate(client, PLAYER_STATE);
}

/** "HH:MM:SS.mmm" as seconds, or null. */
function secondsOf(text) {
  const m = /^(\d+):(\d\d):(\d\d(?:\.\d+)?)$/.exec(text ?? "");
  return m ? Number(m[1]) * 3600 + Number(m[2]) * 60 + Number(m[3]) : null;
}

function clock(seconds) {
  const ms = Math.round(seconds * 1000);
  const pad = (n, w) => String(n).padStart(w, "0");
  return `${pad(Math.floor(ms / 3600000), 2)}:${pad(Math.floor(ms / 60000) % 60, 2)}:${pad(Math.floor(ms / 1000) % 60, 2)}.${pad(ms % 1000, 3)}`;
}

/** The clip player on the screen now, or null. */
function visibleClip(state) {
  return state.videos.find((v) => v.visible && v.hasClip) ?? null;
}

/** The movie as the core reads it (a read-only command of the core). */
async function probe(client, movie) {
  return evaluate(client, `window.reelcardBridge.invoke("probe_media", { path: ${JSON.stringify(movie)} })`);
}

/**
 * How far the picture on the screen is from the core's own picture of the movie at each of
 * `times`: the mean difference of the colour channels (0 to 255) over the whole picture, or
 * a note when the two pictures are not of the same size.
 */
async function pictureDistances(client, movie, times, width, accurate) {
  return evaluate(
    client,
    `(async () => {
      const frame = document.querySelector("main.editing .pv-screen img.frame");
      if (!frame || !frame.complete || frame.naturalWidth === 0) return { error: "no picture on the screen" };
      const pixels = (img) => {
        const canvas = document.createElement("canvas");
        canvas.width = img.naturalWidth;
        canvas.height = img.naturalHeight;
        const g = canvas.getContext("2d");
        g.drawImage(img, 0, 0);
        return g.getImageData(0, 0, canvas.width, canvas.height).data;
      };
      const mine = pixels(frame);
      const out = [];
      for (const time of ${JSON.stringify(times)}) {
        let data;
        try {
          data = await window.reelcardBridge.invoke("frame_at", {
            path: ${JSON.stringify(movie)}, time, width: ${width}, accurate: ${accurate},
          });
        } catch (err) {
          return { error: "the core's frame_at at " + time + " s failed: " + String(err) };
        }
        const img = new Image();
        img.src = "data:image/jpeg;base64," + data;
        await img.decode();
        if (img.naturalWidth !== frame.naturalWidth || img.naturalHeight !== frame.naturalHeight) {
          out.push({ time, size: img.naturalWidth + "x" + img.naturalHeight, distance: null });
          continue;
        }
        const theirs = pixels(img);
        let sum = 0;
        let count = 0;
        for (let i = 0; i < mine.length; i += 4) {
          sum += Math.abs(mine[i] - theirs[i]) + Math.abs(mine[i + 1] - theirs[i + 1]) + Math.abs(mine[i + 2] - theirs[i + 2]);
          count += 3;
        }
        out.push({ time, size: img.naturalWidth + "x" + img.naturalHeight, distance: sum / count });
      }
      return { shownSize: frame.naturalWidth + "x" + frame.naturalHeight, distances: out };
    })()`,
  );
}

/** Width of the quick pictures the page asks for while the playhead moves. */
const FAST_FRAME_WIDTH = 720;

/** The core's picture of the movie at a time, as Base64 JPEG (a read-only command of the core). */
async function corePicture(client, movie, time, width, accurate) {
  return evaluate(
    client,
    `window.reelcardBridge.invoke("frame_at", { path: ${JSON.stringify(movie)}, time: ${time}, width: ${width}, accurate: ${accurate} })`,
  );
}

/**
 * How far the picture on the screen is from a Base64 JPEG: the mean difference of the colour
 * channels (0 to 255), or null when there is no picture or the sizes differ; with the
 * fingerprint of the picture compared, as PLAYER_STATE gives it.
 */
async function distanceTo(client, jpeg) {
  return evaluate(
    client,
    `(async () => {
      const frame = document.querySelector("main.editing .pv-screen img.frame");
      if (!frame || !frame.complete || frame.naturalWidth === 0) return { distance: null, fingerprint: null };
      const src = frame.getAttribute("src") ?? "";
      let h = 2166136261;
      for (let i = 0; i < src.length; i++) h = Math.imul(h ^ src.charCodeAt(i), 16777619);
      const fingerprint = (h >>> 0).toString(16);
      const shown = new Image();
      shown.src = src;
      const img = new Image();
      img.src = "data:image/jpeg;base64,${jpeg}";
      await Promise.all([shown.decode(), img.decode()]);
      if (img.naturalWidth !== shown.naturalWidth || img.naturalHeight !== shown.naturalHeight) {
        return { distance: null, fingerprint };
      }
      const pixels = (el) => {
        const canvas = document.createElement("canvas");
        canvas.width = el.naturalWidth;
        canvas.height = el.naturalHeight;
        const g = canvas.getContext("2d");
        g.drawImage(el, 0, 0);
        return g.getImageData(0, 0, canvas.width, canvas.height).data;
      };
      const a = pixels(shown);
      const b = pixels(img);
      let sum = 0;
      for (let i = 0; i < a.length; i += 4) {
        sum += Math.abs(a[i] - b[i]) + Math.abs(a[i + 1] - b[i + 1]) + Math.abs(a[i + 2] - b[i + 2]);
      }
      return { distance: sum / ((a.length / 4) * 3), fingerprint };
    })()`,
  );
}

/** A picture that differs from the core's by less than this is the same picture. */
const SAME_PICTURE = 0.5;

/**
 * Fails unless the screen shows the core's exact, full-width picture at `time`. The time
 * is known to the millisecond; a millisecond either side keeps a frame boundary from
 * deciding the outcome.
 */
async function expectSettledPicture(client, movie, time, previewWidth, what) {
  const exact = await pictureDistances(client, movie, [time, time - 0.001, time + 0.001], previewWidth, true);
  if (exact.error) fail(`${what}: ${exact.error}`);
  if (exact.distances.some((d) => d.distance !== null && d.distance < SAME_PICTURE)) return exact;
  // Say what it is instead: perhaps the quick picture of the keyframe before the time.
  const quick = await pictureDistances(client, movie, [time], FAST_FRAME_WIDTH, false);
  const closest = [...exact.distances, ...(quick.distances ?? []).map((d) => ({ ...d, quick: true }))];
  const isQuick = (quick.distances ?? []).some((d) => d.distance !== null && d.distance < SAME_PICTURE);
  fail(
    `${what}: the screen does not show the exact picture at ${clock(time)}. It shows a ` +
      `${exact.shownSize} picture` +
      (isQuick ? ", the quick picture of the keyframe before that time that dragging shows" : "") +
      `; compared with the core's pictures: ` +
      closest
        .map((d) => `${d.quick ? "quick" : "exact"} ${d.size} at ${d.time.toFixed(3)} s → ${d.distance === null ? "other size" : d.distance.toFixed(2)}`)
        .join("; "),
  );
}

/** Frame `n` of a movie as a Base64 JPEG of `width`, cut by ffmpeg itself, frame by number. */
function frameNumbered(movie, n, width) {
  const args = [
    "-v", "error", "-i", movie, "-map", "0:V:0", "-vf",
    `select=eq(n\\,${n}),scale=${width}:-2:flags=fast_bilinear,format=yuv420p`,
    "-frames:v", "1", "-f", "image2pipe", "-c:v", "mjpeg", "-q:v", "4", "-strict", "unofficial", "-",
  ];
  return new Promise((resolve, reject) => {
    execFile("ffmpeg", args, { encoding: "buffer", maxBuffer: 64 << 20, timeout: 60_000 }, (err, stdout, stderr) => {
      if (err || stdout.length === 0) reject(new Error(`ffmpeg could not cut frame ${n}: ${err?.message ?? ""} ${stderr}`));
      else resolve(stdout.toString("base64"));
    });
  });
}

/**
 * Fails unless the playhead at `time` rests on the start of a frame (unless `onFrameStart` is
 * false: a time the playhead was sent to) and the screen shows the frame whose span holds it,
 * as a player would: of the movie's frames around it, cut by ffmpeg by their numbers, the one
 * shown is the closest.
 */
async function expectFrameOfPlayhead(client, movie, time, width, what, { onFrameStart = true } = {}) {
  const media = await probe(client, movie);
  const fps = media.video.fpsNum / media.video.fpsDen;
  const n = onFrameStart ? Math.round(time * fps) : Math.floor(time * fps + 1e-3);
  if (onFrameStart && Math.abs(time * fps - n) * (1000 / fps) > 0.6) {
    fail(`${what}: the playhead reads ${clock(time)}, between frames ${Math.floor(time * fps)} and ${Math.floor(time * fps) + 1}`);
  }
  const distances = [];
  for (const k of [n - 1, n, n + 1]) {
    const { distance } = await distanceTo(client, await frameNumbered(movie, k, width));
    distances.push({ frame: k, distance });
  }
  const closest = distances.filter((d) => d.distance !== null).sort((a, b) => a.distance - b.distance)[0];
  if (!closest || closest.frame !== n || closest.distance > 2) {
    fail(
      `${what}: at ${clock(time)} the screen should show frame ${n}; compared with frames ` +
        distances.map((d) => `${d.frame} → ${d.distance === null ? "other size" : d.distance.toFixed(2)}`).join(", "),
    );
  }
}

/** Waits until the movie from the command line is open and its first picture is shown. */
async function waitForOpenMovie(program, client) {
  return waitFor(
    program,
    "the movie is open and its first picture is on the screen",
    async () => {
      const alert = await evaluate(client, `document.querySelector('[role="alert"]')?.innerText ?? null`);
      const s = await playerState(client);
      return { ...s, alert, done: alert === null && s.picture?.loaded && s.picture.visible && !s.spinner && s.bar !== null };
    },
    PAGE_TIMEOUT_MS,
  );
}

/** The settings' picture width, read from the core. */
async function previewWidthOf(client) {
  const settings = await evaluate(client, 'window.reelcardBridge.invoke("get_settings", {})');
  return settings.previewWidth;
}

// ---------------------------------------------------------------------------------------
// Scrubbing.

/** Where on the scrub bar a time sits, in window coordinates. */
function spotOnBar(bar, duration, time) {
  return { x: bar.left + (bar.width * time) / duration, y: bar.top + bar.height / 2 };
}

async function dragsTheScrubBar({ program, client }, { outDir, movie }) {
  const opened = await waitForOpenMovie(program, client);
  const media = await probe(client, movie);
  const duration = media.duration;
  const previewWidth = await previewWidthOf(client);
  const bar = opened.bar;
  const first = opened.picture;

  const mouse = (type, time, buttons) => {
    const at = spotOnBar(bar, duration, time);
    const button = type === "mouseMoved" && buttons === 0 ? "none" : "left";
    return client.Input.dispatchMouseEvent({ type, ...at, button, buttons, clickCount: type === "mouseMoved" ? 0 : 1 });
  };
  /** Moves the held mouse from one time to another in a few steps, as a hand does. */
  const dragThrough = async (from, to, steps = 5) => {
    for (let i = 1; i <= steps; i++) {
      await mouse("mouseMoved", from + ((to - from) * i) / steps, 1);
      await sleep(40);
    }
  };
  // The core's quick pictures of the places the drag goes to, asked for before it starts.
  const quickAt = {};
  for (const time of [1.5, 7.5, 3.5]) quickAt[time] = await corePicture(client, movie, time, FAST_FRAME_WIDTH, false);

  /**
   * Waits until the playhead is near `time` and the screen shows the quick picture of that
   * place (ffmpeg's, or the gathered picture of its keyframe once the program has gathered
   * the keyframes); pictures of places passed on the way do not count.
   */
  const pictureWhileDragging = async (time, what) =>
    waitFor(
      program,
      what,
      async () => {
        const s = await playerState(client);
        if (s.spinner) fail(`the exact-picture spinner shows while the mouse is still held: ${JSON.stringify(s)}`);
        const at = secondsOf(s.timeBox);
        const near = at !== null && Math.abs(at - time) < 0.05;
        if (!near || !s.picture?.loaded || !s.picture.visible) return { ...s, done: false };
        // The picture compared is the one the answer describes; it may have changed since.
        const { distance, fingerprint } = await distanceTo(client, quickAt[time]);
        const gathered = await evaluate(
          client,
          `(async () => {
            const kept = await window.reelcardBridge.invoke("keyframe_picture", { path: ${JSON.stringify(movie)}, time: ${time} });
            const src = document.querySelector("main.editing .pv-screen img.frame")?.getAttribute("src") ?? "";
            return !!kept && src.endsWith(kept.picture);
          })()`,
        );
        const same = (distance !== null && distance < SAME_PICTURE) || gathered;
        return { ...s, picture: { ...s.picture, fingerprint }, distance, gathered, done: same };
      },
      MEDIA_TIMEOUT_MS,
    );

  // Press at 0.5 s and drag to 1.5 s: the picture of the first two seconds.
  await mouse("mouseMoved", 0.2, 0);
  await mouse("mousePressed", 0.5, 1);
  await dragThrough(0.5, 1.5);
  const early = await pictureWhileDragging(1.5, "the picture for 1.5 s is on the screen while dragging");
  if (early.picture.fingerprint === first.fingerprint) {
    fail(`the picture at the start (${JSON.stringify(first)}) is still on the screen after dragging to 1.5 s`);
  }
  const barShows = early.playheadAt / bar.width;
  if (Math.abs(barShows * duration - 1.5) > 0.1) {
    fail(`while dragging at 1.5 s the playhead line sits at ${(barShows * 100).toFixed(1)} % of the bar`);
  }

  // On to 7.5 s, a part of the movie far from the first: its picture is another one.
  await dragThrough(1.5, 7.5, 8);
  const late = await pictureWhileDragging(7.5, "the picture for 7.5 s is on the screen while dragging");
  if (late.picture.fingerprint === early.picture.fingerprint) fail("the pictures for 1.5 s and 7.5 s are the same");
  if (late.picture.naturalWidth >= previewWidth) {
    fail(
      `while dragging the screen should show quick small pictures, but at 7.5 s it shows one ` +
        `${late.picture.naturalWidth} wide, as wide as a settled one`,
    );
  }
  const shot = await screenshot(client, outDir, "player-scrubbing.png");

  // Back to 3.5 s: the picture changes again.
  await dragThrough(7.5, 3.5, 6);
  const middle = await pictureWhileDragging(3.5, "the picture for 3.5 s is on the screen while dragging back");
  if (middle.picture.fingerprint === late.picture.fingerprint) fail("the pictures for 7.5 s and 3.5 s are the same");

  // Let go at 6.22 s, in the middle of a frame (frames are 0.04 s apart).
  const release = 6.22;
  await dragThrough(3.5, release, 4);
  await mouse("mouseReleased", release, 0);
  const settled = await waitFor(
    program,
    "an exact picture for the release position has arrived and the spinner is gone",
    async () => {
      const s = await playerState(client);
      const at = secondsOf(s.timeBox);
      const done =
        !s.spinner &&
        s.picture?.loaded &&
        s.picture.visible &&
        s.picture.naturalWidth === previewWidth &&
        s.picture.fingerprint !== middle.picture.fingerprint &&
        at !== null &&
        Math.abs(at - release) < 0.05;
      return { ...s, done };
    },
    MEDIA_TIMEOUT_MS,
  );
  const released = secondsOf(settled.timeBox);
  if (settled.timeField !== settled.timeBox) {
    fail(`after the release the time field shows ${settled.timeField} but the time box ${settled.timeBox}`);
  }
  await expectSettledPicture(client, movie, released, previewWidth, "after the release");
  await expectFrameOfPlayhead(client, movie, released, previewWidth, "after the release");
  // It stays: nothing late from the drag replaces it.
  await sleep(1000);
  const later = await playerState(client);
  if (later.picture?.fingerprint !== settled.picture.fingerprint || later.spinner) {
    fail(`a second after the release the picture changed again or the spinner came back: ${JSON.stringify(later)}`);
  }
  return `released at ${settled.timeBox}; screenshot ${shot}`;
}

// ---------------------------------------------------------------------------------------
// Playing.

/** The cues of full.mkv's default English track (start, end, lines). */
const CUES = [
  { start: 1.0, end: 2.5, lines: ["Hello, and welcome."] },
  { start: 3.0, end: 5.0, lines: ["First line of the cue", "second line of the cue"] },
  { start: 6.0, end: 7.5, lines: ["Grüße aus Köln — ¿qué tal?"] },
  { start: 8.0, end: 9.5, lines: ["The last words."] },
];
/** Near a cue's edges either answer is right: the time box and the cue may be a frame apart. */
const CUE_EDGE = 0.05;

/** The lines that should show at `time`, or null so close to a cue's edge that either will do. */
function linesAt(time) {
  if (CUES.some((c) => Math.abs(time - c.start) < CUE_EDGE || Math.abs(time - c.end) < CUE_EDGE)) return null;
  return CUES.find((c) => time >= c.start && time < c.end)?.lines ?? [];
}

/** Fails when the subtitles on the screen are not those of the playhead's time. */
function expectCueOf(state, when) {
  const time = secondsOf(state.timeBox);
  const expected = linesAt(time);
  if (expected === null) return;
  if (JSON.stringify(state.subtitleLines) !== JSON.stringify(expected)) {
    fail(`${when} at ${state.timeBox} the subtitles show ${JSON.stringify(state.subtitleLines)}, not ${JSON.stringify(expected)}`);
  }
  if (expected.length > 0 && !state.subtitlesVisible) fail(`${when} at ${state.timeBox} the subtitles are there but hidden`);
}

/**
 * Reads a screenshot back: how many near-white pixels lie in each of `boxes` (the subtitle
 * lines) and how many colours the picture has in `screen`, all in CSS pixels of the page.
 */
async function readScreenshot(client, png, boxes, screen) {
  return evaluate(
    client,
    `(async () => {
      const img = new Image();
      img.src = "data:image/png;base64,${png}";
      await img.decode();
      const scale = img.naturalWidth / innerWidth;
      const canvas = document.createElement("canvas");
      canvas.width = img.naturalWidth;
      canvas.height = img.naturalHeight;
      const g = canvas.getContext("2d");
      g.drawImage(img, 0, 0);
      const area = (r) => g.getImageData(Math.round(r.left * scale), Math.round(r.top * scale),
        Math.max(1, Math.round(r.width * scale)), Math.max(1, Math.round(r.height * scale))).data;
      const white = ${JSON.stringify(boxes)}.map((r) => {
        const d = area(r);
        let n = 0;
        for (let i = 0; i < d.length; i += 4) if (d[i] > 225 && d[i + 1] > 225 && d[i + 2] > 225) n++;
        return n;
      });
      const d = area(${JSON.stringify(screen)});
      const colours = new Set();
      for (let i = 0; i < d.length; i += 4) colours.add((d[i] >> 5) * 64 + (d[i + 1] >> 5) * 8 + (d[i + 2] >> 5));
      return { white, colours: colours.size };
    })()`,
  );
}

/** Near-white pixels a line of subtitle text has at the least (a line of it has hundreds). */
const TEXT_PIXELS = 40;

/**
 * Whether the time box has caught up with the playing clip. A busy machine can hold up the
 * page's drawing for a moment while the clip plays on; readings taken then are stale.
 */
function caughtUp(state) {
  const clip = visibleClip(state);
  return clip !== null && Math.abs(secondsOf(state.timeBox) - clip.currentTime) < 0.25;
}

/** Plays from the playhead with a click on ▶; gives the state once the clip's time moves. */
async function startPlaying(program, client) {
  await click(client, "play button", 'document.querySelector("button.pv-play")');
  const started = await waitFor(
    program,
    "the movie plays: the clip player is on the screen and its time moves",
    async () => {
      const s = await playerState(client);
      const clip = visibleClip(s);
      const done = s.playButton === "❚❚" && !s.veil && clip !== null && !clip.paused && clip.currentTime > 0.05 && caughtUp(s);
      return { ...s, done };
    },
    MEDIA_TIMEOUT_MS,
    100,
  );
  if (started.picture?.visible) fail("while the movie plays the still picture stays on top of the clip");
  return started;
}

/**
 * Follows playback from `started` over the first cue: every look at the screen must show the
 * cue of its time, and a screenshot is taken while the first cue shows. Ends when 1.5 s have
 * passed and the first cue is over or caught in a screenshot that holds it. `missed` tells
 * why no screenshot was kept.
 */
async function watchFirstCue(program, client, outDir, started) {
  const first = CUES[0];
  let shot = null;
  let missed = "no look at the screen fell inside the first cue";
  const after = await waitFor(
    program,
    "1.5 s of playback have passed and the first cue went by",
    async () => {
      const s = await playerState(client);
      if (s.playButton !== "❚❚") fail(`playback stopped by itself at ${s.timeBox}: ${JSON.stringify(s)}`);
      expectCueOf(s, "while playing");
      const at = secondsOf(s.timeBox);
      if (!shot && JSON.stringify(s.subtitleLines) === JSON.stringify(first.lines) && at < first.end - 0.15) {
        if (!visibleClip(s)) fail(`the cue shows at ${s.timeBox}, but no playing clip is on the screen: ${JSON.stringify(s)}`);
        const capture = await client.Page.captureScreenshot({ format: "png" });
        const seen = await readScreenshot(client, capture.data, s.subtitleBoxes, s.screenBox);
        // The capture may come after the cue is gone on a busy machine; then it does not count.
        if (seen.white.every((n) => n >= TEXT_PIXELS)) {
          if (seen.colours < 8) fail(`the screenshot with the cue shows a blank screen (${seen.colours} colours)`);
          shot = path.join(outDir, "player-playing.png");
          await writeFile(shot, Buffer.from(capture.data, "base64"));
        } else {
          missed = `the screenshot begun at ${s.timeBox} came after the cue had gone`;
        }
      }
      const over = at >= first.end;
      return { ...s, done: s.at - started.at >= 1500 && (shot !== null || over) && caughtUp(s) };
    },
    MEDIA_TIMEOUT_MS,
    50,
  );
  return { after, shot, missed };
}

/** Fails unless the playhead, the time field and the clip all moved with the clock. */
function expectRealTime(before, after) {
  const wall = (after.at - before.at) / 1000;
  const moved = secondsOf(after.timeBox) - secondsOf(before.timeBox);
  const clipBefore = visibleClip(before);
  const clipAfter = visibleClip(after);
  const tolerance = 0.2 + 0.15 * wall;
  if (Math.abs(moved - wall) > tolerance) {
    fail(`in ${wall.toFixed(2)} s of playing the time box moved ${moved.toFixed(3)} s (${before.timeBox} → ${after.timeBox})`);
  }
  if (after.timeField !== after.timeBox) fail(`while playing the time field shows ${after.timeField}, the time box ${after.timeBox}`);
  if (!clipAfter || clipAfter.url !== clipBefore.url) {
    fail(`the clip on the screen changed within the first seconds: ${JSON.stringify(after.videos)}`);
  }
  const clipMoved = clipAfter.currentTime - clipBefore.currentTime;
  if (Math.abs(clipMoved - wall) > tolerance) {
    fail(`in ${wall.toFixed(2)} s of playing the clip's own time moved ${clipMoved.toFixed(3)} s`);
  }
  // The first clip starts at 0, so the playhead is the clip's time.
  if (Math.abs(secondsOf(after.timeBox) - clipAfter.currentTime) > 0.3) {
    fail(`the time box shows ${after.timeBox} while the clip, which starts at 0, is at ${clipAfter.currentTime.toFixed(3)} s`);
  }
  return { wall, moved };
}

/** Plays from the start until a screenshot catches the first cue; a busy machine may need another go. */
const PLAY_ATTEMPTS = 4;

async function playsWithSubtitles({ program, client }, { outDir, movie }) {
  await waitForOpenMovie(program, client);
  const previewWidth = await previewWidthOf(client);

  const ready = await playerState(client);
  if (ready.timeBox !== "00:00:00.000") fail(`a movie just opened has its playhead at ${ready.timeBox}`);
  if (ready.subtitleLines.length > 0) fail(`at 0 s a subtitle shows: ${JSON.stringify(ready.subtitleLines)}`);
  if (ready.playButton !== "▶") fail(`the play button shows ${JSON.stringify(ready.playButton)} before playing`);

  let shot = null;
  let timing = null;
  let attempt = 0;
  const misses = [];
  while (!shot) {
    attempt++;
    if (attempt > PLAY_ATTEMPTS) {
      fail(`in ${PLAY_ATTEMPTS} plays from the start no screenshot caught the first cue on the screen: ${misses.join("; ")}`);
    }
    if (attempt > 1) {
      // Home stops playback and goes back to the start.
      await press(client, "Home");
      await waitFor(program, "Home has stopped playback at the start", async () => {
        const s = await playerState(client);
        return { ...s, done: s.playButton === "▶" && s.timeBox === "00:00:00.000" && !visibleClip(s) };
      });
    }
    const started = await startPlaying(program, client);
    const watched = await watchFirstCue(program, client, outDir, started);
    timing = expectRealTime(started, watched.after);
    shot = watched.shot;
    if (!shot) misses.push(watched.missed);
  }

  // On through the gap into the second cue, each look showing the cue of its time; Space
  // pauses inside the second cue. The mouse still rests on the play button, which has the focus.
  const second = CUES[1];
  const pausing = await waitFor(
    program,
    "the playhead is inside the second cue",
    async () => {
      const s = await playerState(client);
      if (s.playButton !== "❚❚") fail(`playback stopped by itself at ${s.timeBox}`);
      expectCueOf(s, "while playing");
      const at = secondsOf(s.timeBox);
      return { ...s, done: at > second.start + 0.1 };
    },
    MEDIA_TIMEOUT_MS,
    50,
  );
  await press(client, "Space");
  const paused = await waitFor(
    program,
    "Space has paused the movie and the playhead stands still",
    async () => {
      const a = await playerState(client);
      await sleep(400);
      const b = await playerState(client);
      return { ...b, done: b.playButton === "▶" && a.timeBox === b.timeBox && !visibleClip(b) };
    },
    READY_TIMEOUT_MS,
  );
  const pausedAt = secondsOf(paused.timeBox);
  // The paused playhead rests on the start of its frame, up to a frame before where it was.
  if (pausedAt < secondsOf(pausing.timeBox) - 0.04 || pausedAt > secondsOf(pausing.timeBox) + 3) {
    fail(`Space pressed at ${pausing.timeBox} paused the movie at ${paused.timeBox}`);
  }
  // The picture of the paused position stays on the screen, with the cue of that time.
  const still = await waitFor(
    program,
    "a settled picture is on the screen after pausing",
    async () => {
      const s = await playerState(client);
      return { ...s, done: s.picture?.loaded && s.picture.visible && !s.spinner && !s.veil && s.note === null };
    },
    MEDIA_TIMEOUT_MS,
  );
  if (still.timeBox !== paused.timeBox) fail(`after pausing the playhead moved from ${paused.timeBox} to ${still.timeBox}`);
  expectCueOf(still, "paused");
  // The paused playhead rests on a frame's start, and that frame is on the screen.
  await expectFrameOfPlayhead(client, movie, pausedAt, previewWidth, `after pausing at ${paused.timeBox}`);
  const tries = attempt > 1 ? ` (${attempt} plays: ${misses.join("; ")})` : "";
  return (
    `${timing.moved.toFixed(2)} s played in ${timing.wall.toFixed(2)} s, paused at ${paused.timeBox} ` +
    `showing ${JSON.stringify(still.subtitleLines)}; screenshot ${shot}${tries}`
  );
}

// ---------------------------------------------------------------------------------------
// Marking an edit.

const TIME_FIELD = 'document.querySelector(".pv-time-field")';
const START_HERE = 'buttonLabelled("⇤ Start here")';
const END_HERE = 'buttonLabelled("End here ⇥")';

/** Clicks the time field, types a time over what it holds and presses Enter. */
async function typeTime(program, client, text) {
  await click(client, "time field", TIME_FIELD);
  const focus = await evaluate(
    client,
    `(() => { const f = ${TIME_FIELD}; return { focused: document.activeElement === f, value: f.value,
       selected: f.value.slice(f.selectionStart, f.selectionEnd) }; })()`,
  );
  if (!focus.focused) fail("clicking the time field did not give it the keyboard focus");
  if (focus.selected !== focus.value) {
    fail(`clicking the time field selected ${JSON.stringify(focus.selected)} of ${JSON.stringify(focus.value)}`);
  }
  await type(client, text);
  await press(client, "Enter");
  await waitFor(program, `Enter has finished the typing of ${JSON.stringify(text)} in the time field`, async () => {
    const focused = await evaluate(client, `document.activeElement === ${TIME_FIELD}`);
    return { focused, done: !focused };
  });
}

/** Waits until the playhead stands at `time`, in the time box, the time field and on the bar. */
async function waitForPlayhead(program, client, time, how) {
  const text = clock(time);
  const s = await waitFor(program, `the playhead is at ${text} after ${how}`, async () => {
    const s = await playerState(client);
    return { ...s, done: s.timeBox === text && s.timeField === text };
  });
  return s;
}

/** The edit table's rows as From–To pairs. */
async function tableRows(client) {
  return evaluate(
    client,
    `(() => { ${FINDERS}
      return editRows().map((tr, i) => ({
        from: cellAt(i + 1, "From")?.querySelector("input")?.value ?? null,
        to: cellAt(i + 1, "To")?.querySelector("input")?.value ?? null,
        selected: tr.classList.contains("selected"),
      }));
    })()`,
  );
}

/** Fails unless the bar shows one selected band from `start` to `end`, and the table that edit. */
async function expectOneBand(program, client, duration, start, end, how) {
  const s = await waitFor(program, `a band from ${clock(start)} to ${clock(end)} is on the scrub bar after ${how}`, async () => {
    const s = await playerState(client);
    const rows = await tableRows(client);
    const band = s.bands[0];
    const fits =
      s.bands.length === 1 &&
      Math.abs(band.left - (s.bar.width * start) / duration) <= 2 &&
      Math.abs(band.left + band.width - (s.bar.width * end) / duration) <= 2;
    const listed = rows.length === 1 && rows[0].from === clock(start) && rows[0].to === clock(end);
    return { bands: s.bands, bar: s.bar, rows, done: fits && listed };
  }, 10_000);
  const band = s.bands[0];
  if (!band.selected) fail(`the band of the edit just made or moved is not highlighted: ${JSON.stringify(band)}`);
  if (band.disabled) fail(`the band of a switched-on edit looks switched off: ${JSON.stringify(band)}`);
  const trim = (t) => clock(t).slice(0, 8);
  const title = `remove ${trim(start)} – ${trim(end)}`;
  if (band.title !== title) fail(`the band's tooltip says ${JSON.stringify(band.title)}, not ${JSON.stringify(title)}`);
  return s;
}

async function marksAnEdit({ program, client }, { outDir, movie }) {
  const opened = await waitForOpenMovie(program, client);
  const duration = (await probe(client, movie)).duration;
  if (opened.bands.length !== 0) fail(`a movie just opened has bands on the scrub bar: ${JSON.stringify(opened.bands)}`);

  // Type 2 into the time field: the playhead goes to 2 s.
  await typeTime(program, client, "2");
  const atTwo = await waitForPlayhead(program, client, 2, 'typing "2" into the time field');
  if (Math.abs(atTwo.playheadAt - (atTwo.bar.width * 2) / duration) > 2) {
    fail(`at 2 s the playhead line sits ${atTwo.playheadAt.toFixed(1)} px into the bar of ${atTwo.bar.width} px`);
  }

  // "Start here" with nothing highlighted begins an edit there, as long as a card.
  await click(client, '"⇤ Start here" button', START_HERE);
  await expectOneBand(program, client, duration, 2, Math.min(2 + 10, duration), '"⇤ Start here" at 2 s');

  // Five frames on with →, then three seconds with Shift+→.
  for (let i = 0; i < 5; i++) await press(client, "ArrowRight");
  await waitForPlayhead(program, client, 2.2, "five presses of →");
  for (let i = 0; i < 3; i++) await press(client, "Shift+ArrowRight");
  await waitForPlayhead(program, client, 5.2, "three presses of Shift+→");

  // "End here" moves the highlighted edit's end.
  await click(client, '"End here ⇥" button', END_HERE);
  await expectOneBand(program, client, duration, 2, 5.2, '"End here ⇥" at 5.2 s');

  // Back to 1 s by typing, and "Start here" moves the start there.
  await typeTime(program, client, "0:01");
  await waitForPlayhead(program, client, 1, 'typing "0:01" into the time field');
  await click(client, '"⇤ Start here" button', START_HERE);
  await expectOneBand(program, client, duration, 1, 5.2, '"⇤ Start here" at 1 s');

  // A typed time inside a frame's span stays as typed, and the screen shows that frame.
  await typeTime(program, client, "6.213");
  await waitForPlayhead(program, client, 6.213, 'typing "6.213" into the time field');
  await waitFor(program, "the exact picture at 6.213 s has arrived", async () => {
    const s = await playerState(client);
    return { ...s, done: s.picture?.loaded && s.picture.visible && !s.spinner };
  }, MEDIA_TIMEOUT_MS);
  await expectFrameOfPlayhead(client, movie, 6.213, await previewWidthOf(client), 'typing "6.213"', { onFrameStart: false });

  // One frame back with ←, then "End here" past the old end: 7.46 s, in the frame before the
  // one that holds 7.5 s.
  await typeTime(program, client, "7.5");
  await waitForPlayhead(program, client, 7.5, 'typing "7.5" into the time field');
  await press(client, "ArrowLeft");
  await waitForPlayhead(program, client, 7.46, "a press of ←");
  await click(client, '"End here ⇥" button', END_HERE);
  const final = await expectOneBand(program, client, duration, 1, 7.46, '"End here ⇥" at 7.46 s');

  // The picture settles at the playhead before the screenshot.
  await waitFor(
    program,
    "the picture has settled",
    async () => {
      const s = await playerState(client);
      return { ...s, done: s.picture?.loaded && s.picture.visible && !s.spinner };
    },
    MEDIA_TIMEOUT_MS,
  );
  const file = await screenshot(client, outDir, "player-bands.png");

  // ⏭ goes to the movie's very end (10.016 s), not to the start of the frame it falls in.
  await click(client, '"⏭" button', 'buttonLabelled("⏭")');
  await waitForPlayhead(program, client, duration, 'a click on "⏭"');
  const band = final.bands[0];
  return `band at ${band.left.toFixed(0)}–${(band.left + band.width).toFixed(0)} px of ${final.bar.width} px; screenshot ${file}`;
}

/** Each scenario runs against its own fresh program, started with full.mkv. */
const SCENARIOS = [
  { name: "dragging the scrub bar shows quick pictures, then the exact one where it is let go", run: dragsTheScrubBar },
  { name: "playing runs the playhead in real time with the subtitles over the picture; Space pauses", run: playsWithSubtitles },
  { name: "Start here and End here make an edit and move it; its band follows on the scrub bar", run: marksAnEdit },
];

async function main({ binary, outDir, mediaDir }) {
  const tally = new Tally();
  for (const scenario of SCENARIOS) {
    await tally.run(scenario.name, async () => {
      const movie = await mediaFile(mediaDir, "full.mkv");
      return withProgram(binary, [movie], "reelcard-player-", (session) => scenario.run(session, { outDir, movie }));
    });
  }
  return tally.end();
}

await runScript(main);
