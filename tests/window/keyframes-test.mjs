// The keyframe pictures in the real window: once the program has gathered them, dragging the
// scrub bar shows them (not ffmpeg's quick pictures), the filmstrip and the keyframe marks are
// drawn, and each row says where the render will cut, which is where the render then cuts.

import { copyFile, mkdtemp, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { evaluate, fail, mediaFile, runScript, screenshot, Tally, waitFor, withProgram } from "./program.mjs";

/** How wide the gathered pictures are (the core's KeyframeService::picture_width). */
const GATHERED_WIDTH = 320;
const TIMEOUT_MS = 60_000;

/** "00:04.000" or "00:00:04.000" as seconds. */
function secondsOf(text) {
  const m = /(?:(\d+):)?(\d+):(\d\d(?:\.\d+)?)/.exec(text ?? "");
  return m ? Number(m[1] ?? 0) * 3600 + Number(m[2]) * 60 + Number(m[3]) : null;
}

const SCREEN = `(() => {
  const img = document.querySelector("main.editing .pv-screen img.frame");
  const bar = document.querySelector(".pv-scrub")?.getBoundingClientRect();
  return {
    picture: img && img.complete ? { width: img.naturalWidth, src: img.getAttribute("src") ?? "" } : null,
    bar: bar ? { left: bar.left, top: bar.top, width: bar.width, height: bar.height } : null,
    film: document.querySelectorAll(".pv-filmstrip img.pv-film").length,
    keyframeMarks: document.querySelectorAll(".pv-scrub .pv-keyframe").length,
    timeBox: document.querySelector("main.editing .pv-screen .pv-timebox")?.textContent ?? null,
    rows: [...document.querySelectorAll("tr.edit-row")].map((row) => ({
      landings: [...row.querySelectorAll(".landing")].map((l) => l.textContent),
      problem: row.classList.contains("has-problem"),
    })),
  };
})()`;

async function scenario({ program, client }, { movie, outDir, folder }) {
  const index = await waitFor(program, "the keyframes of the movie are gathered", async () => {
    const answer = await evaluate(client, `window.reelcardBridge.invoke("keyframe_index", { path: ${JSON.stringify(movie)} })`);
    if (answer.failure) fail(`gathering the keyframes failed: ${answer.failure}`);
    return { ...answer, done: answer.complete };
  }, TIMEOUT_MS);
  if (index.times.length < 3) fail(`only ${index.times.length} keyframes gathered: ${JSON.stringify(index.times)}`);

  const opened = await waitFor(program, "the scrub bar, the filmstrip and the edit rows are shown", async () => {
    const s = await evaluate(client, SCREEN);
    return { ...s, done: !!s.bar && s.film > 0 && s.rows.length === 2 && s.rows.every((r) => r.landings.length === 2) };
  }, TIMEOUT_MS);
  const duration = (await evaluate(client, `window.reelcardBridge.invoke("probe_media", { path: ${JSON.stringify(movie)} })`)).duration;
  const spot = (time) => ({ x: opened.bar.left + (opened.bar.width * time) / duration, y: opened.bar.top + opened.bar.height / 2 });
  const mouse = (type, time, buttons) =>
    client.Input.dispatchMouseEvent({ type, ...spot(time), button: "left", buttons, clickCount: type === "mouseMoved" ? 0 : 1 });

  // Dragging: each place shows the gathered picture of the keyframe it is in.
  await mouse("mouseMoved", 0.3, 0);
  await mouse("mousePressed", 0.3, 1);
  for (const time of [3.3, 5.5, 7.1, 1.2]) {
    await mouse("mouseMoved", time, 1);
    const want = await evaluate(client, `window.reelcardBridge.invoke("keyframe_picture", { path: ${JSON.stringify(movie)}, time: ${time} })`);
    if (!want) fail(`the core has no gathered picture for ${time} s`);
    await waitFor(program, `the gathered picture of the keyframe at ${want.time} s is shown while dragging at ${time} s`, async () => {
      const s = await evaluate(client, SCREEN);
      if (s.picture && s.picture.width !== GATHERED_WIDTH && s.picture.src.endsWith(want.picture) === false && s.picture.width === 720)
        fail(`while dragging at ${time} s the screen shows ffmpeg's quick picture (720 wide), not the gathered one`);
      return { width: s.picture?.width, done: !!s.picture && s.picture.width === GATHERED_WIDTH && s.picture.src.endsWith(want.picture) };
    }, 10_000, 50);
  }
  const marks = await evaluate(client, SCREEN);
  if (marks.keyframeMarks < 2) fail(`${marks.keyframeMarks} keyframe marks are drawn around the playhead`);
  await screenshot(client, outDir, "keyframes-dragging.png");
  await mouse("mouseReleased", 1.2, 0);

  // The rows say where the cuts land; the render cuts there.
  const rows = (await evaluate(client, SCREEN)).rows;
  const edits = await evaluate(client, `(() => [...document.querySelectorAll("tr.edit-row")].map((row) => row.querySelector(".kind-select").value))()`);
  const request = {
    path: movie,
    edits: [
      { id: "a", kind: edits[0], start: 0.9, end: 3.1, text: "", durationMode: "match", duration: 0, enabled: true },
      { id: "b", kind: edits[1], start: 6.2, end: 7.9, text: "Over the picture", durationMode: "match", duration: 0, enabled: true },
    ],
    output: path.join(folder, "out.mkv"),
    container: "mkv",
    overwrite: true,
    style: { fontFile: "", fontSizeRatio: 0.055, textColor: "white", backgroundColor: "black", fade: 0.5, preset: "ultrafast" },
  };
  const result = await evaluate(client, `window.reelcardBridge.invoke("render", { request: ${JSON.stringify(request)} })`);
  const shown = rows.map((row, i) => {
    const asked = [request.edits[i].start, request.edits[i].end];
    return row.landings.map((text, end) => (text.includes("keyframe") ? asked[end] : secondsOf(text.replace("→", ""))));
  });
  for (const [i, applied] of result.applied.entries()) {
    const row = request.edits.findIndex((e) => e.id === applied.id);
    const [start, end] = shown[row];
    if (Math.abs(start - applied.actualStart) > 0.001 || Math.abs(end - applied.actualEnd) > 0.001)
      fail(`row ${row + 1} says the cut lands at ${start}–${end} s, the render cut at ${applied.actualStart}–${applied.actualEnd} s (${i})`);
  }
  return `${index.times.length} keyframes; cuts at ${shown.map((s) => s.join("–")).join(", ")}`;
}

async function main({ binary, outDir, mediaDir }) {
  const tally = new Tally();
  await tally.run("with the keyframes gathered, dragging shows their pictures and the rows show where the render cuts", async () => {
    // The movie with an edit list beside it, which the program loads when it opens the movie.
    const folder = await mkdtemp(path.join(os.tmpdir(), "reelcard-keyframes-"));
    try {
      const movie = path.join(folder, "movie.mkv");
      await copyFile(await mediaFile(mediaDir, "full.mkv"), movie);
      await writeFile(path.join(folder, "movie.csv"), "start,end,action,text\r\n0.9,3.1,remove,\r\n6.2,7.9,text-keep-audio,Over the picture\r\n");
      return await withProgram(binary, [movie], "reelcard-keyframes-", (session) => scenario(session, { movie, outDir, folder }));
    } finally {
      await rm(folder, { recursive: true, force: true });
      await sleep(0);
    }
  });
  return tally.end();
}

await runScript(main);
