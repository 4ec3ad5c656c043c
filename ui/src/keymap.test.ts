import { describe, expect, it } from "vitest";
import { keyAction, neighbourIndex, type KeyContext } from "./keymap";

const editing: KeyContext = {
  fieldFocused: false,
  typingFocused: false,
  dialog: "none",
  movieOpen: true,
  editSelected: true,
  listEmpty: false,
};
/** The focus in a field that is typed into (a time or text field). */
const typing = { fieldFocused: true, typingFocused: true };
/** The focus on a drop-down list, such as the kind of an edit. */
const list = { fieldFocused: true, typingFocused: false };

describe("keyboard map", () => {
  it.each([
    // key, ctrl, shift, context changes, action
    ["o", true, false, {}, "open"],
    ["O", true, false, { movieOpen: false }, "open"],
    ["s", true, false, {}, "save"],
    ["s", true, false, { movieOpen: false }, null],
    ["s", true, false, typing, "save"], // Ctrl+S works from the time field
    ["S", true, true, {}, "saveAs"],
    ["S", true, true, typing, "saveAs"],
    ["z", true, false, {}, "undo"],
    ["Z", true, true, {}, "redo"],
    ["y", true, false, {}, "redo"],
    ["Y", true, true, {}, null],
    ["z", true, false, list, "undo"], // a drop-down list has no undo of its own
    ["z", true, false, typing, null], // the field's own undo
    ["Z", true, true, typing, null],
    ["y", true, false, typing, null],
    ["z", true, false, { movieOpen: false }, null],
    ["z", false, false, {}, null],
    ["l", true, false, {}, "load"],
    ["F", true, false, {}, "find"],
    ["f", true, false, typing, null],
    ["f", true, false, { movieOpen: false }, null],
    ["f", false, false, {}, null],
    ["Enter", true, false, {}, "render"],
    ["ArrowLeft", true, false, {}, "back10"],
    ["ArrowRight", true, false, { fieldFocused: true }, null],
    ["x", true, false, {}, null],
    [" ", false, false, {}, "togglePlay"],
    [" ", false, false, { fieldFocused: true }, null], // types into the field
    ["i", false, false, { fieldFocused: true }, null],
    ["I", false, false, {}, "startHere"],
    ["o", false, false, {}, "endHere"],
    ["n", false, false, {}, "addHere"],
    ["c", false, false, {}, "toggleSubs"],
    ["P", false, true, {}, "togglePreviewEdits"],
    ["p", false, false, { fieldFocused: true }, null],
    ["ArrowLeft", false, true, {}, "back"],
    ["Home", false, false, {}, "home"],
    ["End", false, false, {}, "end"],
    ["[", false, false, {}, "jumpStart"],
    ["]", false, false, { editSelected: false }, null],
    ["Delete", false, false, {}, "delete"],
    ["Backspace", false, false, { editSelected: false }, null],
    ["Escape", false, false, {}, "unselect"],
    ["ArrowUp", false, false, { editSelected: false }, "previous"],
    ["ArrowDown", false, false, { listEmpty: true, editSelected: false }, null],
    ["3", false, false, {}, "kind3"],
    ["4", false, false, { editSelected: false }, null],
    ["?", false, true, {}, "help"],
    ["?", false, true, { movieOpen: false }, "help"], // on the welcome screen too
    ["?", false, true, { fieldFocused: true }, null], // typed into a field
    ["i", false, false, { movieOpen: false }, null],
    ["Escape", false, false, { dialog: "help" }, "closeDialog"],
    ["Escape", false, false, { dialog: "settings" }, "closeDialog"],
    ["Escape", false, false, { dialog: "render" }, null], // the render dialog decides for itself
    ["o", true, false, { dialog: "settings" }, null], // every other key is the dialog's
    [" ", false, false, { dialog: "help" }, null],
  ] as const)("%j ctrl=%s shift=%s %j gives %s", (key, ctrl, shift, changes, action) => {
    expect(keyAction({ key, ctrl, shift }, { ...editing, ...changes })).toBe(action);
  });

  it.each([
    [3, -1, 1, 0], // nothing selected: the first
    [3, -1, -1, 0],
    [3, 0, -1, 0], // stops at the first
    [3, 2, 1, 2], // and at the last
    [3, 1, 1, 2],
  ] as const)("with %d edits, %d selected, step %d selects %d", (count, selected, step, expected) => {
    expect(neighbourIndex(count, selected, step)).toBe(expected);
  });
});
