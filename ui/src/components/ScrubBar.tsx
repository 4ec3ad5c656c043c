import { batch } from "@preact/signals";
import { useEffect, useRef, useState } from "preact/hooks";
import { chapterLabel } from "../chapters";
import { draggedEdge, type EdgeSide } from "../bandEdges";
import { cutsAtKeyframes } from "../cutLanding";
import { keyframeIndexAt, keyframesNear } from "../keyframes";
import { kindColors } from "../kinds";
import { scrubLabels } from "../scrubLabels";
import type { EditorState } from "../state";
import { formatTime } from "../times";
import type { Edit } from "../types";
import { dragRestsAt } from "../player";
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
  const labels = scrubLabels(duration);
  const marks = [];
  for (const [i, label] of labels.entries()) {
    const first = i === 0;
    const last = i === labels.length - 1;
    if (!first && !last) marks.push(<div key={`t${i}`} class="pv-tick" style={{ left: `${percentOf(label.time, duration)}%` }} />);
    const place = first ? { left: "4px" } : last ? { right: "4px" } : { left: `${percentOf(label.time, duration)}%`, transform: "translateX(-50%)" };
    marks.push(
      <span key={`l${i}`} class="pv-tick-label mono" style={place}>
        {label.text}
      </span>,
    );
  }
  return <>{marks}</>;
}

/** What a band needs of the bar it lies on. */
interface BarScale {
  /** The time under the pointer. */
  timeAt(e: PointerEvent): number;
  /** Seconds one pixel of the bar stands for. */
  pixelSeconds(): number;
  /** An end of a band is being dragged (the bar's own hover label then stays away). */
  onEdgeDrag(active: boolean): void;
}

/** The keyframes that hold a dragged end: with "Cover everything I marked", for the edits cut at keyframes. */
function magnetsFor(editor: EditorState, edit: Edit): readonly number[] | null {
  const index = editor.keyframes.value;
  return editor.settings.value?.snap === "outward" && index && cutsAtKeyframes(edit) ? index.times : null;
}

function EditBand({ editor, edit, duration, selected, bar }: { editor: EditorState; edit: Edit; duration: number; selected: boolean; bar: BarScale }) {
  // The end being dragged and where it is now: the edit itself changes once, when the drag ends.
  const [moving, setMoving] = useState<{ side: EdgeSide; time: number; moved: boolean } | null>(null);
  const start = moving?.side === "start" ? moving.time : edit.start;
  const end = moving?.side === "end" ? moving.time : edit.end;
  const color = kindColors[edit.kind];
  const length = Math.max(end - start, 0);
  const title = `${edit.kind} ${formatTime(start, false)} – ${formatTime(end, false)}`;
  const magnets = magnetsFor(editor, edit);

  const handle = (side: EdgeSide) => (
    <div
      class={`pv-band-handle pv-band-${side}`}
      title={side === "start" ? "Drag to move the start" : "Drag to move the end"}
      onPointerDown={(e) => {
        // A press on a handle moves that end; it does not scrub.
        e.stopPropagation();
        editor.select(edit.id);
        if (e.button !== 0) return;
        e.preventDefault();
        (e.currentTarget as HTMLElement).setPointerCapture(e.pointerId);
        bar.onEdgeDrag(true);
        setMoving({ side, time: side === "start" ? edit.start : edit.end, moved: false });
      }}
      onPointerMove={(e) => {
        if (moving?.side !== side) return;
        e.stopPropagation();
        const limits = { start: edit.start, end: edit.end, duration, fps: editor.fps.peek(), magnets, pixelSeconds: bar.pixelSeconds() };
        setMoving({ side, time: draggedEdge(side, bar.timeAt(e), limits), moved: true });
      }}
      onPointerUp={(e) => {
        if (moving?.side !== side) return;
        e.stopPropagation();
        setMoving(null);
        bar.onEdgeDrag(false);
        const was = side === "start" ? edit.start : edit.end;
        if (moving.moved && Math.abs(moving.time - was) > 0.0005) editor.changeEdit(edit.id, { [side]: moving.time });
      }}
      // A drag taken away (the window lost the pointer) changes nothing.
      onPointerCancel={() => {
        setMoving(null);
        bar.onEdgeDrag(false);
      }}
      onLostPointerCapture={() => {
        setMoving(null);
        bar.onEdgeDrag(false);
      }}
    />
  );

  return (
    <>
      <div
        class={`pv-band${selected ? " pv-band-selected" : ""}${edit.enabled ? "" : " pv-band-disabled"}`}
        style={{
          left: `${percentOf(start, duration)}%`,
          width: `max(3px, ${percentOf(length, duration)}%)`,
          background: edit.enabled ? withAlpha(color, selected ? 0.8 : 0.55) : color,
          borderColor: color,
        }}
        title={title}
        onPointerDown={() => {
          // A press inside the band picks the edit and scrubs there, as anywhere on the bar.
          editor.select(edit.id);
        }}
      >
        {handle("start")}
        {handle("end")}
      </div>
      {moving ? (
        <div class="pv-hover pv-edge-time mono" style={{ left: `${percentOf(moving.time, duration)}%` }}>
          {magnets?.includes(moving.time) ? "◆ " : ""}
          {formatTime(moving.time)}
        </div>
      ) : null}
    </>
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

  const scale: BarScale = {
    timeAt,
    pixelSeconds: () => {
      const width = bar.current?.getBoundingClientRect().width ?? 0;
      return width > 0 ? duration / width : 0;
    },
    onEdgeDrag: setDragging,
  };

  function endDrag(time: number) {
    if (!dragging.current) return;
    dragging.current = false;
    setDragging(false);
    editor.seekTo(dragRestsAt(editor, time), false);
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
        <div key={`c${i}`} class="pv-chapter" style={{ left: `${percentOf(chapter.start, duration)}%` }} title={chapterLabel(chapter, i)} />
      ))}
      {editor.edits.value.map((edit) => (
        <EditBand key={edit.id} editor={editor} edit={edit} duration={duration} selected={edit.id === selectedId} bar={scale} />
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
