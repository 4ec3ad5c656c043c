import { useRef, useState } from "preact/hooks";
import { chapterAt, chapterLabel } from "../chapters";
import { audioEntryLabel, clampToMovie, noSubtitlesLabel, seekStopped, stepBy, subtitleEntryLabel, togglePlay, togglePreviewEdits } from "../player";
import type { EditorState } from "../state";
import { timeRefusal } from "../cells";
import { formatTime, parseTime } from "../times";
import { Button } from "./Button";

function Transport({ editor }: { editor: EditorState }) {
  const duration = editor.media.value!.duration;
  const playing = editor.playing.value;
  const previewing = editor.previewEdits.value;
  // The frame step follows the movie's rate.
  const frame = 1 / editor.fps.value;
  const step = (seconds: number) => () => stepBy(editor, seconds);
  return (
    <div class="pv-group">
      <Button label="⏮" tip="Go to start" keyHint="Home" onClick={step(-duration)} />
      <Button label="−10s" tip="Back 10 s" keyHint="Ctrl+←" onClick={step(-10)} />
      <Button label="−1s" tip="Back 1 s" keyHint="Shift+←" onClick={step(-1)} />
      <Button label="◀" tip="Back one frame" keyHint="←" onClick={step(-frame)} />
      <Button
        label={playing ? "❚❚" : "▶"}
        tip={playing ? "Pause" : "Play (low-res preview with sound)"}
        keyHint="Space"
        look="primary"
        class="pv-play"
        onClick={() => togglePlay(editor)}
      />
      <Button
        label="✂ Preview edits"
        tip={
          previewing
            ? "Plays the edited movie: cuts are skipped, cards shown, muted stretches silent. Click to go back to the movie as it is"
            : "Play the edited movie: skip what is cut, show the cards, silence what is muted"
        }
        keyHint="P"
        look={previewing ? "active" : "plain"}
        class="pv-preview-edits"
        onClick={() => togglePreviewEdits(editor)}
      />
      <Button label="▶" tip="Forward one frame" keyHint="→" onClick={step(frame)} />
      <Button label="+1s" tip="Forward 1 s" keyHint="Shift+→" onClick={step(1)} />
      <Button label="+10s" tip="Forward 10 s" keyHint="Ctrl+→" onClick={step(10)} />
      <Button label="⏭" tip="Go to end" keyHint="End" onClick={step(duration)} />
    </div>
  );
}

/**
 * The playhead as text. It follows the playhead until the user clicks into it; then it keeps
 * what is typed, and leaving it (Enter, Escape or a click elsewhere) moves the playhead there.
 */
function TimeField({ editor }: { editor: EditorState }) {
  const duration = editor.media.value!.duration;
  const playhead = editor.playhead.value;
  const [focused, setFocused] = useState(false);
  const [text, setText] = useState("");
  // The text to commit, current even before the next render.
  const typed = useRef("");
  const field = useRef<HTMLInputElement>(null);

  function change(value: string) {
    typed.current = value;
    setText(value);
  }

  return (
    <div class="pv-group">
      <input
        ref={field}
        class="pv-time-field mono"
        value={focused ? text : formatTime(playhead)}
        title="Type a time and press Enter"
        spellcheck={false}
        onFocus={(e) => {
          change(formatTime(editor.playhead.peek()));
          setFocused(true);
          (e.currentTarget as HTMLInputElement).select();
        }}
        onInput={(e) => change((e.currentTarget as HTMLInputElement).value)}
        onKeyDown={(e) => {
          if (e.ctrlKey || e.metaKey) return;
          if (e.key === "Enter") {
            e.stopPropagation();
            field.current?.blur();
          } else if (e.key === "Escape") {
            e.stopPropagation();
            change(formatTime(editor.playhead.peek()));
            field.current?.blur();
          }
        }}
        onBlur={() => {
          const time = parseTime(typed.current);
          const why = timeRefusal(typed.current, duration);
          if (why !== null) editor.showToast(why);
          else if (time !== null) editor.seekTo(clampToMovie(editor, time), false);
          setFocused(false);
        }}
      />
      <span class="dim mono">/ {formatTime(duration, false)}</span>
    </div>
  );
}

function EditButtons({ editor }: { editor: EditorState }) {
  const selected = editor.selectedEdit.value !== null;
  return (
    <div class="pv-group">
      <Button
        label="⇤ Start here"
        tip={selected ? "Set the selected edit's start to here" : "Start a new edit here"}
        keyHint="I"
        look={selected ? "active" : "plain"}
        onClick={() => editor.startHere()}
      />
      <Button
        label="End here ⇥"
        tip={selected ? "Set the selected edit's end to here" : "End a new edit here"}
        keyHint="O"
        look={selected ? "active" : "plain"}
        onClick={() => editor.endHere()}
      />
      <Button label="+ Add an edit here" tip="Add a new edit starting here" keyHint="N" onClick={() => editor.addEditHere()} />
    </div>
  );
}

/** Reads a list's value back: "" is no track. */
function trackOf(value: string): number | null {
  return value === "" ? null : Number(value);
}

function Tracks({ editor }: { editor: EditorState }) {
  const media = editor.media.value!;
  const audioIndex = editor.audioIndex.value;
  const subTrack = editor.subTrack.value;
  const showSubs = editor.showSubs.value;
  const textSubtitles = media.subtitles.filter((s) => s.text);
  return (
    <div class="pv-group pv-tracks">
      <select
        class="pv-track"
        title="Audio track for the preview"
        value={audioIndex === null ? "" : String(audioIndex)}
        onChange={(e) => {
          editor.setAudioIndex(trackOf((e.currentTarget as HTMLSelectElement).value));
          // The keys are the player's again: Space plays instead of opening the list anew.
          (e.currentTarget as HTMLSelectElement).blur();
        }}
      >
        {media.audio.length === 0 ? (
          <option value="">No audio</option>
        ) : (
          media.audio.map((stream, i) => (
            <option key={stream.index} value={String(stream.index)}>
              {audioEntryLabel(stream, i, media.audio.length)}
            </option>
          ))
        )}
      </select>
      <Button
        label="CC"
        tip="Show subtitles on the preview"
        keyHint="C"
        look={showSubs ? "active" : "plain"}
        onClick={() => editor.setShowSubs(!editor.showSubs.peek())}
      />
      <select
        class="pv-track"
        title="Subtitle track to preview"
        value={subTrack === null ? "" : String(subTrack)}
        onChange={(e) => {
          // The cues of the old track stay until the new track's text has arrived.
          editor.setSubtitleTrack(trackOf((e.currentTarget as HTMLSelectElement).value), editor.cues.peek());
          (e.currentTarget as HTMLSelectElement).blur();
        }}
      >
        <option value="">{noSubtitlesLabel(media)}</option>
        {textSubtitles.map((stream) => (
          <option key={stream.index} value={String(stream.index)}>
            {subtitleEntryLabel(stream)}
          </option>
        ))}
      </select>
      <Chapters editor={editor} />
    </div>
  );
}

/**
 * The movie's chapters as a drop-down list, shown only when it has any: choosing one moves
 * the playhead to its start. The list always reads "Chapters", so the same chapter can be
 * chosen again; the chapter the playhead is in is marked.
 */
function Chapters({ editor }: { editor: EditorState }) {
  const chapters = editor.media.value!.chapters;
  if (chapters.length === 0) return null;
  const current = chapterAt(chapters, editor.playhead.value, 1 / editor.fps.value);
  return (
    <select
      class="pv-track pv-chapters"
      title="Go to the start of a chapter"
      value=""
      onChange={(e) => {
        const list = e.currentTarget as HTMLSelectElement;
        const chapter = chapters[Number(list.value)];
        list.value = "";
        // The keys are the player's again.
        list.blur();
        if (chapter) seekStopped(editor, chapter.start);
      }}
    >
      <option value="" disabled hidden>
        Chapters
      </option>
      {chapters.map((chapter, i) => (
        <option key={i} value={String(i)}>
          {`${i === current ? "▸ " : ""}${chapterLabel(chapter, i)}`}
        </option>
      ))}
    </select>
  );
}

/** The row under the scrub bar: transport, time field, edit buttons and tracks. */
export function PlayerControls({ editor }: { editor: EditorState }) {
  return (
    <div class="pv-controls">
      <Transport editor={editor} />
      <TimeField editor={editor} />
      <EditButtons editor={editor} />
      <Tracks editor={editor} />
    </div>
  );
}
