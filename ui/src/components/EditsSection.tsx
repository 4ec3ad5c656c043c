import { renderableEdits } from "../editChecks";
import { editedLength, NOT_LANDED_YET, renderProblems } from "../renderDialog";
import type { EditorState } from "../state";
import { formatTime } from "../times";
import { Button } from "./Button";
import { EditTable } from "./EditTable";
import { FindPanel } from "./FindPanel";

/** Undo and Redo of the changes of the edit list; each hover text names the change. */
function UndoButtons({ editor }: { editor: EditorState }) {
  const undo = editor.undoText.value;
  const redo = editor.redoText.value;
  return (
    <span class="undo-buttons">
      <Button label="↶ Undo" look="small" tip={undo ?? "Nothing to undo"} keyHint="Ctrl+Z" disabled={undo === null} onClick={() => editor.undo()} />
      <Button
        label="↷ Redo"
        look="small"
        tip={redo ?? "Nothing to redo"}
        keyHint="Ctrl+Shift+Z"
        disabled={redo === null}
        onClick={() => editor.redo()}
      />
    </span>
  );
}

/**
 * "Your edits", a line of guidance, the estimate of the edited length (without the edits
 * the render cannot take), the find panel when it goes above the table (`findAbove`), and
 * the table with those edits marked.
 */
export function EditsSection({ editor, findAbove }: { editor: EditorState; findAbove: boolean }) {
  const media = editor.media.value!;
  const edits = editor.edits.value;
  // Once every keyframe is known, also what the render would refuse after moving the cuts onto
  // them, and the length where the cuts land.
  const cuts = { keyframes: editor.keyframes.value, framesPerSecond: editor.fps.value, rule: editor.settings.value?.snap ?? "nearest" };
  const problems = renderProblems(edits, media.duration, cuts);
  const edited = editedLength(renderableEdits(edits, problems), media.duration, cuts);
  const hint = editor.selectedEdit.value
    ? "Start here / End here move the highlighted edit."
    : "Nothing highlighted: Start here begins a new edit.";
  return (
    <section class="edits">
      <div class="edits-head">
        <h2>Your edits</h2>
        <UndoButtons editor={editor} />
        <span class="dim edits-hint" title={`${hint} Click a row to highlight it.`}>
          {hint} Click a row to highlight it.
        </span>
        <div class="gap" />
        <span class="dim" title={edited.landed ? "Where the cuts land on keyframes" : `About: ${NOT_LANDED_YET}.`}>
          Edited movie will be {edited.landed ? "" : "about "}
          <b class="mono">{formatTime(edited.length, false)}</b>
        </span>
        <Button
          label="Find in subtitles…"
          look={editor.find.value.open ? ["small", "active"] : "small"}
          tip="Find words in the subtitles and mute them"
          keyHint="Ctrl+F"
          onClick={() => editor.setFind({ open: !editor.find.value.open })}
        />
      </div>
      {findAbove ? <FindPanel editor={editor} /> : null}
      <EditTable editor={editor} problems={problems} />
    </section>
  );
}
