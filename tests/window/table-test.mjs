#!/usr/bin/env node
// The edit table of the Reelcard window warns about edits the render cannot take while
// they are being made: two edits made to overlap with the keyboard and the table's own
// cells, and an edit past the movie's end in an edit list saved beside the movie, are
// marked in their rows with a hover text, and the render dialog will not start, naming the
// rows. Run under an X server (CTest wraps it in `xvfb-run -a`):
//
//   node tests/window/table-test.mjs BINARY OUTDIR MEDIADIR
//
// BINARY is the built window program, OUTDIR the folder for screenshots, MEDIADIR the
// movies made by tests/media/make-test-media.sh. Each scenario gets a fresh program with an
// empty configuration folder. The page is only read with Runtime.evaluate; everything that
// changes it is a real mouse or key event sent over the DevTools protocol. Exits 0 when
// every scenario passed, 1 otherwise; the last line is "N passed, M failed".
//
// Starting the program, attaching to its page, the real input and the running of the
// scenarios come from tests/window/program.mjs, shared with the other window tests.

import { copyFile, mkdtemp, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { isDeepStrictEqual } from "node:util";
import {
  clockText,
  movieLength,
  FINDERS,
  PAGE_TIMEOUT_MS,
  Tally,
  click,
  evaluate,
  fail,
  mediaFile,
  press,
  runScript,
  screenshot,
  typeIntoField,
  waitFor,
  withProgram,
  seekWithKey,
} from "./program.mjs";

const RENDER_DIALOG = "Make the edited movie";
const FIX_IT = "The movie cannot be made until this is fixed.";

/**
 * The table's rows as the user sees them: number, times, whether the row is marked, and
 * the mark itself (whether it shows, what it draws, whether it is the topmost thing at its
 * centre, and its hover text) with the row's own hover text.
 */
const ROWS = `(() => {
  ${FINDERS}
  return editRows().map((tr, i) => {
    const mark = tr.querySelector(".problem-mark");
    let shown = null;
    if (mark) {
      const r = mark.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      shown = {
        visible: r.width > 0 && r.height > 0 && getComputedStyle(mark).visibility !== "hidden",
        sign: getComputedStyle(mark, "::before").content,
        onTop: hit === mark,
        title: mark.getAttribute("title"),
      };
    }
    return {
      number: cellAt(i + 1, "#")?.textContent.trim() ?? null,
      from: cellAt(i + 1, "From")?.querySelector("input")?.value ?? null,
      to: cellAt(i + 1, "To")?.querySelector("input")?.value ?? null,
      marked: tr.classList.contains("has-problem"),
      rowTitle: tr.getAttribute("title"),
      mark: shown,
    };
  });
})()`;

/** What the render dialog shows before a render: summary, message blocks, the start button. */
const DIALOG = `(() => {
  ${FINDERS}
  const dialog = dialogTitled(${JSON.stringify(RENDER_DIALOG)});
  if (!dialog) return null;
  const start = buttonLabelled(${JSON.stringify(RENDER_DIALOG)}, dialog);
  return {
    summary: dialog.querySelector(".summary")?.innerText ?? null,
    errors: [...dialog.querySelectorAll(".block-error")].map((b) => b.textContent),
    startDisabled: start ? start.getAttribute("aria-disabled") === "true" : null,
    running: !!buttonLabelled("Stop", dialog) || !!dialog.querySelector(".progress-box"),
  };
})()`;

const EDITOR = `(() => ({
  busy: document.querySelector(".busy")?.textContent ?? null,
  playhead: document.querySelector(".pv-time-field")?.value ?? null,
  dialog: document.querySelector('[role="dialog"]')?.getAttribute("aria-label") ?? null,
  alert: document.querySelector('[role="alert"]')?.innerText ?? null,
  estimate: document.querySelector(".edits-head b")?.textContent ?? null,
}))()`;

async function waitForOpenMovie(program, client) {
  return waitFor(program, "the movie is open", async () => {
    const s = await evaluate(client, EDITOR);
    if (s.alert && s.busy === null) fail(`the page shows a failure: ${s.alert}`);
    return { ...s, done: s.busy === null && s.playhead !== null && (await evaluate(client, ROWS)) !== null };
  }, PAGE_TIMEOUT_MS);
}

/** Waits until the rows match `check` (a function of the rows giving true); fails showing them. */
async function waitForRows(program, client, what, check) {
  return (await waitFor(program, what, async () => {
    const rows = await evaluate(client, ROWS);
    return { rows, done: check(rows) };
  }, 15_000, 100)).rows;
}

/** A marked row as it should be: the mark shown, drawn on top, and both hover texts saying `problem`. */
function expectMarked(row, problem) {
  const hover = `${problem}\n${FIX_IT}`;
  if (!row.marked || !row.mark) fail(`row ${row.number} should be marked: ${JSON.stringify(row)}`);
  if (!row.mark.visible || !row.mark.onTop || row.mark.sign !== '"!"') fail(`the mark of row ${row.number} is not plainly shown: ${JSON.stringify(row.mark)}`);
  if (row.mark.title !== hover || row.rowTitle !== hover) {
    fail(`row ${row.number} should say on hover\n  ${JSON.stringify(hover)}\nbut its mark says\n  ${JSON.stringify(row.mark.title)}\nand the row\n  ${JSON.stringify(row.rowTitle)}`);
  }
}

/** Opens the render dialog with Ctrl+Enter; gives what it shows. */
async function openRenderDialog(program, client) {
  // The mouse rests away from the buttons and their tooltips.
  await client.Input.dispatchMouseEvent({ type: "mouseMoved", x: 5, y: 600 });
  await press(client, "Control+Enter");
  return waitFor(program, "Ctrl+Enter has opened the render dialog", async () => {
    const s = await evaluate(client, DIALOG);
    return { ...s, done: s !== null };
  });
}

/** The dialog will not start: the start button is off, and clicking it starts nothing. */
async function expectRefusal(program, client, dialog, errors) {
  if (!isDeepStrictEqual(dialog.errors, errors)) {
    fail(`the render dialog should say\n  ${JSON.stringify(errors)}\nbut says\n  ${JSON.stringify(dialog.errors)}`);
  }
  if (dialog.startDisabled !== true) fail(`the "${RENDER_DIALOG}" button can be pressed: ${JSON.stringify(dialog)}`);
  await click(client, `"${RENDER_DIALOG}" button`, `buttonLabelled(${JSON.stringify(RENDER_DIALOG)}, dialogTitled(${JSON.stringify(RENDER_DIALOG)}))`);
  const after = await evaluate(client, DIALOG);
  if (after?.running) fail(`clicking the switched-off button started a render: ${JSON.stringify(after)}`);
}

async function closeRenderDialog(program, client) {
  await click(client, '"Back" button', `buttonLabelled("Back", dialogTitled(${JSON.stringify(RENDER_DIALOG)}))`);
  await waitFor(program, "the render dialog has closed", async () => {
    const s = await evaluate(client, EDITOR);
    return { ...s, done: s.dialog === null };
  });
}

async function overlappingEditsAreMarked({ program, client }, { outDir }) {
  await waitForOpenMovie(program, client);
  // Row 1 from 0 to 3 s: I begins it, O ends it.
  await press(client, "I");
  await waitForRows(program, client, "I has begun an edit", (rows) => rows.length === 1);
  for (const at of ["00:00:01.000", "00:00:02.000", "00:00:03.000"]) await seekWithKey(program, client, "Shift+ArrowRight", at);
  await press(client, "O");
  const one = await waitForRows(program, client, "O has ended the edit at 3 s", (rows) => rows[0]?.to === "00:00:03.000");
  if (one[0].marked || one[0].mark) fail(`a single good edit is marked: ${JSON.stringify(one[0])}`);

  // The table's own button makes no edit inside row 1, and says why.
  await seekWithKey(program, client, "Shift+ArrowLeft", "00:00:02.000");
  const addButton = 'buttonLabelled("+ Add another edit")';
  await click(client, '"+ Add another edit" button', addButton);
  const noRoom =
    "No room for a new edit here: the playhead is inside row 1 (00:00:00.000 – 00:00:03.000). Move it to a free spot, or highlight that row to change it.";
  await waitFor(program, "the button has said why it made no edit", async () => {
    const toast = await evaluate(client, `document.querySelector(".toast")?.textContent ?? null`);
    const count = (await evaluate(client, ROWS))?.length;
    return { toast, count, done: toast === noRoom && count === 1 };
  });
  // Row 2 made after row 1 by the button, then moved over it by its "From" and "To" cells.
  for (const at of ["00:00:03.000", "00:00:04.000"]) await seekWithKey(program, client, "Shift+ArrowRight", at);
  await click(client, '"+ Add another edit" button', addButton);
  await waitForRows(program, client, "a second edit starts at 4 s", (rows) => rows.length === 2 && rows[1].from === "00:00:04.000");
  await typeIntoField(program, client, '"From" cell of row 2', 'cellAt(2, "From")?.querySelector("input")', "2");
  await waitForRows(program, client, "row 2 starts at 2 s", (rows) => rows.length === 2 && rows[1].from === "00:00:02.000");
  await typeIntoField(program, client, '"To" cell of row 2', 'cellAt(2, "To")?.querySelector("input")', "5");
  const rows = await waitForRows(program, client, "row 2 ends at 5 s and both rows are marked", (list) =>
    list.length === 2 && list[1].to === "00:00:05.000" && list.every((r) => r.marked));
  const overlap =
    "Row 1 (00:00:00.000 – 00:00:03.000) and row 2 (00:00:02.000 – 00:00:05.000) overlap. Move or shorten one so they no longer share any time.";
  for (const row of rows) expectMarked(row, overlap);
  if (rows.map((r) => r.number).join(" ") !== "1 2") fail(`the marked rows are numbered ${JSON.stringify(rows.map((r) => r.number))}`);
  const shot = await screenshot(client, outDir, "table-overlap.png");

  const dialog = await openRenderDialog(program, client);
  await expectRefusal(program, client, dialog, [overlap]);
  if (!dialog.summary?.includes("0 edits will be applied; 2 cannot be made as they are")) {
    fail(`the render dialog's summary says ${JSON.stringify(dialog.summary)}`);
  }
  const dialogShot = await screenshot(client, outDir, "table-overlap-dialog.png");
  await closeRenderDialog(program, client);

  // Row 2 moved to start where row 1 ends: the marks go, and the dialog is ready.
  await typeIntoField(program, client, '"From" cell of row 2', 'cellAt(2, "From")?.querySelector("input")', "3");
  const fixed = await waitForRows(program, client, "row 2 starts at 3 s and no row is marked", (list) =>
    list.length === 2 && list[1].from === "00:00:03.000" && list.every((r) => !r.marked && !r.mark && !r.rowTitle));
  const ready = await openRenderDialog(program, client);
  if (ready.errors.length > 0 || ready.startDisabled !== false) fail(`with the overlap gone the render dialog shows ${JSON.stringify(ready)}`);
  if (!ready.summary?.includes("2 edits will be applied")) fail(`the render dialog's summary says ${JSON.stringify(ready.summary)}`);
  await closeRenderDialog(program, client);
  return `${fixed.length} rows; screenshots ${shot}, ${dialogShot}`;
}

async function anEditPastTheEndIsMarkedOnLoad({ program, client }, { outDir, length }) {
  await waitForOpenMovie(program, client);
  const rows = await waitForRows(program, client, "the saved list has loaded", (list) => list.length === 3);
  const pastEnd = `Row 3 (00:02:00.000 – 00:03:00.000) starts at or after the end of the movie (${clockText(length)}). Move it into the movie or delete it.`;
  if (rows[0].marked || rows[1].marked) fail(`rows 1 and 2 are good but marked: ${JSON.stringify(rows)}`);
  expectMarked(rows[2], pastEnd);
  // Row 1 counts, where its cut lands once the keyframes are gathered (1–2 s lands on 0–2 s,
  // the nearer keyframes, the earlier of two as near); row 3 does not.
  const landed = clockText(length - 2).slice(0, 8);
  await waitFor(program, `the table's estimate is ${landed}`, async () => {
    const editor = await evaluate(client, EDITOR);
    return { estimate: editor.estimate, done: editor.estimate === landed };
  });
  const shot = await screenshot(client, outDir, "table-past-end.png");

  const dialog = await openRenderDialog(program, client);
  await expectRefusal(program, client, dialog, [pastEnd]);
  if (!/^2 edits will be applied \(.*\); 1 cannot be made as it is\n/.test(dialog.summary ?? "") || !dialog.summary.includes(`to ${landed} `)) {
    fail(`the render dialog's summary says ${JSON.stringify(dialog.summary)}`);
  }
  await closeRenderDialog(program, client);
  return `screenshot ${shot}`;
}

const SCENARIOS = [
  { name: "two overlapping edits are marked at once, and the render dialog refuses naming their rows", run: overlappingEditsAreMarked, list: null },
  {
    name: "an edit past the movie's end in the saved list is marked when it loads and left out of the estimates",
    run: anEditPastTheEndIsMarkedOnLoad,
    list:
      "start,end,action,text,card_seconds,enabled\r\n" +
      "00:00:01.000,00:00:02.000,remove,-,-,yes\r\n" +
      "00:00:04.000,00:00:05.000,mute,-,-,yes\r\n" +
      "00:02:00.000,00:03:00.000,mute,-,-,yes\r\n",
  },
];

async function main({ binary, outDir, mediaDir }) {
  const tally = new Tally();
  for (const scenario of SCENARIOS) {
    await tally.run(scenario.name, async () => {
      // A copy of the movie in a folder of its own, with the scenario's edit list beside it.
      const movieDir = await mkdtemp(path.join(os.tmpdir(), "reelcard-table-movies-"));
      try {
        const movie = path.join(movieDir, "full.mkv");
        await copyFile(await mediaFile(mediaDir, "full.mkv"), movie);
        if (scenario.list) await writeFile(path.join(movieDir, "full.csv"), scenario.list);
        const length = await movieLength(movie);
        return await withProgram(binary, [movie], "reelcard-table-", (session) => scenario.run(session, { outDir, length }));
      } finally {
        await rm(movieDir, { recursive: true, force: true });
      }
    });
  }
  return tally.end();
}

await runScript(main);
