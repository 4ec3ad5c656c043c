import { useEffect, useRef } from "preact/hooks";
import { failureText } from "../bridge";
import type { EditorState } from "../state";
import { formatTime } from "../times";
import { Button } from "./Button";

/**
 * The preview screen: the picture at the playhead, asked for once the playhead rests, and
 * the buttons that tie edits to the playhead.
 */
export function Preview({ editor }: { editor: EditorState }) {
  const media = editor.media.value!;
  const settings = editor.settings.value!;
  const playhead = editor.playhead.value;
  const generation = useRef(0);

  useEffect(() => {
    const mine = ++generation.current;
    editor.setLoadingFrame(true);
    const timer = setTimeout(() => {
      editor.fetchFrame(playhead, true).then(
        (picture) => {
          // A later request has taken over: its answer is the one to show.
          if (mine === generation.current) editor.setFrame(picture, false);
        },
        (err: unknown) => {
          if (mine === generation.current) editor.setLoadingFrame(false);
          console.warn("frame_at failed:", failureText(err));
        },
      );
    }, 30);
    return () => clearTimeout(timer);
  }, [media.path, playhead, settings.previewWidth]);

  const frame = editor.frame.value;
  const selected = editor.selectedEdit.value;
  return (
    <section class="preview">
      <div class="screen">
        {frame ? <img class="frame" src={`data:image/jpeg;base64,${frame}`} alt="" draggable={false} /> : null}
        {!media.video ? <div class="screen-note">This file has no picture.</div> : null}
      </div>
      <div class="controls">
        <span class="mono time">
          {formatTime(playhead)} / {formatTime(media.duration)}
        </span>
        <div class="gap" />
        <Button
          label="⇤ Start here"
          look={selected ? "active" : "plain"}
          tip={selected ? "Move the highlighted edit's start to the playhead" : "Begin a new edit at the playhead"}
          keyHint="I"
          onClick={() => editor.startHere()}
        />
        <Button
          label="End here ⇥"
          look={selected ? "active" : "plain"}
          tip={selected ? "Move the highlighted edit's end to the playhead" : "End a new edit at the playhead"}
          keyHint="O"
          onClick={() => editor.endHere()}
        />
        <Button label="+ Add an edit here" tip="Adds an edit starting at the playhead" keyHint="N" onClick={() => editor.addEditHere()} />
      </div>
    </section>
  );
}
