#!/usr/bin/env node
// Undo and redo of the edit list, and Ctrl+S into the list's own file, in the real Reelcard
// window: with a list beside the movie, two edits are added and one is changed in the table;
// Ctrl+Z, Ctrl+Shift+Z and Ctrl+Y walk the table back and forth, the Undo button's hover text
// naming the change; Ctrl+S then writes the list file without a dialog. The chapters of the
// movie are read off their marks and the chapter list on the way. Run under an X server
// (CTest wraps it in `xvfb-run -a`):
//
//   node tests/window/history-test.mjs BINARY OUTDIR MEDIADIR
//
// BINARY is the built window program, OUTDIR the folder for screenshots, MEDIADIR the
// movies made by tests/media/make-test-media.sh. The page is only read with
// Runtime.evaluate; everything that changes it is a real key or mouse event. Exits 0 when
// every scenario passed, 1 otherwise; the last line is "N passed, M failed".

import { copyFile, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { isDeepStrictEqual } from "node:util";
import {
  FINDERS,
  PAGE_TIMEOUT_MS,
  TABLE_STATE,
  Tally,
  evaluate,
  fail,
  mediaFile,
  press,
  programWindows,
  runScript,
  screenshot,
  typeIntoField,
  waitFor,
  withProgram,
  seekWithKey,
} from "./program.mjs";

const LIST =
  "start,end,action,text,card_seconds,enabled\r\n" +
  "00:00:08.000,00:00:09.000,mute,-,-,yes\r\n";

/** The table as "FROM–TO KIND", a "*" after the highlighted row. */
const ROWS = `(() => {
  const table = ${TABLE_STATE};
  return table ? table.rows.map((r) => r.from + "–" + r.to + " " + r.kind + (r.selected ? " *" : "")) : null;
})()`;

/** What the page shows besides the table: the toast, the Undo and Redo hover texts, the chapters. */
const PAGE = `(() => {
  ${FINDERS}
  const tipOf = (label) => buttonLabelled(label)?.parentElement.querySelector(".tip")?.firstChild?.textContent ?? null;
  return {
    busy: document.querySelector(".busy")?.textContent ?? null,
    playhead: document.querySelector(".pv-time-field")?.value ?? null,
    toast: document.querySelector(".toast")?.textContent ?? null,
    undo: tipOf("↶ Undo"),
    redo: tipOf("↷ Redo"),
    undoOff: buttonLabelled("↶ Undo")?.getAttribute("aria-disabled") === "true",
    chapterMarks: [...document.querySelectorAll(".pv-chapter")].map((m) => m.getAttribute("title")),
    chapterList: [...(document.querySelector(".pv-chapters")?.options ?? [])].map((o) => o.textContent),
  };
})()`;

const CUT = "Cut it out";
const MUTE = "Mute the sound";

async function waitForRows(program, client, what, expected) {
  return (await waitFor(program, what, async () => {
    const rows = await evaluate(client, ROWS);
    return { rows, expected, done: isDeepStrictEqual(rows, expected) };
  }, 15_000, 100)).rows;
}

async function undoRedoAndSave({ program, client, movieDir }, { outDir }) {
  await waitFor(program, "the movie is open with its list", async () => {
    const s = await evaluate(client, PAGE);
    return { ...s, done: s.busy === null && s.playhead !== null && (await evaluate(client, ROWS))?.length === 1 };
  }, PAGE_TIMEOUT_MS);
  const start = await evaluate(client, PAGE);
  if (!start.undoOff || start.undo !== "Nothing to undo") fail(`the list as it loaded can be undone: ${JSON.stringify(start)}`);
  const chapters = ["Opening · 00:00", "Middle · 00:04", "End · 00:07"];
  if (!isDeepStrictEqual(start.chapterMarks, chapters) || !isDeepStrictEqual(start.chapterList, ["Chapters", `▸ ${chapters[0]}`, ...chapters.slice(1)])) {
    fail(`the chapters read ${JSON.stringify(start.chapterMarks)} on the bar and ${JSON.stringify(start.chapterList)} in the list`);
  }

  const muted = `00:00:08.000–00:00:09.000 ${MUTE}`;
  // A new edit fits the gap it is made in: at 0 s it runs up to the mute at 8 s. Its end is
  // typed back to 3 s, and N there makes a second edit from 3 s to the mute.
  await press(client, "N");
  await waitForRows(program, client, "N has added an edit at 0 s, up to the mute", [`00:00:00.000–00:00:08.000 ${CUT} *`, muted]);
  await typeIntoField(program, client, '"To" cell of row 1', 'cellAt(1, "To")?.querySelector("input")', "3");
  const first = `00:00:00.000–00:00:03.000 ${CUT}`;
  await waitForRows(program, client, "row 1 ends at 3 s", [`${first} *`, muted]);
  for (const at of ["00:00:01.000", "00:00:02.000", "00:00:03.000"]) await seekWithKey(program, client, "Shift+ArrowRight", at);
  await press(client, "N");
  const added = `00:00:03.000–00:00:08.000 ${CUT}`;
  await waitForRows(program, client, "N has added an edit at 3 s", [first, `${added} *`, muted]);
  await typeIntoField(program, client, '"To" cell of row 2', 'cellAt(2, "To")?.querySelector("input")', "5");
  const changed = `00:00:03.000–00:00:05.000 ${CUT}`;
  await waitForRows(program, client, "row 2 ends at 5 s", [first, `${changed} *`, muted]);
  const tips = await evaluate(client, PAGE);
  if (tips.undo !== "Undo: move edit 00:03–00:05" || tips.redo !== "Nothing to redo") {
    fail(`after the change the Undo button says ${JSON.stringify(tips.undo)} and Redo ${JSON.stringify(tips.redo)}`);
  }
  const shot = await screenshot(client, outDir, "history-changed.png");

  await press(client, "Control+Z");
  await waitForRows(program, client, "Ctrl+Z has taken back the typed end", [first, `${added} *`, muted]);
  await press(client, "Control+Z");
  await waitForRows(program, client, "Ctrl+Z has taken back the second edit", [first, muted]);
  await press(client, "Control+Shift+Z");
  await waitForRows(program, client, "Ctrl+Shift+Z has made the second edit again", [first, `${added} *`, muted]);
  await press(client, "Control+Y");
  await waitForRows(program, client, "Ctrl+Y has made the typed end again", [first, `${changed} *`, muted]);

  const windows = await programWindows(program, ".", { visibleOnly: true });
  await press(client, "Control+S");
  const toast = "Saved 3 edits to full.csv beside the movie. They load again automatically when you open this movie.";
  await waitFor(program, "Ctrl+S has saved the list", async () => {
    const s = await evaluate(client, PAGE);
    return { toast: s.toast, done: s.toast === toast };
  }, 15_000, 50);
  const after = await programWindows(program, ".", { visibleOnly: true });
  const opened = after.filter((w) => !windows.some((b) => b.id === w.id));
  if (opened.length > 0) fail(`Ctrl+S opened ${JSON.stringify(opened)}`);
  const listFile = path.join(movieDir, "full.csv");
  const lines = (await readFile(listFile, "utf8")).split("\r\n");
  const expected = [
    "start,end,action,text,card_seconds,enabled",
    "00:00:00.000,00:00:03.000,remove,-,-,yes",
    "00:00:03.000,00:00:05.000,remove,-,-,yes",
    "00:00:08.000,00:00:09.000,mute,-,-,yes",
    "",
  ];
  if (!isDeepStrictEqual(lines, expected)) fail(`${listFile} holds\n  ${JSON.stringify(lines)}\nexpected\n  ${JSON.stringify(expected)}`);
  return `screenshot ${shot}`;
}

async function main({ binary, outDir, mediaDir }) {
  const tally = new Tally();
  await tally.run("two edits added and one changed are undone and redone; Ctrl+S saves into the loaded list without a dialog", async () => {
    const movieDir = await mkdtemp(path.join(os.tmpdir(), "reelcard-history-movies-"));
    try {
      const movie = path.join(movieDir, "full.mkv");
      await copyFile(await mediaFile(mediaDir, "full.mkv"), movie);
      await writeFile(path.join(movieDir, "full.csv"), LIST);
      return await withProgram(binary, [movie], "reelcard-history-", (session) => undoRedoAndSave({ ...session, movieDir }, { outDir }));
    } finally {
      await rm(movieDir, { recursive: true, force: true });
    }
  });
  return tally.end();
}

await runScript(main);
