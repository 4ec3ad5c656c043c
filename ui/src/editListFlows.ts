// Saving and loading the edit list file, and loading it by itself when a movie opens.

import { failureText } from "./bridge";
import { readEditList, writeEditList } from "./editList";
import { sortEdits } from "./editOps";
import { baseName, dirName, joinPath } from "./paths";
import type { EditorState } from "./state";
import type { MediaInfo } from "./types";

function extension(editor: EditorState): string {
  return editor.settings.value?.csvExtension || "csv";
}

/** Where the edit list of a movie is saved by default: beside it, under its name. */
export function editListPathFor(moviePath: string, ext: string): string {
  return joinPath(dirName(moviePath), `${baseName(moviePath)}.${ext || "csv"}`);
}

export function savedToast(count: number): string {
  return `Saved ${count} edit${count === 1 ? "" : "s"}. They load again automatically when you open this movie.`;
}

export function loadedToast(count: number, skipped: number): string {
  return `Loaded ${count} edits${skipped > 0 ? `, ${skipped} lines skipped` : ""}`;
}

export function autoLoadedToast(count: number, skipped: number): string {
  return `Loaded ${count} saved edit${count === 1 ? "" : "s"} for this movie${skipped > 0 ? ` (${skipped} lines skipped)` : ""}`;
}

/** Writes the edits into the file `path`; true once they are there. */
export async function writeListFile(editor: EditorState, path: string): Promise<boolean> {
  const edits = editor.edits.value;
  try {
    await editor.shell.invoke("write_text_file", { path, contents: writeEditList(edits) });
  } catch (err) {
    // Said out loud: whoever saves may be about to close the window or drop these edits.
    await editor.shell.message(failureText(err), { title: "Could not save the edit list", kind: "error" });
    return false;
  }
  editor.listSaved(path, edits);
  editor.showToast(savedToast(edits.length));
  return true;
}

/** Saves through the save dialog; true once the edits are in the chosen file. */
export async function saveEditList(editor: EditorState): Promise<boolean> {
  const media = editor.media.value;
  if (!media || !editor.settings.value) return false;
  const ext = extension(editor);
  const path = await editor.shell.saveDialog({
    defaultPath: editor.listFile.value ?? editListPathFor(media.path, ext),
    filters: [{ name: "Edit list", extensions: [ext] }],
  });
  if (path === null) return false;
  return writeListFile(editor, path);
}

export async function loadEditList(editor: EditorState): Promise<void> {
  const media = editor.media.value;
  const settings = editor.settings.value;
  if (!media || !settings) return;
  const ext = extension(editor);
  const path = await editor.shell.openDialog({
    defaultPath: dirName(media.path),
    filters: [
      { name: "Edit list", extensions: [ext, "csv", "txt"] },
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
  const read = readEditList(text, settings.defaultCardSeconds);
  if (read.errors.length > 0 && read.edits.length === 0) {
    await editor.shell.message(read.errors.join("\n"), { title: "Nothing could be loaded", kind: "error" });
    return;
  }
  const current = editor.edits.value;
  let next = read.edits;
  if (current.length > 0) {
    const replace = await editor.shell.ask(
      `Replace the current ${current.length} edits with the ${read.edits.length} loaded ones? Choose No to add them instead.`,
      { title: "Load edit list" },
    );
    if (!replace) next = sortEdits([...current, ...read.edits]);
  }
  const replacing = next === read.edits;
  if (replacing && editor.beforeLeave && !(await editor.beforeLeave("load"))) return;
  editor.replaceEdits(next);
  // Added to the list, the loaded edits are a change of it; in its place, they are the list.
  if (replacing) editor.listSaved(path, read.edits);
  editor.showToast(loadedToast(read.edits.length, read.errors.length));
}

/** Step 6 of opening a movie: the edit list saved beside it, if there is one. */
export async function autoLoadEditList(editor: EditorState, media: MediaInfo): Promise<void> {
  const settings = editor.settings.value;
  if (!settings) return;
  const path = editListPathFor(media.path, settings.csvExtension);
  try {
    if (!(await editor.shell.invoke<boolean>("path_exists", { path }))) return;
    const read = readEditList(await editor.shell.invoke<string>("read_text_file", { path }), settings.defaultCardSeconds);
    // A file none of whose lines could be read is not taken as the list: saving the edits
    // into it without asking would lose those lines.
    if (read.edits.length === 0 && read.errors.length > 0) return;
    editor.listSaved(path, read.edits);
    if (read.edits.length === 0) return;
    editor.replaceEdits(read.edits);
    editor.showToast(autoLoadedToast(read.edits.length, read.errors.length));
  } catch (err) {
    console.warn("the saved edit list could not be loaded:", failureText(err));
  }
}
