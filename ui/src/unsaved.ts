// What counts as an unsaved change of the edit list, and the questions asked about one.

import { counted } from "./plural";
import type { ChoiceOptions } from "./bridge";
import { writeEditList } from "./editList";
import type { Edit } from "./types";

/**
 * The edit list as its file would hold it. Two lists with the same text save the same file,
 * so an edit changed and changed back, a new highlight or a new id is no change.
 */
export function listSnapshot(edits: readonly Edit[]): string {
  return writeEditList(edits);
}

/** Whether the edits differ from the list as it was last saved or loaded. */
export function hasUnsavedChanges(edits: readonly Edit[], saved: string): boolean {
  return listSnapshot(edits) !== saved;
}

/** What the user is about to do that would drop the edits. */
export type Leaving = "close" | "open" | "load";

export type LeaveAnswer = "save" | "discard" | "cancel";

const LEAVE_ANSWERS: readonly LeaveAnswer[] = ["save", "discard", "cancel"];

const LEAVING_WORDS: Record<Leaving, string> = {
  close: "before closing",
  open: "before opening another movie",
  load: "before loading another edit list",
};

/** Save / Don't save / Cancel, asked before edits that are not saved would be lost. */
export function leaveQuestion(movieName: string, leaving: Leaving): { text: string; options: ChoiceOptions } {
  return {
    text: `Save your changes to the edits of "${movieName}" ${LEAVING_WORDS[leaving]}?`,
    options: {
      title: "Unsaved edits",
      kind: "warning",
      detail: "If you don't save them, your changes are lost.",
      buttons: [
        { label: "&Save", role: "accept" },
        { label: "&Don't save", role: "destructive" },
        { label: "Cancel", role: "reject" },
      ],
    },
  };
}

/** The answer for the index of the button pressed; anything unknown leaves things as they are. */
export function leaveAnswer(index: number): LeaveAnswer {
  return LEAVE_ANSWERS[index] ?? "cancel";
}

export const RESTORE_TEXT = "Reelcard closed before these edits were saved. Restore them?";

/** Restore / Discard, asked when a copy of edits that were never saved is found. */
export function restoreQuestion(movieName: string, count: number, savedAt: string): { text: string; options: ChoiceOptions } {
  const when = new Date(savedAt);
  const time = Number.isNaN(when.getTime()) ? "" : `, last changed ${when.toLocaleString()}`;
  return {
    text: RESTORE_TEXT,
    options: {
      title: "Restore unsaved edits",
      kind: "warning",
      detail: `${counted(count, "edit")} of "${movieName}"${time}.`,
      buttons: [
        { label: "&Restore", role: "accept" },
        { label: "&Discard them", role: "destructive" },
      ],
    },
  };
}

/** The answer for the index of the button pressed; a box closed without one keeps the copy for later. */
export function restoreChoice(index: number): "restore" | "discard" | "keep" {
  return index === 0 ? "restore" : index === 1 ? "discard" : "keep";
}

export function restoredToast(count: number): string {
  return `Restored ${counted(count, "unsaved edit")}`;
}
