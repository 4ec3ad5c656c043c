#!/usr/bin/env node
// Reelcard on a small screen (CTest runs it on an X screen of 1024×640): the window opens
// inside the screen; at 1024×640 with a movie and five edits at least three rows of the table
// are in sight; dragging an end of an edit's band on the scrub bar changes that end in the
// table once the drag ends; pressing inside a band moves the playhead to the time pressed; a
// new edit scrolls into sight and its toast covers no row; and the line between the player and
// the table can be dragged, never hides the three rows, and is remembered by the next run.
//
//   node tests/window/small-window-test.mjs BINARY OUTDIR MEDIADIR
//
// Starting the program, attaching to its page, the real input and the running of the steps
// come from tests/window/program.mjs, shared with the other window tests.

import { copyFile, mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import {
  movieLength,
  FINDERS,
  TABLE_STATE,
  Tally,
  evaluate,
  fail,
  mediaFile,
  press,
  programWindows,
  runScript,
  screenshot,
  startProgram,
  stopProgram,
  waitFor,
  xdotool,
} from "./program.mjs";

const WIDTH = 1024;
const HEIGHT = 640;
/** full.mkv: 10 s at 25 frames a second, and a few milliseconds more as each ffmpeg makes it; read from the movie. */
let DURATION = 10;
const FRAME = 1 / 25;
const GATHER_MS = 60_000;

// Five edits, saved beside the movie, so the program loads them when it opens it.
const EDIT_LIST = [
  "start,end,action,text",
  "0.5,1.5,remove,",
  "2.5,3.5,mute,",
  "5,6,remove,",
  "7.2,8.4,replace,A card",
  "9,9.6,mute,",
].join("\r\n");

/** "00:00:04.000" or "00:04.000" as seconds. */
function secondsOf(text) {
  const m = /(?:(\d+):)?(\d+):(\d\d(?:\.\d+)?)/.exec(text ?? "");
  return m ? Number(m[1] ?? 0) * 3600 + Number(m[2]) * 60 + Number(m[3]) : null;
}

/**
 * The layout as the user sees it: the window, the screen, the scrub bar and its bands, the
 * line under the player, the table's visible area and the rows wholly inside it, the toast.
 */
const LAYOUT = `(() => {
  ${FINDERS}
  const box = (el) => {
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
  };
  const scroll = document.querySelector(".edit-table-scroll");
  // The header cells stay at the top of the scrolled table (the header row itself scrolls away).
  const head = document.querySelector(".edit-table thead th");
  let visibleRows = [];
  let area = null;
  if (scroll && head) {
    const top = head.getBoundingClientRect().bottom;
    const r = scroll.getBoundingClientRect();
    const bottom = Math.min(r.top + scroll.clientTop + scroll.clientHeight, innerHeight);
    area = { top, bottom, left: r.left, right: r.right };
    visibleRows = editRows()
      .map((tr, i) => ({ row: i + 1, r: tr.getBoundingClientRect() }))
      .filter(({ r }) => r.height > 0 && r.top >= top - 0.5 && r.bottom <= bottom + 0.5)
      .map(({ row }) => row);
  }
  return {
    window: { inner: [innerWidth, innerHeight], outer: [outerWidth, outerHeight], at: [screenX, screenY], screen: [screen.width, screen.height] },
    screenBox: box(document.querySelector(".pv-screen")),
    bar: box(document.querySelector(".pv-scrub")),
    bands: [...document.querySelectorAll(".pv-scrub .pv-band")].map((band) => ({
      band: box(band),
      start: box(band.querySelector(".pv-band-start")),
      end: box(band.querySelector(".pv-band-end")),
    })),
    line: box(document.querySelector(".split-line")),
    area,
    tableBox: box(scroll),
    visibleRows,
    rowBoxes: editRows().map((tr) => box(tr)),
    landings: editRows().filter((tr) => tr.querySelectorAll(".landing").length === 2).length,
    edgeTime: document.querySelector(".pv-edge-time")?.textContent ?? null,
    timeBox: document.querySelector(".pv-screen .pv-timebox")?.textContent ?? null,
    toast: box(document.querySelector(".toast")),
    toastText: document.querySelector(".toast")?.textContent ?? null,
  };
})()`;

const layout = (client) => evaluate(client, LAYOUT);
const table = (client) => evaluate(client, TABLE_STATE);

/** Presses the left button at `from`, moves to `to` in a few steps and lets go there. */
async function drag(client, from, to, { whileHeld } = {}) {
  const steps = 6;
  await client.Input.dispatchMouseEvent({ type: "mouseMoved", x: from.x, y: from.y });
  await client.Input.dispatchMouseEvent({ type: "mousePressed", x: from.x, y: from.y, button: "left", buttons: 1, clickCount: 1 });
  for (let i = 1; i <= steps; i++) {
    const x = from.x + ((to.x - from.x) * i) / steps;
    const y = from.y + ((to.y - from.y) * i) / steps;
    await client.Input.dispatchMouseEvent({ type: "mouseMoved", x, y, button: "left", buttons: 1 });
  }
  const held = whileHeld ? await whileHeld() : null;
  await client.Input.dispatchMouseEvent({ type: "mouseReleased", x: to.x, y: to.y, button: "left", buttons: 0, clickCount: 1 });
  return held;
}

const middle = (box) => ({ x: box.left + box.width / 2, y: box.top + box.height / 2 });
const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

/** Makes the program's window exactly 1024×640 and waits until the page has that size. */
async function sizeWindow(program, client) {
  const windows = await waitFor(program, "the program's window is on the screen", async () => {
    const found = await programWindows(program, "Reelcard", { visibleOnly: true });
    return { found, done: found.length > 0 };
  });
  for (const { id } of windows.found) await xdotool("windowsize", id, String(WIDTH), String(HEIGHT));
  return waitFor(program, `the page is ${WIDTH}×${HEIGHT}`, async () => {
    const l = await layout(client);
    return { ...l.window, done: l.window.inner[0] === WIDTH && l.window.inner[1] === HEIGHT };
  });
}

/**
 * Waits until the movie is open with its five edits and the three that are cut (not the mutes)
 * show where their cuts land under their times, which makes their rows taller.
 */
function waitForEdits(program, client) {
  return waitFor(
    program,
    "the five edits are loaded and the cut ones show where their cuts land",
    async () => {
      const l = await layout(client);
      return { rows: l.rowBoxes.length, landings: l.landings, done: l.rowBoxes.length === 5 && l.landings === 3 && l.bands.length === 5 };
    },
    GATHER_MS,
  );
}

async function main({ binary, outDir, mediaDir }) {
  const tally = new Tally();
  const folder = await mkdtemp(path.join(os.tmpdir(), "reelcard-small-"));
  const config = await mkdtemp(path.join(os.tmpdir(), "reelcard-small-config-"));
  const movie = path.join(folder, "movie.mkv");
  let session = null;
  try {
    await copyFile(await mediaFile(mediaDir, "full.mkv"), movie);
    DURATION = await movieLength(movie);
    await writeFile(path.join(folder, "movie.csv"), EDIT_LIST + "\r\n");
    // "Cover everything I marked": the keyframes hold the dragged ends of the edits cut at them.
    await mkdir(path.join(config, "org.reelcard.Reelcard"), { recursive: true });
    await writeFile(path.join(config, "org.reelcard.Reelcard", "settings.json"), JSON.stringify({ snap: "outward" }));
    session = await startProgram(binary, [movie], config);
    const { program, client } = session;

    await tally.run("the window opens inside a screen smaller than it would like", async () => {
      const opened = await waitFor(program, "the page is laid out", async () => {
        const l = await layout(client);
        return { ...l.window, done: l.window.inner[0] > 0 && !!l.screenBox };
      });
      const [width, height] = opened.outer;
      const [x, y] = opened.at;
      const [screenWidth, screenHeight] = opened.screen;
      if (x < 0 || y < 0 || x + width > screenWidth || y + height > screenHeight)
        fail(`the window is ${width}×${height} at ${x},${y} on a ${screenWidth}×${screenHeight} screen`);
      return `${width}×${height} at ${x},${y}`;
    });

    await tally.run(`at ${WIDTH}×${HEIGHT} at least three rows of five are in sight`, async () => {
      await sizeWindow(program, client);
      await waitForEdits(program, client);
      const l = await layout(client);
      const file = await screenshot(client, outDir, "small-window.png");
      if (l.visibleRows.length < 3)
        fail(`only rows ${JSON.stringify(l.visibleRows)} are wholly in sight; the table shows ${JSON.stringify(l.area)}, the screen is ${l.screenBox.height} px high`);
      return `rows ${l.visibleRows.join(", ")} in sight under a ${Math.round(l.screenBox.width)}×${Math.round(l.screenBox.height)} screen; ${file}`;
    });

    await tally.run("dragging the end of a band changes the edit's end in the table when the drag ends", async () => {
      const before = await table(client);
      const l = await layout(client);
      const handle = l.bands[1].end;
      const from = middle(handle);
      const to = { x: from.x + 45, y: from.y };
      const wanted = ((to.x - l.bar.left) / l.bar.width) * DURATION;
      const held = await drag(client, from, to, {
        whileHeld: async () => ({
          shown: await layout(client),
          rows: await table(client),
          file: await screenshot(client, outDir, "small-window-edge-drag.png"),
        }),
      });
      const pixel = DURATION / l.bar.width;
      const during = held.shown.edgeTime;
      if (during === null || Math.abs(secondsOf(during) - wanted) > FRAME / 2 + pixel)
        fail(`while dragging to ${wanted.toFixed(3)} s the bar shows ${JSON.stringify(during)}`);
      if (held.rows.rows[1].to !== before.rows[1].to) fail(`the table changed before the drag ended: ${held.rows.rows[1].to}`);
      const after = await waitFor(program, "the edit's end has moved", async () => {
        const t = await table(client);
        return { row: t.rows[1], done: t.rows[1].to !== before.rows[1].to };
      });
      const end = secondsOf(after.row.to);
      if (Math.abs(end - wanted) > FRAME / 2 + pixel) fail(`the end is ${after.row.to} (${end} s); the handle was let go at ${wanted.toFixed(3)} s`);
      if (Math.abs(end * 25 - Math.round(end * 25)) > 1e-3) fail(`the end ${after.row.to} is not on a frame`);
      if (after.row.from !== before.rows[1].from) fail(`the start changed too: ${before.rows[1].from} → ${after.row.from}`);
      const others = (await table(client)).rows.filter((r, i) => i !== 1 && (r.from !== before.rows[i].from || r.to !== before.rows[i].to));
      if (others.length > 0) fail(`other rows changed: ${JSON.stringify(others)}`);
      return `${before.rows[1].to} → ${after.row.to}, shown as ${during} while dragging; ${held.file}`;
    });

    await tally.run("with Cover everything I marked, a keyframe a few pixels away holds a dragged end", async () => {
      // The first edit (a cut, 0.5–1.5 s) ends near the keyframe at 2 s; its end is let go 3 px past it.
      const keyframes = await evaluate(client, `window.reelcardBridge.invoke("keyframe_index", { path: ${JSON.stringify(movie)} })`);
      if (!keyframes.times.some((t) => Math.abs(t - 2) < 1e-6)) fail(`the movie has no keyframe at 2 s: ${JSON.stringify(keyframes.times)}`);
      const l = await layout(client);
      const before = await table(client);
      const from = middle(l.bands[0].end);
      const to = { x: l.bar.left + (2 / DURATION) * l.bar.width + 3, y: from.y };
      const held = await drag(client, from, to, { whileHeld: async () => (await layout(client)).edgeTime });
      if (!held?.startsWith("◆") || secondsOf(held) !== 2) fail(`while held 3 px past the keyframe the bar shows ${JSON.stringify(held)}`);
      const after = await waitFor(program, "the first edit's end has moved", async () => {
        const t = await table(client);
        return { row: t.rows[0], done: t.rows[0].to !== before.rows[0].to };
      });
      if (secondsOf(after.row.to) !== 2) fail(`the end is ${after.row.to}, not on the keyframe at 2 s`);
      return `${before.rows[0].to} → ${after.row.to}, shown as ${JSON.stringify(held)}`;
    });

    await tally.run("pressing inside a band moves the playhead to the time pressed and picks the edit", async () => {
      const l = await layout(client);
      const band = l.bands[2].band;
      const spot = { x: band.left + band.width * 0.6, y: band.top + band.height / 2 };
      const pressed = ((spot.x - l.bar.left) / l.bar.width) * DURATION;
      await drag(client, spot, spot);
      const moved = await waitFor(program, `the playhead is near ${pressed.toFixed(3)} s`, async () => {
        const shown = secondsOf((await layout(client)).timeBox);
        return { shown, done: shown !== null && Math.abs(shown - pressed) <= FRAME + DURATION / l.bar.width };
      });
      const t = await table(client);
      if (!t.rows[2].selected) fail(`row 3 is not highlighted after pressing inside its band: ${JSON.stringify(t.rows.map((r) => r.selected))}`);
      return `pressed at ${pressed.toFixed(3)} s, the playhead is at ${moved.shown} s (the edit starts at ${t.rows[2].from})`;
    });

    await tally.run("a new edit scrolls into sight and its toast covers no row", async () => {
      const l = await layout(client);
      // The playhead near the movie's end, the table scrolled to its top: the new row is the last one.
      const spot = { x: l.bar.left + l.bar.width * 0.97, y: l.bar.top + l.bar.height - 4 };
      await drag(client, spot, spot);
      await evaluate(client, `document.querySelector(".edit-table-scroll").scrollTop = 0`);
      await press(client, "N");
      const shown = await waitFor(program, "the new edit's row and the toast show", async () => {
        const [now, t] = [await layout(client), await table(client)];
        return { ...now, rows: t.rows, done: t.rows.length === 6 && now.toast !== null };
      });
      const selected = shown.rows.findIndex((r) => r.selected) + 1;
      if (selected !== 6) fail(`the new edit is row ${selected}, not the last row`);
      if (!shown.visibleRows.includes(6)) fail(`the new row 6 is not wholly in sight; rows ${JSON.stringify(shown.visibleRows)} are`);
      if (overlaps(shown.toast, shown.tableBox)) fail(`the toast ${JSON.stringify(shown.toast)} lies over the table ${JSON.stringify(shown.tableBox)}`);
      const file = await screenshot(client, outDir, "small-window-toast.png");
      return `rows ${shown.visibleRows.join(", ")} in sight; toast at ${Math.round(shown.toast.top)}–${Math.round(shown.toast.bottom)} px; ${file}`;
    });

    let usual = null;
    let kept = null;
    await tally.run("the line under the player moves: down for a larger picture, never hiding the last row", async () => {
      usual = await layout(client);
      const from = middle(usual.line);
      await drag(client, from, { x: from.x, y: from.y + 30 });
      const larger = await layout(client);
      if (Math.abs(larger.screenBox.height - usual.screenBox.height - 30) > 2)
        fail(`dragging the line 30 px down made the screen ${usual.screenBox.height} → ${larger.screenBox.height} px high`);
      if (larger.visibleRows.length >= usual.visibleRows.length || larger.visibleRows.length < 1)
        fail(`rows in sight went from ${usual.visibleRows.length} to ${larger.visibleRows.length}`);
      // Far down: the screen grows only as far as one row stays in sight.
      const at = middle(larger.line);
      await drag(client, at, { x: at.x, y: at.y + 400 });
      const largest = await layout(client);
      if (largest.visibleRows.length < 1)
        fail(`after dragging the line far down no row is in sight: the table shows ${JSON.stringify(largest.area)}, the rows are at ${JSON.stringify(largest.rowBoxes.map((r) => [r.top, r.bottom]))}`);
      if (!(largest.screenBox.height > larger.screenBox.height)) fail(`dragging far down did not make the screen larger (${largest.screenBox.height} px)`);
      // Back up a little, to a height to look for after the restart.
      const last = middle(largest.line);
      await drag(client, last, { x: last.x, y: last.y - 20 });
      kept = await layout(client);
      if (Math.abs(largest.screenBox.height - kept.screenBox.height - 20) > 2)
        fail(`dragging the line 20 px up made the screen ${largest.screenBox.height} → ${kept.screenBox.height} px high`);
      const settings = await waitFor(program, "the new split is stored in the settings", async () => {
        const s = await evaluate(client, `window.reelcardBridge.invoke("get_settings")`);
        return { screenShare: s.screenShare, done: typeof s.screenShare === "number" };
      });
      const file = await screenshot(client, outDir, "small-window-split.png");
      return `screen ${usual.screenBox.height} → ${larger.screenBox.height} → ${largest.screenBox.height} → ${kept.screenBox.height} px with rows ${kept.visibleRows.join(", ")} in sight; share ${settings.screenShare.toFixed(3)}; ${file}`;
    });

    await tally.run("the next run opens with the same split, and a double click on the line brings back the usual one", async () => {
      if (!kept) fail("the split was not moved");
      await stopProgram(session);
      session = null;
      // A copy of the edits left by the stopped program would be offered back first.
      await rm(path.join(config, "data"), { recursive: true, force: true });
      session = await startProgram(binary, [movie], config);
      const { program: again, client: page } = session;
      await sizeWindow(again, page);
      await waitForEdits(again, page);
      const reopened = await layout(page);
      if (Math.abs(reopened.screenBox.height - kept.screenBox.height) > 1)
        fail(`the screen is ${reopened.screenBox.height} px high, it was ${kept.screenBox.height} px when the program was stopped`);
      const at = middle(reopened.line);
      for (const clickCount of [1, 2]) {
        await page.Input.dispatchMouseEvent({ type: "mousePressed", ...at, button: "left", buttons: 1, clickCount });
        await page.Input.dispatchMouseEvent({ type: "mouseReleased", ...at, button: "left", buttons: 0, clickCount });
      }
      const back = await waitFor(again, "the usual split is back and no longer stored", async () => {
        const [l, s] = [await layout(page), await evaluate(page, `window.reelcardBridge.invoke("get_settings")`)];
        return { height: l.screenBox.height, rows: l.visibleRows, screenShare: s.screenShare, done: s.screenShare === null && Math.abs(l.screenBox.height - usual.screenBox.height) <= 1 };
      });
      if (back.rows.length < 3) fail(`with the usual split only rows ${JSON.stringify(back.rows)} are in sight`);
      return `${reopened.screenBox.height} px again; ${back.height} px after the double click`;
    });
  } catch (err) {
    tally.failed("the small window", err?.message ?? String(err));
  } finally {
    if (session) await stopProgram(session);
    await rm(folder, { recursive: true, force: true });
    await rm(config, { recursive: true, force: true });
  }
  return tally.end();
}

await runScript(main);
