#!/usr/bin/env node
// Walks the main path of a user through the Reelcard window program, with real input only:
// mouse and key events sent over the DevTools protocol to the page, and xdotool for the
// program's native file dialogs. The page is read with Runtime.evaluate, never changed
// through it. Run under an X server (CTest wraps it in `xvfb-run -a`):
//
//   node tests/window/scenario-test.mjs BINARY OUTDIR MEDIADIR
//
// BINARY is the built window program, OUTDIR the folder for screenshots, MEDIADIR the
// movies made by tests/media/make-test-media.sh. The movies are copied into a fresh
// temporary folder and the program starts with an empty configuration folder. The steps
// run in order against the one program, as a user would go through them:
//
//   1. the copied full.mkv opens from the command line;
//   2. one edit of each kind is made with the keyboard, card texts typed into the table;
//   3. Ctrl+S saves the edit list through the native save dialog;
//   4. Ctrl+O opens the movie again through the native open dialog, the list loads itself;
//   5. the settings dialog makes the card text yellow;
//   6. Ctrl+Enter, MP4, "Make the edited movie": progress, log, result, the file itself;
//   7. a long render of long.mkv is stopped with "Stop".
//
// A step that cannot run because an earlier one failed counts as failed. Exits 0 when
// every step passed, 1 otherwise; the last line is "N passed, M failed".
//
// Starting the program, attaching to its page, the real input and the running of the
// steps come from tests/window/program.mjs, shared with the other window tests.

import { execFile } from "node:child_process";
import { createHash } from "node:crypto";
import { copyFile, mkdtemp, readdir, readFile, rm, stat } from "node:fs/promises";
import os from "node:os";
import { isDeepStrictEqual } from "node:util";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import {
  clockText,
  movieLength,
  FINDERS,
  Failure,
  PAGE_TIMEOUT_MS,
  TABLE_STATE,
  Tally,
  click,
  evaluate,
  fail,
  mediaFile,
  press,
  programWindows,
  reasonOf,
  runScript,
  screenshotOfScreen,
  startProgram,
  stopProgram,
  typeIntoField,
  waitFor,
  xdotool,
  seekWithKey,
} from "./program.mjs";

const DIALOG_TIMEOUT_MS = 20_000;
const RENDER_TIMEOUT_MS = 240_000;

// ---------------------------------------------------------------------------------------
// Outside programs: ffprobe and ffmpeg.

function run(program, args, { timeout = 60_000, binary = false } = {}) {
  return new Promise((resolve, reject) => {
    execFile(
      program,
      args,
      { timeout, maxBuffer: 64 * 1024 * 1024, encoding: binary ? "buffer" : "utf8" },
      (err, stdout, stderr) => {
        if (!err) return resolve(stdout);
        if (err.code === "ENOENT") return reject(new Failure(`${program} is not installed`));
        const said = (Buffer.isBuffer(stderr) ? stderr.toString() : stderr).trim();
        reject(new Failure(`${program} ${args.join(" ")} failed: ${said || err.message}`));
      },
    );
  });
}

// ---------------------------------------------------------------------------------------
// What the editor shows.

const EDITOR_STATE = `(() => ({
  fileName: document.querySelector(".topbar .file-info .file-name")?.textContent ?? null,
  filePath: document.querySelector(".topbar .file-info")?.getAttribute("title") ?? null,
  busy: document.querySelector(".busy")?.textContent ?? null,
  playhead: document.querySelector(".pv-time-field")?.value ?? null,
  toast: document.querySelector(".toast")?.textContent ?? null,
  dialog: document.querySelector('[role="dialog"]')?.getAttribute("aria-label") ?? null,
  alert: document.querySelector('[role="alert"]')?.innerText ?? null,
}))()`;

/** A row of the table as the user should see it; `selected` is the highlight. */
function row(number, kind, from, to, length, card, shownFor, selected = false) {
  return { number: String(number), on: true, kind, from, to, length, card, shownFor, selected };
}

/** The same rows with the highlight moved to row `number` (0: none). */
function highlighted(rows, number) {
  return rows.map((r) => ({ ...r, selected: r.number === String(number) }));
}

/** Waits until the table shows exactly `expected`; fails with both when it does not. */
async function waitForRows(program, client, what, expected) {
  let last = null;
  try {
    return await waitFor(program, what, async () => {
      const table = await evaluate(client, TABLE_STATE);
      // The placeholder of a card field is not part of what these steps expect.
      last = (table?.rows ?? []).map(({ cardPlaceholder, ...rest }) => rest);
      return { ...table, done: isDeepStrictEqual(last, expected) };
    }, 15_000, 100);
  } catch (err) {
    if (!(err instanceof Failure) || last === null || program.gone()) throw err;
    fail(`timed out waiting until ${what}\n  the table shows ${JSON.stringify(last)}\n  expected        ${JSON.stringify(expected)}`);
  }
}

/** Waits until the toast line says `text`. Toasts stay four seconds, so this looks often. */
async function waitForToast(program, client, text, timeoutMs = 15_000) {
  const seen = new Set();
  try {
    await waitFor(program, `the toast says ${JSON.stringify(text)}`, async () => {
      const s = await evaluate(client, EDITOR_STATE);
      if (s.toast) seen.add(s.toast);
      return { toast: s.toast, done: s.toast === text };
    }, timeoutMs, 50);
  } catch (err) {
    if (!(err instanceof Failure)) throw err;
    fail(`${err.message}\n  toasts seen meanwhile: ${JSON.stringify([...seen])}`);
  }
}

// ---------------------------------------------------------------------------------------
// The program's native file dialogs.

/** The program's own visible top-level windows with a name, as { id, name }. */
function shownWindows(program) {
  return programWindows(program, ".", { visibleOnly: true });
}

/** Waits for a visible window of the program that was not there before; gives { id, name }. */
async function waitForNewWindow(program, before, what) {
  const found = await waitFor(program, what, async () => {
    const windows = await shownWindows(program);
    const fresh = windows.find((w) => !before.some((b) => b.id === w.id));
    return { windows, fresh, done: !!fresh };
  }, DIALOG_TIMEOUT_MS, 250);
  return found.fresh;
}

async function waitForWindowGone(program, window, what) {
  await waitFor(program, what, async () => {
    const windows = await shownWindows(program);
    return { windows, done: !windows.some((w) => w.id === window.id) };
  }, DIALOG_TIMEOUT_MS, 250);
}

/**
 * Gives a native window the keyboard focus, so that xdotool's keys (sent as real key
 * presses, not as events to one window) reach it and whatever it opens, such as the list
 * of completions under a file name field.
 */
async function focusWindow(window) {
  await xdotool("windowfocus", "--sync", window.id);
  await sleep(200);
}

/**
 * Types a full path into a native file dialog's file name field (where the keyboard focus
 * is when the dialog opens), replacing what it holds, and presses Return.
 */
async function typePathIntoFileDialog(dialog, file) {
  await focusWindow(dialog);
  await xdotool("key", "--clearmodifiers", "ctrl+a");
  await xdotool("type", "--clearmodifiers", "--delay", "30", file);
  await sleep(400);
  await xdotool("key", "--clearmodifiers", "Return");
}

// ---------------------------------------------------------------------------------------
// The edited movie itself.

async function probeFile(file) {
  const text = await run("ffprobe", ["-v", "error", "-show_format", "-show_streams", "-of", "json", file]);
  return JSON.parse(text);
}

/** One picture of a movie at `time`, as { width, height, rgb } (3 bytes a pixel). */
async function frameAt(file, time, width, height) {
  const rgb = await run(
    "ffmpeg",
    ["-v", "error", "-ss", time.toFixed(3), "-i", file, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
    { binary: true },
  );
  if (rgb.length !== width * height * 3) {
    fail(`a picture of ${file} at ${time.toFixed(3)} s has ${rgb.length} bytes, not ${width}×${height}×3`);
  }
  return { width, height, rgb };
}

/**
 * How the picture's colours fall: dark pixels (the black of a card), bright ones, and the
 * mean colour of the bright ones (the text).
 */
function colourCensus({ rgb }) {
  const pixels = rgb.length / 3;
  let dark = 0;
  let bright = 0;
  const sum = [0, 0, 0];
  for (let i = 0; i < rgb.length; i += 3) {
    const [r, g, b] = [rgb[i], rgb[i + 1], rgb[i + 2]];
    if (r < 48 && g < 48 && b < 48) dark++;
    if (Math.max(r, g, b) >= 150) {
      bright++;
      sum[0] += r;
      sum[1] += g;
      sum[2] += b;
    }
  }
  const mean = bright > 0 ? sum.map((s) => Math.round(s / bright)) : null;
  return { darkShare: dark / pixels, brightShare: bright / pixels, brightMean: mean };
}

/** "00:01:02.500" or "00:01:02" in seconds. */
function seconds(clock) {
  const m = /^(\d+):(\d\d):(\d\d(?:\.\d+)?)$/.exec(clock.trim());
  if (!m) fail(`${JSON.stringify(clock)} is not a time of the form HH:MM:SS`);
  return Number(m[1]) * 3600 + Number(m[2]) * 60 + Number(m[3]);
}

/** The SHA-256 of a file, to see that it was left as it was. */
async function fingerprint(file) {
  return createHash("sha256").update(await readFile(file)).digest("hex");
}

/** Whether a program of that name is on the PATH. */
function commandExists(name) {
  return new Promise((resolve) => execFile("sh", ["-c", `command -v ${name}`], (err) => resolve(!err)));
}

async function exists(file) {
  try {
    await stat(file);
    return true;
  } catch {
    return false;
  }
}

// ---------------------------------------------------------------------------------------
// The walk.

const CUT = "Cut it out";
const CUT_WITH_CARD = "Cut it out, show a card";
const CARD_KEEP_SOUND = "Show a card, keep the sound";
const MUTE = "Mute the sound";
const REPLACE_TEXT = "Three years later";
const OVERLAY_TEXT = "Meanwhile, at the harbour";
const LONG_CARD_TEXT = "A very long time passes";
const CARD_COLOUR = "yellow";
const RENDER_DIALOG = "Make the edited movie";
const SETTINGS_DIALOG = "Settings";

/** The four edits as the table shows them once the card texts are in. */
const FOUR_EDITS = [
  row(1, CUT, "00:00:00.000", "00:00:02.000", "00:02.000", "—", "—"),
  row(2, MUTE, "00:00:02.000", "00:00:04.000", "00:02.000", "—", "—"),
  row(3, CUT_WITH_CARD, "00:00:04.000", "00:00:06.000", "00:02.000", REPLACE_TEXT, "Seconds 10"),
  row(4, CARD_KEEP_SOUND, "00:00:08.000", "00:00:10.000", "00:02.000", OVERLAY_TEXT, "2.0s (same as original)"),
];

/** What the render dialog shows, read from the page. */
const RENDER_STATE = `(() => {
  ${FINDERS}
  const dialog = dialogTitled(${JSON.stringify(RENDER_DIALOG)});
  if (!dialog) return null;
  const fill = dialog.querySelector(".bar-fill");
  const bar = dialog.querySelector(".bar");
  const log = dialog.querySelector("pre.log");
  const result = dialog.querySelector(".result");
  return {
    summary: dialog.querySelector(".summary")?.innerText ?? null,
    blocks: [...dialog.querySelectorAll(".block")].map((b) => ({ look: b.className, text: b.textContent })),
    output: dialog.querySelector("input.output-path")?.value ?? null,
    fileType: dialog.querySelector('select[title="File type"]')?.value ?? null,
    running: !!buttonLabelled("Stop", dialog),
    fillWidth: fill ? fill.getBoundingClientRect().width : null,
    barWidth: bar ? bar.getBoundingClientRect().width : null,
    progressLine: bar ? bar.parentElement.querySelector(".dim")?.textContent ?? null : null,
    detailsLink: [...dialog.querySelectorAll("a.link")].map((a) => a.textContent.trim())[0] ?? null,
    logLines: log ? log.textContent.split("\\n").filter((l) => l.trim() !== "") : null,
    error: dialog.querySelector(".block-error")?.textContent ?? null,
    note: dialog.querySelector(".progress-box .block-note")?.textContent ?? null,
    finishedLine: result?.querySelector(".done")?.textContent ?? null,
    resultPath: result?.querySelector(".mono.small")?.textContent ?? null,
    applied: result
      ? [...result.querySelectorAll("table.applied tbody tr")].map((tr) => [...tr.children].map((td) => td.textContent.trim()))
      : null,
    buttons: [...dialog.querySelectorAll("button")].map((b) => b.textContent.trim()),
  };
})()`;

async function renderState(client) {
  return evaluate(client, RENDER_STATE);
}

/** Picks a choice of a <select> as a user does: click it, a key down the list, Enter. */
async function pickNextChoice(client, what, locator) {
  await click(client, what, locator);
  // Chromium shows the open list as a window of its own and takes the keys there; if no
  // list opened, the same keys change the focused <select> directly.
  await sleep(400);
  await press(client, "ArrowDown");
  await press(client, "Enter");
}

/** Opens a movie with Ctrl+O and the native open dialog, the way a user types a path. */
async function openWithDialog(program, client, movie, outDir) {
  const before = await shownWindows(program);
  await press(client, "Control+O");
  const dialog = await waitForNewWindow(program, before, "Ctrl+O has opened the native open dialog");
  // The dialog reads its folder before it takes keys.
  await sleep(1_000);
  await typePathIntoFileDialog(dialog, movie);
  try {
    await waitForWindowGone(program, dialog, `the open dialog has closed after typing ${movie} and Return`);
  } catch (err) {
    const file = path.join(outDir, `open-dialog-${path.basename(movie)}.png`);
    await screenshotOfScreen(file).catch(() => {});
    if (err instanceof Failure) fail(`${err.message}\n(the screen then: ${file})`);
    throw err;
  }
  return dialog;
}

async function opensFromCommandLine({ program, client }) {
  const opened = await waitFor(program, "the movie from the command line is open", async () => {
    const s = await evaluate(client, EDITOR_STATE);
    if (s.alert && s.busy === null) fail(`the page shows a failure: ${s.alert}`);
    return { ...s, done: s.fileName !== null && s.busy === null && s.playhead !== null };
  }, PAGE_TIMEOUT_MS);
  if (opened.fileName !== "full.mkv") fail(`the top bar shows the file ${JSON.stringify(opened.fileName)}, not full.mkv`);
  if (opened.playhead !== "00:00:00.000") fail(`a movie just opened has its playhead at ${opened.playhead}`);
  const table = await evaluate(client, TABLE_STATE);
  if (!table?.emptyNote || table.rows.length !== 0) {
    fail(`a movie without a saved list should open with an empty table, but it shows ${JSON.stringify(table)}`);
  }
}

async function makesOneEditOfEachKind({ program, client }, { length }) {
  // One frame forward and back again with the plain arrows (25 frames a second).
  await seekWithKey(program, client, "ArrowRight", "00:00:00.040");
  await seekWithKey(program, client, "ArrowRight", "00:00:00.080");
  await seekWithKey(program, client, "ArrowLeft", "00:00:00.040");
  await seekWithKey(program, client, "ArrowLeft", "00:00:00.000");

  // 0–2 s: I begins an edit at the playhead, O two seconds later ends it.
  await press(client, "I");
  await waitForRows(program, client, "I has begun an edit at 0 s", [
    row(1, CUT, "00:00:00.000", "00:00:10.000", "00:10.000", "—", "—", true),
  ]);
  await seekWithKey(program, client, "Shift+ArrowRight", "00:00:01.000");
  await seekWithKey(program, client, "Shift+ArrowRight", "00:00:02.000");
  await press(client, "O");
  const first = row(1, CUT, "00:00:00.000", "00:00:02.000", "00:02.000", "—", "—");
  await waitForRows(program, client, "O has ended the edit at 2 s", highlighted([first], 1));
  await waitForToast(program, client, "End moved to 00:00:02.000");

  // 2–4 s and 4–6 s: N adds an edit at the playhead, O ends it.
  // Edits added at the playhead run to the end of the movie; its Length counts from there.
  const duration = clockText(length);
  const lengthFrom = (start) => clockText(length - start).slice(3);
  await press(client, "N");
  await waitForRows(program, client, "N has added an edit at 2 s", [
    first,
    row(2, CUT, "00:00:02.000", duration, lengthFrom(2), "—", "—", true),
  ]);
  await seekWithKey(program, client, "Shift+ArrowRight", "00:00:03.000");
  await seekWithKey(program, client, "Shift+ArrowRight", "00:00:04.000");
  await press(client, "O");
  const second = row(2, CUT, "00:00:02.000", "00:00:04.000", "00:02.000", "—", "—");
  await waitForRows(program, client, "O has ended the second edit at 4 s", highlighted([first, second], 2));

  await press(client, "N");
  await waitForRows(program, client, "N has added an edit at 4 s", [
    first,
    second,
    row(3, CUT, "00:00:04.000", duration, lengthFrom(4), "—", "—", true),
  ]);
  await seekWithKey(program, client, "Shift+ArrowRight", "00:00:05.000");
  await seekWithKey(program, client, "Shift+ArrowRight", "00:00:06.000");
  await press(client, "O");
  const third = row(3, CUT, "00:00:04.000", "00:00:06.000", "00:02.000", "—", "—");
  await waitForRows(program, client, "O has ended the third edit at 6 s", highlighted([first, second, third], 3));

  // 8–10 s, leaving 6–8 s untouched: Escape lets go of the highlight, so I begins a new edit.
  await seekWithKey(program, client, "Shift+ArrowRight", "00:00:07.000");
  await seekWithKey(program, client, "Shift+ArrowRight", "00:00:08.000");
  await press(client, "Escape");
  await waitForRows(program, client, "Escape has taken the highlight away", [first, second, third]);
  await press(client, "I");
  await waitForRows(program, client, "I has begun an edit at 8 s", [
    first,
    second,
    third,
    row(4, CUT, "00:00:08.000", duration, lengthFrom(8), "—", "—", true),
  ]);
  await seekWithKey(program, client, "Shift+ArrowRight", "00:00:09.000");
  await seekWithKey(program, client, "Shift+ArrowRight", "00:00:10.000");
  // A step back and forth with Shift lands where it was.
  await seekWithKey(program, client, "Shift+ArrowLeft", "00:00:09.000");
  await seekWithKey(program, client, "Shift+ArrowRight", "00:00:10.000");
  await press(client, "O");
  const fourth = row(4, CUT, "00:00:08.000", "00:00:10.000", "00:02.000", "—", "—");
  await waitForRows(program, client, "O has ended the fourth edit at 10 s", highlighted([first, second, third, fourth], 4));

  // The kinds: the digit keys change the highlighted edit, ↑ and ↓ move the highlight.
  const blankOverlay = row(4, CARD_KEEP_SOUND, "00:00:08.000", "00:00:10.000", "00:02.000", "", "2.0s (same as original)");
  await press(client, "3");
  await waitForRows(program, client, `3 has made edit 4 "${CARD_KEEP_SOUND}"`, highlighted([first, second, third, blankOverlay], 4));
  await press(client, "ArrowUp");
  await waitForRows(program, client, "↑ has highlighted edit 3", highlighted([first, second, third, blankOverlay], 3));
  const blankReplace = row(3, CUT_WITH_CARD, "00:00:04.000", "00:00:06.000", "00:02.000", "", "Seconds 10");
  await press(client, "2");
  await waitForRows(program, client, `2 has made edit 3 "${CUT_WITH_CARD}"`, highlighted([first, second, blankReplace, blankOverlay], 3));
  await press(client, "ArrowUp");
  await waitForRows(program, client, "↑ has highlighted edit 2", highlighted([first, second, blankReplace, blankOverlay], 2));
  const muted = row(2, MUTE, "00:00:02.000", "00:00:04.000", "00:02.000", "—", "—");
  await press(client, "4");
  await waitForRows(program, client, `4 has made edit 2 "${MUTE}"`, highlighted([first, muted, blankReplace, blankOverlay], 2));
  await press(client, "ArrowUp");
  await waitForRows(program, client, "↑ has highlighted edit 1", highlighted([first, muted, blankReplace, blankOverlay], 1));
  await press(client, "ArrowUp");
  await waitForRows(program, client, "↑ on the first edit keeps it highlighted", highlighted([first, muted, blankReplace, blankOverlay], 1));
  // Edit 1 was made as a cut; 2 and back to 1 show the digit keys take effect both ways.
  await press(client, "2");
  await waitForRows(program, client, `2 has made edit 1 "${CUT_WITH_CARD}"`, highlighted([
    row(1, CUT_WITH_CARD, "00:00:00.000", "00:00:02.000", "00:02.000", "", "Seconds 10"), muted, blankReplace, blankOverlay,
  ], 1));
  await press(client, "1");
  await waitForRows(program, client, `1 has made edit 1 "${CUT}" again`, highlighted([first, muted, blankReplace, blankOverlay], 1));

  // ↓ ↓ to the card edit, then ] and [ jump to its ends.
  await press(client, "ArrowDown");
  await press(client, "ArrowDown");
  await waitForRows(program, client, "↓ ↓ have highlighted edit 3", highlighted([first, muted, blankReplace, blankOverlay], 3));
  await seekWithKey(program, client, "]", "00:00:06.000");
  await seekWithKey(program, client, "[", "00:00:04.000");

  // The card texts, typed into the table.
  await typeIntoField(program, client, '"Card says" cell of edit 3', 'cellAt(3, "Card says")?.querySelector("textarea")', REPLACE_TEXT);
  await waitForRows(program, client, "edit 3 holds its card text", highlighted([
    first, muted, row(3, CUT_WITH_CARD, "00:00:04.000", "00:00:06.000", "00:02.000", REPLACE_TEXT, "Seconds 10"), blankOverlay,
  ], 3));
  await typeIntoField(program, client, '"Card says" cell of edit 4', 'cellAt(4, "Card says")?.querySelector("textarea")', OVERLAY_TEXT);
  // Clicking into a row's cell highlights that row.
  await waitForRows(program, client, "edit 4 holds its card text", highlighted(FOUR_EDITS, 4));
}

async function savesWithCtrlS({ program, client, movieDir }, { outDir }) {
  const listFile = path.join(movieDir, "full.csv");
  if (await exists(listFile)) fail(`${listFile} is there before anything was saved`);
  const before = await shownWindows(program);
  await press(client, "Control+S");
  const dialog = await waitForNewWindow(program, before, "Ctrl+S has opened the native save dialog");
  // Let the dialog finish drawing its folder before the picture and the key.
  await sleep(1_000);
  await screenshotOfScreen(path.join(outDir, "save-dialog.png"));
  // The dialog proposes full.csv beside the movie; Return takes it.
  await focusWindow(dialog);
  await xdotool("key", "--clearmodifiers", "Return");
  await waitForWindowGone(program, dialog, "Return has closed the save dialog");
  await waitForToast(program, client, "Saved 4 edits to full.csv beside the movie. They load again automatically when you open this movie.");
  if (!(await exists(listFile))) {
    const files = await readdir(movieDir);
    fail(`the save dialog did not write ${listFile}; the movie's folder holds ${JSON.stringify(files)}`);
  }
  const lines = (await readFile(listFile, "utf8")).split("\r\n");
  const expected = [
    "start,end,action,text,card_seconds,enabled",
    "00:00:00.000,00:00:02.000,remove,-,-,yes",
    "00:00:02.000,00:00:04.000,mute,-,-,yes",
    `00:00:04.000,00:00:06.000,replace,${REPLACE_TEXT},10,yes`,
    `00:00:08.000,00:00:10.000,text-keep-audio,"${OVERLAY_TEXT}",match,yes`,
    "",
  ];
  if (!isDeepStrictEqual(lines, expected)) {
    fail(`${listFile} holds\n  ${JSON.stringify(lines)}\nexpected\n  ${JSON.stringify(expected)}`);
  }
  return `dialog "${dialog.name}"`;
}

async function reopensWithItsList({ program, client, movie }, { outDir }) {
  await openWithDialog(program, client, movie, outDir);
  await waitForToast(program, client, "Loaded 4 saved edits for this movie", 30_000);
  await waitForRows(program, client, "the saved edits are back in the table", FOUR_EDITS);
  const s = await evaluate(client, EDITOR_STATE);
  if (s.fileName !== "full.mkv" || s.filePath !== movie) {
    fail(`after opening ${movie} the top bar shows ${JSON.stringify(s.fileName)} from ${JSON.stringify(s.filePath)}`);
  }
  if (s.playhead !== "00:00:00.000") fail(`the movie opened again has its playhead at ${s.playhead}, not at the start`);
}

async function colourInSettings({ program, client, configHome }) {
  await click(client, "Settings button", 'buttonLabelled("Settings")');
  await waitFor(program, "the settings dialog is open", async () => {
    const s = await evaluate(client, EDITOR_STATE);
    return { ...s, done: s.dialog === SETTINGS_DIALOG };
  });
  const colourField = `(() => {
    const label = [...dialogTitled("Settings").querySelectorAll(".grid > span.dim")].find((s) => s.textContent.trim() === "Text colour");
    const control = label?.nextElementSibling ?? null;
    return control?.querySelector("input") ?? control;
  })()`;
  const shown = await evaluate(client, `(() => { ${FINDERS} return ${colourField}?.value ?? null; })()`);
  if (shown !== "white") fail(`the "Text colour" field of a fresh configuration says ${JSON.stringify(shown)}, not "white"`);
  await typeIntoField(program, client, '"Text colour" field', colourField, CARD_COLOUR, { enter: false });
  await click(client, "Save button of the settings dialog", 'buttonLabelled("Save", dialogTitled("Settings"))');
  await waitFor(program, "the settings dialog has closed", async () => {
    const s = await evaluate(client, EDITOR_STATE);
    return { ...s, done: s.dialog === null };
  });
  // The colour is kept in the settings file of the configuration folder.
  const holds = await readdir(configHome, { recursive: true });
  const found = holds.filter((name) => path.basename(name) === "settings.json");
  if (found.length !== 1) fail(`after Save the configuration folder should hold one settings.json; it holds ${JSON.stringify(holds)}`);
  const settingsFile = path.join(configHome, found[0]);
  const saved = JSON.parse(await readFile(settingsFile, "utf8"));
  if (saved?.card?.textColor !== CARD_COLOUR) {
    fail(`the settings file keeps the card text colour ${JSON.stringify(saved?.card?.textColor)}: ${JSON.stringify(saved)}`);
  }
  // Opened again, the dialog shows what was saved.
  await click(client, "Settings button", 'buttonLabelled("Settings")');
  const again = await waitFor(program, "the settings dialog is open again", async () => {
    const value = await evaluate(client, `(() => { ${FINDERS} return dialogTitled("Settings") ? ${colourField}?.value ?? null : null; })()`);
    return { value, done: value !== null };
  });
  if (again.value !== CARD_COLOUR) fail(`the settings dialog opened again shows the text colour ${JSON.stringify(again.value)}`);
  await click(client, "Cancel button of the settings dialog", 'buttonLabelled("Cancel", dialogTitled("Settings"))');
  await waitFor(program, "the settings dialog has closed again", async () => {
    const s = await evaluate(client, EDITOR_STATE);
    return { ...s, done: s.dialog === null };
  });
}

async function makesTheEditedMovie({ program, client, movie, movieDir }, { outDir, length }) {
  const output = path.join(movieDir, "full (edited).mp4");
  // The mouse rests away from the buttons and their tooltips.
  await client.Input.dispatchMouseEvent({ type: "mouseMoved", x: 5, y: 600 });
  await press(client, "Control+Enter");
  const opened = await waitFor(program, "Ctrl+Enter has opened the render dialog", async () => {
    const s = await renderState(client);
    return { ...s, done: s !== null };
  });
  if (!opened.summary?.includes("4 edits will be applied")) fail(`the render dialog's summary says ${JSON.stringify(opened.summary)}`);
  if (opened.blocks.some((b) => b.look.includes("block-error"))) {
    fail(`the render dialog shows an error before anything started: ${JSON.stringify(opened.blocks)}`);
  }
  if (opened.fileType !== "mkv" || opened.output !== path.join(movieDir, "full (edited).mkv")) {
    fail(`the render dialog proposes ${JSON.stringify(opened.output)} as ${opened.fileType}`);
  }
  await sleep(500);
  await screenshotOfScreen(path.join(outDir, "render-before.png"));

  await pickNextChoice(client, "file type list", 'dialogTitled("Make the edited movie").querySelector(\'select[title="File type"]\')');
  const mp4 = await waitFor(program, 'the file type is "MP4 file" and the name ends in .mp4', async () => {
    const s = await renderState(client);
    return { ...s, done: s.fileType === "mp4" && s.output === output };
  }, 10_000);
  if (!mp4.blocks.some((b) => b.text.startsWith("MP4 keeps text subtitles and chapters."))) {
    fail(`with MP4 chosen the dialog should say what MP4 keeps; it shows ${JSON.stringify(mp4.blocks)}`);
  }
  if (await exists(output)) fail(`${output} is there before the render started`);
  const original = await fingerprint(movie);

  await click(client, '"Make the edited movie" button', 'buttonLabelled("Make the edited movie", dialogTitled("Make the edited movie"))');
  // While it runs: the bar grows, the technical details show the tools' lines.
  const widths = [];
  const note = (s) => {
    if (s?.running && s.fillWidth !== null) widths.push(s.fillWidth);
  };
  const showing = await waitFor(program, 'the render runs and offers "Show technical details"', async () => {
    const s = await renderState(client);
    note(s);
    if (s?.error) fail(`the render failed at once: ${s.error}`);
    if (s?.finishedLine) fail(`the render was over before it could be watched: ${s.finishedLine}`);
    return { ...s, done: s?.running && s.detailsLink === "Show technical details" };
  }, 30_000, 50);
  await click(client, '"Show technical details" link', 'dialogTitled("Make the edited movie").querySelector("a.link")');
  const during = await waitFor(program, "the log pane shows lines while the render runs", async () => {
    const s = await renderState(client);
    note(s);
    if (s?.error) fail(`the render failed: ${s.error}`);
    if (s?.finishedLine) fail(`the render was over before its log pane showed a line: ${s.finishedLine}`);
    return { ...s, done: s.running && (s.logLines?.length ?? 0) > 0 };
  }, 30_000, 50);
  await screenshotOfScreen(path.join(outDir, "render-during.png"));
  const afterShot = await renderState(client);
  note(afterShot);
  const finished = await waitFor(program, "the render has finished", async () => {
    const s = await renderState(client);
    note(s);
    return { ...s, done: !s.running && (s.finishedLine !== null || s.error !== null) };
  }, RENDER_TIMEOUT_MS, 100);
  if (finished.error) fail(`the render failed: ${finished.error}\nits log: ${JSON.stringify(finished.logLines)}`);
  if (!afterShot.running) {
    fail("the render ended while render-during.png was being taken, so the picture may not show it running");
  }
  for (let i = 1; i < widths.length; i++) {
    if (widths[i] + 0.5 < widths[i - 1]) fail(`the progress bar shrank while the render ran: widths ${JSON.stringify(widths)}`);
  }
  if (widths.length < 2 || widths[widths.length - 1] <= widths[0]) {
    fail(`the progress bar did not grow while the render ran: widths ${JSON.stringify(widths)}`);
  }

  // When done: what came out, and where each edit landed.
  const doneLine = /^Done\. The edited movie is (\d\d:\d\d:\d\d) long and only (\d+) seconds of it were encoded\.$/.exec(finished.finishedLine);
  if (!doneLine) fail(`the result says ${JSON.stringify(finished.finishedLine)}`);
  if (finished.resultPath !== output) fail(`the result names the file ${JSON.stringify(finished.resultPath)}, not ${output}`);
  const applied = finished.applied ?? [];
  // In time order, each with its row number in the edit table.
  const expectedApplied = [
    ["1", CUT, "00:00:00.000 – 00:00:02.000", "00:00:00.000 – 00:00:02.000", "—"],
    ["2", MUTE, "00:00:02.000 – 00:00:04.000", "00:00:02.000 – 00:00:04.000", "—"],
    ["3", CUT_WITH_CARD, "00:00:04.000 – 00:00:06.000", "00:00:04.000 – 00:00:06.000", "10.0 s"],
    ["4", CARD_KEEP_SOUND, "00:00:08.000 – 00:00:10.000", `00:00:08.000 – ${clockText(length)}`, "2.0 s"],
  ];
  if (!isDeepStrictEqual(applied, expectedApplied)) {
    fail(`the table of applied edits shows\n  ${JSON.stringify(applied)}\nexpected\n  ${JSON.stringify(expectedApplied)}`);
  }
  await screenshotOfScreen(path.join(outDir, "render-after.png"));

  if ((await fingerprint(movie)) !== original) fail(`the render changed the original movie ${movie}`);

  // Where the system has no program to play the movie with, the button says so in the dialog.
  if (!(await commandExists("xdg-open"))) {
    await click(client, '"▶ Play the edited movie" button', 'buttonLabelled("▶ Play the edited movie")');
    await waitFor(program, "the render dialog says the movie could not be played", async () => {
      const problem = await evaluate(client, `document.querySelector(".result .open-problem")?.textContent ?? null`);
      return { problem, done: (problem ?? "").startsWith("Reelcard could not open \u201c") };
    }, 10_000);
  }

  // The file: a movie with picture and sound, as long as the result says.
  if (!(await exists(output))) fail(`the result names ${output}, but there is no such file`);
  const probe = await probeFile(output);
  const video = probe.streams.find((s) => s.codec_type === "video");
  const audio = probe.streams.find((s) => s.codec_type === "audio");
  const duration = Number(probe.format?.duration);
  if (!video || !audio) fail(`${output} should hold video and audio, but has ${JSON.stringify(probe.streams.map((s) => s.codec_type))}`);
  if (!(duration > 0)) fail(`ffprobe reads no duration from ${output}: ${JSON.stringify(probe.format)}`);
  if (Math.abs(duration - seconds(doneLine[1])) > 1) {
    fail(`${output} lasts ${duration} s, but the result says ${doneLine[1]}`);
  }

  // The card in the middle of its time on screen: the cuts before it are gone, the cards
  // before it added, all as the result table says.
  const spans = applied.map(([, kind, , actual, card]) => {
    const [from, to] = actual.split(" – ").map(seconds);
    return { kind, from, to, card: card === "—" ? 0 : Number.parseFloat(card) };
  });
  const replace = spans.find((s) => s.kind === CUT_WITH_CARD);
  let cardStart = replace.from;
  for (const s of spans) {
    if (s.from >= replace.from) continue;
    if (s.kind === CUT || s.kind === CUT_WITH_CARD) cardStart -= s.to - s.from;
    if (s.kind === CUT_WITH_CARD) cardStart += s.card;
  }
  const at = cardStart + replace.card / 2;
  const frame = await frameAt(output, at, video.width, video.height);
  const census = colourCensus(frame);
  const [r, g, b] = census.brightMean ?? [0, 0, 0];
  const textShare = census.brightShare;
  if (census.darkShare < 0.6 || textShare < 0.001 || textShare > 0.3 || !(r > 170 && g > 170 && b < 110)) {
    fail(
      `the picture at ${at.toFixed(3)} s of ${output} should be ${CARD_COLOUR} text on black; ` +
        `it is ${(census.darkShare * 100).toFixed(1)}% black, ${(textShare * 100).toFixed(1)}% bright, ` +
        `the bright part of mean colour rgb(${r}, ${g}, ${b})`,
    );
  }
  return `${doneLine[0]} ${duration.toFixed(3)} s; card picture at ${at.toFixed(3)} s: ` +
    `${(textShare * 100).toFixed(1)}% text of mean rgb(${r}, ${g}, ${b}); progress widths ${widths.length} seen, ` +
    `${during.logLines.length} log lines when the picture was taken; applied rows in the order ${JSON.stringify(applied.map((a) => a[0]))}`;
}

async function stopsALongRender({ program, client, movieDir }, { outDir }) {
  const long = path.join(movieDir, "long.mkv");
  const output = path.join(movieDir, "long (edited).mkv");
  // Back from the render dialog to the editor.
  const state = await renderState(client);
  if (state?.running) fail("the render dialog of the last step is still running");
  if (state) {
    const label = state.buttons.includes("Close") ? "Close" : "Back";
    await click(client, `"${label}" button of the render dialog`, `buttonLabelled(${JSON.stringify(label)}, dialogTitled("Make the edited movie"))`);
    await waitFor(program, "the render dialog has closed", async () => {
      const s = await evaluate(client, EDITOR_STATE);
      return { ...s, done: s.dialog === null };
    });
  }

  await openWithDialog(program, client, long, outDir);
  await waitFor(program, "long.mkv is open with an empty table", async () => {
    const s = await evaluate(client, EDITOR_STATE);
    const table = await evaluate(client, TABLE_STATE);
    return { ...s, table, done: s.fileName === "long.mkv" && s.busy === null && table?.emptyNote === true };
  });

  // A card of five minutes in place of 10–20 s, so that the render takes its time.
  const step = async (key, to) => seekWithKey(program, client, key, to);
  for (let s = 1; s <= 10; s++) await step("Shift+ArrowRight", `00:00:${String(s).padStart(2, "0")}.000`);
  await press(client, "N");
  await waitForRows(program, client, "N has added an edit at 10 s", [
    row(1, CUT, "00:00:10.000", "00:00:20.000", "00:10.000", "—", "—", true),
  ]);
  await press(client, "2");
  await waitForRows(program, client, `2 has made it "${CUT_WITH_CARD}"`, [
    row(1, CUT_WITH_CARD, "00:00:10.000", "00:00:20.000", "00:10.000", "", "Seconds 10", true),
  ]);
  await typeIntoField(program, client, '"Card says" cell', 'cellAt(1, "Card says")?.querySelector("textarea")', LONG_CARD_TEXT);
  await typeIntoField(program, client, 'card seconds field', 'cellAt(1, "Card shown for")?.querySelector("input")', "300", { enter: false });
  await waitForRows(program, client, "the card lasts 300 s", [
    row(1, CUT_WITH_CARD, "00:00:10.000", "00:00:20.000", "00:10.000", LONG_CARD_TEXT, "Seconds 300", true),
  ]);
  // The mouse leaves the field and rests out of the way; Escape ends nothing here.
  await client.Input.dispatchMouseEvent({ type: "mouseMoved", x: 5, y: 600 });

  await click(client, '"Make the edited movie…" button', 'buttonLabelled("Make the edited movie…")');
  const opened = await waitFor(program, "the render dialog is open for long.mkv", async () => {
    const s = await renderState(client);
    return { ...s, done: s !== null };
  });
  if (opened.output !== output) fail(`the render dialog proposes ${JSON.stringify(opened.output)}, not ${output}`);
  if (!opened.summary?.includes("Only the cards are encoded (300 seconds in total)")) {
    fail(`the summary should say 300 seconds are encoded; it says ${JSON.stringify(opened.summary)}`);
  }
  const original = await fingerprint(long);
  await click(client, '"Make the edited movie" button', 'buttonLabelled("Make the edited movie", dialogTitled("Make the edited movie"))');
  const busy = await waitFor(program, "the render is drawing the card", async () => {
    const s = await renderState(client);
    if (s?.error) fail(`the render failed before it could be stopped: ${s.error}`);
    if (s?.finishedLine) fail(`the render of a 300 s card was over before it could be stopped: ${s.finishedLine}`);
    return { ...s, done: s?.running && /Rendering title cards/.test(s.progressLine ?? "") };
  }, 120_000, 100);
  // Let the card's encoder get going, then stop it.
  await sleep(1_500);
  await click(client, '"Stop" button', 'buttonLabelled("Stop", dialogTitled("Make the edited movie"))');
  const stopped = await waitFor(program, "the render has stopped", async () => {
    const s = await renderState(client);
    return { ...s, done: s && !s.running };
  }, 60_000, 100);
  await screenshotOfScreen(path.join(outDir, "render-stopped.png"));
  if (stopped.finishedLine) fail(`after Stop the render dialog shows a finished render: ${stopped.finishedLine}`);
  // A stop is the user's doing, not a failure: the dialog says so in plain words, and the
  // tool's own message ("… exited with signal: 9", "Cancelled") goes to the technical details.
  if (stopped.error !== null) fail(`after Stop the dialog shows an error: ${JSON.stringify(stopped.error)}`);
  if (stopped.note !== "The render was stopped. Nothing was written, and the movie is as it was.") {
    fail(`after Stop the dialog says ${JSON.stringify(stopped.note)}`);
  }
  const left = (await readdir(movieDir)).filter((name) => name.startsWith(".reelcard-work-"));
  if (left.length > 0) fail(`the stopped render left its work folder behind: ${JSON.stringify(left)}`);
  if (await exists(output)) fail(`the stopped render left a file ${output}`);
  if (!stopped.buttons.includes("Back") || !stopped.buttons.includes("Make the edited movie")) {
    fail(`after Stop the dialog should offer Back and a new start; its buttons: ${JSON.stringify(stopped.buttons)}`);
  }
  if ((await fingerprint(long)) !== original) fail(`the stopped render changed the original movie ${long}`);

  // Back leads to the editor, where the edit is as it was.
  await click(client, '"Back" button of the render dialog', 'buttonLabelled("Back", dialogTitled("Make the edited movie"))');
  await waitFor(program, "Back has closed the render dialog", async () => {
    const s = await evaluate(client, EDITOR_STATE);
    return { ...s, done: s.dialog === null };
  });
  await waitForRows(program, client, "the edit is still in the table after the stopped render", [
    row(1, CUT_WITH_CARD, "00:00:10.000", "00:00:20.000", "00:10.000", LONG_CARD_TEXT, "Seconds 300", true),
  ]);
  return `stopped at ${busy.progressLine}; the dialog says ${JSON.stringify(stopped.note)}`;
}

const STEPS = [
  { name: "the copied full.mkv opens from the command line", run: opensFromCommandLine },
  { name: "one edit of each kind is made with the keyboard and the table", run: makesOneEditOfEachKind },
  { name: "Ctrl+S saves the edit list through the native save dialog", run: savesWithCtrlS },
  { name: "Ctrl+O opens the movie again and its saved edits load by themselves", run: reopensWithItsList },
  { name: "the settings dialog makes the card text yellow", run: colourInSettings },
  { name: "Ctrl+Enter makes an MP4 with yellow cards, showing progress, log and result", run: makesTheEditedMovie },
  { name: "Stop ends a long render and leaves no work folder", run: stopsALongRender },
];

async function main({ binary, outDir, mediaDir }) {
  const context = { outDir };
  const tally = new Tally();
  const movieDir = await mkdtemp(path.join(os.tmpdir(), "reelcard-scenario-movies-"));
  const configHome = await mkdtemp(path.join(os.tmpdir(), "reelcard-scenario-config-"));
  let started;
  let next = 0;
  try {
    const movie = path.join(movieDir, "full.mkv");
    await copyFile(await mediaFile(mediaDir, "full.mkv"), movie);
    await copyFile(await mediaFile(mediaDir, "long.mkv"), path.join(movieDir, "long.mkv"));
    context.length = await movieLength(movie);
    started = await startProgram(binary, [movie], configHome);
    const session = { ...started, movie, movieDir, configHome };
    for (; next < STEPS.length; next++) {
      const step = STEPS[next];
      if (!(await tally.run(step.name, () => step.run(session, context)))) {
        next++;
        break;
      }
    }
  } catch (err) {
    tally.failed("the program could not be started with the copied movie", reasonOf(err));
  } finally {
    if (started) await stopProgram(started);
    await rm(configHome, { recursive: true, force: true });
    await rm(movieDir, { recursive: true, force: true });
  }
  for (; next < STEPS.length; next++) tally.failed(STEPS[next].name, "not run, an earlier step failed");
  return tally.end();
}

await runScript(main);
