import { batch } from "@preact/signals";
import { useEffect, useRef, useState } from "preact/hooks";
import { keyframeIndexAt, keyframesNear } from "../keyframes";
import { kindColors } from "../kinds";
import type { EditorState } from "../state";
import { formatTime, stripLeadingZeroHours } from "../times";
import type { Edit } from "../types";
import { wheelHandler } from "./Screen";

const SCRUB_TIP = "Drag to scrub. Mouse wheel steps one frame (Shift: 1 s, Ctrl: 10 s).";

/** Where a time sits on the bar, in percent of its width. */
function percentOf(time: number, duration: number): number {
  return duration > 0 ? (time / duration) * 100 : 0;
}

/** "#f0c36a" with an opacity, as rgba(). */
function withAlpha(hex: string, alpha: number): string {
  const n = parseInt(hex.slice(1), 16);
  return `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, ${alpha})`;
}

function Ticks({ duration }: { duration: number }) {
  const marks = [];
  for (let i = 1; i < 10; i++) marks.push(<div key={`t${i}`} class="pv-tick" style={{ left: `${i * 10}%` }} />);
  for (let i = 0; i <= 10; i++) {
    const text = stripLeadingZeroHours(formatTime((i / 10) * duration, false));
    const place = i === 0 ? { left: "4px" } : i === 10 ? { right: "4px" } : { left: `${i * 10}%`, transform: "translateX(-50%)" };
    marks.push(
      <span key={`l${i}`} class="pv-tick-label mono" style={place}>
        {text}
      </span>,
    );
  }
  return <>{marks}</>;
}

function EditBand({ editor, edit, duration, selected }: { editor: EditorState; edit: Edit; duration: number; selected: boolean }) {
  const color = kindColors[edit.kind];
  const length = Math.max(edit.end - edit.start, 0);
  const title = `${edit.kind} ${formatTime(edit.start, false)} – ${formatTime(edit.end, false)}`;
  return (
    <div
      class={`pv-band${selected ? " pv-band-selected" : ""}${edit.enabled ? "" : " pv-band-disabled"}`}
      style={{
        left: `${percentOf(edit.start, duration)}%`,
        width: `max(3px, ${percentOf(length, duration)}%)`,
        background: edit.enabled ? withAlpha(color, selected ? 0.8 : 0.55) : color,
        borderColor: color,
      }}
      title={title}
      onPointerDown={(e) => {
        // A press on an edit belongs to the edit, not to the bar under it.
        e.stopPropagation();
        batch(() => {
          editor.select(edit.id);
          editor.seekTo(edit.start, false);
        });
      }}
    />
  );
}

/** Pictures across the bar. */
const FILMSTRIP_SLOTS = 24;

/**
 * The gathered keyframe pictures along the bar: each slot shows the keyframe at its middle,
 * once that keyframe is gathered.
 */
function Filmstrip({ editor, duration }: { editor: EditorState; duration: number }) {
  const index = editor.keyframes.value;
  const [pictures, setPictures] = useState<(string | null)[]>([]);
  // Pictures already asked for, by keyframe time, for the movie of `forPath`.
  const asked = useRef<{ forPath: string; byTime: Map<number, Promise<string | null>> }>({ forPath: "", byTime: new Map() });
  useEffect(() => {
    if (!index || index.times.length === 0) {
      setPictures([]);
      return;
    }
    if (asked.current.forPath !== index.path) asked.current = { forPath: index.path, byTime: new Map() };
    const known = asked.current.byTime;
    let current = true;
    const last = index.times[index.times.length - 1];
    const slots = Array.from({ length: FILMSTRIP_SLOTS }, (_, i) => ((i + 0.5) / FILMSTRIP_SLOTS) * duration);
    Promise.all(
      slots.map((time) => {
        if (!index.complete && time > last) return Promise.resolve(null);
        const keyframe = index.times[keyframeIndexAt(index.times, time)];
        let picture = known.get(keyframe);
        if (!picture) {
          picture = editor.fetchKeyframePicture(keyframe).catch(() => null);
          known.set(keyframe, picture);
        }
        return picture;
      }),
    ).then((list) => {
      if (current) setPictures(list);
    });
    return () => {
      current = false;
    };
  }, [index, duration]);
  if (pictures.every((p) => !p)) return null;
  return (
    <div class="pv-filmstrip" aria-hidden="true">
      {pictures.map((picture, i) =>
        picture ? (
          <img key={i} class="pv-film" src={`data:image/jpeg;base64,${picture}`} style={{ left: `${(i / FILMSTRIP_SLOTS) * 100}%`, width: `${100 / FILMSTRIP_SLOTS}%` }} alt="" />
        ) : null,
      )}
    </div>
  );
}

/** Seconds on each side of the playhead whose keyframes are marked. */
const KEYFRAME_TICK_RADIUS = 30;

/** Marks on the bar at the keyframes around the playhead: where a cut can fall. */
function KeyframeTicks({ editor, duration }: { editor: EditorState; duration: number }) {
  const index = editor.keyframes.value;
  if (!index || duration <= 0) return null;
  const near = keyframesNear(index.times, editor.playhead.value, KEYFRAME_TICK_RADIUS);
  return (
    <>
      {near.map((time) => (
        <div key={`k${time}`} class="pv-keyframe" style={{ left: `${percentOf(time, duration)}%` }} />
      ))}
    </>
  );
}

function Playhead({ editor, duration }: { editor: EditorState; duration: number }) {
  return <div class="pv-playhead" style={{ left: `${percentOf(editor.playhead.value, duration)}%` }} />;
}

/** The bar under the screen: the whole movie from left to right, its chapters and edits, and the playhead. */
export function ScrubBar({ editor }: { editor: EditorState }) {
  const media = editor.media.value!;
  const duration = media.duration;
  const bar = useRef<HTMLDivElement>(null);
  const dragging = useRef(false);
  const [isDragging, setDragging] = useState(false);
  const [hover, setHover] = useState<number | null>(null);
  const selectedId = editor.selectedId.value;

  function timeAt(e: PointerEvent): number {
    const rect = bar.current!.getBoundingClientRect();
    if (rect.width <= 0) return 0;
    const x = Math.min(Math.max(e.clientX - rect.left, 0), rect.width);
    return (x / rect.width) * duration;
  }

  function endDrag(time: number) {
    if (!dragging.current) return;
    dragging.current = false;
    setDragging(false);
    editor.seekTo(time, false);
  }

  return (
    <div
      ref={bar}
      class="pv-scrub"
      title={SCRUB_TIP}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        e.preventDefault();
        const time = timeAt(e);
        dragging.current = true;
        setDragging(true);
        bar.current!.setPointerCapture(e.pointerId);
        batch(() => {
          if (editor.playing.peek()) editor.stopPlayback();
          editor.seekTo(time, true);
        });
      }}
      onPointerMove={(e) => {
        const time = timeAt(e);
        setHover(time);
        if (dragging.current) editor.seekTo(time, true);
      }}
      onPointerUp={(e) => endDrag(timeAt(e))}
      onPointerCancel={() => endDrag(editor.playhead.peek())}
      onLostPointerCapture={() => endDrag(editor.playhead.peek())}
      onPointerLeave={() => setHover(null)}
      onWheel={wheelHandler(editor)}
    >
      <Filmstrip editor={editor} duration={duration} />
      <Ticks duration={duration} />
      <KeyframeTicks editor={editor} duration={duration} />
      {media.chapters.map((chapter, i) => (
        <div key={`c${i}`} class="pv-chapter" style={{ left: `${percentOf(chapter.start, duration)}%` }} />
      ))}
      {editor.edits.value.map((edit) => (
        <EditBand key={edit.id} editor={editor} edit={edit} duration={duration} selected={edit.id === selectedId} />
      ))}
      <Playhead editor={editor} duration={duration} />
      {hover !== null && !isDragging ? (
        <div class="pv-hover mono" style={{ left: `${percentOf(hover, duration)}%` }}>
          {formatTime(hover, false)}
        </div>
      ) : null}
    </div>
  );
}
