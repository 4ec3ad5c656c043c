#!/usr/bin/env node
// Starts the Reelcard window program and checks it through its real page over the
// DevTools protocol. Run under an X server (CTest wraps it in `xvfb-run -a`):
//
//   node tests/window/window-test.mjs BINARY OUTDIR MEDIADIR
//
// BINARY is the built window program, OUTDIR the folder for screenshots, MEDIADIR the
// movies made by tests/media/make-test-media.sh. Each scenario gets a fresh program with
// an empty configuration folder. The user's part is played with real input: mouse and
// key events sent over the DevTools protocol to the page, and xdotool for the program's
// native windows (their titles, the message boxes). Exits 0 when every scenario passed,
// 1 otherwise; the last line is "N passed, M failed".
//
// Starting the program, attaching to its page, the real input and the running of the
// scenarios come from tests/window/program.mjs, shared with the other window tests.

import { deepStrictEqual } from "node:assert/strict";
import { stat } from "node:fs/promises";
import { isDeepStrictEqual } from "node:util";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import {
  FINDERS,
  FOCUS_STATE,
  SETTLE_MS,
  TABLE_STATE,
  Tally,
  click,
  clickSpot,
  clockText,
  evaluate,
  fail,
  mediaFile,
  movieLength,
  press,
  programWindows,
  runScript,
  screenshot,
  screenshotOfScreen,
  typeIntoField,
  waitFor,
  withProgram,
  xdotool,
} from "./program.mjs";

/** What `get_settings` answers when the configuration folder is empty. */
const DEFAULT_SETTINGS = {
  tools: { ffmpeg: null, ffprobe: null, mkvmerge: null },
  card: {
    fontFile: "",
    fontSizeRatio: 0.055,
    textColor: "white",
    backgroundColor: "black",
    fade: 0.75,
    preset: "fast",
  },
  previewWidth: 1280,
  csvExtension: "csv",
  outputSuffix: " (edited)",
  defaultCardSeconds: 10.0,
  snap: "nearest",
  muteWords: [],
  screenShare: null,
  screenShareHeight: null,
};

const PAGE_STATE = `(() => ({
  href: location.href,
  title: document.title,
  text: document.body ? document.body.innerText : "",
  alert: document.querySelector('[role="alert"]')?.innerText ?? null,
}))()`;

async function startsWithDefaults({ program, client }, { outDir }) {
  const state = await waitFor(program, 'the page is titled "Reelcard" and has finished starting', async () => {
    const s = await evaluate(client, PAGE_STATE);
    if (s.alert) fail(`the page shows a failure: ${s.alert}`);
    const done = s.title === "Reelcard" && s.text.includes("Open a movie…") && !s.text.includes("Starting…");
    return { ...s, done };
  });
  if (!state.href.startsWith("reelcard://app/")) {
    fail(`the page should come from reelcard://app/, but its address is ${state.href}`);
  }

  const settings = await evaluate(client, 'window.reelcardBridge.invoke("get_settings", {})');
  try {
    deepStrictEqual(settings, DEFAULT_SETTINGS);
  } catch {
    fail(
      `get_settings with an empty configuration answered\n  ${JSON.stringify(settings)}\n` +
        `expected\n  ${JSON.stringify(DEFAULT_SETTINGS)}`,
    );
  }

  const unknown = await evaluate(
    client,
    `window.reelcardBridge.invoke("no_such_command", {}).then(
       (value) => ({ resolved: true, value }),
       (reason) => ({ resolved: false, type: typeof reason, reason: String(reason) }))`,
  );
  if (unknown.resolved) fail(`an unknown command was answered: ${JSON.stringify(unknown.value)}`);
  if (unknown.type !== "string" || unknown.reason.trim() === "") {
    fail(`an unknown command should reject with a message text, got a ${unknown.type}: ${unknown.reason}`);
  }

  const file = await screenshot(client, outDir, "window-start.png");
  return `screenshot ${file}`;
}

// ---------------------------------------------------------------------------------------
// Real input: the mouse and the keyboard over the DevTools protocol (program.mjs), xdotool
// for the program's native windows.

const POPUP_TIMEOUT_MS = 5_000;
const TABLE_TIMEOUT_MS = 5_000;

/**
 * The ids of the windows on the screen now. Open lists and menus are windows without a
 * name or a process id, but like every Qt window they have a class.
 */
async function visibleWindows() {
  return new Set(await xdotool("search", "--onlyvisible", "--class", "."));
}

/**
 * Clicks a text cell, selects all it holds with Ctrl+A (failing unless that selects the
 * whole text), types `text` and presses Enter, the way a user replaces a time or a card text.
 */
async function typeIntoCell(program, client, what, locator, text) {
  await typeIntoField(program, client, what, locator, text, { checkSelectAll: true });
}

// ---------------------------------------------------------------------------------------
// What the editor shows.

/** The file information of the top bar, the preview picture, and the busy veil. */
const EDITOR_STATE = `(() => {
  const frame = document.querySelector("main.editing img.frame");
  let picture = null;
  if (frame) {
    const r = frame.getBoundingClientRect();
    picture = {
      loaded: frame.complete && frame.naturalWidth > 0,
      naturalWidth: frame.naturalWidth,
      naturalHeight: frame.naturalHeight,
      shownWidth: Math.round(r.width),
      shownHeight: Math.round(r.height),
      src: frame.getAttribute("src").slice(0, 23),
    };
    if (picture.loaded) {
      // Colours of a small copy: a picture of the movie has many, a blank one a few.
      const canvas = document.createElement("canvas");
      canvas.width = 64;
      canvas.height = 36;
      const g = canvas.getContext("2d");
      g.drawImage(frame, 0, 0, canvas.width, canvas.height);
      const data = g.getImageData(0, 0, canvas.width, canvas.height).data;
      const colours = new Set();
      for (let i = 0; i < data.length; i += 4) {
        colours.add((data[i] >> 5) * 64 + (data[i + 1] >> 5) * 8 + (data[i + 2] >> 5));
      }
      picture.colours = colours.size;
    }
  }
  return {
    title: document.title,
    fileName: document.querySelector(".topbar .file-info .file-name")?.textContent ?? null,
    fileDetails: document.querySelector(".topbar .file-info .file-details")?.textContent ?? null,
    busy: document.querySelector(".busy")?.textContent ?? null,
    welcome: document.querySelector(".welcome h1")?.textContent ?? null,
    picture,
  };
})()`;

/** A row of the table as the user should see it. */
function row(number, kind, from, to, length, card, shownFor) {
  return { number: String(number), on: true, kind, from, to, length, card, shownFor };
}

/** The rows without what the expectation leaves open (the placeholder, the highlight). */
function comparable(rows) {
  return rows.map(({ cardPlaceholder, selected, ...rest }) => rest);
}

/** Waits until the table shows exactly `expected`; fails with both when it does not. */
async function waitForRows(program, client, what, expected) {
  const deadline = Date.now() + TABLE_TIMEOUT_MS;
  for (;;) {
    const gone = program.gone();
    if (gone) fail(`${gone}\n(while waiting until ${what})`);
    const table = await evaluate(client, TABLE_STATE);
    const rows = comparable(table?.rows ?? []);
    if (isDeepStrictEqual(rows, expected)) return table;
    if (Date.now() > deadline) {
      fail(
        `timed out after ${TABLE_TIMEOUT_MS / 1000} s waiting until ${what}\n` +
          `  the table shows ${JSON.stringify(rows)}\n  expected        ${JSON.stringify(expected)}`,
      );
    }
    await sleep(100);
  }
}

const CUT = "Cut it out";
const CUT_WITH_CARD = "Cut it out, show a card";
const CARD_TEXT = "Three years later, the ship comes home.";

async function editsAMovie({ program, client }, { outDir, mediaDir }) {
  const movie = await mediaFile(mediaDir, "full.mkv");
  const length = await movieLength(movie);
  const size = (await stat(movie)).size;
  if (size >= 1e6) fail(`full.mkv should be a small file, but it has ${size} bytes`);
  // The top bar gives sizes under a megabyte in whole kilobytes.
  const details = ` 320×180 h264 · 00:00:10 · ${(size / 1000).toFixed(0)} KB · 2 audio · 2 subtitles (1 picture track not shown)`;

  // The movie given on the command line opens by itself.
  const opened = await waitFor(program, "the movie from the command line is open", async () => {
    const s = await evaluate(client, EDITOR_STATE);
    return { ...s, done: s.fileName !== null && s.busy === null };
  });
  if (opened.fileName !== "full.mkv") {
    fail(`the file information shows the name ${JSON.stringify(opened.fileName)}, not "full.mkv"`);
  }
  if (opened.fileDetails !== details) {
    fail(`the file details line is\n  ${JSON.stringify(opened.fileDetails)}\nexpected\n  ${JSON.stringify(details)}`);
  }

  // The native window is named after the movie; the page keeps its own title.
  const title = "full.mkv — Reelcard";
  await waitFor(program, `the program's window is titled "${title}"`, async () => {
    const windows = await programWindows(program, "Reelcard");
    return { windows, done: windows.some((w) => w.name === title) };
  });
  const pageTitle = await evaluate(client, "document.title");
  if (pageTitle !== "Reelcard") {
    fail(`the page's own title became ${JSON.stringify(pageTitle)}; it should stay "Reelcard"`);
  }

  // The preview shows the movie's first picture.
  const shown = await waitFor(program, "the preview shows a picture", async () => {
    const s = await evaluate(client, EDITOR_STATE);
    return { ...s.picture, done: s.picture?.loaded === true };
  });
  if (shown.src !== "data:image/jpeg;base64,") {
    fail(`the preview picture is not a JPEG: its address starts ${shown.src}`);
  }
  if (shown.shownWidth < 100 || shown.shownHeight < 50) {
    fail(`the preview picture is only ${shown.shownWidth}×${shown.shownHeight} pixels on the screen`);
  }
  if (Math.abs(shown.naturalWidth / shown.naturalHeight - 16 / 9) > 0.02) {
    fail(`the preview picture is ${shown.naturalWidth}×${shown.naturalHeight}, not of the movie's 16:9 shape`);
  }
  if (shown.colours < 8) fail(`the preview picture looks blank: it has only ${shown.colours} colours`);

  const empty = await evaluate(client, TABLE_STATE);
  if (!empty?.emptyNote || empty.rows.length !== 0) {
    fail(`a movie just opened should have an empty edit table, but it shows ${JSON.stringify(empty)}`);
  }

  // A new edit at the playhead (the start), as long as a card; a second one there would lie
  // inside it, so the button makes none and says why.
  const addButton = 'buttonLabelled("+ Add another edit")';
  const fresh = (number, from, to, length) => row(number, CUT, from, to, length, "—", "—");
  await click(client, '"+ Add another edit" button', addButton);
  await waitForRows(program, client, "the first click on + Add another edit has added a row", [
    fresh(1, "00:00:00.000", "00:00:10.000", "00:10.000"),
  ]);
  await click(client, '"+ Add another edit" button', addButton);
  const noRoom =
    "No room for a new edit here: the playhead is inside row 1 (00:00:00.000 – 00:00:10.000). Move it to a free spot, or highlight that row to change it.";
  await waitFor(program, "the second click has said why it made no edit", async () => {
    const toast = await evaluate(client, `document.querySelector(".toast")?.textContent ?? null`);
    const rows = (await evaluate(client, TABLE_STATE))?.rows?.length;
    return { toast, rows, done: toast === noRoom && rows === 1 };
  });
  // Row 1 shortened to 5 s, and the second edit made from there to the movie's end.
  await typeIntoCell(program, client, '"To" cell of row 1', 'cellAt(1, "To")?.querySelector("input")', "00:00:05.000");
  await waitForRows(program, client, "row 1 ends at 5 s", [fresh(1, "00:00:00.000", "00:00:05.000", "00:05.000")]);
  await typeIntoField(program, client, "the time field", 'document.querySelector(".pv-time-field")', "5");
  await click(client, '"+ Add another edit" button', addButton);
  // (It would be as long as a card, but the movie ends first.)
  const second = fresh(2, "00:00:05.000", clockText(length), clockText(length - 5).slice(3));
  const added = await waitForRows(program, client, "the third click has added a second row at 5 s", [
    fresh(1, "00:00:00.000", "00:00:05.000", "00:05.000"),
    second,
  ]);
  if (!added.rows[1].selected || added.rows[0].selected) {
    const highlighted = JSON.stringify(added.rows.map((r) => r.selected));
    fail(`the edit added last should be the highlighted one; highlighted: ${highlighted}`);
  }

  // "What to do" of the first row: a click opens the list, a key moves down it, Enter picks.
  const kindList = 'cellAt(1, "What to do")?.querySelector("select")';
  const before = await visibleWindows();
  await click(client, '"What to do" list of row 1', kindList);
  if (!(await evaluate(client, `(() => { ${FINDERS} return document.activeElement === ${kindList}; })()`))) {
    const focus = await evaluate(client, FOCUS_STATE);
    fail(`clicking the "What to do" list did not focus it; the focus is on ${focus.focused}`);
  }
  // Chromium shows the open list in a window of its own; keys go to it while it is open.
  // Were it not to open, the same keys change the focused list directly.
  const deadline = Date.now() + POPUP_TIMEOUT_MS;
  let popup = null;
  while (!popup && Date.now() < deadline) {
    popup = [...(await visibleWindows())].find((id) => !before.has(id)) ?? null;
    if (!popup) await sleep(100);
  }
  await press(client, "ArrowDown");
  await press(client, "Enter");
  const withCard = row(1, CUT_WITH_CARD, "00:00:00.000", "00:00:05.000", "00:05.000", "", "Seconds 10");
  const picked = await waitForRows(program, client, `row 1 does "${CUT_WITH_CARD}"`, [withCard, second]);
  if (picked.rows[0].cardPlaceholder !== "What happened in the part you cut…") {
    const placeholder = JSON.stringify(picked.rows[0].cardPlaceholder);
    fail(`the card cell of a "${CUT_WITH_CARD}" edit has the placeholder ${placeholder}`);
  }
  if (popup) {
    await waitFor(program, "the opened list has closed", async () => {
      const windows = [...(await visibleWindows())];
      return { windows, done: !windows.includes(popup) };
    });
  }

  // Row 2 moved to start at 1 s, over row 1; then a later start moves row 1 below it.
  await typeIntoCell(program, client, '"From" cell of row 2', 'cellAt(2, "From")?.querySelector("input")', "00:00:01.000");
  const long = fresh(1, "00:00:01.000", clockText(length), clockText(length - 1).slice(3));
  await waitForRows(program, client, "row 2 starts at 1 s", [withCard, { ...long, number: "2" }]);
  const fromOfRow1 = 'cellAt(1, "From")?.querySelector("input")';
  await typeIntoCell(program, client, '"From" cell of row 1', fromOfRow1, "00:00:02.000");
  await waitForRows(program, client, "the edit starting at 2 s has moved to row 2", [
    long,
    row(2, CUT_WITH_CARD, "00:00:02.000", "00:00:05.000", "00:03.000", "", "Seconds 10"),
  ]);

  const toOfRow2 = 'cellAt(2, "To")?.querySelector("input")';
  await typeIntoCell(program, client, '"To" cell of row 2', toOfRow2, "00:00:05.500");
  await waitForRows(program, client, "the edit in row 2 ends at 5.5 s", [
    long,
    row(2, CUT_WITH_CARD, "00:00:02.000", "00:00:05.500", "00:03.500", "", "Seconds 10"),
  ]);

  const cardOfRow2 = 'cellAt(2, "Card says")?.querySelector("textarea")';
  await typeIntoCell(program, client, '"Card says" cell of row 2', cardOfRow2, CARD_TEXT);
  const final = await waitForRows(program, client, "row 2 holds the card text", [
    long,
    row(2, CUT_WITH_CARD, "00:00:02.000", "00:00:05.500", "00:03.500", CARD_TEXT, "Seconds 10"),
  ]);
  // Clicking a cell of a row highlights that row.
  if (!final.rows[1].selected || final.rows[0].selected) {
    const highlighted = JSON.stringify(final.rows.map((r) => r.selected));
    fail(`row 2, whose cells were typed into, should be the highlighted one; highlighted: ${highlighted}`);
  }
  // Rows 1 (1–10 s) and 2 (2–5.5 s) overlap, so neither can be made as it is: the estimate
  // leaves both out and stays at the movie's own 10.016 s.
  if (final.estimate !== "00:00:10") {
    fail(`with both edits overlapping the edited movie should be about 00:00:10 long, but the estimate says ${JSON.stringify(final.estimate)}`);
  }

  // The mouse rests on the preview picture, away from the buttons and their tooltips.
  const rest = await clickSpot(client, 'document.querySelector("main.editing img.frame")');
  await client.Input.dispatchMouseEvent({ type: "mouseMoved", x: rest.x, y: rest.y });
  await sleep(SETTLE_MS);
  const file = await screenshot(client, outDir, "editor-edits.png");
  return `screenshot ${file}${popup ? "" : "; the list opened no window of its own"}`;
}

async function refusesATextFile({ program, client }, { outDir, mediaDir }) {
  const notAMovie = await mediaFile(mediaDir, "notamovie.txt");
  const boxTitle = "Could not open the file";

  const boxes = await waitFor(program, `a message box titled "${boxTitle}" is open`, async () => {
    const windows = await programWindows(program, boxTitle, { visibleOnly: true });
    return { windows, done: windows.some((w) => w.name === boxTitle) };
  });
  const box = boxes.windows.find((w) => w.name === boxTitle);

  // The box shows what the core answered; that answer names the reason.
  const answer = await evaluate(
    client,
    `window.reelcardBridge.invoke("probe_media", { path: ${JSON.stringify(notAMovie)} }).then(
       (value) => ({ resolved: true, value }),
       (reason) => ({ resolved: false, reason: String(reason) }))`,
  );
  if (answer.resolved) fail(`probe_media accepted a text file: ${JSON.stringify(answer.value)}`);
  // It leads with what happened in the user's words; the box folds ffprobe's own text away.
  if (!answer.reason.startsWith("This file is not a movie Reelcard can read.\n\n")) {
    fail(`the core's message for a text file does not lead with the user's words: ${JSON.stringify(answer.reason)}`);
  }
  if (!answer.reason.includes("Invalid data found when processing input")) {
    fail(`the core's message for a text file does not give the reason: ${JSON.stringify(answer.reason)}`);
  }

  const file = path.join(outDir, "open-failed.png");
  await screenshotOfScreen(file);

  // Return presses the box's OK button. xdotool may then report the box gone before the
  // key was let go; whether the box closed is what counts.
  await xdotool("key", "--window", box.id, "Return");
  await waitFor(program, "the message box has closed", async () => {
    const windows = await programWindows(program, boxTitle);
    return { windows, done: windows.length === 0 };
  });

  const after = await waitFor(program, "the welcome screen is back", async () => {
    const s = await evaluate(client, EDITOR_STATE);
    return { ...s, done: s.busy === null && s.welcome !== null };
  });
  if (after.welcome !== "Skip scenes. Mute lines. Drop in a title card.") {
    fail(`the welcome screen says ${JSON.stringify(after.welcome)}`);
  }
  if (after.fileName !== null) fail(`the top bar shows a file after the open failed: ${after.fileName}`);
  const windows = await programWindows(program, "Reelcard");
  if (!windows.some((w) => w.name === "Reelcard")) {
    fail(`the program's window should still be titled "Reelcard"; its windows: ${JSON.stringify(windows)}`);
  }
  return `screenshot ${file}`;
}

/** Each scenario runs against its own fresh program, started with `args`. */
/** Each scenario runs against its own fresh program, started with `args`. */
const SCENARIOS = [
  { name: "window starts with the default settings", run: startsWithDefaults },
  {
    name: "a movie given on the command line opens and takes edits typed into the table",
    args: async ({ mediaDir }) => [await mediaFile(mediaDir, "full.mkv")],
    run: editsAMovie,
  },
  {
    name: "a file that is not a movie is refused in a message box",
    args: async ({ mediaDir }) => [await mediaFile(mediaDir, "notamovie.txt")],
    run: refusesATextFile,
  },
];

async function main({ binary, outDir, mediaDir }) {
  const context = { outDir, mediaDir };
  const tally = new Tally();
  for (const scenario of SCENARIOS) {
    await tally.run(scenario.name, async () => {
      const args = scenario.args ? await scenario.args(context) : [];
      return withProgram(binary, args, "reelcard-window-", (session) => scenario.run(session, context));
    });
  }
  return tally.end();
}

await runScript(main);
