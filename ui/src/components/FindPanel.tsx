import { counted } from "../plural";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { failureText } from "../bridge";
import { parseSubtitleText } from "../cues";
import { seekStopped, subtitleEntryLabel } from "../player";
import type { EditorState, SubtitleCue } from "../state";
import { formatTime } from "../times";
import { defaultTextTrack, findCues, findEntries, highlightParts, wordMatcher } from "../wordFind";
import { forgetWordList, loadWordList } from "../wordListFlows";
import { Button } from "./Button";

/** A cue's identity within one track, for remembering the ones the user left unticked. */
function cueKey(cue: SubtitleCue): string {
  return `${cue.start}|${cue.end}|${cue.text}`;
}

/** What the panel is for, beside its heading (its hover text in a short window, where the panel keeps to three lines). */
const FIND_HINT = "Mute the words the subtitles spell out. * stands for any letters (damn* finds damned).";

/**
 * "Find in subtitles": the words and phrases to look for (typed, and the loaded word list),
 * the text subtitle track to search, every cue that says one of them with the words
 * highlighted (a click moves the playhead there), and "Mute these" for the ticked cues.
 */
export function FindPanel({ editor }: { editor: EditorState }) {
  const media = editor.media.value!;
  const settings = editor.settings.value!;
  const find = editor.find.value;
  const textTracks = media.subtitles.filter((s) => s.text);
  const track = find.track !== null && textTracks.some((s) => s.index === find.track) ? find.track : defaultTextTrack(media);

  // The cues of the searched track, once its text has arrived.
  const trackKey = `${media.path}#${track}`;
  const [loaded, setLoaded] = useState<{ key: string; cues: SubtitleCue[] } | null>(null);
  const [failure, setFailure] = useState<{ key: string; text: string } | null>(null);
  useEffect(() => {
    if (track === null) return;
    let current = true;
    editor.fetchSubtitleText(track).then(
      (answer) => current && setLoaded({ key: trackKey, cues: parseSubtitleText(answer) }),
      (err: unknown) => current && setFailure({ key: trackKey, text: failureText(err) }),
    );
    return () => {
      current = false;
    };
  }, [trackKey]);
  const cues = loaded?.key === trackKey ? loaded.cues : null;
  const failed = failure?.key === trackKey ? failure.text : null;

  const listWords = settings.muteWords ?? [];
  const matcher = useMemo(() => wordMatcher(findEntries(find.typed, listWords)), [find.typed, listWords]);
  const found = useMemo(() => (cues ? findCues(cues, matcher) : []), [cues, matcher]);
  const [unticked, setUnticked] = useState<ReadonlySet<string>>(new Set());
  const chosen = found.filter((f) => !unticked.has(cueKey(f.cue)));
  const tick = (cue: SubtitleCue, on: boolean) => {
    const next = new Set(unticked);
    if (on) next.delete(cueKey(cue));
    else next.add(cueKey(cue));
    setUnticked(next);
  };
  const tickAll = (on: boolean) => setUnticked(on ? new Set() : new Set(found.map((f) => cueKey(f.cue))));

  const field = useRef<HTMLTextAreaElement>(null);
  useEffect(() => field.current?.focus(), []);
  const close = () => editor.setFind({ open: false });

  const pictures = media.subtitles.filter((s) => !s.text).map((s) => s.codec);
  if (textTracks.length === 0) {
    return (
      <section class="find-panel" aria-label="Find in subtitles">
        <div class="find-head">
          <h3>Find in subtitles</h3>
          <div class="gap" />
          <Button label="✕" look="small" tip="Close" onClick={close} />
        </div>
        <div class="block block-note" role="status">
          This movie has no text subtitles, so there are no words to find in them.
          {pictures.length > 0 ? ` Its picture subtitles (${pictures.join(", ")}) cannot be searched.` : ""}
        </div>
      </section>
    );
  }

  let status: string;
  if (failed !== null) status = `The subtitles could not be read: ${failed}`;
  else if (cues === null) status = "Reading the subtitles…";
  else if (matcher.empty) status = "Type the words or phrases to look for, or load a word list.";
  else if (found.length === 0) status = `None of the ${counted(cues.length, "cue")} says these words.`;
  else status = `${found.length} of ${counted(cues.length, "cue")} ${found.length === 1 ? "says" : "say"} these words.`;

  return (
    <section class="find-panel" aria-label="Find in subtitles">
      <div class="find-head">
        <h3 title={FIND_HINT}>Find in subtitles</h3>
        <span class="dim">{FIND_HINT}</span>
        <div class="gap" />
        <Button label="✕" look="small" tip="Close" keyHint="Esc" onClick={close} />
      </div>
      <div class="find-inputs">
        <textarea
          ref={field}
          class="find-words"
          rows={2}
          placeholder="Words or phrases, separated by commas or lines"
          title="Words or phrases to find, separated by commas or line breaks"
          value={find.typed}
          onInput={(e) => editor.setFind({ typed: (e.currentTarget as HTMLTextAreaElement).value })}
          onKeyDown={(e) => {
            if (e.key === "Escape") close();
          }}
        />
        <div class="find-list">
          <Button label="Load word list…" tip="A text file with one word or phrase a line; it is kept for the next time" onClick={() => void loadWordList(editor)} />
          {listWords.length > 0 ? (
            <span class="dim" title={listWords.join(", ")}>
              and {counted(listWords.length, "word")} from your list{" "}
              <Button label="Forget it" look="small" tip="Stop looking for the words of the list" onClick={() => void forgetWordList(editor)} />
            </span>
          ) : null}
        </div>
        <select
          class="find-track"
          title="Subtitle track to search"
          value={String(track)}
          onChange={(e) => {
            editor.setFind({ track: Number((e.currentTarget as HTMLSelectElement).value) });
            (e.currentTarget as HTMLSelectElement).blur();
          }}
        >
          {textTracks.map((stream) => (
            <option key={stream.index} value={String(stream.index)}>
              {subtitleEntryLabel(stream)}
            </option>
          ))}
        </select>
      </div>
      <div class="find-status" role="status">
        {found.length > 0 ? (
          <label class="find-all">
            <input type="checkbox" checked={chosen.length === found.length} onChange={(e) => tickAll((e.currentTarget as HTMLInputElement).checked)} />
            {status}
          </label>
        ) : (
          status
        )}
      </div>
      {found.length > 0 ? (
        <ul class="find-cues">
          {found.map(({ cue, spans }) => (
            <li key={cueKey(cue)} class={editor.playhead.value >= cue.start && editor.playhead.value < cue.end ? "find-here" : ""}>
              <input
                type="checkbox"
                title="Mute this cue"
                checked={!unticked.has(cueKey(cue))}
                onChange={(e) => tick(cue, (e.currentTarget as HTMLInputElement).checked)}
              />
              <button type="button" class="find-cue" title="Show me where it is" onClick={() => seekStopped(editor, cue.start)}>
                <span class="mono find-time">{formatTime(cue.start)}</span>
                <span class="find-text">
                  {highlightParts(cue.text, spans).map((part) => (part.hit ? <mark>{part.text}</mark> : part.text))}
                </span>
              </button>
            </li>
          ))}
        </ul>
      ) : null}
      <div class="find-foot">
        <label title="The edited movie's text subtitles show each matched word as ***">
          <input type="checkbox" checked={find.mask} onChange={(e) => editor.setFind({ mask: (e.currentTarget as HTMLInputElement).checked })} />
          Write matched words as *** in the subtitles
        </label>
        <div class="gap" />
        <Button
          label={`Mute these (${chosen.length})`}
          look="primary"
          tip="Adds mute edits over the ticked cues, joined with the mute edits they touch"
          disabled={chosen.length === 0}
          onClick={() => editor.muteCues(chosen.map((f) => ({ start: f.cue.start, end: f.cue.end })))}
        />
      </div>
    </section>
  );
}
