#!/usr/bin/env node
// Edits that are not saved, and files that are not to be written over, in the Reelcard
// window program, with real input only: mouse and key events sent over the DevTools
// protocol to the page, xdotool for the native windows, and the window manager's close
// message sent to the window. Run under an X server (CTest wraps it in `xvfb-run -a`):
//
//   node tests/window/unsaved-test.mjs BINARY OUTDIR MEDIADIR
//
// Each scenario copies the movies it needs into a fresh folder and starts the program with
// an empty configuration and data folder:
//
//   - closing the window with changed edits asks; Cancel keeps the window and the edits,
//     Don't save closes it and leaves no copy of the edits behind;
//   - opening another movie over changed edits asks; Cancel keeps the movie, Save writes
//     the list through the save dialog and then opens the other movie;
//   - the render dialog asks before it writes over an edited movie already there; Cancel
//     leaves that file as it was, Replace writes the new one;
//   - a program killed with changed edits offers them back when it starts again.
//
// Screenshots of each question go to OUTDIR. Exits 0 when every scenario passed; the last
// line is "N passed, M failed".

import { execFile } from "node:child_process";
import { createHash } from "node:crypto";
import { copyFile, mkdtemp, readdir, readFile, rm, stat, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";
import {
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
  runScript,
  screenshotOfScreen,
  startProgram,
  stopProgram,
  waitFor,
  xdotool,
} from "./program.mjs";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const DIALOG_TIMEOUT_MS = 20_000;
const UNSAVED_TITLE = "Unsaved edits";
const REPLACE_TITLE = "Replace the file?";
const RESTORE_TITLE = "Restore unsaved edits";
const RENDER_DIALOG = "Make the edited movie";

const EDITOR_STATE = `(() => ({
  fileName: document.querySelector(".topbar .file-info .file-name")?.textContent ?? null,
  busy: document.querySelector(".busy")?.textContent ?? null,
  playhead: document.querySelector(".pv-time-field")?.value ?? null,
  toast: document.querySelector(".toast")?.textContent ?? null,
  dialog: document.querySelector('[role="dialog"]')?.getAttribute("aria-label") ?? null,
}))()`;

async function exists(file) {
  try {
    await stat(file);
    return true;
  } catch {
    return false;
  }
}

async function fingerprint(file) {
  return createHash("sha256").update(await readFile(file)).digest("hex");
}

/** The copies of unsaved edits under the data folder the program was given. */
async function unsavedCopies(configHome) {
  const found = [];
  const walk = async (folder) => {
    let entries;
    try {
      entries = await readdir(folder, { withFileTypes: true });
    } catch {
      return;
    }
    for (const entry of entries) {
      const full = path.join(folder, entry.name);
      if (entry.isDirectory()) await walk(full);
      else if (entry.name.endsWith(".json") && path.basename(folder) === "unsaved") found.push(full);
    }
  };
  await walk(path.join(configHome, "data"));
  return found;
}

/** Waits until the one copy of unsaved edits holds the edit "from–to kind" of the table. */
async function waitForCopyOf(program, configHome, edit) {
  const [from, to] = edit.split(" ")[0].split("–");
  await waitFor(program, `the copy of the unsaved edits holds the edit ${from}–${to}`, async () => {
    const copies = await unsavedCopies(configHome);
    const text = copies.length === 1 ? await readFile(copies[0], "utf8") : "";
    return { copies, done: text.includes(`${from},${to}`) };
  }, 10_000, 200);
}

/** Sends the window the close message a window manager sends for its close button. */
function askToClose(window) {
  return new Promise((resolve, reject) => {
    execFile("python3", [path.join(HERE, "close-window.py"), window.id], { timeout: 20_000 }, (err, _out, stderr) => {
      if (!err) return resolve();
      if (err.code === "ENOENT") return reject(new Failure("python3 is not installed"));
      reject(new Failure(`close-window.py ${window.id} failed: ${stderr.trim() || err.message}`));
    });
  });
}

async function waitForOpenMovie(program, client, fileName) {
  return waitFor(program, `${fileName} is open`, async () => {
    const s = await evaluate(client, EDITOR_STATE);
    return { ...s, done: s.fileName === fileName && s.busy === null && s.playhead !== null };
  }, PAGE_TIMEOUT_MS);
}

/** The table's rows as "from–to kind". */
async function rows(client) {
  const table = await evaluate(client, TABLE_STATE);
  return (table?.rows ?? []).map((r) => `${r.from}–${r.to} ${r.kind}`);
}

async function waitForRows(program, client, what, expected) {
  return waitFor(program, what, async () => {
    const seen = await rows(client);
    return { seen, done: JSON.stringify(seen) === JSON.stringify(expected) };
  }, 15_000, 100);
}

/** An edit from 0 to 2 s, made with I, two steps of a second and O. */
async function makeAnEdit(program, client) {
  await press(client, "I");
  for (const to of ["00:00:01.000", "00:00:02.000"]) {
    await press(client, "Shift+ArrowRight");
    await waitFor(program, `the playhead is at ${to}`, async () => {
      const s = await evaluate(client, EDITOR_STATE);
      return { playhead: s.playhead, done: s.playhead === to };
    }, 10_000, 100);
  }
  await press(client, "O");
  const edit = "00:00:00.000–00:00:02.000 Cut it out";
  await waitForRows(program, client, "the table holds the edit from 0 to 2 s", [edit]);
  return edit;
}

/** Waits for the visible native window titled `title`; gives { id, name }. */
async function waitForBox(program, title) {
  const found = await waitFor(program, `a window titled "${title}" is open`, async () => {
    // Shown or not yet: the box exists only while it asks, and may take a moment to be mapped.
    const windows = await programWindows(program, title);
    return { windows, done: windows.some((w) => w.name === title) };
  }, DIALOG_TIMEOUT_MS, 250);
  return found.windows.find((w) => w.name === title);
}

async function waitForBoxGone(program, box) {
  await waitFor(program, `the window "${box.name}" has closed`, async () => {
    const windows = await programWindows(program, ".");
    return { windows, done: !windows.some((w) => w.id === box.id) };
  }, DIALOG_TIMEOUT_MS, 250);
}

/** Answers a question box with a key: Escape for Cancel, a letter for a button's mnemonic. */
async function answer(program, box, key, outDir, shot, { closesProgram = false } = {}) {
  // Let the box draw itself before the picture and the key.
  await sleep(600);
  if (shot) await screenshotOfScreen(path.join(outDir, shot));
  // Real key presses: a key sent to one window with --window can leave Qt's keyboard
  // state behind, and the next question box then takes it for Escape.
  await xdotool("windowfocus", "--sync", box.id);
  await xdotool("key", "--clearmodifiers", key);
  if (!closesProgram) await waitForBoxGone(program, box);
}

async function mainWindow(program) {
  const windows = await programWindows(program, "Reelcard$", { visibleOnly: true });
  if (windows.length === 0) fail("the program shows no window whose title ends in Reelcard");
  return windows[0];
}

/** Opens a movie with Ctrl+O and the native open dialog, typing its path. */
async function chooseInOpenDialog(program, client, movie) {
  const before = await programWindows(program, ".", { visibleOnly: true });
  await press(client, "Control+O");
  const found = await waitFor(program, "Ctrl+O has opened the open dialog", async () => {
    const windows = await programWindows(program, ".", { visibleOnly: true });
    const fresh = windows.find((w) => !before.some((b) => b.id === w.id));
    return { windows, fresh, done: !!fresh };
  }, DIALOG_TIMEOUT_MS, 250);
  const dialog = found.fresh;
  await sleep(1_000);
  await xdotool("windowfocus", "--sync", dialog.id);
  await xdotool("key", "--clearmodifiers", "ctrl+a");
  await xdotool("type", "--clearmodifiers", "--delay", "30", movie);
  await sleep(400);
  await xdotool("key", "--clearmodifiers", "Return");
  await waitForBoxGone(program, dialog);
}

/** A fresh folder with copies of the named test movies, and an empty configuration folder. */
async function setUp(mediaDir, names) {
  const movieDir = await mkdtemp(path.join(os.tmpdir(), "reelcard-unsaved-movies-"));
  const configHome = await mkdtemp(path.join(os.tmpdir(), "reelcard-unsaved-config-"));
  for (const name of names) await copyFile(await mediaFile(mediaDir, name), path.join(movieDir, name));
  return {
    movieDir,
    configHome,
    async tearDown() {
      await rm(configHome, { recursive: true, force: true });
      await rm(movieDir, { recursive: true, force: true });
    },
  };
}

/** Runs `body` against a program started with a copy of the first of `names`. */
async function withMovie({ binary, mediaDir }, names, body) {
  const place = await setUp(mediaDir, names);
  let session;
  try {
    session = await startProgram(binary, [path.join(place.movieDir, names[0])], place.configHome);
    return await body({ ...session, ...place });
  } finally {
    if (session) await stopProgram(session);
    await place.tearDown();
  }
}

// ---------------------------------------------------------------------------------------

async function closingAsks(context) {
  const { outDir } = context;
  return withMovie(context, ["full.mkv"], async ({ program, client, movieDir, configHome }) => {
    await waitForOpenMovie(program, client, "full.mkv");
    const edit = await makeAnEdit(program, client);
    // The copy of the changed edits is written a moment after the change.
    await waitForCopyOf(program, configHome, edit);

    const window = await mainWindow(program);
    await askToClose(window);
    const first = await waitForBox(program, UNSAVED_TITLE);
    await answer(program, first, "Escape", outDir, "unsaved-on-close.png");
    await sleep(1_000);
    if (program.gone()) fail(`Cancel closed the window after all: ${program.gone()}`);
    const after = await rows(client);
    if (JSON.stringify(after) !== JSON.stringify([edit])) fail(`after Cancel the table shows ${JSON.stringify(after)}`);

    await askToClose(window);
    const second = await waitForBox(program, UNSAVED_TITLE);
    await answer(program, second, "d", outDir, null, { closesProgram: true });
    await Promise.race([program.exited, sleep(DIALOG_TIMEOUT_MS)]);
    if (program.exit === null) fail(`Don't save did not close the program within ${DIALOG_TIMEOUT_MS / 1000} s`);
    if (program.exit !== "exited with code 0") fail(`after Don't save the program ${program.exit}`);
    if (await exists(path.join(movieDir, "full.csv"))) fail("Don't save wrote the edit list all the same");
    const left = await unsavedCopies(configHome);
    if (left.length > 0) fail(`Don't save left the copy of the edits behind: ${JSON.stringify(left)}`);
    return "screenshot unsaved-on-close.png";
  });
}

async function openingAnotherAsks(context) {
  const { outDir } = context;
  return withMovie(context, ["full.mkv", "long.mkv"], async ({ program, client, movieDir }) => {
    await waitForOpenMovie(program, client, "full.mkv");
    const edit = await makeAnEdit(program, client);
    const long = path.join(movieDir, "long.mkv");

    await chooseInOpenDialog(program, client, long);
    const question = await waitForBox(program, UNSAVED_TITLE);
    await answer(program, question, "Escape", outDir, "unsaved-on-open.png");
    await sleep(1_000);
    const kept = await evaluate(client, EDITOR_STATE);
    if (kept.fileName !== "full.mkv") fail(`after Cancel the open movie is ${kept.fileName}`);
    if (kept.busy !== null) fail(`after Cancel the window still says ${JSON.stringify(kept.busy)}`);
    const after = await rows(client);
    if (JSON.stringify(after) !== JSON.stringify([edit])) fail(`after Cancel the table shows ${JSON.stringify(after)}`);

    // Save: the list has no file yet, so the save dialog asks where, proposing full.csv.
    await chooseInOpenDialog(program, client, long);
    const again = await waitForBox(program, UNSAVED_TITLE);
    const before = await programWindows(program, ".", { visibleOnly: true });
    await answer(program, again, "s", outDir, null);
    const found = await waitFor(program, "Save has opened the save dialog", async () => {
      const windows = await programWindows(program, ".", { visibleOnly: true });
      const fresh = windows.find((w) => !before.some((b) => b.id === w.id));
      return { windows, fresh, done: !!fresh };
    }, DIALOG_TIMEOUT_MS, 250);
    await sleep(1_000);
    await xdotool("windowfocus", "--sync", found.fresh.id);
    await xdotool("key", "--clearmodifiers", "Return");
    await waitForBoxGone(program, found.fresh);
    await waitForOpenMovie(program, client, "long.mkv");
    const list = path.join(movieDir, "full.csv");
    if (!(await exists(list))) fail(`Save did not write ${list}`);
    const text = await readFile(list, "utf8");
    if (!text.includes("00:00:00.000,00:00:02.000,remove")) fail(`${list} holds ${JSON.stringify(text)}`);
    const table = await rows(client);
    if (table.length !== 0) fail(`long.mkv opened with the rows ${JSON.stringify(table)}`);
    return "screenshot unsaved-on-open.png";
  });
}

async function replacingAsks(context) {
  const { outDir } = context;
  return withMovie(context, ["full.mkv"], async ({ program, client, movieDir }) => {
    const existing = path.join(movieDir, "full (edited).mkv");
    await writeFile(existing, "an edited movie made last week");
    const original = await fingerprint(existing);
    await waitForOpenMovie(program, client, "full.mkv");
    await makeAnEdit(program, client);
    await click(client, '"Make the edited movie…" button', 'buttonLabelled("Make the edited movie…")');
    const opened = await waitFor(program, "the render dialog is open", async () => {
      const output = await evaluate(client, `(() => { ${FINDERS} return dialogTitled(${JSON.stringify(RENDER_DIALOG)})?.querySelector("input.output-path")?.value ?? null; })()`);
      return { output, done: output !== null };
    });
    if (opened.output !== existing) fail(`the render dialog proposes ${opened.output}, not ${existing}`);
    const start = `buttonLabelled("Make the edited movie", dialogTitled(${JSON.stringify(RENDER_DIALOG)}))`;
    const running = `(() => { ${FINDERS} return !!buttonLabelled("Stop", dialogTitled(${JSON.stringify(RENDER_DIALOG)})); })()`;

    await click(client, '"Make the edited movie" button', start);
    const question = await waitForBox(program, REPLACE_TITLE);
    await answer(program, question, "Escape", outDir, "replace-question.png");
    await sleep(1_500);
    if (await evaluate(client, running)) fail("after Cancel the render runs all the same");
    if ((await fingerprint(existing)) !== original) fail(`after Cancel ${existing} was changed`);
    const work = (await readdir(movieDir)).filter((n) => n.startsWith(".reelcard-work-"));
    if (work.length > 0) fail(`after Cancel a work folder was made: ${JSON.stringify(work)}`);

    await click(client, '"Make the edited movie" button', start);
    const again = await waitForBox(program, REPLACE_TITLE);
    await answer(program, again, "r", outDir, null);
    const finished = await waitFor(program, "the render has written over the old file", async () => {
      const state = await evaluate(client, `(() => { ${FINDERS}
        const dialog = dialogTitled(${JSON.stringify(RENDER_DIALOG)});
        return { line: dialog?.querySelector(".result .done")?.textContent ?? null, error: dialog?.querySelector(".block-error")?.textContent ?? null };
      })()`);
      if (state.error) fail(`the render failed: ${state.error}`);
      return { ...state, done: state.line !== null };
    }, 240_000, 250);
    if ((await fingerprint(existing)) === original) fail(`Replace left ${existing} as it was`);
    return `screenshot replace-question.png; ${finished.line}`;
  });
}

async function restoresAfterACrash({ mediaDir, outDir, binary }) {
  const place = await setUp(mediaDir, ["full.mkv"]);
  let session;
  try {
    session = await startProgram(binary, [path.join(place.movieDir, "full.mkv")], place.configHome);
    const { program, client } = session;
    await waitForOpenMovie(program, client, "full.mkv");
    const edit = await makeAnEdit(program, client);
    await waitForCopyOf(session.program, place.configHome, edit);
    program.signal("SIGKILL");
    await program.exited;
    await stopProgram(session);
    session = null;

    // Started again without a movie: the copy's movie opens with the edits in it.
    session = await startProgram(binary, [], place.configHome);
    const question = await waitForBox(session.program, RESTORE_TITLE);
    await answer(session.program, question, "Return", outDir, "restore-question.png");
    await waitForOpenMovie(session.program, session.client, "full.mkv");
    await waitForRows(session.program, session.client, "the edit is back in the table", [edit]);
    return "screenshot restore-question.png";
  } finally {
    if (session) await stopProgram(session);
    await place.tearDown();
  }
}

/** Waits for a file dialog that `action` opens, and types `file` into it (or takes what it proposes). */
async function throughFileDialog(program, action, file, { closesProgram = false } = {}) {
  const before = await programWindows(program, ".", { visibleOnly: true });
  await action();
  const found = await waitFor(program, "a file dialog is open", async () => {
    const windows = await programWindows(program, ".", { visibleOnly: true });
    const fresh = windows.find((w) => !before.some((b) => b.id === w.id));
    return { windows, fresh, done: !!fresh };
  }, DIALOG_TIMEOUT_MS, 250);
  await sleep(1_000);
  await xdotool("windowfocus", "--sync", found.fresh.id);
  if (file !== null) {
    await xdotool("key", "--clearmodifiers", "ctrl+a");
    await xdotool("type", "--clearmodifiers", "--delay", "30", file);
    await sleep(400);
  }
  await xdotool("key", "--clearmodifiers", "Return");
  if (!closesProgram) await waitForBoxGone(program, found.fresh);
}

async function closingAfterAnEdl(context) {
  const { outDir } = context;
  return withMovie(context, ["full.mkv"], async ({ program, client, movieDir }) => {
    await waitForOpenMovie(program, client, "full.mkv");
    await makeAnEdit(program, client);
    // A card in place of the cut, which an EDL file cannot hold.
    await press(client, "2");
    const replaced = "00:00:00.000–00:00:02.000 Cut it out, show a card";
    await waitForRows(program, client, "the edit shows a card", [replaced]);
    const edl = path.join(movieDir, "full.edl");
    await throughFileDialog(program, () => click(client, '"Save edit list as…" button', 'buttonLabelled("Save edit list as…")'), edl);
    const warning = await waitForBox(program, "Some edits are not in the EDL file");
    await answer(program, warning, "Return", outDir, null);
    const written = await readFile(edl, "utf8").catch(() => null);
    if (written !== "0.000 2.000 0\r\n") fail(`${edl} holds ${JSON.stringify(written)}`);

    // Loading a list over the edits can be called off.
    await throughFileDialog(program, () => click(client, '"Load edit list…" button', 'buttonLabelled("Load edit list…")'), edl);
    const load = await waitForBox(program, "Load edit list");
    await answer(program, load, "Escape", outDir, "load-over-edits.png");
    await sleep(1_000);
    const main = await mainWindow(program);
    const asking = (await programWindows(program, ".", { visibleOnly: true })).filter((w) => w.id !== main.id);
    if (asking.length > 0) fail(`after Cancel of the load the program still asks: ${JSON.stringify(asking)}`);
    const kept = await rows(client);
    if (JSON.stringify(kept) !== JSON.stringify([replaced])) fail(`after Cancel of the load the table shows ${JSON.stringify(kept)}`);

    // Closing, Save: the EDL cannot hold the card, so the question says so and Save as… keeps
    // every edit in the movie's own list, after which the window closes.
    const window = await mainWindow(program);
    await askToClose(window);
    const unsaved = await waitForBox(program, UNSAVED_TITLE);
    await answer(program, unsaved, "s", outDir, null);
    const loss = await waitForBox(program, "Some edits do not fit the EDL file");
    await throughFileDialog(program, () => answer(program, loss, "s", outDir, "edl-loss-on-close.png"), null, { closesProgram: true });
    await Promise.race([program.exited, sleep(DIALOG_TIMEOUT_MS)]);
    if (program.exit === null) fail(`saving every edit through Save as… did not close the program within ${DIALOG_TIMEOUT_MS / 1000} s`);
    if (program.exit !== "exited with code 0") fail(`after Save as… the program ${program.exit}`);
    const csv = await readFile(path.join(movieDir, "full.csv"), "utf8").catch(() => "");
    if (!csv.includes("00:00:00.000,00:00:02.000,replace")) fail(`full.csv holds ${JSON.stringify(csv)}`);
    return "screenshots load-over-edits.png, edl-loss-on-close.png";
  });
}

const SCENARIOS = [
  { name: "closing the window with changed edits asks; Cancel keeps them, Don't save closes", run: closingAsks },
  { name: "opening another movie over changed edits asks; Cancel keeps the movie, Save writes the list", run: openingAnotherAsks },
  { name: "the render asks before it writes over an existing edited movie", run: replacingAsks },
  { name: "edits left unsaved by a killed program are offered back at the next start", run: restoresAfterACrash },
  { name: "after saving as an EDL that lost a card, closing with Save keeps every edit in another file and closes; a load can be called off", run: closingAfterAnEdl },
];

async function main({ binary, outDir, mediaDir }) {
  const context = { binary, outDir, mediaDir };
  const tally = new Tally();
  for (const scenario of SCENARIOS) await tally.run(scenario.name, () => scenario.run(context));
  return tally.end();
}

await runScript(main);
