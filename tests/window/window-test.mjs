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

import { execFile, spawn } from "node:child_process";
import { deepStrictEqual } from "node:assert/strict";
import { mkdir, mkdtemp, rm, stat, writeFile } from "node:fs/promises";
import net from "node:net";
import os from "node:os";
import { isDeepStrictEqual } from "node:util";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import CDP from "chrome-remote-interface";

const HOST = "127.0.0.1";
const PAGE_TIMEOUT_MS = 60_000;
const READY_TIMEOUT_MS = 30_000;
const EXIT_GRACE_MS = 4_000;
const OUTPUT_KEPT = 64 * 1024;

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
};

class Failure extends Error {}

function fail(reason) {
  throw new Failure(reason);
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, HOST, () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** Programs still running, ended if this script is itself interrupted. */
const running = new Set();

/** The window program, started in its own process group so its helpers end with it. */
class Program {
  constructor(binary, args, configHome, port) {
    running.add(this);
    this.output = "";
    this.exit = null;
    this.child = spawn(binary, args, {
      env: {
        ...process.env,
        XDG_CONFIG_HOME: configHome,
        QTWEBENGINE_REMOTE_DEBUGGING: `${HOST}:${port}`,
        QTWEBENGINE_DISABLE_SANDBOX: "1",
        QTWEBENGINE_CHROMIUM_FLAGS: "--disable-gpu",
      },
      stdio: ["ignore", "pipe", "pipe"],
      detached: true,
    });
    const keep = (chunk) => {
      this.output = (this.output + chunk.toString()).slice(-OUTPUT_KEPT);
    };
    this.child.stdout.on("data", keep);
    this.child.stderr.on("data", keep);
    this.exited = new Promise((resolve) => {
      this.child.on("error", (err) => {
        this.exit ??= `could not be started: ${err.message}`;
        resolve();
      });
      this.child.on("exit", (code, signal) => {
        this.exit ??= signal ? `was ended by ${signal}` : `exited with code ${code}`;
        resolve();
      });
    });
  }

  /** Why the program is gone, with what it printed; null while it runs. */
  gone() {
    if (this.exit === null) return null;
    const printed = this.output.trim();
    return `the program ${this.exit}${printed ? `; it printed:\n${printed}` : " and printed nothing"}`;
  }

  signal(sig) {
    if (this.exit !== null || this.child.pid === undefined) return;
    try {
      process.kill(-this.child.pid, sig);
    } catch {
      try {
        this.child.kill(sig);
      } catch {
        // Already gone.
      }
    }
  }

  async stop() {
    this.signal("SIGTERM");
    const ended = await Promise.race([this.exited.then(() => true), sleep(EXIT_GRACE_MS).then(() => false)]);
    if (!ended) {
      this.signal("SIGKILL");
      await Promise.race([this.exited, sleep(EXIT_GRACE_MS)]);
    }
    // Helpers of the web engine may outlive the main process for a moment.
    if (this.child.pid !== undefined) {
      try {
        process.kill(-this.child.pid, "SIGKILL");
      } catch {
        // The group is empty.
      }
    }
    running.delete(this);
  }
}

async function findPage(program, port) {
  const deadline = Date.now() + PAGE_TIMEOUT_MS;
  let lastError = "no answer yet";
  while (Date.now() < deadline) {
    const gone = program.gone();
    if (gone) fail(gone);
    try {
      const res = await fetch(`http://${HOST}:${port}/json/list`);
      const targets = await res.json();
      const page = targets.find((t) => t.type === "page");
      if (page) return page;
      lastError = `targets: ${JSON.stringify(targets.map((t) => t.type))}`;
    } catch (err) {
      lastError = err.message;
    }
    await sleep(250);
  }
  fail(
    `no page appeared on the DevTools port ${port} within ${PAGE_TIMEOUT_MS / 1000} s (${lastError}); ` +
      `the program printed:\n${program.output.trim()}`,
  );
}

/** Evaluates an expression in the page; returns its value or throws the page's exception. */
async function evaluate(client, expression) {
  const { result, exceptionDetails } = await client.Runtime.evaluate({
    expression,
    awaitPromise: true,
    returnByValue: true,
  });
  if (exceptionDetails) {
    const text = exceptionDetails.exception?.description ?? exceptionDetails.text;
    throw new Error(`page error: ${text}`);
  }
  return result.value;
}

/** Polls `probe` until it returns a truthy value; fails with `describe(last)` on timeout. */
async function waitFor(program, what, probe, timeoutMs = READY_TIMEOUT_MS) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    const gone = program.gone();
    if (gone) fail(`${gone}\n(while waiting until ${what})`);
    try {
      last = await probe();
      if (last?.done) return last;
    } catch (err) {
      if (err instanceof Failure) throw err;
      // The page may be between documents; try again.
      last = { error: err.message };
    }
    await sleep(200);
  }
  fail(`timed out after ${timeoutMs / 1000} s waiting until ${what}; last seen: ${JSON.stringify(last)}`);
}

/** A fresh program with an empty configuration, started with `args`, attached at page level. */
async function withProgram(binary, args, body) {
  const configHome = await mkdtemp(path.join(os.tmpdir(), "reelcard-window-"));
  let program;
  let client;
  try {
    const port = await freePort();
    program = new Program(binary, args, configHome, port);
    const target = await findPage(program, port);
    client = await CDP({ host: HOST, port, target, local: true });
    return await body({ program, client });
  } finally {
    if (client) await client.close().catch(() => {});
    if (program) await program.stop();
    await rm(configHome, { recursive: true, force: true });
  }
}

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

  const shot = await client.Page.captureScreenshot({ format: "png" });
  const file = path.join(outDir, "window-start.png");
  await writeFile(file, Buffer.from(shot.data, "base64"));
  return `screenshot ${file}`;
}

// ---------------------------------------------------------------------------------------
// Real input: the mouse and the keyboard over the DevTools protocol, xdotool for the
// program's native windows.

const SETTLE_MS = 150;
const POPUP_TIMEOUT_MS = 5_000;
const TABLE_TIMEOUT_MS = 5_000;

/** Runs xdotool; gives the lines it printed, or [] when it found nothing (it exits 1 then). */
function xdotool(...args) {
  return new Promise((resolve, reject) => {
    execFile("xdotool", args, { timeout: 10_000 }, (err, stdout, stderr) => {
      if (!err) return resolve(stdout.split("\n").filter((line) => line !== ""));
      if (err.code === "ENOENT") return reject(new Failure("xdotool is not installed (scripts/setup.sh installs it)"));
      if (err.code === 1) return resolve([]);
      reject(new Failure(`xdotool ${args.join(" ")} failed: ${stderr.trim() || err.message}`));
    });
  });
}

/** The names of the program's own top-level windows that match `pattern` (xdotool regex). */
async function programWindows(program, pattern, { visibleOnly = false } = {}) {
  const ids = await xdotool(
    "search",
    "--all",
    ...(visibleOnly ? ["--onlyvisible"] : []),
    "--pid",
    String(program.child.pid),
    "--name",
    pattern,
  );
  const windows = [];
  for (const id of ids) {
    const [name = ""] = await xdotool("getwindowname", id);
    windows.push({ id, name });
  }
  return windows;
}

/**
 * The ids of the windows on the screen now. Open lists and menus are windows without a
 * name or a process id, but like every Qt window they have a class.
 */
async function visibleWindows() {
  return new Set(await xdotool("search", "--onlyvisible", "--class", "."));
}

/** The whole X screen as a PNG, with ImageMagick's `import`. */
function screenshotOfScreen(file) {
  return new Promise((resolve, reject) => {
    execFile("import", ["-window", "root", file], { timeout: 20_000 }, (err, _stdout, stderr) => {
      if (!err) return resolve();
      if (err.code === "ENOENT") {
        return reject(new Failure("ImageMagick's import is not installed (scripts/setup.sh installs it)"));
      }
      reject(new Failure(`import -window root ${file} failed: ${stderr.trim() || err.message}`));
    });
  });
}

/** Page-side helpers, put in front of the expressions that look for things in the page. */
const FINDERS = `
  const describe = (el) => {
    if (!el || el.nodeType !== 1) return String(el);
    const classes = typeof el.className === "string" ? el.className.trim().split(/\\s+/).filter(Boolean) : [];
    const cls = classes.map((c) => "." + c).join("");
    const text = (el.value ?? el.textContent ?? "").trim().slice(0, 40);
    return el.tagName.toLowerCase() + cls + (text ? " " + JSON.stringify(text) : "");
  };
  const buttonLabelled = (label) =>
    [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === label) ?? null;
  const editRows = () => [...document.querySelectorAll(".edit-table tbody tr.edit-row")];
  const columnOf = (name) =>
    [...document.querySelectorAll(".edit-table thead th")].findIndex((th) => th.textContent.trim() === name);
  const cellAt = (row, column) => {
    const tr = editRows()[row - 1];
    const index = columnOf(column);
    return tr && index >= 0 ? tr.children[index] ?? null : null;
  };
`;

/** Where a real click on the element that `locator` (a page expression) finds would land. */
async function clickSpot(client, locator) {
  return evaluate(
    client,
    `(() => {
      ${FINDERS}
      const el = ${locator};
      if (!el) return { missing: true };
      const r = el.getBoundingClientRect();
      const x = r.left + r.width / 2;
      const y = r.top + r.height / 2;
      const inView = r.width > 0 && r.height > 0 && x >= 0 && y >= 0 && x < innerWidth && y < innerHeight;
      const hit = inView ? document.elementFromPoint(x, y) : null;
      const reachable = !!hit && (hit === el || el.contains(hit));
      return { x, y, inView, reachable, target: describe(el), hit: describe(hit) };
    })()`,
  );
}

/** Clicks the centre of an element with the left mouse button, as a user would. */
async function click(client, what, locator) {
  const spot = await clickSpot(client, locator);
  if (spot.missing) fail(`there is no ${what} to click`);
  if (!spot.inView) fail(`the ${what} (${spot.target}) is not inside the window, so it cannot be clicked`);
  if (!spot.reachable) fail(`the ${what} (${spot.target}) is covered by ${spot.hit} at its centre`);
  const at = { x: spot.x, y: spot.y };
  await client.Input.dispatchMouseEvent({ type: "mouseMoved", ...at });
  await client.Input.dispatchMouseEvent({ type: "mousePressed", ...at, button: "left", buttons: 1, clickCount: 1 });
  await client.Input.dispatchMouseEvent({ type: "mouseReleased", ...at, button: "left", buttons: 0, clickCount: 1 });
  await sleep(SETTLE_MS);
}

const KEYS = {
  Enter: { key: "Enter", code: "Enter", windowsVirtualKeyCode: 13, text: "\r" },
  ArrowDown: { key: "ArrowDown", code: "ArrowDown", windowsVirtualKeyCode: 40 },
  "Control+A": { key: "a", code: "KeyA", windowsVirtualKeyCode: 65, modifiers: 2 },
};

/** Presses and releases a key (or a key with Control) on the page. */
async function press(client, name) {
  const { text, modifiers = 0, ...key } = KEYS[name];
  await client.Input.dispatchKeyEvent({
    type: text ? "keyDown" : "rawKeyDown",
    modifiers,
    ...key,
    ...(text ? { text, unmodifiedText: text } : {}),
  });
  await client.Input.dispatchKeyEvent({ type: "keyUp", modifiers, ...key });
  await sleep(SETTLE_MS);
}

/** Types text into whatever has the focus, as an input method would. */
async function type(client, text) {
  await client.Input.insertText({ text });
  await sleep(SETTLE_MS);
}

/** What has the keyboard focus in the page, with the selected part of a text field. */
const FOCUS_STATE = `(() => {
  ${FINDERS}
  const el = document.activeElement;
  const field = el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA");
  return {
    focused: describe(el),
    value: field ? el.value : null,
    selected: field ? el.value.slice(el.selectionStart, el.selectionEnd) : null,
  };
})()`;

/**
 * Clicks a text cell, selects all it holds with Ctrl+A, types `text` and presses Enter,
 * the way a user replaces a time or a card text.
 */
async function typeIntoCell(program, client, what, locator, text) {
  await click(client, what, locator);
  const focusedHere = `(() => { ${FINDERS} return document.activeElement === ${locator}; })()`;
  if (!(await evaluate(client, focusedHere))) {
    const focus = await evaluate(client, FOCUS_STATE);
    fail(`clicking the ${what} did not give it the keyboard focus; the focus is on ${focus.focused}`);
  }
  await press(client, "Control+A");
  const focus = await evaluate(client, FOCUS_STATE);
  if (focus.selected !== focus.value) {
    fail(`Ctrl+A in the ${what} selected ${JSON.stringify(focus.selected)} of ${JSON.stringify(focus.value)}`);
  }
  await type(client, text);
  const typed = await evaluate(client, FOCUS_STATE);
  if (typed.value !== text) {
    fail(`after typing ${JSON.stringify(text)} the ${what} holds ${JSON.stringify(typed.value)}`);
  }
  await press(client, "Enter");
  await waitFor(program, `Enter has finished the typing in the ${what}`, async () => {
    const done = !(await evaluate(client, focusedHere));
    return { ...(await evaluate(client, FOCUS_STATE)), done };
  });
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

/** The edit table as the user sees it, row by row. */
const TABLE_STATE = `(() => {
  ${FINDERS}
  const table = document.querySelector(".edit-table");
  if (!table) return null;
  const text = (td) => (td ? td.textContent.trim() : null);
  const rows = editRows().map((tr, i) => {
    const row = i + 1;
    const kind = cellAt(row, "What to do")?.querySelector("select");
    const card = cellAt(row, "Card says");
    const cardField = card?.querySelector("textarea");
    const shownFor = cellAt(row, "Card shown for");
    const shownForChoice = shownFor?.querySelector("select");
    const shownForSeconds = shownFor?.querySelector("input");
    return {
      number: text(cellAt(row, "#")),
      on: cellAt(row, "On")?.querySelector("input[type=checkbox]")?.checked ?? null,
      kind: kind ? kind.selectedOptions[0]?.textContent ?? "" : null,
      from: cellAt(row, "From")?.querySelector("input")?.value ?? null,
      to: cellAt(row, "To")?.querySelector("input")?.value ?? null,
      length: text(cellAt(row, "Length")),
      card: cardField ? cardField.value : text(card),
      cardPlaceholder: cardField ? cardField.placeholder : null,
      shownFor: shownForChoice
        ? shownForChoice.selectedOptions[0]?.textContent + (shownForSeconds ? " " + shownForSeconds.value : "")
        : text(shownFor),
      selected: tr.classList.contains("selected"),
    };
  });
  return {
    rows,
    emptyNote: !!table.querySelector("tbody tr.empty-row"),
    estimate: document.querySelector(".edits-head b")?.textContent ?? null,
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

async function mediaFile(mediaDir, name) {
  if (!mediaDir) fail("no MEDIADIR was given; the test movies are made by tests/media/make-test-media.sh");
  const file = path.join(path.resolve(mediaDir), name);
  try {
    await stat(file);
  } catch {
    fail(`${file} is missing; tests/media/make-test-media.sh makes it`);
  }
  return file;
}

const CUT = "Cut it out";
const CUT_WITH_CARD = "Cut it out, show a card";
const CARD_TEXT = "Three years later, the ship comes home.";

async function editsAMovie({ program, client }, { outDir, mediaDir }) {
  const movie = await mediaFile(mediaDir, "full.mkv");
  const size = (await stat(movie)).size;
  if (size >= 1e6) fail(`full.mkv should be a small file, but it has ${size} bytes`);
  // The top bar gives sizes under a megabyte in whole kilobytes.
  const details = ` 320×180 h264 · 00:00:10 · ${(size / 1000).toFixed(0)} KB · 2 audio · 3 subtitles`;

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

  // Two new edits, each at the playhead (the start) and as long as a card.
  const addButton = 'buttonLabelled("+ Add another edit")';
  const fresh = (number) => row(number, CUT, "00:00:00.000", "00:00:10.000", "00:10.000", "—", "—");
  await click(client, '"+ Add another edit" button', addButton);
  await waitForRows(program, client, "the first click on + Add another edit has added a row", [fresh(1)]);
  await click(client, '"+ Add another edit" button', addButton);
  const added = await waitForRows(program, client, "the second click has added a second row", [fresh(1), fresh(2)]);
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
  const withCard = row(1, CUT_WITH_CARD, "00:00:00.000", "00:00:10.000", "00:10.000", "", "Seconds 10");
  const picked = await waitForRows(program, client, `row 1 does "${CUT_WITH_CARD}"`, [withCard, fresh(2)]);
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

  // A later start moves the edit below the one that still starts at 0.
  const fromOfRow1 = 'cellAt(1, "From")?.querySelector("input")';
  await typeIntoCell(program, client, '"From" cell of row 1', fromOfRow1, "00:00:02.000");
  await waitForRows(program, client, "the edit starting at 2 s has moved to row 2", [
    fresh(1),
    row(2, CUT_WITH_CARD, "00:00:02.000", "00:00:10.000", "00:08.000", "", "Seconds 10"),
  ]);

  const toOfRow2 = 'cellAt(2, "To")?.querySelector("input")';
  await typeIntoCell(program, client, '"To" cell of row 2', toOfRow2, "00:00:05.500");
  await waitForRows(program, client, "the edit in row 2 ends at 5.5 s", [
    fresh(1),
    row(2, CUT_WITH_CARD, "00:00:02.000", "00:00:05.500", "00:03.500", "", "Seconds 10"),
  ]);

  const cardOfRow2 = 'cellAt(2, "Card says")?.querySelector("textarea")';
  await typeIntoCell(program, client, '"Card says" cell of row 2', cardOfRow2, CARD_TEXT);
  const final = await waitForRows(program, client, "row 2 holds the card text", [
    fresh(1),
    row(2, CUT_WITH_CARD, "00:00:02.000", "00:00:05.500", "00:03.500", CARD_TEXT, "Seconds 10"),
  ]);
  // Clicking a cell of a row highlights that row.
  if (!final.rows[1].selected || final.rows[0].selected) {
    const highlighted = JSON.stringify(final.rows.map((r) => r.selected));
    fail(`row 2, whose cells were typed into, should be the highlighted one; highlighted: ${highlighted}`);
  }
  // 10.016 s, less the 10 s cut out and the 3.5 s under the card, plus the 10 s card.
  if (final.estimate !== "00:00:06") {
    fail(`the edited movie should be about 00:00:06 long, but the estimate says ${JSON.stringify(final.estimate)}`);
  }

  // The mouse rests on the preview picture, away from the buttons and their tooltips.
  const rest = await clickSpot(client, 'document.querySelector("main.editing img.frame")');
  await client.Input.dispatchMouseEvent({ type: "mouseMoved", x: rest.x, y: rest.y });
  await sleep(SETTLE_MS);
  const shot = await client.Page.captureScreenshot({ format: "png" });
  const file = path.join(outDir, "editor-edits.png");
  await writeFile(file, Buffer.from(shot.data, "base64"));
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

async function main() {
  const [binaryArg, outDirArg, mediaDirArg] = process.argv.slice(2);
  if (!binaryArg || !outDirArg) {
    console.error("usage: node window-test.mjs BINARY OUTDIR MEDIADIR");
    return 2;
  }
  if (!process.env.DISPLAY) {
    console.error("no X server: DISPLAY is not set (run it under xvfb-run -a)");
    return 2;
  }
  const binary = path.resolve(binaryArg);
  const outDir = path.resolve(outDirArg);
  const context = { outDir, mediaDir: mediaDirArg };
  await mkdir(outDir, { recursive: true });

  let passed = 0;
  let failed = 0;
  for (const scenario of SCENARIOS) {
    try {
      const args = scenario.args ? await scenario.args(context) : [];
      const note = await withProgram(binary, args, (session) => scenario.run(session, context));
      passed++;
      console.log(`PASS ${scenario.name}${note ? ` (${note})` : ""}`);
    } catch (err) {
      failed++;
      const reason = err instanceof Failure ? err.message : (err?.stack ?? String(err));
      console.log(`FAIL ${scenario.name}: ${reason}`);
    }
  }
  console.log(`${passed} passed, ${failed} failed`);
  return failed === 0 ? 0 : 1;
}

for (const sig of ["SIGINT", "SIGTERM"]) {
  process.on(sig, () => {
    for (const program of running) program.signal("SIGKILL");
    console.log(`interrupted by ${sig}`);
    console.log("0 passed, 1 failed");
    process.exit(1);
  });
}

// Exit explicitly: a helper of the web engine that kept a pipe open must not hold us.
process.exit(await main());
