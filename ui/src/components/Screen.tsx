import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { cueTextAt } from "../cues";
import { cardTextOpacity, cssColor, editedTime, mutedAt, overlayAt } from "../editedMovie";
import type { Clip } from "../playback";
import { wheelSeek, type Player } from "../player";
import type { EditorState } from "../state";
import { formatTime } from "../times";

/** Turning the wheel over the screen or the scrub bar steps the playhead. */
export function wheelHandler(editor: EditorState) {
  return (e: WheelEvent) => {
    // Neither the page nor its zoom (Ctrl) may take the turn.
    e.preventDefault();
    wheelSeek(editor, e);
  };
}

/**
 * Two clip players that take turns: one plays the current clip while the other loads the
 * clip fetched ahead, so the change from one clip to the next needs no loading.
 */
function ClipPlayer({ editor, player }: { editor: EditorState; player: Player }) {
  const first = useRef<HTMLVideoElement>(null);
  const second = useRef<HTMLVideoElement>(null);
  const elements = [first, second];
  const playback = player.playback;
  const current = playback.current.value;
  const next = playback.next.value;
  const playing = editor.playing.value;
  const silent = editor.previewEdits.value && mutedAt(editor.editedPlan.value, editor.playhead.value);

  // Which clip each player holds: a clip stays where it is, a new one takes a free player.
  const held = useRef<(Clip | null)[]>([null, null]);
  const slots = held.current.map((clip) => (clip && (clip === current || clip === next) ? clip : null));
  for (const clip of [current, next]) {
    if (clip && !slots.includes(clip)) slots[slots.indexOf(null)] = clip;
  }
  held.current = slots;

  useEffect(() => {
    const list = [first.current, second.current];
    return () => {
      for (const video of list) {
        if (!video) continue;
        video.pause();
        video.removeAttribute("src");
        video.load();
      }
    };
  }, []);

  useLayoutEffect(() => {
    slots.forEach((clip, i) => {
      const video = elements[i].current;
      if (!video) return;
      const url = clip?.url ?? "";
      if (video.dataset.url !== url) {
        video.dataset.url = url;
        if (url) {
          video.src = url;
        } else {
          // Lets go of the released clip's data and decoder.
          video.pause();
          video.removeAttribute("src");
          video.load();
        }
      }
      // "Preview edits" keeps the muted stretches silent.
      video.muted = silent;
      if (clip && clip === current) {
        // A refusal to play (the web view's rules about sound) leaves the clip paused.
        if (video.paused) video.play().catch(() => {});
      } else if (!video.paused) {
        video.pause();
      }
    });
  });

  // Time-updates come a few times a second; the playhead follows every picture instead.
  useEffect(() => {
    if (!playing) return;
    let handle = requestAnimationFrame(function follow() {
      const clip = playback.current.peek();
      const i = clip ? held.current.indexOf(clip) : -1;
      const video = i >= 0 ? elements[i].current : null;
      if (clip && video && !video.paused && !video.ended) playback.timeUpdate(clip, video.currentTime);
      handle = requestAnimationFrame(follow);
    });
    return () => cancelAnimationFrame(handle);
  }, [playing, playback]);

  return (
    <>
      {elements.map((ref, i) => {
        const visible = playing && current !== null && slots[i] === current;
        return (
          <video
            key={i}
            ref={ref}
            class={`pv-clip${visible ? "" : " pv-hidden"}`}
            preload="auto"
            playsInline
            disablePictureInPicture
            onTimeUpdate={(e) => {
              const clip = held.current[i];
              if (clip) playback.timeUpdate(clip, (e.currentTarget as HTMLVideoElement).currentTime);
            }}
            onEnded={() => {
              const clip = held.current[i];
              if (clip) playback.clipEnded(clip);
            }}
          />
        );
      })}
    </>
  );
}

/** The subtitle lines at the playhead, each in its own box. */
function SubtitleOverlay({ editor, buffering }: { editor: EditorState; buffering: boolean }) {
  const cues = editor.cues.value;
  const text = editor.showSubs.value && cues.length > 0 ? cueTextAt(cues, editor.playhead.value) : "";
  if (text === "" || buffering) return null;
  return (
    <div class="pv-subs">
      {text.split("\n").map((line, i) => (
        <span key={i} class="pv-sub-line">
          {line}
        </span>
      ))}
    </div>
  );
}

/**
 * The card of "Preview edits", drawn as the render draws it: the text centred on the card's
 * background, its size a share of the picture's height, fading in and out.
 */
function Card({ editor, text, opacity, height }: { editor: EditorState; text: string; opacity: number; height: number }) {
  const style = editor.settings.value?.card;
  if (!style) return null;
  const size = Math.max(height * style.fontSizeRatio, 6);
  return (
    <div class="pv-card" data-card-text={text} style={{ background: cssColor(style.backgroundColor) }}>
      <div class="pv-card-text" style={{ color: cssColor(style.textColor), fontSize: `${size}px`, opacity }}>
        {text}
      </div>
    </div>
  );
}

/** While "Preview edits" plays: the card shown in place of a cut, or over the picture. */
function CardOverlay({ editor, player, height }: { editor: EditorState; player: Player; height: number }) {
  const shown = player.playback.card.value;
  const playhead = editor.playhead.value;
  const [, redraw] = useState(0);
  // A card in place of a cut holds the playhead still; its fade follows the clock.
  useEffect(() => {
    if (!shown) return;
    let handle = requestAnimationFrame(function tick() {
      redraw((n) => n + 1);
      handle = requestAnimationFrame(tick);
    });
    return () => cancelAnimationFrame(handle);
  }, [shown]);
  const fade = editor.settings.value?.card.fade ?? 0;
  if (shown) {
    const elapsed = (performance.now() - shown.since) / 1000;
    const opacity = cardTextOpacity(elapsed, shown.step.seconds, fade);
    return <Card editor={editor} text={shown.step.edit.text} opacity={opacity} height={height} />;
  }
  if (!editor.playing.value || !editor.previewEdits.value) return null;
  const over = overlayAt(editor.editedPlan.value, playhead);
  if (!over) return null;
  const opacity = cardTextOpacity(playhead - over.start, over.end - over.start, fade);
  return <Card editor={editor} text={over.edit.text} opacity={opacity} height={height} />;
}

function TimeBox({ editor }: { editor: EditorState }) {
  const playhead = editor.playhead.value;
  if (!editor.previewEdits.value) return <div class="pv-timebox mono">{formatTime(playhead)}</div>;
  const edited = editedTime(editor.editedPlan.value, playhead);
  return (
    <div class="pv-timebox mono" title="Time in the movie · time in the edited movie">
      {formatTime(playhead)} · <span class="pv-edited-time">edited {formatTime(edited)}</span>
    </div>
  );
}

/**
 * How long an exact picture may take before the spinner shows. Most come sooner, and a turning
 * spinner has the window drawn again sixty times a second: on a machine that draws without a
 * graphics card that takes a processor away from the ffmpeg making the picture.
 */
const SPINNER_DELAY_MS = 400;

/** Whether `on` has held for `milliseconds` (false again as soon as it is off). */
function useHeld(on: boolean, milliseconds: number): boolean {
  const [held, setHeld] = useState(false);
  useEffect(() => {
    if (!on) {
      setHeld(false);
      return;
    }
    const timer = setTimeout(() => setHeld(true), milliseconds);
    return () => clearTimeout(timer);
  }, [on, milliseconds]);
  return on && held;
}

/** The black screen: the still picture, the clips, the subtitles and what is being waited for. */
export function Screen({ editor, player }: { editor: EditorState; player: Player }) {
  const media = editor.media.value!;
  const video = media.video;
  const aspect = video && video.width > 0 && video.height > 0 ? video.width / video.height : 16 / 9;
  const frame = editor.frame.value;
  const playing = editor.playing.value;
  const clipShown = playing && player.playback.current.value !== null;
  const buffering = player.playback.buffering.value;
  const spinning = useHeld(editor.loadingFrame.value && !playing && !buffering, SPINNER_DELAY_MS);
  const screen = useRef<HTMLDivElement>(null);
  const [height, setHeight] = useState(0);
  useEffect(() => {
    const element = screen.current;
    if (!element) return;
    const observer = new ResizeObserver(() => setHeight(element.clientHeight));
    observer.observe(element);
    setHeight(element.clientHeight);
    return () => observer.disconnect();
  }, []);
  return (
    <div class="pv-stage">
      <div ref={screen} class="pv-screen" style={{ "--aspect": String(aspect) }} onWheel={wheelHandler(editor)}>
        {frame ? (
          <img
            class={`frame pv-still${clipShown ? " pv-hidden" : ""}`}
            src={`data:image/jpeg;base64,${frame}`}
            alt=""
            draggable={false}
          />
        ) : null}
        {!frame && !playing ? <div class="pv-note">Loading frame…</div> : null}
        <ClipPlayer editor={editor} player={player} />
        <CardOverlay editor={editor} player={player} height={height} />
        <SubtitleOverlay editor={editor} buffering={buffering || player.playback.card.value !== null} />
        {buffering ? (
          <div class="pv-veil">
            <span class="pv-note">Loading preview…</span>
          </div>
        ) : null}
        {spinning ? <div class="pv-spinner" aria-label="Loading frame" /> : null}
        <TimeBox editor={editor} />
      </div>
    </div>
  );
}
