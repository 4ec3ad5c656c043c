import type { ComponentChildren } from "preact";
import { useEffect } from "preact/hooks";
import { playerOf } from "../player";
import type { EditorState } from "../state";
import "../preview.css";
import { PlayerControls } from "./PlayerControls";
import { Screen } from "./Screen";
import { ScrubBar } from "./ScrubBar";
import { SoundStrip } from "./SoundStrip";

/**
 * The preview player: the screen with the picture at the playhead (or the playing clip), the
 * scrub bar with the edits on it, and the row of controls. `beside` (the find panel in a short
 * window) is a column to the right of the screen, the scrub bar and the sound strip; the
 * controls keep the whole width under them.
 */
export function Preview({ editor, beside }: { editor: EditorState; beside?: ComponentChildren }) {
  const player = playerOf(editor);
  useEffect(() => player.attach(), [player]);
  return (
    <section class="player">
      {/* (Always in their row, so that they are not made again when a column opens beside them.) */}
      <div class="player-row">
        <div class="player-main">
          <Screen editor={editor} player={player} />
          <ScrubBar editor={editor} />
          <SoundStrip editor={editor} />
        </div>
        {beside ? <div class="player-beside">{beside}</div> : null}
      </div>
      <PlayerControls editor={editor} />
    </section>
  );
}
