// What the real-window tests share to drive the Reelcard window program: starting it with
// an empty configuration folder and attaching to its page over the DevTools protocol,
// reading the page with Runtime.evaluate (the edit table among it) and waiting on it, real
// mouse and key events sent to the page, xdotool for the program's native windows,
// screenshots, stopping the program, and the running of a script with its "PASS …" /
// "FAIL …" lines and last line "N passed, M failed". A check that does not hold throws a
// Failure through fail().

import { execFile, spawn } from "node:child_process";
import { mkdir, mkdtemp, rm, stat, writeFile } from "node:fs/promises";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import CDP from "chrome-remote-interface";

const HOST = "127.0.0.1";
/** How long the program may take to start and show its page. */
export const PAGE_TIMEOUT_MS = 60_000;
/** How long waitFor waits unless told otherwise. */
export const READY_TIMEOUT_MS = 30_000;
/** The pause after each mouse or key event, for the page to take it in. */
export const SETTLE_MS = 150;
const EXIT_GRACE_MS = 4_000;
const OUTPUT_KEPT = 64 * 1024;

/** A check that did not hold; its message is the whole report. */
export class Failure extends Error {}

export function fail(reason) {
  throw new Failure(reason);
}

/** What a FAIL line says about an error: a Failure's message, the stack of anything else. */
export function reasonOf(err) {
  return err instanceof Failure ? err.message : (err?.stack ?? String(err));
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

/** Programs still running, ended if the script is itself interrupted. */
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
        // The copies of unsaved edits go here: a copy left by one test must not be offered to the next.
        XDG_DATA_HOME: path.join(configHome, "data"),
        // The keyframe pictures it gathers: each run starts without any.
        XDG_CACHE_HOME: path.join(configHome, "cache"),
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

/**
 * Starts the program with `args` and the configuration folder `configHome`, and attaches
 * to its page; gives { program, client }. A program whose page cannot be reached is
 * stopped again.
 */
export async function startProgram(binary, args, configHome) {
  const port = await freePort();
  const program = new Program(binary, args, configHome, port);
  try {
    const target = await findPage(program, port);
    const client = await CDP({ host: HOST, port, target, local: true });
    return { program, client };
  } catch (err) {
    await program.stop();
    throw err;
  }
}

/** Lets go of the page and stops the program. */
export async function stopProgram({ program, client }) {
  await client.close().catch(() => {});
  await program.stop();
}

/**
 * Runs `body({ program, client })` against a fresh program started with `args` and an
 * empty configuration folder (a temporary folder named after `configPrefix`), and ends
 * both afterwards; gives what `body` gives.
 */
export async function withProgram(binary, args, configPrefix, body) {
  const configHome = await mkdtemp(path.join(os.tmpdir(), configPrefix));
  let session;
  try {
    session = await startProgram(binary, args, configHome);
    return await body(session);
  } finally {
    if (session) await stopProgram(session);
    await rm(configHome, { recursive: true, force: true });
  }
}

/** Evaluates an expression in the page; returns its value or throws the page's exception. */
export async function evaluate(client, expression) {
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

/**
 * Polls `probe` until it returns something with `done` set; fails with the last answer on
 * timeout, or at once when the program is gone. A probe may itself fail (a Failure) to stop
 * the wait early; any other error of it (the page may be between documents) is tried again.
 */
export async function waitFor(program, what, probe, timeoutMs = READY_TIMEOUT_MS, intervalMs = 200) {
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
    await sleep(intervalMs);
  }
  fail(`timed out after ${timeoutMs / 1000} s waiting until ${what}; last seen: ${JSON.stringify(last)}`);
}

/** A test movie made by tests/media/make-test-media.sh in `mediaDir`; fails when it is missing. */
export async function mediaFile(mediaDir, name) {
  if (!mediaDir) fail("no MEDIADIR was given; the test movies are made by tests/media/make-test-media.sh");
  const file = path.join(path.resolve(mediaDir), name);
  try {
    await stat(file);
  } catch {
    fail(`${file} is missing; tests/media/make-test-media.sh makes it`);
  }
  return file;
}

/** The page as a PNG named `name` in `outDir`; gives the file's path. */
export async function screenshot(client, outDir, name) {
  const shot = await client.Page.captureScreenshot({ format: "png" });
  const file = path.join(outDir, name);
  await writeFile(file, Buffer.from(shot.data, "base64"));
  return file;
}

// ---------------------------------------------------------------------------------------
// The program's native windows, through xdotool, and the whole X screen.

/** Runs xdotool; gives the lines it printed, or [] when it found nothing (it exits 1 then). */
export function xdotool(...args) {
  return new Promise((resolve, reject) => {
    execFile("xdotool", args, { timeout: 20_000 }, (err, stdout, stderr) => {
      if (!err) return resolve(stdout.split("\n").filter((line) => line !== ""));
      if (err.code === "ENOENT") return reject(new Failure("xdotool is not installed (scripts/setup.sh installs it)"));
      if (err.code === 1) return resolve([]);
      reject(new Failure(`xdotool ${args.join(" ")} failed: ${stderr.trim() || err.message}`));
    });
  });
}

/**
 * The program's own top-level windows whose name matches `pattern` (an xdotool regex; "."
 * takes every named one), only those on the screen with `visibleOnly`; as { id, name }.
 */
export async function programWindows(program, pattern, { visibleOnly = false } = {}) {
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

/** The whole X screen as a PNG, with ImageMagick's `import`. */
export function screenshotOfScreen(file) {
  return new Promise((resolve, reject) => {
    execFile("import", ["-window", "root", file], { timeout: 30_000 }, (err, _stdout, stderr) => {
      if (!err) return resolve();
      if (err.code === "ENOENT") {
        return reject(new Failure("ImageMagick's import is not installed (scripts/setup.sh installs it)"));
      }
      reject(new Failure(`import -window root ${file} failed: ${stderr.trim() || err.message}`));
    });
  });
}

// ---------------------------------------------------------------------------------------
// Real input: the mouse and the keyboard over the DevTools protocol.

/** Page-side helpers, put in front of the expressions that look for things in the page. */
export const FINDERS = `
  const describe = (el) => {
    if (!el || el.nodeType !== 1) return String(el);
    const classes = typeof el.className === "string" ? el.className.trim().split(/\\s+/).filter(Boolean) : [];
    const cls = classes.map((c) => "." + c).join("");
    const text = (el.value ?? el.textContent ?? "").trim().slice(0, 40);
    return el.tagName.toLowerCase() + cls + (text ? " " + JSON.stringify(text) : "");
  };
  const buttonLabelled = (label, within = document) =>
    [...within.querySelectorAll("button")].find((b) => b.textContent.trim() === label) ?? null;
  const dialogTitled = (title) =>
    [...document.querySelectorAll('[role="dialog"]')].find((d) => d.getAttribute("aria-label") === title) ?? null;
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
export async function clickSpot(client, locator) {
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
export async function click(client, what, locator) {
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

const CONTROL = 2;
const SHIFT = 8;

/** A key that types a character. */
const charKey = (key, code, windowsVirtualKeyCode) => ({ key, code, windowsVirtualKeyCode, text: key });

/** The keys `press` knows, by name. */
const KEYS = {
  Enter: { key: "Enter", code: "Enter", windowsVirtualKeyCode: 13, text: "\r" },
  Escape: { key: "Escape", code: "Escape", windowsVirtualKeyCode: 27 },
  Space: { key: " ", code: "Space", windowsVirtualKeyCode: 32, text: " " },
  Home: { key: "Home", code: "Home", windowsVirtualKeyCode: 36 },
  ArrowLeft: { key: "ArrowLeft", code: "ArrowLeft", windowsVirtualKeyCode: 37 },
  ArrowUp: { key: "ArrowUp", code: "ArrowUp", windowsVirtualKeyCode: 38 },
  ArrowRight: { key: "ArrowRight", code: "ArrowRight", windowsVirtualKeyCode: 39 },
  ArrowDown: { key: "ArrowDown", code: "ArrowDown", windowsVirtualKeyCode: 40 },
  "Shift+ArrowLeft": { key: "ArrowLeft", code: "ArrowLeft", windowsVirtualKeyCode: 37, modifiers: SHIFT },
  "Shift+ArrowRight": { key: "ArrowRight", code: "ArrowRight", windowsVirtualKeyCode: 39, modifiers: SHIFT },
  I: charKey("i", "KeyI", 73),
  O: charKey("o", "KeyO", 79),
  N: charKey("n", "KeyN", 78),
  P: charKey("p", "KeyP", 80),
  1: charKey("1", "Digit1", 49),
  2: charKey("2", "Digit2", 50),
  3: charKey("3", "Digit3", 51),
  4: charKey("4", "Digit4", 52),
  "?": { key: "?", code: "Slash", windowsVirtualKeyCode: 191, text: "?", modifiers: SHIFT },
  "[": charKey("[", "BracketLeft", 219),
  "]": charKey("]", "BracketRight", 221),
  "Control+A": { key: "a", code: "KeyA", windowsVirtualKeyCode: 65, modifiers: CONTROL },
  "Control+O": { key: "o", code: "KeyO", windowsVirtualKeyCode: 79, modifiers: CONTROL },
  "Control+S": { key: "s", code: "KeyS", windowsVirtualKeyCode: 83, modifiers: CONTROL },
  "Control+Z": { key: "z", code: "KeyZ", windowsVirtualKeyCode: 90, modifiers: CONTROL },
  "Control+Shift+Z": { key: "Z", code: "KeyZ", windowsVirtualKeyCode: 90, modifiers: CONTROL | SHIFT },
  "Control+Y": { key: "y", code: "KeyY", windowsVirtualKeyCode: 89, modifiers: CONTROL },
  "Control+Enter": { key: "Enter", code: "Enter", windowsVirtualKeyCode: 13, modifiers: CONTROL },
};

/** Presses and releases a key of KEYS (with its modifiers; Shift is held down around it) on the page. */
export async function press(client, name) {
  const { text, modifiers = 0, ...key } = KEYS[name];
  if (modifiers & SHIFT) {
    await client.Input.dispatchKeyEvent({ type: "rawKeyDown", key: "Shift", code: "ShiftLeft", windowsVirtualKeyCode: 16, modifiers });
  }
  await client.Input.dispatchKeyEvent({
    type: text ? "keyDown" : "rawKeyDown",
    modifiers,
    ...key,
    ...(text ? { text, unmodifiedText: text } : {}),
  });
  await client.Input.dispatchKeyEvent({ type: "keyUp", modifiers, ...key });
  if (modifiers & SHIFT) {
    await client.Input.dispatchKeyEvent({ type: "keyUp", key: "Shift", code: "ShiftLeft", windowsVirtualKeyCode: 16, modifiers: 0 });
  }
  await sleep(SETTLE_MS);
}

/** Presses a key that moves the playhead and waits until the time field shows `expected`. */
export async function seekWithKey(program, client, key, expected) {
  await press(client, key);
  await waitFor(program, `${key} has moved the playhead to ${expected}`, async () => {
    const playhead = await evaluate(client, `document.querySelector(".pv-time-field")?.value ?? null`);
    return { playhead, done: playhead === expected };
  }, 10_000, 100);
}

/** Types text into whatever has the focus, as an input method would. */
export async function type(client, text) {
  await client.Input.insertText({ text });
  await sleep(SETTLE_MS);
}

/** What has the keyboard focus in the page, with the selected part of a text field. */
export const FOCUS_STATE = `(() => {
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
 * Clicks a text field, selects all it holds with Ctrl+A, types `text` and (unless `enter`
 * is false) presses Enter, the way a user replaces what a field says. With `checkSelectAll`
 * it also fails unless Ctrl+A selected the whole text.
 */
export async function typeIntoField(program, client, what, locator, text, { enter = true, checkSelectAll = false } = {}) {
  await click(client, what, locator);
  const focusedHere = `(() => { ${FINDERS} return document.activeElement === ${locator}; })()`;
  if (!(await evaluate(client, focusedHere))) {
    const focus = await evaluate(client, FOCUS_STATE);
    fail(`clicking the ${what} did not give it the keyboard focus; the focus is on ${focus.focused}`);
  }
  await press(client, "Control+A");
  if (checkSelectAll) {
    const focus = await evaluate(client, FOCUS_STATE);
    if (focus.selected !== focus.value) {
      fail(`Ctrl+A in the ${what} selected ${JSON.stringify(focus.selected)} of ${JSON.stringify(focus.value)}`);
    }
  }
  await type(client, text);
  const typed = await evaluate(client, FOCUS_STATE);
  if (typed.value !== text) {
    fail(`after typing ${JSON.stringify(text)} the ${what} holds ${JSON.stringify(typed.value)}`);
  }
  if (!enter) return;
  await press(client, "Enter");
  await waitFor(program, `Enter has finished the typing in the ${what}`, async () => {
    const done = !(await evaluate(client, focusedHere));
    return { ...(await evaluate(client, FOCUS_STATE)), done };
  });
}

// ---------------------------------------------------------------------------------------
// What the editor shows.

/**
 * The edit table as the user sees it, row by row (with the card field's placeholder), the
 * note of an empty table, and the estimated length of the edited movie; null without a table.
 */
export const TABLE_STATE = `(() => {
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

// ---------------------------------------------------------------------------------------
// Running a script.

/** Counts what passed and failed, printing a "PASS …" or "FAIL …" line for each. */
export class Tally {
  #passed = 0;
  #failed = 0;

  /** Runs one scenario or step, `body` giving a note for its PASS line; gives whether it passed. */
  async run(name, body) {
    try {
      const note = await body();
      this.#passed++;
      console.log(`PASS ${name}${note ? ` (${note})` : ""}`);
      return true;
    } catch (err) {
      this.failed(name, reasonOf(err));
      return false;
    }
  }

  /** Counts a failure found outside `run`. */
  failed(name, reason) {
    this.#failed++;
    console.log(`FAIL ${name}: ${reason}`);
  }

  /** Prints the last line, "N passed, M failed", and gives the exit code: 0 when nothing failed. */
  end() {
    console.log(`${this.#passed} passed, ${this.#failed} failed`);
    return this.#failed === 0 ? 0 : 1;
  }
}

/**
 * Runs a script's `main({ binary, outDir, mediaDir })` from the command line
 * "BINARY OUTDIR MEDIADIR" under an X server, with OUTDIR made, and exits with the code it
 * gives (2 for a wrong command line or no X server). Interrupted, the script ends the
 * programs it started and counts itself failed.
 */
export async function runScript(main) {
  for (const sig of ["SIGINT", "SIGTERM"]) {
    process.on(sig, () => {
      for (const program of running) program.signal("SIGKILL");
      console.log(`interrupted by ${sig}`);
      console.log("0 passed, 1 failed");
      process.exit(1);
    });
  }
  const [binaryArg, outDirArg, mediaDir] = process.argv.slice(2);
  let code = 2;
  if (!binaryArg || !outDirArg) {
    console.error(`usage: node ${path.basename(process.argv[1])} BINARY OUTDIR MEDIADIR`);
  } else if (!process.env.DISPLAY) {
    console.error("no X server: DISPLAY is not set (run it under xvfb-run -a)");
  } else {
    const outDir = path.resolve(outDirArg);
    await mkdir(outDir, { recursive: true });
    code = await main({ binary: path.resolve(binaryArg), outDir, mediaDir });
  }
  // Exit explicitly: a helper of the web engine that kept a pipe open must not hold us.
  process.exit(code);
}

/**
 * The running time of `file` as the program reads it (ffprobe's format duration, from the
 * ffprobe first on PATH, which the program finds too), in seconds. The same movie made by
 * another ffmpeg may run a few milliseconds longer or shorter, so expected texts are built
 * from this rather than written down.
 */
export async function movieLength(file) {
  const answer = await new Promise((resolve, reject) =>
    execFile("ffprobe", ["-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file], (err, stdout) =>
      err ? reject(err) : resolve(stdout),
    ),
  );
  const seconds = Number(answer.trim());
  if (!Number.isFinite(seconds) || seconds <= 0) fail(`ffprobe gave ${JSON.stringify(answer)} as the length of ${file}`);
  return seconds;
}

/** A time as the editor writes it with milliseconds: 00:00:10.016. */
export function clockText(seconds) {
  const totalMillis = Math.round(Math.max(0, seconds) * 1000);
  const pad = (n, width) => String(n).padStart(width, "0");
  const secs = Math.floor(totalMillis / 1000);
  return `${pad(Math.floor(secs / 3600), 2)}:${pad(Math.floor(secs / 60) % 60, 2)}:${pad(secs % 60, 2)}.${pad(totalMillis % 1000, 3)}`;
}
