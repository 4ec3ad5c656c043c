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

/** The short message line just under the top bar, over the top of the picture. */
export function Toast({ editor }: { editor: EditorState }) {
  const text = editor.toastText.value;
  if (!text) return null;
  return (
    <div class="toast-anchor">
      <div class="toast" role="status">
        {text}
      </div>
    </div>
  );
}

/** The frame every dialog sits in: a veil, a box that scrolls inside, a title and a close button. */
export function DialogFrame({
  title,
  onClose,
  closable = true,
  children,
}: {
  title: string;
  onClose: () => void;
  /** False while the dialog must stay open (a render runs). */
  closable?: boolean;
  children: ComponentChildren;
}) {
  return (
    <div class="veil" onMouseDown={(e) => closable && e.target === e.currentTarget && onClose()}>
      <div class="dialog" role="dialog" aria-label={title}>
        <div class="dialog-head">
          <h2>{title}</h2>
        </div>
        <div class="dialog-body">{children}</div>
      </div>
    </div>
  );
}
