import { landingProblems } from "../cutLanding";
import { checkEdits, renderableEdits } from "../editChecks";
import type { EditorState } from "../state";
import { estimateEditedLength, formatTime } from "../times";
import { EditTable } from "./EditTable";

/**
 * "Your edits", a line of guidance, the estimate of the edited length (without the edits
 * the render cannot take), and the table with those edits marked.
 */
export function EditsSection({ editor }: { editor: EditorState }) {
  const media = editor.media.value!;
  const edits = editor.edits.value;
  const typed = checkEdits(edits, media.duration);
  // Once every keyframe is known, also what the render would refuse after moving the cuts onto them.
  const marked = new Set(typed.flatMap((p) => p.ids));
  const problems = [...typed, ...landingProblems(edits, editor.keyframes.value, media.duration, editor.fps.value, marked)].sort(
    (a, b) => a.rows[0] - b.rows[0],
  );
  const hint = editor.selectedEdit.value
    ? "Start here / End here move the highlighted edit."
    : "Nothing highlighted: Start here begins a new edit.";
  return (
    <section class="edits">
      <div class="edits-head">
        <h2>Your edits</h2>
        <span class="dim">{hint} Click a row to highlight it.</span>
        <div class="gap" />
        <span class="dim">
          Edited movie will be about <b class="mono">{formatTime(estimateEditedLength(renderableEdits(edits, problems), media.duration), false)}</b>
        </span>
      </div>
      <EditTable editor={editor} problems={problems} />
    </section>
  );
}
