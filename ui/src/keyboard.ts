// The one key handler of the window.

import { loadEditList, saveEditList, saveToListFile } from "./editListFlows";
import { seekStopped, stepBy, togglePlay, togglePreviewEdits } from "./player";
import { keyAction, neighbourIndex, suppressesDefault, type KeyAction } from "./keymap";
import type { EditorState } from "./state";
import { EDIT_KINDS } from "./types";

/** A text input, text area or editable element: a field that is typed into, with an undo of its own. */
export function isTypingField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  const tag = target.tagName;
  if (tag === "TEXTAREA") return true;
  if (tag === "INPUT") {
    const type = (target as HTMLInputElement).type;
    return !["checkbox", "radio", "button", "submit", "range"].includes(type);
  }
  return target.isContentEditable;
}

/** A text input, text area, drop-down list or editable element. */
export function isField(target: EventTarget | null): boolean {
  return isTypingField(target) || (target instanceof HTMLElement && target.tagName === "SELECT");
}

/** A seek from the keyboard: playback stops and the playhead lands within the movie. */
export const keyboardSeek = seekStopped;

export function runKeyAction(editor: EditorState, action: KeyAction, shift: boolean): void {
  const media = editor.media.value;
  const step = shift ? 1 : 1 / editor.fps.value;
  const selected = editor.selectedEdit.value;
  const edits = editor.edits.value;
  switch (action) {
    case "open": return void editor.openMovie();
    case "save": return void saveToListFile(editor);
    case "saveAs": return void saveEditList(editor);
    case "undo": return editor.undo();
    case "redo": return editor.redo();
    case "load": return void loadEditList(editor);
    case "render": return editor.setDialog("render");
    case "back10": return stepBy(editor, -10);
    case "forward10": return stepBy(editor, 10);
    case "back": return stepBy(editor, -step);
    case "forward": return stepBy(editor, step);
    case "home": return keyboardSeek(editor, 0);
    case "end": return keyboardSeek(editor, media?.duration ?? 0);
    case "togglePlay": return togglePlay(editor);
    case "togglePreviewEdits": return togglePreviewEdits(editor);
    case "startHere": return editor.startHere();
    case "endHere": return editor.endHere();
    case "addHere": return editor.addEditHere();
    case "toggleSubs": return editor.setShowSubs(!editor.showSubs.value);
    case "jumpStart": return selected ? keyboardSeek(editor, selected.start) : undefined;
    case "jumpEnd": return selected ? keyboardSeek(editor, selected.end) : undefined;
    case "delete": return selected ? editor.deleteEdit(selected.id) : undefined;
    case "unselect": return editor.select(null);
    case "previous":
    case "next": {
      const index = edits.findIndex((e) => e.id === editor.selectedId.value);
      return editor.select(edits[neighbourIndex(edits.length, index, action === "previous" ? -1 : 1)].id);
    }
    case "kind1":
    case "kind2":
    case "kind3":
    case "kind4":
      return selected ? editor.changeEdit(selected.id, { kind: EDIT_KINDS[Number(action.slice(4)) - 1] }) : undefined;
    case "help": return editor.setDialog("help");
    case "find": return editor.setFind({ open: true });
    case "closeDialog": return editor.setDialog("none");
  }
}

export function installKeyboard(editor: EditorState, target: Window = window): () => void {
  const handler = (event: KeyboardEvent) => {
    const action = keyAction(
      { key: event.key, ctrl: event.ctrlKey || event.metaKey, shift: event.shiftKey },
      {
        fieldFocused: isField(event.target),
        typingFocused: isTypingField(event.target),
        dialog: editor.openDialog.value,
        movieOpen: editor.media.value !== null,
        editSelected: editor.selectedEdit.value !== null,
        listEmpty: editor.edits.value.length === 0,
      },
    );
    if (!action || !editor.settings.value) return;
    if (suppressesDefault(action)) event.preventDefault();
    runKeyAction(editor, action, event.shiftKey);
  };
  target.addEventListener("keydown", handler);
  return () => target.removeEventListener("keydown", handler);
}
