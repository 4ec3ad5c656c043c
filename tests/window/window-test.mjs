#!/usr/bin/env node
// Starts the Reelcard window program and checks it through its real page over the
// DevTools protocol. Run under an X server (CTest wraps it in `xvfb-run -a`):
//
//   node tests/window/window-test.mjs BINARY OUTDIR
//
// BINARY is the built window program, OUTDIR the folder for screenshots. Each scenario
// gets a fresh program with an empty configuration folder. Exits 0 when every scenario
// passed, 1 otherwise; the last line is "N passed, M failed".

import { spawn } from "node:child_process";
import { deepStrictEqual } from "node:assert/strict";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import net from "node:net";
import os from "node:os";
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
  constructor(binary, configHome, port) {
    running.add(this);
    this.output = "";
    this.exit = null;
    this.child = spawn(binary, [], {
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

/** A fresh program with an empty configuration, attached at page level. */
async function withProgram(binary, body) {
  const configHome = await mkdtemp(path.join(os.tmpdir(), "reelcard-window-"));
  let program;
  let client;
  try {
    const port = await freePort();
    program = new Program(binary, configHome, port);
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

async function startsWithDefaults({ program, client }, outDir) {
  const state = await waitFor(program, 'the page is titled "Reelcard" and has finished starting', async () => {
    const s = await evaluate(client, PAGE_STATE);
    if (s.alert) fail(`the page shows a failure: ${s.alert}`);
    const done = s.title === "Reelcard" && s.text.includes("Reelcard") && !s.text.includes("Starting…");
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

/** Each scenario runs against its own fresh program. */
const SCENARIOS = [{ name: "window starts with the default settings", run: startsWithDefaults }];

async function main() {
  const [binaryArg, outDirArg] = process.argv.slice(2);
  if (!binaryArg || !outDirArg) {
    console.error("usage: node window-test.mjs BINARY OUTDIR");
    return 2;
  }
  const binary = path.resolve(binaryArg);
  const outDir = path.resolve(outDirArg);
  await mkdir(outDir, { recursive: true });

  let passed = 0;
  let failed = 0;
  for (const scenario of SCENARIOS) {
    try {
      const note = await withProgram(binary, (session) => scenario.run(session, outDir));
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
