#!/usr/bin/env node
// Reelcard's layout at the default size (1320×900) and a small one (1024×640), measured from
// the page's element boxes: the track lists show what they hold, the subtitle stays clear of
// the time in the corner, the last column's hover texts open inside the table without a
// horizontal scroll bar, the find panel leaves rows in sight (and in the small window goes
// beside a picture at least 430 px wide with six cues in sight), a split dragged in the small
// window gives way when the window grows, the scrub bar's labels step evenly without saying a
// time twice, and the settings dialog refuses a card colour ffmpeg cannot read and shows the
// colour it can.
//
//   node tests/window/layout-test.mjs BINARY OUTDIR MEDIADIR
//
// CTest runs it on an X screen of 1600×1200, so that the program's window can be made either size.

import { execFile } from "node:child_process";
import { copyFile, mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import {
  FINDERS,
  Tally,
  click,
  evaluate,
  fail,
  mediaFile,
  programWindows,
  runScript,
  screenshot,
  startProgram,
  stopProgram,
  typeIntoField,
  waitFor,
  xdotool,
} from "./program.mjs";

const DEFAULT = [1320, 900];
const SMALL = [1024, 640];

const EDIT_LIST = ["start,end,action,text", "0.5,1.5,remove,", "2.5,3.5,mute,", "5,6,remove,", "7.2,8.4,replace,A card", "9,9.6,mute,"].join(
  "\r\n",
);

/** The regions of the window the checks measure. */
const LAYOUT = `(() => {
  ${FINDERS}
  const box = (el) => {
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
  };
  // What a list needs to show its chosen entry whole: the text in the list's own font, plus its
  // edges and arrow, as the list is drawn when it has room.
  const probe = document.createElement("span");
  probe.style.cssText = "position:absolute;visibility:hidden;white-space:pre";
  document.body.appendChild(probe);
  const lists = [...document.querySelectorAll(".pv-controls select")].map((el) => {
    const style = getComputedStyle(el);
    probe.style.font = style.font;
    probe.textContent = el.selectedOptions[0]?.textContent ?? "";
    const needed = probe.getBoundingClientRect().width + parseFloat(style.paddingLeft) + parseFloat(style.paddingRight) + 20;
    return { text: probe.textContent, width: el.getBoundingClientRect().width, needed, most: parseFloat(style.maxWidth) || Infinity };
  });
  probe.remove();
  const scroll = document.querySelector(".edit-table-scroll");
  const head = document.querySelector(".edit-table thead th");
  let rowsInSight = 0;
  if (scroll && head) {
    const top = head.getBoundingClientRect().bottom;
    const r = scroll.getBoundingClientRect();
    const bottom = r.top + scroll.clientTop + scroll.clientHeight;
    rowsInSight = editRows().filter((tr) => {
      const b = tr.getBoundingClientRect();
      return b.height > 0 && b.top >= top - 0.5 && b.bottom <= bottom + 0.5;
    }).length;
  }
  const shownTip = [...document.querySelectorAll(".edit-table .tip")].find((t) => getComputedStyle(t).display !== "none") ?? null;
  return {
    inner: [innerWidth, innerHeight],
    lists,
    screen: box(document.querySelector(".pv-screen")),
    timeBox: box(document.querySelector(".pv-screen .pv-timebox")),
    subtitleLines: [...document.querySelectorAll(".pv-sub-line")].map(box),
    table: box(scroll),
    tableScroll: scroll ? { width: scroll.scrollWidth, client: scroll.clientWidth } : null,
    rowsInSight,
    rows: editRows().length,
    tip: shownTip ? { text: shownTip.textContent, box: box(shownTip) } : null,
    labels: [...document.querySelectorAll(".pv-scrub .pv-tick-label")].map((l) => ({ text: l.textContent, box: box(l) })),
    bar: box(document.querySelector(".pv-scrub")),
    line: box(document.querySelector(".split-line")),
    findOpen: !!document.querySelector(".find-panel"),
    findCues: document.querySelectorAll(".find-cues li").length,
  };
})()`;

const layout = (client) => evaluate(client, LAYOUT);
const inside = (a, b) => a.left >= b.left - 0.5 && a.right <= b.right + 0.5 && a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;
const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
const middle = (b) => ({ x: b.left + b.width / 2, y: b.top + b.height / 2 });
const round = (b) => `${Math.round(b.width)}×${Math.round(b.height)}`;

/** Waits until the screen keeps its size from one look to the next (the split follows the page's changes a frame later). */
function settled(program, client, what, until = () => true) {
  let last = null;
  return waitFor(program, what, async () => {
    const now = await layout(client);
    const same = last && JSON.stringify(last.screen) === JSON.stringify(now.screen) && last.rowsInSight === now.rowsInSight;
    last = now;
    return { ...now, done: same && until(now) };
  });
}

/** Makes the program's window `width`×`height` and waits until the page has that size and has settled. */
async function sizeWindow(program, client, [width, height]) {
  const windows = await waitFor(program, "the program's window is on the screen", async () => {
    const found = await programWindows(program, "Reelcard", { visibleOnly: true });
    return { found, done: found.length > 0 };
  });
  for (const { id } of windows.found) await xdotool("windowsize", id, String(width), String(height));
  let last = null;
  return waitFor(program, `the page is ${width}×${height} and laid out`, async () => {
    const l = await layout(client);
    const same = last && JSON.stringify(last.screen) === JSON.stringify(l.screen);
    last = l;
    return { ...l, done: l.inner[0] === width && l.inner[1] === height && same };
  });
}

async function hover(client, at) {
  await client.Input.dispatchMouseEvent({ type: "mouseMoved", x: at.x, y: at.y });
  await new Promise((resolve) => setTimeout(resolve, 200));
}

async function drag(client, from, to) {
  await client.Input.dispatchMouseEvent({ type: "mouseMoved", ...from });
  await client.Input.dispatchMouseEvent({ type: "mousePressed", ...from, button: "left", buttons: 1, clickCount: 1 });
  for (let i = 1; i <= 5; i++)
    await client.Input.dispatchMouseEvent({ type: "mouseMoved", x: from.x + ((to.x - from.x) * i) / 5, y: from.y + ((to.y - from.y) * i) / 5, button: "left", buttons: 1 });
  await client.Input.dispatchMouseEvent({ type: "mouseReleased", ...to, button: "left", buttons: 0, clickCount: 1 });
}

function checkLists(l) {
  const cut = l.lists.filter((list) => list.width + 1 < Math.min(list.needed, list.most));
  if (cut.length > 0) fail(`lists are cut short: ${JSON.stringify(cut)}`);
  return l.lists.map((list) => `${Math.round(list.width)} px for ${JSON.stringify(list.text)}`).join(", ");
}

/** Hovers each of the last column's buttons in the first and last rows; their texts lie inside the table, which never scrolls sideways. */
async function checkRowTips(client) {
  const spotsOf = (row) =>
    evaluate(
      client,
      `(() => { ${FINDERS} const rows = editRows(); const tr = rows[${row} < 0 ? rows.length - 1 : ${row}];
        const scroll = document.querySelector(".edit-table-scroll"); scroll.scrollTop = ${row} < 0 ? scroll.scrollHeight : 0;
        return [...tr.querySelectorAll(".row-buttons button")].map((b) => { const r = b.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2, label: b.textContent }; }); })()`,
    );
  const seen = [];
  // The first row, then the last one scrolled into sight.
  for (const row of [0, -1]) {
    for (const spot of await spotsOf(row)) {
      await hover(client, spot);
      const l = await layout(client);
      if (!l.tip) fail(`hovering ${spot.label} of row ${row < 0 ? "last" : row + 1} shows no hover text`);
      if (!inside(l.tip.box, l.table))
        fail(`the hover text ${JSON.stringify(l.tip.text)} of ${spot.label} lies at ${JSON.stringify(l.tip.box)}, outside the table ${JSON.stringify(l.table)}`);
      if (l.tableScroll.width > l.tableScroll.client)
        fail(`with ${JSON.stringify(l.tip.text)} shown the table scrolls sideways (${l.tableScroll.width} px in ${l.tableScroll.client})`);
      seen.push(spot.label);
    }
  }
  await hover(client, { x: 5, y: 5 });
  return seen.join(" ");
}

async function checkSubtitleClear(program, client, outDir, name) {
  await typeIntoField(program, client, "time field", `document.querySelector(".pv-time-field")`, "3.5");
  const l = await waitFor(program, "the two-line subtitle at 3.5 s shows", async () => {
    const now = await layout(client);
    return { ...now, done: now.subtitleLines.length === 2 };
  });
  const covered = l.subtitleLines.filter((line) => overlaps(line, l.timeBox));
  if (covered.length > 0) fail(`the time ${JSON.stringify(l.timeBox)} covers subtitle lines ${JSON.stringify(covered)}`);
  const out = l.subtitleLines.filter((line) => !inside(line, l.screen));
  if (out.length > 0) fail(`subtitle lines ${JSON.stringify(out)} run out of the screen ${JSON.stringify(l.screen)}`);
  const file = await screenshot(client, outDir, name);
  const lowest = Math.max(...l.subtitleLines.map((b) => b.bottom));
  return `lowest line ends ${Math.round(l.timeBox.top - lowest)} px above the time, on a ${round(l.screen)} screen; ${file}`;
}

/** The scrub bar's labels: none says a time twice, and those between the ends stand evenly apart. */
function checkLabels(l) {
  const texts = l.labels.map((label) => label.text);
  if (new Set(texts).size !== texts.length) fail(`the scrub bar's labels repeat: ${texts.join(" ")}`);
  const centres = l.labels.slice(1, -1).map((label) => middle(label.box).x);
  const steps = centres.slice(1).map((x, i) => x - centres[i]);
  if (steps.length > 1 && Math.max(...steps) - Math.min(...steps) > 2)
    fail(`the labels ${texts.join(" ")} stand unevenly: steps of ${steps.map((s) => s.toFixed(1)).join(", ")} px`);
  const crowded = l.labels.slice(1).filter((label, i) => label.box.left < l.labels[i].box.right + 4);
  if (crowded.length > 0) fail(`labels touch: ${texts.join(" ")}`);
  return texts.join(" ");
}

async function main({ binary, outDir, mediaDir }) {
  const tally = new Tally();
  const folder = await mkdtemp(path.join(os.tmpdir(), "reelcard-layout-"));
  const config = await mkdtemp(path.join(os.tmpdir(), "reelcard-layout-config-"));
  const movie = path.join(folder, "movie.mkv");
  let session = null;
  try {
    await copyFile(await mediaFile(mediaDir, "full.mkv"), movie);
    await writeFile(path.join(folder, "movie.csv"), EDIT_LIST + "\r\n");
    await mkdir(path.join(config, "org.reelcard.Reelcard"), { recursive: true });
    session = await startProgram(binary, [movie], config);
    const { program, client } = session;
    await waitFor(program, "the movie is open with its edits", async () => ({ done: (await layout(client)).rows === 5 }), 60_000);

    let usual = null;
    await tally.run("at 1320×900 the track lists show what they hold", async () => {
      usual = await sizeWindow(program, client, DEFAULT);
      const file = await screenshot(client, outDir, "layout-1320.png");
      return `${checkLists(usual)}; ${file}`;
    });
    await tally.run("at 1320×900 the last column's hover texts open inside the table", () => checkRowTips(client));
    await tally.run("at 1320×900 the subtitle is clear of the time", () => checkSubtitleClear(program, client, outDir, "layout-1320-subtitle.png"));
    await tally.run("the scrub bar's labels step evenly, each a time of its own", async () => checkLabels(await layout(client)));

    await tally.run("at 1024×640 the lists, the hover texts and the subtitle fit", async () => {
      const l = await sizeWindow(program, client, SMALL);
      const lists = checkLists(l);
      const tips = await checkRowTips(client);
      const subtitle = await checkSubtitleClear(program, client, outDir, "layout-1024-subtitle.png");
      return `${lists}; ${tips}; ${subtitle}`;
    });

    // (Beside the player there, the panel leaves the table one row, and the picture its room.)
    await tally.run("at 1024×640 the find panel leaves a row and more than the least picture in sight", async () => {
      const ctrlF = { key: "f", code: "KeyF", windowsVirtualKeyCode: 70, modifiers: 2 };
      await hover(client, { x: 5, y: 5 });
      await client.Input.dispatchKeyEvent({ type: "rawKeyDown", ...ctrlF });
      await client.Input.dispatchKeyEvent({ type: "keyUp", ...ctrlF });
      await evaluate(client, `document.querySelector(".edit-table-scroll").scrollTop = 0`);
      const l = await settled(program, client, "the find panel is open and the split has settled", (now) => now.findOpen);
      const file = await screenshot(client, outDir, "layout-1024-find.png");
      if (l.rowsInSight < 1) fail(`with the find panel open no row is in sight, under a ${round(l.screen)} screen; ${file}`);
      // (The least screen the split gives is 90 px high: the panel took all the room above it.)
      if (l.screen.height < 105) fail(`with the find panel open the screen is ${round(l.screen)}; ${file}`);
      await evaluate(client, `document.querySelector(".find-panel textarea")?.blur()`);
      await click(client, "find panel's close button", `[...document.querySelectorAll(".find-panel .find-head button")].at(-1)`);
      await settled(program, client, "the find panel has closed and the split has settled", (now) => !now.findOpen);
      return `${l.rowsInSight} rows under a ${round(l.screen)} screen; ${file}`;
    });

    await tally.run("a split dragged in the small window gives way to the usual one when the window grows", async () => {
      const before = await layout(client);
      const from = middle(before.line);
      await drag(client, from, { x: from.x, y: from.y - 30 });
      const dragged = await waitFor(program, "the split is kept", async () => {
        const s = await evaluate(client, `window.reelcardBridge.invoke("get_settings")`);
        return { screenShare: s.screenShare, done: typeof s.screenShare === "number" };
      });
      const smaller = await layout(client);
      if (!(smaller.screen.height < before.screen.height)) fail(`dragging the line up left the screen ${before.screen.height} → ${smaller.screen.height} px high`);
      const grown = await sizeWindow(program, client, DEFAULT);
      const file = await screenshot(client, outDir, "layout-grown.png");
      if (Math.abs(grown.screen.height - usual.screen.height) > 1)
        fail(`after growing to 1320×900 the screen is ${round(grown.screen)} (share ${dragged.screenShare.toFixed(3)} of the small window); the usual split there gives ${round(usual.screen)}`);
      return `${round(before.screen)} → ${round(smaller.screen)} at 1024×640, ${round(grown.screen)} at 1320×900; ${file}`;
    });

    await tally.run("the settings dialog refuses a colour ffmpeg cannot read and shows one it can", async () => {
      await click(client, "Settings button", 'buttonLabelled("Settings")');
      await waitFor(program, "the settings dialog is open", async () => ({ done: await evaluate(client, `(() => { ${FINDERS} return !!dialogTitled("Settings"); })()`) }));
      const field = `(() => { const label = [...dialogTitled("Settings").querySelectorAll(".grid > span.dim")].find((s) => s.textContent.trim() === "Text colour"); return label?.nextElementSibling?.querySelector("input") ?? null; })()`;
      const shown = `(() => { ${FINDERS} const input = ${field}; const control = input?.closest(".color-field");
        const swatch = control?.querySelector(".swatch > span");
        return { invalid: input?.getAttribute("aria-invalid") === "true", problem: control?.querySelector(".color-problem")?.textContent ?? null,
          swatch: swatch ? getComputedStyle(swatch).backgroundColor : null,
          saveDisabled: buttonLabelled("Save", dialogTitled("Settings"))?.getAttribute("aria-disabled") === "true" }; })()`;
      await typeIntoField(program, client, '"Text colour" field', field, "notacolour", { enter: false });
      const bad = await evaluate(client, shown);
      if (!bad.invalid || !bad.problem?.includes("notacolour") || !bad.saveDisabled) fail(`"notacolour" in the field shows ${JSON.stringify(bad)}`);
      const file = await screenshot(client, outDir, "layout-settings-bad-colour.png");
      await click(client, "Save button of the settings dialog", 'buttonLabelled("Save", dialogTitled("Settings"))');
      const still = await evaluate(client, `(() => { ${FINDERS} return !!dialogTitled("Settings"); })()`);
      if (!still) fail("Save closed the dialog with a colour ffmpeg cannot read");
      const kept = await evaluate(client, `window.reelcardBridge.invoke("get_settings")`);
      if (kept.card.textColor !== "white") fail(`the settings took ${JSON.stringify(kept.card.textColor)}`);
      await typeIntoField(program, client, '"Text colour" field', field, "gold@0.5", { enter: false });
      const good = await evaluate(client, shown);
      if (good.invalid || good.problem !== null || good.saveDisabled || good.swatch !== "rgba(255, 215, 0, 0.5)")
        fail(`"gold@0.5" in the field shows ${JSON.stringify(good)}`);
      await click(client, "Save button of the settings dialog", 'buttonLabelled("Save", dialogTitled("Settings"))');
      const saved = await waitFor(program, "the settings dialog has closed with the colour saved", async () => {
        const s = await evaluate(client, `window.reelcardBridge.invoke("get_settings")`);
        return { textColor: s.card.textColor, done: s.card.textColor === "gold@0.5" };
      });
      const onDisk = JSON.parse(await readFile(path.join(config, "org.reelcard.Reelcard", "settings.json"), "utf8"));
      if (onDisk.card.textColor !== saved.textColor) fail(`the settings file holds ${JSON.stringify(onDisk.card.textColor)}`);
      return `refused with ${JSON.stringify(bad.problem)}; gold@0.5 shown as ${good.swatch}; ${file}`;
    });
    await stopProgram(session);
    session = null;

    // A movie of 4.4 s, made here: ten labels at tenths of it said 00:00 00:00 00:01 … 00:04.
    await tally.run("on a short movie the scrub bar's labels say each second once", async () => {
      const short = path.join(folder, "short.mkv");
      await promisify(execFile)("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc2=d=4.4:s=320x180:r=25", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", short]);
      session = await startProgram(binary, [short], config);
      await waitFor(session.program, "the short movie is open", async () => ({ done: (await evaluate(session.client, "document.body.innerText")).includes("Your edits") }), 60_000);
      const l = await sizeWindow(session.program, session.client, DEFAULT);
      return checkLabels(l);
    });

    // At 1024×640 the panel stacked over the table left a picture of 196×110 and two of its
    // cues in sight; beside the player it leaves the picture its room (441×248 beside one row
    // of the table; each row more would take 50 px of its height). A movie whose subtitles say
    // the word in twenty cues fills the panel's list.
    await tally.run("at 1024×640 the find panel goes beside a picture 430 px wide and shows six cues", async () => {
      await stopProgram(session);
      session = null;
      const cues = path.join(folder, "many.srt");
      const stamp = (t) => `00:00:${String(Math.floor(t)).padStart(2, "0")},${String(Math.round((t % 1) * 1000)).padStart(3, "0")}`;
      await writeFile(cues, Array.from({ length: 20 }, (_, i) => `${i + 1}\n${stamp(i * 0.45)} --> ${stamp(i * 0.45 + 0.4)}\nHello number ${i + 1}\n`).join("\n"));
      const many = path.join(folder, "many.mkv");
      await writeFile(path.join(folder, "many.csv"), EDIT_LIST + "\r\n");
      await promisify(execFile)("ffmpeg", ["-v", "error", "-i", movie, "-i", cues, "-map", "0:v", "-map", "0:a", "-map", "1:0", "-c", "copy", "-c:s", "srt", many]);
      // (A settings folder of its own: the split dragged above is kept in the other one.)
      const ownConfig = path.join(folder, "config");
      await mkdir(path.join(ownConfig, "org.reelcard.Reelcard"), { recursive: true });
      session = await startProgram(binary, [many], ownConfig);
      const { program: shown, client: page } = session;
      await waitFor(shown, "the movie with twenty cues is open with its edits", async () => ({ done: (await layout(page)).rows === 5 }), 60_000);
      await sizeWindow(shown, page, SMALL);
      const ctrlF = { key: "f", code: "KeyF", windowsVirtualKeyCode: 70, modifiers: 2 };
      await page.Input.dispatchKeyEvent({ type: "rawKeyDown", ...ctrlF });
      await page.Input.dispatchKeyEvent({ type: "keyUp", ...ctrlF });
      await typeIntoField(shown, page, "find panel's field", `document.querySelector(".find-panel textarea")`, "hello", { enter: false });
      const cuesInSight = `(() => { const list = document.querySelector(".find-cues"); if (!list) return 0; const r = list.getBoundingClientRect();
        const bottom = Math.min(r.top + list.clientTop + list.clientHeight, innerHeight);
        return [...list.querySelectorAll("li")].filter((li) => { const b = li.getBoundingClientRect(); return b.height > 0 && b.top >= r.top - 0.5 && b.bottom <= bottom + 0.5; }).length; })()`;
      const l = await settled(shown, page, "the twenty cues are listed and the split has settled", (now) => now.findOpen && now.findCues === 20);
      const inSight = await evaluate(page, cuesInSight);
      const file = await screenshot(page, outDir, "layout-1024-find-beside.png");
      const panel = await evaluate(page, `(() => { const r = document.querySelector(".find-panel").getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height }; })()`);
      const said = `a ${round(l.screen)} picture, ${inSight} cues in sight in a ${round(panel)} panel, ${l.rowsInSight} rows under it; ${file}`;
      if (l.screen.width < 430) fail(`with the find panel open the picture is ${said}`);
      if (inSight < 6) fail(`with the find panel open the panel shows ${said}`);
      if (l.rowsInSight < 1) fail(`with the find panel open ${said}`);
      if (!(panel.left >= l.screen.right - 0.5) || overlaps(panel, l.table)) fail(`the find panel is not beside the picture: ${said}`);
      return said;
    });
  } catch (err) {
    tally.failed("the layout", err?.message ?? String(err));
  } finally {
    if (session) await stopProgram(session);
    await rm(folder, { recursive: true, force: true });
    await rm(config, { recursive: true, force: true });
  }
  return tally.end();
}

await runScript(main);
