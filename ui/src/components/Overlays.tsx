import type { ComponentChildren } from "preact";
import type { EditorState } from "../state";

/** The veil over the whole window while a movie is being read. */
export function BusyOverlay({ editor }: { editor: EditorState }) {
  const text = editor.busyText.value;
  if (!text) return null;
  return (
    <div class="busy" role="alert" aria-busy="true">
      {text}
    </div>
  );
}

/** The short message line near the bottom of the window. */
export function Toast({ editor }: { editor: EditorState }) {
  const text = editor.toastText.value;
  if (!text) return null;
  return (
    <div class="toast" role="status">
      {text}
    </div>
  );
}

/** The frame every dialog sits in: a veil, a box that scrolls inside, a title and a close button. */
export function DialogFrame({ title, onClose, children }: { title: string; onClose: () => void; children: ComponentChildren }) {
  return (
    <div class="veil" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div class="dialog" role="dialog" aria-label={title}>
        <div class="dialog-head">
          <h2>{title}</h2>
          <button type="button" class="btn btn-small dialog-close" title="Close" onClick={onClose}>
            ✕
          </button>
        </div>
        <div class="dialog-body">{children}</div>
      </div>
    </div>
  );
}
