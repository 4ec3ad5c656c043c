import { useLayoutEffect, useRef } from "preact/hooks";
import { kindColors } from "../kinds";
import { shapeColumns } from "../soundShape";
import type { EditorState } from "../state";

/** Seconds shown on each side of the playhead. */
const REACH = 6;

/**
 * The shape of the chosen sound track around the playhead (the playhead in the middle), with
 * the muted stretches shaded, so that a mute can be put on one word; empty until the shape is made.
 */
export function SoundStrip({ editor }: { editor: EditorState }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const shape = editor.soundShape.value;
  const playhead = editor.playhead.value;
  const edits = editor.edits.value;
  useLayoutEffect(() => {
    const element = canvas.current;
    if (!element) return;
    const scale = window.devicePixelRatio || 1;
    const width = Math.max(Math.round(element.clientWidth * scale), 1);
    const height = Math.max(Math.round(element.clientHeight * scale), 1);
    if (element.width !== width) element.width = width;
    if (element.height !== height) element.height = height;
    const draw = element.getContext("2d");
    if (!draw) return;
    const from = playhead - REACH;
    const to = playhead + REACH;
    const x = (time: number) => ((time - from) / (to - from)) * width;
    draw.clearRect(0, 0, width, height);
    if (!shape) return;
    for (const edit of edits) {
      if (edit.kind !== "mute" || !edit.enabled || edit.end < from || edit.start > to) continue;
      draw.fillStyle = kindColors.mute + "55";
      draw.fillRect(x(edit.start), 0, x(edit.end) - x(edit.start), height);
    }
    const columns = Math.max(Math.floor(width / scale / 2), 1);
    const heights = shapeColumns(shape, from, to, columns);
    const columnWidth = width / columns;
    draw.fillStyle = "rgba(150, 200, 255, 0.8)";
    heights.forEach((h, c) => {
      const bar = Math.max(h * height, h > 0 ? 1 : 0);
      draw.fillRect(c * columnWidth, (height - bar) / 2, Math.max(columnWidth - scale * 0.5, 1), bar);
    });
    draw.fillStyle = "rgba(255, 255, 255, 0.9)";
    draw.fillRect(Math.round(width / 2), 0, Math.max(scale, 1), height);
  }, [shape, playhead, edits]);
  // The strip keeps its place while the shape is being made, so that nothing below it moves
  // when it arrives.
  return <canvas ref={canvas} class="pv-sound" title={`The sound around the playhead (${REACH} s each side)`} aria-hidden="true" />;
}
