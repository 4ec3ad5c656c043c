import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { cardSecondsFromField, fromCommit, timeCellCommit, timeRefusal, toCommit } from "../cells";
import { keyframeButton, landingOf } from "../cutLanding";
import { problemsByEdit, type EditProblem } from "../editChecks";
import { hasCard, kindColors, kindExplanations, kindLabels } from "../kinds";
import type { SnapRule } from "../settings";
import type { EditorState } from "../state";
import { formatTime, stripLeadingZeroHours } from "../times";
import { EDIT_KINDS, type Edit, type EditKind } from "../types";
import { Button, KeyCap } from "./Button";

/** Keys typed into a cell are the cell's own: the editor's shortcuts never see them. */
function keepKeys(e: KeyboardEvent) {
  e.stopPropagation();
}

function TimeCell({
  value,
  upperBound,
  onCommit,
  onRefuse,
}: {
  value: number;
  upperBound: number;
  onCommit: (time: number) => void;
  /** Says why typed text is not taken; the cell then shows its time again. */
  onRefuse: (why: string) => void;
}) {
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState(formatTime(value));
  const input = useRef<HTMLInputElement>(null);
  // Outside changes show at once, unless the user is typing.
  useEffect(() => {
    if (!editing) setText(formatTime(value));
  }, [value, editing]);
  const cancelled = useRef(false);
  return (
    <input
      ref={input}
      class={`time-cell${editing ? " editing" : ""}`}
      value={text}
      title="Hours:minutes:seconds. Type a time and press Enter."
      spellcheck={false}
      onFocus={(e) => {
        setEditing(true);
        cancelled.current = false;
        (e.currentTarget as HTMLInputElement).select();
      }}
      onInput={(e) => setText((e.currentTarget as HTMLInputElement).value)}
      onKeyDown={(e) => {
        keepKeys(e);
        if (e.key === "Enter") input.current?.blur();
        if (e.key === "Escape") {
          cancelled.current = true;
          setText(formatTime(value));
          input.current?.blur();
        }
      }}
      onBlur={() => {
        if (!cancelled.current) {
          const time = timeCellCommit(text, value, upperBound);
          if (time !== null) onCommit(time);
          const why = timeRefusal(text, upperBound);
          if (why !== null) onRefuse(why);
        }
        setEditing(false);
        setText(formatTime(value));
      }}
    />
  );
}

function TextCell({ value, placeholder, onCommit }: { value: string; placeholder: string; onCommit: (text: string) => void }) {
  const [text, setText] = useState(value);
  const area = useRef<HTMLTextAreaElement>(null);
  useEffect(() => setText(value), [value]);
  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    el.style.height = "auto";
    // The box's height includes its border (border-box), its scroll height does not.
    el.style.height = `${Math.min(el.scrollHeight + el.offsetHeight - el.clientHeight, 96)}px`;
  }, [text]);
  return (
    <textarea
      ref={area}
      class="text-cell"
      rows={1}
      value={text}
      placeholder={placeholder}
      title="What the card should say. Shift+Enter for a new line; long lines wrap by themselves."
      onInput={(e) => setText((e.currentTarget as HTMLTextAreaElement).value)}
      onKeyDown={(e) => {
        keepKeys(e);
        if (e.key === "Enter" && !e.shiftKey) {
          e.preventDefault();
          area.current?.blur();
        }
      }}
      onBlur={() => {
        if (text !== value) onCommit(text);
      }}
    />
  );
}

function CardLength({ edit, onChange }: { edit: Edit; onChange: (changes: Partial<Edit>) => void }) {
  const length = `${(edit.end - edit.start).toFixed(1)}s`;
  if (edit.kind === "textOverVideo")
    return (
      <span class="dim" title="Same as the original, so the sound stays in sync">
        {length} (same as original)
      </span>
    );
  if (edit.kind !== "replace") return <span class="dim dash">—</span>;
  return (
    <span class="card-length" onClick={(e) => e.stopPropagation()}>
      <select
        title="How long the card stays on screen"
        value={edit.durationMode}
        onChange={(e) => onChange({ durationMode: (e.currentTarget as HTMLSelectElement).value as Edit["durationMode"] })}
      >
        <option value="fixed">Seconds</option>
        <option value="match">As long as the cut part</option>
      </select>
      {edit.durationMode === "fixed" ? (
        <input
          type="number"
          class="seconds-field"
          title="Seconds"
          min={0.5}
          step={0.5}
          value={edit.duration}
          onKeyDown={keepKeys}
          onInput={(e) => onChange({ duration: cardSecondsFromField((e.currentTarget as HTMLInputElement).value) })}
        />
      ) : (
        <span class="dim">{length}</span>
      )}
    </span>
  );
}

/** Where the render will cut one end of an edit, and how far that is from the time asked for. */
function Landing({ asked, at, rule }: { asked: number; at: number; rule: SnapRule }) {
  const off = at - asked;
  const onIt = Math.abs(off) < 0.0005;
  return (
    <div
      class={`landing mono${onIt ? " on-keyframe" : ""}`}
      title={
        onIt
          ? "On a keyframe: the render cuts exactly here."
          : `The render cuts at the ${rule === "outward" ? (off > 0 ? "next" : "previous") : "nearest"} keyframe, ${formatTime(at)}: ${Math.abs(off).toFixed(3)} s ${off > 0 ? "later" : "earlier"} than asked.`
      }
    >
      {onIt ? "◆ keyframe" : `→ ${stripLeadingZeroHours(formatTime(at))} ${off > 0 ? "+" : "−"}${Math.abs(off).toFixed(2)}`}
    </div>
  );
}

function Row({ editor, edit, position, problems }: { editor: EditorState; edit: Edit; position: number; problems: readonly string[] }) {
  const media = editor.media.value!;
  const settings = editor.settings.value!;
  const landing = edit.enabled ? landingOf(edit, editor.keyframes.value, media.duration, settings.snap) : null;
  const snapButton = keyframeButton(edit, landing, editor.keyframes.value?.times ?? [], media.duration, editor.fps.value);
  const change = (changes: Partial<Edit>) => editor.changeEdit(edit.id, changes);
  const selected = editor.selectedId.value === edit.id;
  // The highlighted row is kept in sight: a new edit, or one picked on the scrub bar.
  const row = useRef<HTMLTableRowElement>(null);
  useEffect(() => {
    if (selected) row.current?.scrollIntoView({ block: "nearest" });
  }, [selected]);
  const problemText = problems.length > 0 ? `${problems.join("\n")}\nThe movie cannot be made until this is fixed.` : undefined;
  return (
    <tr
      ref={row}
      class={`edit-row${selected ? " selected" : ""}${edit.enabled ? "" : " disabled"}${problemText ? " has-problem" : ""}`}
      title={problemText}
      onClick={() => editor.select(edit.id)}
      onDblClick={() => editor.seekTo(edit.start, false)}
    >
      <td class="mono num">
        {/* The mark draws its sign from the style sheet, so the cell's text stays the row number. */}
        {problemText ? <span class="problem-mark" role="img" aria-label="Cannot be made as it is" title={problemText} /> : null}
        {position}
      </td>
      <td class="center" onClick={(e) => e.stopPropagation()}>
        <input type="checkbox" checked={edit.enabled} onChange={(e) => change({ enabled: (e.currentTarget as HTMLInputElement).checked })} />
      </td>
      <td onClick={(e) => e.stopPropagation()}>
        <select
          class="kind-select"
          style={{ borderLeftColor: kindColors[edit.kind] }}
          title={kindExplanations[edit.kind]}
          value={edit.kind}
          onChange={(e) => change({ kind: (e.currentTarget as HTMLSelectElement).value as EditKind })}
        >
          {EDIT_KINDS.map((kind) => (
            <option value={kind}>{kindLabels[kind]}</option>
          ))}
        </select>
      </td>
      <td>
        <TimeCell
          value={edit.start}
          upperBound={media.duration}
          onCommit={(v) => change(fromCommit(v, edit.end, media.duration, settings.defaultCardSeconds))}
          onRefuse={(why) => editor.showToast(why)}
        />
        {landing ? <Landing asked={edit.start} at={landing.start} rule={settings.snap} /> : null}
      </td>
      <td>
        <TimeCell
          value={edit.end}
          upperBound={media.duration}
          onCommit={(v) => change(toCommit(v, edit.start, settings.defaultCardSeconds))}
          onRefuse={(why) => editor.showToast(why)}
        />
        {landing ? <Landing asked={edit.end} at={landing.end} rule={settings.snap} /> : null}
      </td>
      <td class="mono dim">{stripLeadingZeroHours(formatTime(edit.end - edit.start))}</td>
      <td>
        {hasCard(edit.kind) ? (
          <TextCell
            value={edit.text}
            placeholder={edit.kind === "replace" ? "What happened in the part you cut…" : "What to show while the sound plays…"}
            onCommit={(text) => change({ text })}
          />
        ) : (
          <span class="dim dash">—</span>
        )}
      </td>
      <td>
        <CardLength edit={edit} onChange={change} />
      </td>
      <td class="row-buttons" onClick={(e) => e.stopPropagation()}>
        <Button label="⇤" look="small" tipBelow tip="Show me where it starts" keyHint="[" onClick={() => editor.seekTo(edit.start, false)} />
        <Button label="⇥" look="small" tipBelow tip="Show me where it ends" keyHint="]" onClick={() => editor.seekTo(edit.end, false)} />
        {snapButton ? (
          <Button
            label="◆"
            look="small"
            tipBelow
            tip={snapButton.tip}
            disabled={!snapButton.acts}
            onClick={() => editor.changeEdit(edit.id, { start: landing!.start, end: landing!.end })}
          />
        ) : null}
        <Button label="✕" look={["small", "danger"]} tipBelow tip="Remove this edit from the list" keyHint="Del" onClick={() => editor.deleteEdit(edit.id)} />
      </td>
    </tr>
  );
}

export function EditTable({ editor, problems }: { editor: EditorState; problems: readonly EditProblem[] }) {
  const edits = editor.edits.value;
  const problemsOf = problemsByEdit(problems);
  return (
    <div class="edit-table-wrap">
      <div class="edit-table-scroll">
        <table class="edit-table">
          <colgroup>
            {/* The widths are in the style sheet: a narrow window narrows them. */}
            <col class="col-num" />
            <col class="col-on" />
            <col class="col-kind" />
            <col class="col-time" />
            <col class="col-time" />
            <col class="col-length" />
            <col />
            <col class="col-card-length" />
            <col class="col-buttons" />
          </colgroup>
          <thead>
            <tr>
              <th>#</th>
              <th class="center" title="Untick to keep an edit in the list without applying it">
                On
              </th>
              <th>What to do</th>
              <th>From</th>
              <th>To</th>
              <th>Length</th>
              <th>Card says</th>
              <th>Card shown for</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {edits.length === 0 ? (
              <tr class="empty-row">
                <td colSpan={9}>
                  No edits yet. Scrub to a spot and press <KeyCap>I</KeyCap> to start one and <KeyCap>O</KeyCap> to end it, or use the
                  button below.
                </td>
              </tr>
            ) : (
              edits.map((edit, i) => <Row key={edit.id} editor={editor} edit={edit} position={i + 1} problems={problemsOf.get(edit.id) ?? []} />)
            )}
          </tbody>
        </table>
      </div>
      <div class="edit-table-foot">
        <Button label="+ Add another edit" tip="Adds an edit starting at the playhead. Adjust it afterwards." keyHint="N" onClick={() => editor.addEditHere()} />
      </div>
    </div>
  );
}
