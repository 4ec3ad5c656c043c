// "Preview edits" in the real window: with a cut, a cut with a card, a card over the picture and
// a mute, playing the edited movie jumps over the cut, shows the card for its seconds in its
// place, shows the other card over the picture, and is silent where muted (the level of the
// sound the page plays, measured in the page).

import { copyFile, mkdtemp, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { evaluate, fail, mediaFile, press, runScript, screenshot, Tally, waitFor, withProgram } from "./program.mjs";

const TIMEOUT_MS = 60_000;

// full.mkv is 10 s with a keyframe every 2 s: the cuts land on 2–4, 4–6 and 6–8.
const LIST =
  "start,end,action,text,card_seconds,enabled\r\n" +
  "1.9,3.9,remove,,,\r\n" +
  "4.1,5.9,text-keep-audio,Over the picture,,\r\n" +
  "6.1,7.9,replace,In its place,1.5,\r\n" +
  "8.3,9.5,mute,,,\r\n";
const CARD_SECONDS = 1.5;

/** Records, on every painted frame, the time box, the card shown and the level of the sound playing. */
const START_SAMPLING = `(() => {
  const taps = new Map();
  const context = new AudioContext();
  const samples = [];
  window.previewSamples = samples;
  const level = () => {
    let loudest = 0;
    for (const [video, analyser] of taps) {
      if (video.paused) continue;
      const wave = new Float32Array(analyser.fftSize);
      analyser.getFloatTimeDomainData(wave);
      let sum = 0;
      for (const x of wave) sum += x * x;
      loudest = Math.max(loudest, Math.sqrt(sum / wave.length));
    }
    return loudest;
  };
  requestAnimationFrame(function sample() {
    for (const video of document.querySelectorAll("video.pv-clip")) {
      if (taps.has(video)) continue;
      const analyser = context.createAnalyser();
      analyser.fftSize = 1024;
      const source = context.createMediaElementSource(video);
      source.connect(analyser);
      analyser.connect(context.destination);
      taps.set(video, analyser);
    }
    samples.push({
      at: performance.now(),
      box: document.querySelector(".pv-screen .pv-timebox")?.textContent ?? "",
      card: document.querySelector(".pv-screen .pv-card")?.dataset.cardText ?? null,
      level: level(),
      playing: document.querySelector(".pv-play")?.textContent !== "▶",
    });
    requestAnimationFrame(sample);
  });
  return context.resume().then(() => context.state);
})()`;

/** The movie time and the edited movie's time of a time box ("00:04.120 · edited 00:02.120"). */
function timesOf(box) {
  const times = [...box.matchAll(/(?:(\d+):)?(\d+):(\d\d(?:\.\d+)?)/g)].map((m) => Number(m[1] ?? 0) * 3600 + Number(m[2]) * 60 + Number(m[3]));
  return { movie: times[0] ?? null, edited: times[1] ?? null };
}

async function scenario({ program, client }, { movie, outDir }) {
  await waitFor(program, "the keyframes are gathered and the four edits are loaded", async () => {
    const index = await evaluate(client, `window.reelcardBridge.invoke("keyframe_index", { path: ${JSON.stringify(movie)} })`);
    const rows = await evaluate(client, `document.querySelectorAll("tr.edit-row").length`);
    return { rows, complete: index.complete, done: index.complete && rows === 4 };
  }, TIMEOUT_MS);
  // The table needs a moment to hear that the keyframes are complete.
  await sleep(500);
  await press(client, "Home");
  const audio = await evaluate(client, START_SAMPLING);
  if (audio !== "running") fail(`the page's sound cannot be measured: the audio context is ${audio}`);
  // P alone plays the edited movie: "Preview edits" switched on, and playing.
  await press(client, "P");
  const toggle = await evaluate(client, `document.querySelector(".pv-preview-edits")?.className ?? ""`);
  if (!toggle.includes("active")) fail(`P did not switch "Preview edits" on: the button is "${toggle}"`);
  await waitFor(program, "the edited movie plays to its end", async () => {
    const samples = await evaluate(client, `window.previewSamples.length`);
    const last = await evaluate(client, `window.previewSamples.at(-1)`);
    return { samples, box: last?.box, done: samples > 30 && last && !last.playing };
  }, 40_000, 250);
  const samples = (await evaluate(client, `window.previewSamples`)).map((s) => ({ ...s, ...timesOf(s.box) }));
  const played = samples.filter((s) => s.playing && s.movie !== null);
  if (played.length < 30) fail(`only ${played.length} frames were painted while playing`);

  // The cut: the playhead never stops inside 2–4.
  const insideCut = played.filter((s) => s.movie > 2.05 && s.movie < 3.95);
  if (insideCut.length > 0) fail(`the playhead showed ${insideCut[0].box} inside the cut stretch 2–4 s`);
  if (!played.some((s) => s.movie < 2) || !played.some((s) => s.movie >= 4 && s.movie < 6)) fail("playback did not play on both sides of the cut");

  // The card in place of 6–8: shown for its seconds, with the playhead waiting at the cut.
  const inPlace = samples.filter((s) => s.card === "In its place");
  if (inPlace.length === 0) fail("the card of the replaced stretch was never shown");
  const shownFor = (inPlace.at(-1).at - inPlace[0].at) / 1000;
  if (Math.abs(shownFor - CARD_SECONDS) > 0.35) fail(`the card in place of 6–8 s showed for ${shownFor.toFixed(2)} s, not ${CARD_SECONDS} s`);
  const insideReplace = played.filter((s) => s.movie > 6.05 && s.movie < 7.95);
  if (insideReplace.length > 0) fail(`the playhead showed ${insideReplace[0].box} inside the replaced stretch 6–8 s`);

  // The card over the picture of 4–6, and not elsewhere.
  const over = played.filter((s) => s.card === "Over the picture");
  if (over.length === 0) fail("the card over the picture of 4–6 s was never shown");
  const stray = over.find((s) => s.movie < 3.95 || s.movie > 6.05);
  if (stray) fail(`the card over the picture showed at ${stray.box}`);
  if (played.some((s) => s.movie > 4.3 && s.movie < 5.7 && s.card !== "Over the picture")) fail("the picture of 4.3–5.7 s showed without its card");

  // The sound: heard outside the mute, silent inside it.
  const loud = (from, to) => played.filter((s) => s.movie > from && s.movie < to && s.card !== "In its place").map((s) => s.level);
  const before = loud(0.4, 1.8);
  const muted = loud(8.5, 9.3);
  if (before.length === 0 || muted.length === 0) fail(`no frames were painted at 0.4–1.8 s (${before.length}) or 8.5–9.3 s (${muted.length})`);
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  if (median(before) < 0.02) fail(`the sound before the mute is not heard: median level ${median(before).toFixed(4)}`);
  if (Math.max(...muted) > 0.005) fail(`the muted stretch 8.3–9.5 s is heard: level up to ${Math.max(...muted).toFixed(4)}`);

  // The edited time: 10 s less the 2 s cut, less 2 s replaced, plus the 1.5 s card.
  const lastEdited = Math.max(...played.map((s) => s.edited ?? 0));
  if (Math.abs(lastEdited - 7.5) > 0.2) fail(`the time box's edited time ends at ${lastEdited.toFixed(3)} s, the edited movie is 7.5 s`);
  await screenshot(client, outDir, "preview-edits-end.png");
  return `${played.length} frames; card in place ${shownFor.toFixed(2)} s; level ${median(before).toFixed(3)} heard, ${Math.max(...muted).toFixed(4)} muted`;
}

async function main({ binary, outDir, mediaDir }) {
  const tally = new Tally();
  await tally.run("playing the edited movie skips the cut, shows the cards and is silent where muted", async () => {
    const folder = await mkdtemp(path.join(os.tmpdir(), "reelcard-preview-edits-"));
    try {
      const movie = path.join(folder, "movie.mkv");
      await copyFile(await mediaFile(mediaDir, "full.mkv"), movie);
      await writeFile(path.join(folder, "movie.csv"), LIST);
      return await withProgram(binary, [movie], "reelcard-preview-edits-", (session) => scenario(session, { movie, outDir }));
    } finally {
      await rm(folder, { recursive: true, force: true });
    }
  });
  return tally.end();
}

await runScript(main);
