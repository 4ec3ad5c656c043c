// The find panel's word list: loaded from a text file and kept in the settings, so that it is
// there the next time.

import { counted } from "./plural";
import { failureText } from "./bridge";
import { dirName, fileNameOf } from "./paths";
import type { EditorState } from "./state";
import { parseWordList } from "./wordFind";

/** Keeps the words in the settings file and in the editor; says so when the file cannot be written. */
async function keepWords(editor: EditorState, words: string[], done: string): Promise<void> {
  const settings = editor.settings.value;
  if (!settings) return;
  const next = { ...settings, muteWords: words };
  try {
    await editor.shell.invoke("save_settings", { settings: next });
  } catch (err) {
    await editor.shell.message(`The words are used now, but they could not be kept for the next time:\n\n${failureText(err)}`, {
      title: "Could not save the settings",
      kind: "warning",
    });
  }
  await editor.settingsSaved(next);
  editor.showToast(done);
}

/** "Load word list…": one word or phrase a line; blank lines and lines beginning with "#" are skipped. */
export async function loadWordList(editor: EditorState): Promise<void> {
  const { shell } = editor;
  const media = editor.media.value;
  if (!editor.settings.value) return;
  const path = await shell.openDialog({
    title: "Load word list",
    defaultPath: media ? dirName(media.path) : undefined,
    filters: [
      { name: "Word list", extensions: ["txt"] },
      { name: "All files", extensions: ["*"] },
    ],
  });
  if (path === null) return;
  let text: string;
  try {
    text = await shell.invoke<string>("read_text_file", { path });
  } catch (err) {
    await shell.message(failureText(err), { title: "Could not load the word list", kind: "error" });
    return;
  }
  const words = parseWordList(text);
  if (words.length === 0) {
    await shell.message(
      `${fileNameOf(path)} holds no words. Write one word or phrase a line; lines that begin with # are skipped.`,
      { title: "Could not load the word list", kind: "error" },
    );
    return;
  }
  await keepWords(editor, words, `Loaded ${counted(words.length, "word")} from ${fileNameOf(path)}.`);
}

/** Lets go of the loaded word list. */
export function forgetWordList(editor: EditorState): Promise<void> {
  return keepWords(editor, [], "The word list is no longer used.");
}
