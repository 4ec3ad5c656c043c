#!/usr/bin/env node
// What a new user tries first and must not find dead: "?" and Esc on the welcome screen, a
// link the system cannot open, a time typed wrongly, Space after choosing a track, and Esc in
// the render dialog. Run under an X server (CTest wraps it in `xvfb-run -a`):
//
//   node tests/window/newuser-test.mjs BINARY OUTDIR MEDIADIR
//
// Everything that changes the page is a real mouse or key event sent over the DevTools
// protocol; the page is only read. Exits 0 when every scenario passed; the last line is
// "N passed, M failed".

import { execFile } from "node:child_process";
import {
  PAGE_TIMEOUT_MS,
  Tally,
  click,
  evaluate,
  fail,
  mediaFile,
  press,
  runScript,
  screenshot,
  type,
  waitFor,
  withProgram,
} from "./program.mjs";

/** What the window shows that these scenarios look at. */
const WINDOW_STATE = `(() => {
  const dialogs = [...document.querySelectorAll('[role="dialog"]')].map((d) => d.getAttribute("aria-label"));
  return {
    welcome: !!document.querySelector(".welcome"),
    editing: !!document.querySelector("main.editing"),
    busy: document.querySelector('[role="alert"]')?.innerText ?? null,
    dialogs,
    toast: document.querySelector(".toast")?.textContent ?? null,
    timeField: document.querySelector(".pv-time-field")?.value ?? null,
    playButton: document.querySelector("button.pv-play")?.textContent ?? null,
    focused: document.activeElement ? document.activeElement.tagName.toLowerCase() + "." + document.activeElement.className : null,
  };
})()`;

async function windowState(client) {
  return evaluate(client, WINDOW_STATE);
}

/** Whether this system has xdg-open, through which Qt would open the link for real. */
function hasLauncher() {
  return new Promise((resolve) => execFile("sh", ["-c", "command -v xdg-open"], (err) => resolve(!err)));
}

async function welcomeScreen({ program, client }, { outDir }) {
  await waitFor(program, "the welcome screen is up", async () => {
    const s = await windowState(client);
    return { ...s, done: s.welcome && s.busy === null };
  }, PAGE_TIMEOUT_MS);

  // "?" opens the help before any movie is open; Esc closes it.
  await press(client, "?");
  await waitFor(program, '"?" has opened the help on the welcome screen', async () => {
    const s = await windowState(client);
    return { ...s, done: s.dialogs.includes("How Reelcard works") };
  }, 5_000);
  await press(client, "Escape");
  await waitFor(program, "Esc has closed the help", async () => {
    const s = await windowState(client);
    return { ...s, done: s.dialogs.length === 0 };
  }, 5_000);

  // A link the system has no browser for says so in the window instead of doing nothing.
  if (await hasLauncher()) return "xdg-open is installed here, so the tip jar opens for real; its message was not checked";
  await click(client, '"☕ Tip jar" button', 'buttonLabelled("☕ Tip jar")');
  const told = await waitFor(program, "the window says the tip jar could not be opened", async () => {
    const s = await windowState(client);
    return { ...s, done: (s.toast ?? "").startsWith("Reelcard could not open https://") };
  }, 10_000);
  const file = await screenshot(client, outDir, "newuser-tip-jar.png");
  return `${JSON.stringify(told.toast)}; screenshot ${file}`;
}

async function editingAMovie({ program, client }, { outDir }) {
  await waitFor(program, "the movie is open", async () => {
    const s = await windowState(client);
    return { ...s, done: s.editing && s.busy === null && s.timeField !== null };
  }, PAGE_TIMEOUT_MS);

  // A time the field cannot read is refused with the reason, and the playhead stays.
  const before = (await windowState(client)).timeField;
  await click(client, "time field", 'document.querySelector(".pv-time-field")');
  await type(client, "abc");
  await press(client, "Enter");
  const refused = await waitFor(program, "the window says why \"abc\" is not taken", async () => {
    const s = await windowState(client);
    return { ...s, done: (s.toast ?? "").startsWith("\u201cabc\u201d is not a time.") };
  }, 5_000);
  if (refused.timeField !== before) fail(`after "abc" the time field reads ${refused.timeField}, not ${before}`);

  // After a track is chosen from its list, Space plays the movie rather than opening the list again.
  await click(client, "audio track list", 'document.querySelector(\'select[title="Audio track for the preview"]\')');
  await press(client, "ArrowDown");
  await press(client, "Enter");
  await waitFor(program, "the audio list has given up the focus", async () => {
    const s = await windowState(client);
    return { ...s, done: !String(s.focused).startsWith("select") };
  }, 5_000);
  await press(client, "Space");
  await waitFor(program, "Space plays the movie", async () => {
    const s = await windowState(client);
    return { ...s, done: s.playButton === "❚❚" };
  }, 30_000);
  await press(client, "Space");
  await waitFor(program, "Space pauses again", async () => {
    const s = await windowState(client);
    return { ...s, done: s.playButton === "▶" };
  }, 10_000);

  // Esc in the render dialog is Back, as the button's hint says.
  await click(client, '"+ Add an edit here" button', 'buttonLabelled("+ Add an edit here")');
  await click(client, '"Make the edited movie…" button', 'buttonLabelled("Make the edited movie…")');
  await waitFor(program, "the render dialog is open", async () => {
    const s = await windowState(client);
    return { ...s, done: s.dialogs.includes("Make the edited movie") };
  }, 5_000);
  const file = await screenshot(client, outDir, "newuser-render-dialog.png");
  await press(client, "Escape");
  await waitFor(program, "Esc has closed the render dialog", async () => {
    const s = await windowState(client);
    return { ...s, done: s.dialogs.length === 0 };
  }, 5_000);
  return `refused with ${JSON.stringify(refused.toast)}; screenshot ${file}`;
}

const SCENARIOS = [
  { name: '"?" and Esc work on the welcome screen, and a link that cannot be opened says so', args: () => [], run: welcomeScreen },
  {
    name: "a wrongly typed time says why, Space plays after a track is chosen, Esc closes the render dialog",
    args: async (mediaDir) => [await mediaFile(mediaDir, "full.mkv")],
    run: editingAMovie,
  },
];

async function main({ binary, outDir, mediaDir }) {
  const tally = new Tally();
  for (const scenario of SCENARIOS) {
    await tally.run(scenario.name, async () =>
      withProgram(binary, await scenario.args(mediaDir), "reelcard-newuser-", (session) => scenario.run(session, { outDir })),
    );
  }
  return tally.end();
}

await runScript(main);
