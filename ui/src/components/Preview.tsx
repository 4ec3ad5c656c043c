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
 * scrub bar with the edits on it, and the row of controls.
 */
export function Preview({ editor }: { editor: EditorState }) {
  const player = playerOf(editor);
  useEffect(() => player.attach(), [player]);
  return (
    <section class="player">
      <Screen editor={editor} player={player} />
      <ScrubBar editor={editor} />
      <SoundStrip editor={editor} />
      <PlayerControls editor={editor} />
    </section>
  );
}
