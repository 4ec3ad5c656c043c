import type { EditorState } from "../state";
import { Button, KeyCap } from "./Button";

/** Settings loaded, no movie yet. */
export function Welcome({ editor }: { editor: EditorState }) {
  return (
    <div class="welcome" onDblClick={() => void editor.openMovie()}>
      <div class="welcome-card">
        <h1>Skip scenes. Mute lines. Drop in a title card.</h1>
        <p>Open a movie to begin. Nothing is re-encoded, so there is no quality loss and even a 4K film is done in minutes.</p>
        <Button label="Open a movie…" look="primary" tip="Pick a movie file to edit" keyHint="Ctrl+O" onClick={() => void editor.openMovie()} />
        <p class="welcome-small">
          MKV, MP4, MOV, AVI, TS, WebM and more. Needs ffmpeg and MKVToolNix — press <KeyCap>?</KeyCap> for help.
        </p>
      </div>
    </div>
  );
}
