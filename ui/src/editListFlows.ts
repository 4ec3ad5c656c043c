// Saving and loading the edit list file, and loading it by itself when a movie opens. The
// list may also be another player's: a Kodi or MPlayer EDL, read and written, or a Movie
// Content Filter, read only.

import { counted } from "./plural";
import { batch } from "@preact/signals";
import { failureText, type ChoiceOptions, type DialogFilter } from "./bridge";
import { writeEditList } from "./editList";
import { sortEdits } from "./editOps";
import { baseName, dirName, fileNameOf, joinPath } from "./paths";
import { listFormat, movieFacts, readEdl, readListFile, UNKNOWN_MOVIE, writeEdl } from "./playerLists";
import type { EditorState } from "./state";
import type { Edit, MediaInfo } from "./types";

function extension(editor: EditorState): string {
  return editor.settings.value?.csvExtension || "csv";
}

/** Where the edit list of a movie is saved by default: beside it, under its name. */
export function editListPathFor(moviePath: string, ext: string): string {
  return joinPath(dirName(moviePath), `${baseName(moviePath)}.${ext || "csv"}`);
}

/**
 * The lists beside a movie that load when it opens, in the order they are looked for: its
 * own edit list, then a Kodi or MPlayer list (movie-name.edl, where those players find it),
 * then a Movie Content Filter (movie-name.mcf).
 */
export function listCandidatesFor(moviePath: string, ext: string): string[] {
  const paths = [editListPathFor(moviePath, ext), editListPathFor(moviePath, "edl"), editListPathFor(moviePath, "mcf")];
  return paths.filter((path, i) => paths.indexOf(path) === i);
}

const EDL_FILTER: DialogFilter = { name: "Kodi / MPlayer EDL", extensions: ["edl"] };

/** The save dialog's filters: the list's own format first, so that its name keeps its extension. */
export function saveFilters(defaultPath: string, ext: string): DialogFilter[] {
  const own: DialogFilter = { name: "Edit list", extensions: [ext] };
  return listFormat(defaultPath, "") === "edl" ? [EDL_FILTER, own] : [own, EDL_FILTER];
}

export const MCF_NOT_WRITTEN =
  "Reelcard reads Movie Content Filter files but cannot write them. Save the list as .csv, or as .edl for Kodi and MPlayer.";

/** The message after an EDL file was written without some of the edits, or null when it holds them all. */
export function leftOutMessage(fileName: string, leftOut: readonly string[]): string | null {
  if (leftOut.length === 0) return null;
  const count = leftOut.length === 1 ? "One edit could not be saved" : `${leftOut.length} edits could not be saved`;
  return (
    `${count} to ${fileName} as ${leftOut.length === 1 ? "it is" : "they are"}: an EDL file only cuts stretches out and mutes them. ` +
    `Save the list as .csv to keep every edit as it is.\n\n${leftOut.join("\n")}`
  );
}

/** The file the edits now belong to: another player's list that cannot be written has none. */
function ownFile(path: string, text: string): string | null {
  return listFormat(path, text) === "mcf" ? null : path;
}

/**
 * The toast after `count` edits were saved into `path`: the file's name when it is beside the
 * movie, else its whole path; the movie's own list also says it loads again.
 */
export function savedToast(count: number, path: string, moviePath: string, ext: string): string {
  const saved = `Saved ${counted(count, "edit")}`;
  const slashes = (p: string) => p.replace(/\\/g, "/");
  if (slashes(path) === slashes(editListPathFor(moviePath, ext))) {
    return `${saved} to ${fileNameOf(path)} beside the movie. They load again automatically when you open this movie.`;
  }
  if (slashes(dirName(path)) === slashes(dirName(moviePath))) return `${saved} to ${fileNameOf(path)} beside the movie.`;
  return `${saved} to ${path}.`;
}

export function loadedToast(count: number, skipped: number): string {
  return `Loaded ${counted(count, "edit")}${skipped > 0 ? `, ${counted(skipped, "line")} skipped` : ""}`;
}

export function autoLoadedToast(count: number, skipped: number): string {
  return `Loaded ${counted(count, "saved edit")} for this movie${skipped > 0 ? ` (${counted(skipped, "line")} skipped)` : ""}`;
}

/** What the file `path` would not hold of the edits as they are (an EDL holds no cards, nothing switched off). */
export function listFileLosses(path: string, edits: readonly Edit[]): string[] {
  return listFormat(path, "") === "edl" ? writeEdl(edits).leftOut : [];
}

/**
 * Writes the edits into the file `path`, in the format its name asks for; true once they
 * are all there as they are. An EDL file that could not take some of them is written all
 * the same, and a message says which are missing; with `lossAgreed` (the user chose to keep
 * only what it holds) it says nothing more and counts as written.
 */
export async function writeListFile(editor: EditorState, path: string, lossAgreed = false): Promise<boolean> {
  const edits = editor.edits.value;
  const format = listFormat(path, "");
  if (format === "mcf") {
    await editor.shell.message(MCF_NOT_WRITTEN, { title: "Could not save the edit list", kind: "error" });
    return false;
  }
  const written = format === "edl" ? writeEdl(edits) : { text: writeEditList(edits), leftOut: [] };
  try {
    await editor.shell.invoke("write_text_file", { path, contents: written.text });
  } catch (err) {
    // Said out loud: whoever saves may be about to close the window or drop these edits.
    await editor.shell.message(failureText(err), { title: "Could not save the edit list", kind: "error" });
    return false;
  }
  // The file holds what it could take: edits it lost stay unsaved changes.
  const held: readonly Edit[] =
    format === "edl" ? readEdl(written.text, UNKNOWN_MOVIE, editor.settings.value?.defaultCardSeconds ?? 10).edits : edits;
  editor.listSaved(path, held);
  const media = editor.media.value;
  if (media) editor.showToast(savedToast(held.length, path, media.path, extension(editor)));
  const missing = leftOutMessage(fileNameOf(path), written.leftOut);
  if (missing === null || lossAgreed) return true;
  await editor.shell.message(missing, { title: "Some edits are not in the EDL file", kind: "warning" });
  return false;
}

/**
 * Saves into the list's own file (the one it was loaded from or last saved to) without a
 * dialog; a list without one is saved through the save dialog. True once the edits are there.
 */
export async function saveToListFile(editor: EditorState): Promise<boolean> {
  if (!editor.media.value || !editor.settings.value) return false;
  const file = editor.listFile.value;
  return file !== null ? writeListFile(editor, file) : saveEditList(editor);
}

/** Saves through the save dialog, always ("Save edit list as…"); true once the edits are in the chosen file. */
export async function saveEditList(editor: EditorState): Promise<boolean> {
  const path = await pickListFile(editor);
  return path === null ? false : writeListFile(editor, path);
}

/**
 * The file the save dialog gives, or null when it is cancelled. It proposes the list's own
 * file, or with `ownList` the movie's own list beside it (which holds every edit).
 */
export async function pickListFile(editor: EditorState, ownList = false): Promise<string | null> {
  const media = editor.media.value;
  if (!media || !editor.settings.value) return null;
  const ext = extension(editor);
  const defaultPath = (ownList ? null : editor.listFile.value) ?? editListPathFor(media.path, ext);
  return editor.shell.saveDialog({ defaultPath, filters: saveFilters(defaultPath, ext) });
}

/**
 * Asked when edits that are about to go would be saved into a file that cannot hold them all
 * as they are: save them all into another file, save what the file holds, or stay.
 */
export function lossQuestion(fileName: string, leftOut: readonly string[]): { text: string; options: ChoiceOptions } {
  return {
    text: `${fileName} cannot hold every edit as it is. Save the edits in another file that holds them all?`,
    options: {
      title: "Some edits do not fit the EDL file",
      kind: "warning",
      detail: `An EDL file only cuts stretches out and mutes them.\n\n${leftOut.join("\n")}`,
      buttons: [
        { label: "&Save as…", role: "accept" },
        { label: `Save what &fits`, role: "destructive" },
        { label: "Cancel", role: "reject" },
      ],
    },
  };
}

/** The answer for the index of the button pressed; a box closed without one is Cancel. */
export function lossAnswer(index: number): "saveAs" | "fits" | "cancel" {
  return index === 0 ? "saveAs" : index === 1 ? "fits" : "cancel";
}

/** Replace / Add them / Cancel, asked when a list is loaded over edits. */
export function loadQuestion(current: number, loaded: number): { text: string; options: ChoiceOptions } {
  return {
    text: `Replace the current ${counted(current, "edit")} with the ${counted(loaded, "loaded one")}, or add ${loaded === 1 ? "it" : "them"} to the list?`,
    options: {
      title: "Load edit list",
      buttons: [
        { label: "&Replace", role: "accept" },
        { label: "&Add them", role: "action" },
        { label: "Cancel", role: "reject" },
      ],
    },
  };
}

/** The answer for the index of the button pressed; a box closed without one loads nothing. */
export function loadAnswer(index: number): "replace" | "add" | "cancel" {
  return index === 0 ? "replace" : index === 1 ? "add" : "cancel";
}

export async function loadEditList(editor: EditorState): Promise<void> {
  const media = editor.media.value;
  const settings = editor.settings.value;
  if (!media || !settings) return;
  const ext = extension(editor);
  const path = await editor.shell.openDialog({
    defaultPath: dirName(media.path),
    filters: [
      { name: "Edit list", extensions: [...new Set([ext, "csv", "txt", "edl", "mcf"])] },
      EDL_FILTER,
      { name: "Movie Content Filter", extensions: ["mcf"] },
      { name: "All files", extensions: ["*"] },
    ],
  });
  if (path === null) return;
  let text: string;
  try {
    text = await editor.shell.invoke<string>("read_text_file", { path });
  } catch (err) {
    console.error("could not read the edit list:", failureText(err));
    return;
  }
  const read = readListFile(path, text, movieFacts(media), settings.defaultCardSeconds);
  if (read.errors.length > 0 && read.edits.length === 0) {
    await editor.shell.message(read.errors.join("\n"), { title: "Nothing could be loaded", kind: "error" });
    return;
  }
  const current = editor.edits.value;
  let next = read.edits;
  if (current.length > 0) {
    const question = loadQuestion(current.length, read.edits.length);
    const answer = loadAnswer(await editor.shell.choose(question.text, question.options));
    if (answer === "cancel") return;
    if (answer === "add") next = sortEdits([...current, ...read.edits]);
  }
  const replacing = next === read.edits;
  if (replacing && editor.beforeLeave && !(await editor.beforeLeave("load"))) return;
  // Added to the list, the loaded edits are a change of it; in its place, they are the list,
  // and together with its file one step of the history (undone, the list has its old file).
  batch(() => {
    editor.replaceEdits(next);
    if (replacing) editor.listSaved(ownFile(path, text), read.edits);
  });
  editor.showToast(loadedToast(read.edits.length, read.errors.length));
}

/** Step 6 of opening a movie: the edit list beside it, if there is one (the first of listCandidatesFor). */
export async function autoLoadEditList(editor: EditorState, media: MediaInfo): Promise<void> {
  const settings = editor.settings.value;
  if (!settings) return;
  try {
    let path: string | null = null;
    for (const candidate of listCandidatesFor(media.path, settings.csvExtension)) {
      if (await editor.shell.invoke<boolean>("path_exists", { path: candidate })) {
        path = candidate;
        break;
      }
    }
    if (path === null) return;
    const text = await editor.shell.invoke<string>("read_text_file", { path });
    const read = readListFile(path, text, movieFacts(media), settings.defaultCardSeconds);
    // A file none of whose lines could be read is not taken as the list: saving the edits
    // into it without asking would lose those lines.
    if (read.edits.length === 0 && read.errors.length > 0) return;
    editor.listSaved(ownFile(path, text), read.edits);
    if (read.edits.length === 0) return;
    editor.replaceEdits(read.edits);
    editor.showToast(autoLoadedToast(read.edits.length, read.errors.length));
  } catch (err) {
    console.warn("the saved edit list could not be loaded:", failureText(err));
  }
}
