// Keeping edits that are not saved: the question before they would be lost (closing the
// window, opening another movie, loading another list), the copy that survives a crash,
// and the offer to restore that copy.

import { effect } from "@preact/signals";
import { failureText } from "./bridge";
import { readEditList } from "./editList";
import { listFileLosses, lossAnswer, lossQuestion, pickListFile, writeListFile } from "./editListFlows";
import { fileNameOf } from "./paths";
import { movieFacts, readListFile, UNKNOWN_MOVIE } from "./playerLists";
import type { EditorState } from "./state";
import type { MediaInfo } from "./types";
import { leaveAnswer, leaveQuestion, listSnapshot, restoreChoice, restoreQuestion, restoredToast, type Leaving } from "./unsaved";
import { UnsavedCopies, type CopyStore, type UnsavedCopy } from "./unsavedCopies";

/** The copies kept through the shell's commands. */
export function shellCopyStore(editor: EditorState): CopyStore {
  return {
    write: async (movie, list, edits) => {
      await editor.shell.invoke("unsaved_copy_write", { movie, list, edits });
    },
    remove: async (movie) => {
      await editor.shell.invoke("unsaved_copy_remove", { movie });
    },
  };
}

export class UnsavedGuard {
  readonly copies: UnsavedCopies;
  /** A movie whose copy the user already chose to restore, before the movie was open. */
  private restoreAgreed: string | null = null;
  private asking = false;

  constructor(private readonly editor: EditorState, copies?: UnsavedCopies) {
    this.copies = copies ?? new UnsavedCopies(shellCopyStore(editor));
  }

  /** Asks before edits are lost, and keeps the copy up to date; gives the undoing. */
  install(): () => void {
    const editor = this.editor;
    editor.beforeLeave = (leaving) => this.mayLeave(leaving);
    const stop = effect(() => {
      this.copies.update({
        movie: editor.media.value?.path ?? null,
        list: editor.listFile.value,
        edits: listSnapshot(editor.edits.value),
        unsaved: editor.unsaved.value,
      });
    });
    return () => {
      stop();
      editor.beforeLeave = null;
    };
  }

  /**
   * Whether the edits may go: at once when they are saved, else as the user answers Save
   * (and the save succeeds), Don't save, or Cancel.
   */
  async mayLeave(leaving: Leaving): Promise<boolean> {
    const editor = this.editor;
    const media = editor.media.value;
    if (!media || !editor.unsaved.value) return true;
    const question = leaveQuestion(media.fileName, leaving);
    let answer;
    try {
      answer = leaveAnswer(await editor.shell.choose(question.text, question.options));
    } catch (err) {
      console.error("the question about unsaved edits could not be asked:", failureText(err));
      return false;
    }
    switch (answer) {
      case "save":
        return this.saveBeforeLeaving(media);
      case "discard":
        await this.copies.forget(media.path);
        return true;
      case "cancel":
        return false;
    }
  }

  /**
   * Save, before the edits go: into the list's file (the save dialog asks for one when it has
   * none). A file that cannot hold them all as they are (an EDL keeps no card and nothing
   * switched off) is not written again with the same loss and the same warning, which left
   * the window open without a word: the user chooses to save them all in another file, to
   * save what the file holds and go on, or to stay. True once the user may go on.
   */
  private async saveBeforeLeaving(media: MediaInfo): Promise<boolean> {
    const editor = this.editor;
    let target = editor.listFile.value;
    for (;;) {
      if (target === null) {
        target = await pickListFile(editor, true);
        if (target === null) return false;
      }
      const lost = listFileLosses(target, editor.edits.value);
      if (lost.length === 0) return writeListFile(editor, target);
      const question = lossQuestion(fileNameOf(target), lost);
      const answer = lossAnswer(await editor.shell.choose(question.text, question.options));
      if (answer === "cancel") return false;
      if (answer === "fits") {
        if (!(await writeListFile(editor, target, true))) return false;
        // What the file could not hold was let go of, as with Don't save: no copy offers it back.
        await this.copies.forget(media.path);
        return true;
      }
      target = null;
    }
  }

  /** The window's close button: closes once nothing unsaved would be lost. */
  async closeRequested(): Promise<void> {
    // A second click while the question is up is the same request.
    if (this.asking) return;
    this.asking = true;
    try {
      if (await this.mayLeave("close")) {
        await this.copies.settled();
        await this.editor.shell.closeWindow();
      }
    } finally {
      this.asking = false;
    }
  }

  /**
   * After a movie opened and its saved list loaded: a copy of edits that were never saved
   * is offered back (without asking again when the user already chose to restore it).
   */
  async offerRestore(media: MediaInfo): Promise<void> {
    const editor = this.editor;
    const settings = editor.settings.value;
    if (!settings) return;
    let copy: UnsavedCopy | null;
    try {
      copy = await editor.shell.invoke<UnsavedCopy | null>("unsaved_copy_read", { movie: media.path });
    } catch (err) {
      console.warn("the copy of unsaved edits could not be read:", failureText(err));
      return;
    }
    const agreed = this.restoreAgreed === media.path;
    this.restoreAgreed = null;
    if (!copy) return;
    const read = readEditList(copy.edits, settings.defaultCardSeconds);
    // Nothing to give back when the copy holds what was loaded anyway.
    if (listSnapshot(read.edits) === listSnapshot(editor.edits.value)) {
      await this.copies.forget(media.path);
      return;
    }
    if (!agreed) {
      const question = restoreQuestion(media.fileName, read.edits.length, copy.savedAt);
      const choice = restoreChoice(await editor.shell.choose(question.text, question.options));
      if (choice === "discard") await this.copies.forget(media.path);
      if (choice !== "restore") return;
    }
    if (copy.list !== null && copy.list !== editor.listFile.value) await this.takeListFile(copy.list);
    this.copies.adopt(media.path);
    editor.replaceEdits(read.edits);
    editor.showToast(restoredToast(read.edits.length));
  }

  /**
   * At a start without a movie: the newest copy of unsaved edits whose movie is still there
   * is offered back; restoring opens its movie.
   */
  async offerRestoreAtStart(): Promise<void> {
    const editor = this.editor;
    const settings = editor.settings.value;
    if (!settings || editor.media.value) return;
    let copies: UnsavedCopy[];
    try {
      copies = await editor.shell.invoke<UnsavedCopy[]>("unsaved_copies");
    } catch (err) {
      console.warn("the copies of unsaved edits could not be listed:", failureText(err));
      return;
    }
    for (const copy of copies) {
      if (!(await editor.shell.invoke<boolean>("path_exists", { path: copy.movie }).catch(() => false))) continue;
      const count = readEditList(copy.edits, settings.defaultCardSeconds).edits.length;
      const question = restoreQuestion(fileNameOf(copy.movie), count, copy.savedAt);
      const choice = restoreChoice(await editor.shell.choose(question.text, question.options));
      if (choice === "discard") await this.copies.forget(copy.movie);
      if (choice !== "restore") return;
      this.restoreAgreed = copy.movie;
      await editor.openMovie(copy.movie);
      return;
    }
  }

  /** The list file the copied edits belonged to, as it is on disk now. */
  private async takeListFile(path: string): Promise<void> {
    const editor = this.editor;
    try {
      const text = await editor.shell.invoke<string>("read_text_file", { path });
      const media = editor.media.value;
      const read = readListFile(path, text, media ? movieFacts(media) : UNKNOWN_MOVIE, editor.settings.value?.defaultCardSeconds ?? 10);
      editor.listSaved(path, read.edits);
    } catch {
      // Gone since: the edits have no file, and Save asks for one.
      editor.listSaved(null, []);
    }
  }
}
