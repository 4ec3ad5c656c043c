// Which key does what in the editor, decided apart from the handler that carries it out.

export type KeyAction =
  | "open" | "save" | "saveAs" | "load" | "render" | "undo" | "redo"
  | "back10" | "forward10" | "back" | "forward" | "home" | "end"
  | "togglePlay" | "togglePreviewEdits" | "startHere" | "endHere" | "addHere" | "toggleSubs"
  | "jumpStart" | "jumpEnd" | "delete" | "unselect" | "previous" | "next"
  | "kind1" | "kind2" | "kind3" | "kind4" | "help" | "closeDialog" | "find";

export interface KeyPress {
  key: string;
  ctrl: boolean; // Ctrl, or Command/Meta
  shift: boolean;
}

export interface KeyContext {
  /** A text input, text area, drop-down list or editable element has the focus. */
  fieldFocused: boolean;
  /** Of those, one that is typed into (not a drop-down list): Ctrl+Z and Ctrl+Y are its own. */
  typingFocused: boolean;
  dialog: "none" | "render" | "settings" | "help";
  movieOpen: boolean;
  editSelected: boolean;
  listEmpty: boolean;
}

/** The action of a key press, or null to leave the key alone. */
export function keyAction(press: KeyPress, context: KeyContext): KeyAction | null {
  if (context.dialog !== "none") {
    return press.key === "Escape" && (context.dialog === "settings" || context.dialog === "help") ? "closeDialog" : null;
  }
  if (press.ctrl) {
    const key = press.key.length === 1 ? press.key.toLowerCase() : press.key;
    if (key === "o") return "open";
    if (!context.movieOpen) return null;
    if (key === "s") return press.shift ? "saveAs" : "save";
    if (!context.typingFocused && key === "z") return press.shift ? "redo" : "undo";
    if (!context.typingFocused && key === "y" && !press.shift) return "redo";
    if (key === "l") return "load";
    // Not while typing in a field, which keeps the key to itself.
    if (!context.fieldFocused && key === "f") return "find";
    if (key === "Enter") return "render";
    if (!context.fieldFocused && key === "ArrowLeft") return "back10";
    if (!context.fieldFocused && key === "ArrowRight") return "forward10";
    return null;
  }
  if (context.fieldFocused) return null;
  // The help is there before a movie is, on the welcome screen too.
  if (press.key === "?") return "help";
  if (!context.movieOpen) return null;
  const key = press.key.length === 1 ? press.key.toLowerCase() : press.key;
  switch (key) {
    case " ":
      return "togglePlay";
    case "ArrowLeft":
      return "back";
    case "ArrowRight":
      return "forward";
    case "Home":
      return "home";
    case "End":
      return "end";
    case "i":
      return "startHere";
    case "o":
      return "endHere";
    case "n":
      return "addHere";
    case "c":
      return "toggleSubs";
    case "p":
      return "togglePreviewEdits";
    case "Escape":
      return "unselect";
    case "[":
      return context.editSelected ? "jumpStart" : null;
    case "]":
      return context.editSelected ? "jumpEnd" : null;
    case "Delete":
    case "Backspace":
      return context.editSelected ? "delete" : null;
    case "ArrowUp":
      return context.listEmpty ? null : "previous";
    case "ArrowDown":
      return context.listEmpty ? null : "next";
    case "1":
    case "2":
    case "3":
    case "4":
      return context.editSelected ? (`kind${key}` as KeyAction) : null;
    default:
      return null;
  }
}

/** Keys whose own reaction in the web view (scrolling, form actions) the editor suppresses. */
export function suppressesDefault(action: KeyAction): boolean {
  return action !== "closeDialog" && action !== "unselect";
}

/** The neighbour to select with ↑ / ↓: stops at the ends; with nothing selected, the first. */
export function neighbourIndex(count: number, selected: number, step: -1 | 1): number {
  if (selected < 0) return 0;
  return Math.min(Math.max(selected + step, 0), count - 1);
}
