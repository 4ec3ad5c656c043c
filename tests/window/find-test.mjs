// "Find in subtitles" in the real window: Ctrl+F opens the panel with the typing in its field,
// the cues that say the words are listed with the words marked, a click on one shows its place,
// "Mute these" adds mute edits for the ticked cues and nothing more when pressed again, undo
// and redo take the mutes back and make them again, and with "Write matched words as ***" the
// edited movie's text subtitles show *** for the words.

import { copyFile, mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { click, evaluate, fail, mediaFile, press, runScript, screenshot, TABLE_STATE, Tally, type, waitFor, withProgram } from "./program.mjs";

/** The rows of the edit table as "kind from–to". */
async function rows(client) {
  return (await evaluate(client, TABLE_STATE)).rows.map((r) => `${r.kind} ${r.from}–${r.to}`);
}

const PANEL = `(() => {
  const panel = document.querySelector(".find-panel");
  if (!panel) return null;
  return {
    focused: document.activeElement === panel.querySelector("textarea.find-words"),
    status: panel.querySelector(".find-status")?.innerText ?? "",
    cues: [...panel.querySelectorAll(".find-cues li")].map((li) => ({
      time: li.querySelector(".find-time")?.textContent ?? "",
      marked: [...li.querySelectorAll("mark")].map((m) => m.textContent),
      ticked: li.querySelector("input[type=checkbox]").checked,
      here: li.classList.contains("find-here"),
    })),
    mute: [...panel.querySelectorAll("button")].find((b) => b.textContent.startsWith("Mute these"))?.textContent ?? null,
  };
})()`;

const MUTE_BUTTON = `[...document.querySelectorAll(".find-panel button")].find((b) => b.textContent.startsWith("Mute these"))`;

async function scenario({ program, client }, { movie, outDir }) {
  await waitFor(program, "the movie is open", async () => ({ done: (await evaluate(client, "document.body.innerText")).includes("Your edits") }), 60_000);

  // Ctrl+F, then typing: the words go into the panel's field.
  const ctrlF = { key: "f", code: "KeyF", windowsVirtualKeyCode: 70, modifiers: 2 };
  await client.Input.dispatchKeyEvent({ type: "rawKeyDown", ...ctrlF });
  await client.Input.dispatchKeyEvent({ type: "keyUp", ...ctrlF });
  await waitFor(program, "Ctrl+F opens the panel with the focus in its field, asking for words once it has read the cues", async () => {
    const s = await evaluate(client, PANEL);
    return { ...s, done: s?.focused && s.status.startsWith("Type the words or phrases to look for") };
  });
  await type(client, "welcome, deux, GRÜSSE");

  // The English track is searched: its two cues that say a word, ticked, the words marked.
  const found = await waitFor(program, "the cues that say the words are listed", async () => {
    const s = await evaluate(client, PANEL);
    return { ...s, done: s?.cues.length === 2 };
  });
  const marked = found.cues.map((c) => `${c.time} ${c.marked.join(",")} ${c.ticked}`);
  if (marked.join(" | ") !== "00:00:01.000 welcome true | 00:00:06.000 Grüße true")
    fail(`the listed cues are ${JSON.stringify(found.cues)}`);
  if (found.status !== "2 of 4 cues say these words.") fail(`the panel says ${JSON.stringify(found.status)}`);

  // A click on a cue shows its place.
  await click(client, "second cue", `document.querySelectorAll(".find-cue")[1]`);
  await waitFor(program, "the playhead moves to the second cue", async () => {
    const s = await evaluate(client, PANEL);
    return { cues: s.cues, done: s.cues[1].here && !s.cues[0].here };
  });
  await screenshot(client, outDir, "find-1-cues.png");

  // Untick the first cue: only the second is muted; then both, which adds only the first.
  await click(client, "first cue's box", `document.querySelector(".find-cues li input[type=checkbox]")`);
  await click(client, '"Mute these (1)" button', MUTE_BUTTON);
  const one = await rows(client);
  if (JSON.stringify(one) !== JSON.stringify(["Mute the sound 00:00:06.000–00:00:07.500"])) fail(`after muting the second cue the rows are ${JSON.stringify(one)}`);
  await click(client, "first cue's box", `document.querySelector(".find-cues li input[type=checkbox]")`);
  await click(client, '"Mute these (2)" button', MUTE_BUTTON);
  await click(client, '"Mute these (2)" button', MUTE_BUTTON);
  const both = await rows(client);
  if (JSON.stringify(both) !== JSON.stringify(["Mute the sound 00:00:01.000–00:00:02.500", "Mute the sound 00:00:06.000–00:00:07.500"]))
    fail(`after muting both cues twice the rows are ${JSON.stringify(both)}`);

  // Undo takes back the mute of the first cue (the second press added nothing, so it is no step); redo makes it again.
  await press(client, "Control+Z");
  const undone = await rows(client);
  if (JSON.stringify(undone) !== JSON.stringify(one)) fail(`after Ctrl+Z the rows are ${JSON.stringify(undone)}, not ${JSON.stringify(one)}`);
  await press(client, "Control+Y");
  const redone = await rows(client);
  if (JSON.stringify(redone) !== JSON.stringify(both)) fail(`after Ctrl+Y the rows are ${JSON.stringify(redone)}, not ${JSON.stringify(both)}`);

  // The words written as *** in the edited movie, made from the render dialog.
  await click(client, '"Write matched words as ***" box', `document.querySelector(".find-foot input[type=checkbox]")`);
  await press(client, "Control+Enter");
  const output = path.join(path.dirname(movie), "movie (edited).mkv");
  await waitFor(program, "the render dialog says the words are written as ***", async () => {
    const text = await evaluate(client, `document.querySelector('[role="dialog"]')?.innerText ?? ""`);
    return { text: text.slice(0, 400), done: text.includes("(3 words or phrases) are written as *** in the text subtitles") };
  });
  await click(client, '"Make the edited movie" button', `buttonLabelled("Make the edited movie", dialogTitled("Make the edited movie"))`);
  await waitFor(program, "the render is done", async () => {
    const text = await evaluate(client, `document.querySelector('[role="dialog"]')?.innerText ?? ""`);
    if (text.includes("did not work") || text.includes("failed")) fail(`the render failed: ${text}`);
    return { text: text.slice(0, 300), done: text.includes("Done.") };
  }, 120_000);
  await screenshot(client, outDir, "find-2-rendered.png");
  const call = (command, args) => evaluate(client, `window.reelcardBridge.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`);
  const probe = await call("probe_media", { path: output });
  const texts = [];
  for (const stream of probe.subtitles.filter((s) => s.text)) texts.push((await call("subtitle_text", { path: output, streamIndex: stream.index })).text);
  const all = texts.join("\n");
  for (const shown of ["Hello, and ***.", "*** aus Köln", "Un, ***, trois"]) if (!all.includes(shown)) fail(`the edited subtitles lack ${JSON.stringify(shown)}:\n${all}`);
  if (/welcome|deux|Grüße/.test(all)) fail(`the edited subtitles still say a word:\n${all}`);
  if (probe.subtitles.length !== 3) fail(`the edited movie has ${probe.subtitles.length} subtitle tracks, not the three of the source`);
  return "2 cues muted once, their words masked in both text tracks";
}

async function main({ binary, outDir, mediaDir }) {
  const tally = new Tally();
  await tally.run("the find panel lists the cues that say the words, mutes them and masks the words", async () => {
    const folder = await mkdtemp(path.join(os.tmpdir(), "reelcard-find-"));
    try {
      const movie = path.join(folder, "movie.mkv");
      await copyFile(await mediaFile(mediaDir, "full.mkv"), movie);
      return await withProgram(binary, [movie], "reelcard-find-", (session) => scenario(session, { movie, outDir }));
    } finally {
      await rm(folder, { recursive: true, force: true });
    }
  });
  return tally.end();
}

await runScript(main);
