// Times in the real window, on a movie at 24000/1001 frames a second, where neither a second nor
// ten are a whole number of frames and the cues and chapters do not begin on a frame's start:
// a time typed into the time field is the time typed into a cell of the table, steps there and
// back return to where they began, and a jump to the start of a cue, an edit or a chapter lands
// on it, with the cue's words on the picture.

import { copyFile, mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import {
  FINDERS,
  TABLE_STATE,
  Tally,
  click,
  evaluate,
  fail,
  mediaFile,
  press,
  runScript,
  screenshot,
  type,
  typeIntoField,
  waitFor,
  withProgram,
} from "./program.mjs";

const TIME_FIELD = 'document.querySelector(".pv-time-field")';

const PLAYER = `(() => ({
  field: document.querySelector(".pv-time-field")?.value ?? null,
  box: document.querySelector(".pv-screen .pv-timebox")?.textContent ?? null,
  subtitle: document.querySelector(".pv-subs")?.innerText ?? "",
}))()`;

/** Presses a key that `press` does not know: End, or an arrow key with Ctrl held. */
async function pressKey(client, key, windowsVirtualKeyCode, modifiers = 0) {
  const code = { key, code: key, windowsVirtualKeyCode, modifiers };
  await client.Input.dispatchKeyEvent({ type: "rawKeyDown", ...code });
  await client.Input.dispatchKeyEvent({ type: "keyUp", ...code });
}
const ctrlArrow = (client, key) => pressKey(client, key, key === "ArrowLeft" ? 37 : 39, 2);

/** Waits until the time field and the time box both read `text` (and the subtitle, when given). */
async function expectPlayhead(program, client, text, how, subtitle) {
  const seen = await waitFor(program, `the playhead reads ${text} after ${how}`, async () => {
    const s = await evaluate(client, PLAYER);
    return { ...s, done: s.field === text && s.box === text && (subtitle === undefined || s.subtitle === subtitle) };
  }, 10_000, 100);
  return seen;
}

async function typeTime(program, client, text) {
  await typeIntoField(program, client, "time field", TIME_FIELD, text);
}

async function scenario({ program, client }, { movie, outDir }) {
  await waitFor(program, "the movie is open", async () => {
    const s = await evaluate(client, `({ busy: document.querySelector(".busy")?.textContent ?? null, field: !!document.querySelector(".pv-time-field") })`);
    return { ...s, done: s.field && s.busy === null };
  }, 60_000);

  // "6" typed is 6, not the start of the frame it falls in (5.965).
  await typeTime(program, client, "6");
  await expectPlayhead(program, client, "00:00:06.000", 'typing "6"');

  // A second on and back, ten seconds on and back, a frame on and back: where they began.
  await press(client, "Shift+ArrowRight");
  await expectPlayhead(program, client, "00:00:07.000", "Shift+→");
  await press(client, "Shift+ArrowLeft");
  await expectPlayhead(program, client, "00:00:06.000", "Shift+→ and Shift+←");
  await typeTime(program, client, "1");
  await ctrlArrow(client, "ArrowRight");
  await expectPlayhead(program, client, "00:00:11.000", "Ctrl+→");
  await ctrlArrow(client, "ArrowLeft");
  await expectPlayhead(program, client, "00:00:01.000", "Ctrl+→ and Ctrl+←");
  await press(client, "ArrowRight");
  await expectPlayhead(program, client, "00:00:01.042", "→");
  await press(client, "ArrowLeft");
  await expectPlayhead(program, client, "00:00:01.000", "→ and ←");

  // An edit made at a typed time starts at the time a cell takes for the same text.
  await typeTime(program, client, "6");
  await expectPlayhead(program, client, "00:00:06.000", 'typing "6" again');
  await press(client, "N");
  const made = await waitFor(program, "N has made an edit", async () => {
    const table = await evaluate(client, TABLE_STATE);
    return { rows: table?.rows, done: table?.rows.length === 1 };
  });
  if (made.rows[0].from !== "00:00:06.000") fail(`N at the typed 6 made an edit from ${made.rows[0].from}, not 00:00:06.000`);
  const fromCell = `(() => { ${FINDERS} return cellAt(1, "From")?.querySelector("input") ?? null; })()`;
  await typeIntoField(program, client, "From cell of row 1", fromCell, "4.4");
  await waitFor(program, "the edit starts at 4.4 s", async () => {
    const table = await evaluate(client, TABLE_STATE);
    return { rows: table?.rows, done: table?.rows[0]?.from === "00:00:04.400" };
  });

  // "[" on the edit starting where a cue starts: the playhead is on both, with the cue's words shown.
  await press(client, "Home");
  await expectPlayhead(program, client, "00:00:00.000", "Home");
  await click(client, "first row", `document.querySelector(".edit-table tr.edit-row td:first-child")`);
  await press(client, "[");
  await expectPlayhead(program, client, "00:00:04.400", '"[" on the edit from 4.4 s', "Kept, after the cut.");

  // A found cue, clicked: its start, its words on the picture.
  const ctrlF = { key: "f", code: "KeyF", windowsVirtualKeyCode: 70, modifiers: 2 };
  await client.Input.dispatchKeyEvent({ type: "rawKeyDown", ...ctrlF });
  await client.Input.dispatchKeyEvent({ type: "keyUp", ...ctrlF });
  await waitFor(program, "Ctrl+F opens the find panel", async () => {
    const focused = await evaluate(client, `document.activeElement === document.querySelector(".find-panel textarea.find-words")`);
    return { focused, done: focused };
  });
  await type(client, "mute");
  await waitFor(program, "the cue that says mute is found", async () => {
    const times = await evaluate(client, `[...document.querySelectorAll(".find-cue .find-time")].map((t) => t.textContent)`);
    return { times, done: times.length === 1 && times[0] === "00:00:08.600" };
  });
  await click(client, "found cue", `document.querySelector(".find-cue")`);
  await expectPlayhead(program, client, "00:00:08.600", "a click on the cue at 8.6 s", "Across the mute.");
  await screenshot(client, outDir, "times-found-cue.png");

  // The start of a chapter: chosen from the list (its value set as the list sets it).
  await evaluate(
    client,
    `(() => { const list = document.querySelector(".pv-chapters"); list.value = "1"; list.dispatchEvent(new Event("change", { bubbles: true })); })()`,
  );
  await expectPlayhead(program, client, "00:00:05.000", 'choosing the chapter "Two"');
  const chapter = await evaluate(client, `document.querySelector(".pv-chapters option[value='1']")?.textContent ?? ""`);
  if (!chapter.startsWith("▸")) fail(`at the chapter's start the list does not mark "Two": ${JSON.stringify(chapter)}`);

  // End: the movie's very end, the length the movie has.
  const media = await evaluate(client, `window.reelcardBridge.invoke("probe_media", { path: ${JSON.stringify(movie)} })`);
  await pressKey(client, "End", 35);
  const end = new Date(Math.round(media.duration * 1000)).toISOString().slice(11, 23);
  await expectPlayhead(program, client, end, "End");
  return "typed, stepped and jumped-to times land where they were sent";
}

async function main({ binary, outDir, mediaDir }) {
  const tally = new Tally();
  await tally.run("typed, stepped and jumped-to times land where they were sent", async () => {
    const folder = await mkdtemp(path.join(os.tmpdir(), "reelcard-times-"));
    try {
      const movie = path.join(folder, "movie.mp4");
      await copyFile(await mediaFile(mediaDir, "kinds-hevc.mp4"), movie);
      return await withProgram(binary, [movie], "reelcard-times-", (session) => scenario(session, { movie, outDir }));
    } finally {
      await rm(folder, { recursive: true, force: true });
    }
  });
  return tally.end();
}

await runScript(main);
