import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { ROWS_AT_FIRST, ROWS_WITH_FIND, ROWS_WITH_FIND_BESIDE, keptShare, screenHeight, shareOf, type SplitRoom } from "../split";
import type { EditorState } from "../state";
import { EditsSection } from "./EditsSection";
import { FindPanel } from "./FindPanel";
import { Preview } from "./Preview";

/**
 * A window too short for the find panel above the table and a picture worth the name both,
 * and wide enough for the panel beside the player: there the panel is a column to the
 * player's right (styles.css lays it out under the same query).
 */
export const FIND_BESIDE_QUERY = "(max-height: 760px) and (min-width: 900px)";

/** Whether the window matches `query` now, following it as the window is resized. */
function useMediaQuery(query: string): boolean {
  const [matches, setMatches] = useState(() => window.matchMedia(query).matches);
  useEffect(() => {
    const list = window.matchMedia(query);
    const changed = () => setMatches(list.matches);
    changed();
    list.addEventListener("change", changed);
    return () => list.removeEventListener("change", changed);
  }, [query]);
  return matches;
}

/** What the view measures around the screen, or null while it is not laid out. */
function measureRoom(view: HTMLElement): SplitRoom | null {
  const part = (selector: string) => view.querySelector<HTMLElement>(selector);
  const player = part(".player");
  const screen = part(".pv-screen");
  const line = part(".split-line");
  const edits = part(".edits");
  const scroll = part(".edit-table-scroll");
  if (!player || !screen || !line || !edits || !scroll) return null;
  const header = scroll.querySelector<HTMLElement>("thead");
  return {
    windowHeight: window.innerHeight,
    view: view.clientHeight,
    playerRest: player.offsetHeight - screen.offsetHeight,
    line: line.offsetHeight,
    tableFrame: edits.offsetHeight - scroll.clientHeight + (header?.offsetHeight ?? 0),
  };
}

function sameRoom(a: SplitRoom | null, b: SplitRoom | null): boolean {
  if (!a || !b) return a === b;
  return (Object.keys(a) as (keyof SplitRoom)[]).every((key) => Math.abs(a[key] - b[key]) < 0.5);
}

/**
 * The editing view: the player above, the edit table below, and the line between them, which
 * the user drags to give one of them more room (a double click goes back to the usual split).
 * The screen takes the height the split gives it; the table keeps room for some rows.
 */
export function Editing({ editor }: { editor: EditorState }) {
  const view = useRef<HTMLElement>(null);
  const [room, setRoom] = useState<SplitRoom | null>(null);
  // The share while the line is being dragged; the kept one otherwise (null: the usual split).
  const [dragged, setDragged] = useState<number | null>(null);
  const drag = useRef<{ y: number; height: number; moved: boolean } | null>(null);
  const share = dragged ?? keptShare(editor.settings.value?.screenShare);
  // (The share being dragged is that of this window.)
  const keptAt = dragged !== null ? null : (editor.settings.value?.screenShareHeight ?? null);
  const findOpen = editor.find.value.open;
  const findBeside = useMediaQuery(FIND_BESIDE_QUERY) && findOpen;
  const usualRows = findBeside ? ROWS_WITH_FIND_BESIDE : findOpen ? ROWS_WITH_FIND : ROWS_AT_FIRST;
  const height = room ? screenHeight(share, room, keptAt, usualRows) : null;

  useLayoutEffect(() => {
    const element = view.current;
    if (!element) return;
    let last: SplitRoom | null = null;
    const measure = () => {
      const next = measureRoom(element);
      if (sameRoom(next, last)) return;
      last = next;
      setRoom(next);
    };
    measure();
    // The window, the controls (they wrap), the heading and anything above the rows change the room.
    const observer = new ResizeObserver(measure);
    for (const selector of [".player", ".edits", ".edit-table-scroll", ".edit-table thead"]) {
      const watched = element.querySelector(selector);
      if (watched) observer.observe(watched);
    }
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  function endDrag(keep: boolean) {
    if (!drag.current) return;
    // A press that did not move (a click, a double click) keeps the share as it was.
    if (keep && drag.current.moved && dragged !== null && room) void editor.keepScreenShare(dragged, room.windowHeight);
    drag.current = null;
    setDragged(null);
  }

  return (
    <main ref={view} class="editing" style={height !== null ? { "--screen-height": `${height}px` } : undefined}>
      <Preview editor={editor} beside={findBeside ? <FindPanel editor={editor} /> : null} />
      <div
        class={`split-line${dragged !== null ? " dragging" : ""}`}
        role="separator"
        aria-orientation="horizontal"
        title="Drag to give the picture or the list of edits more room. Double-click for the usual split."
        onPointerDown={(e) => {
          if (e.button !== 0 || !room || height === null) return;
          e.preventDefault();
          (e.currentTarget as HTMLElement).setPointerCapture(e.pointerId);
          drag.current = { y: e.clientY, height, moved: false };
          setDragged(shareOf(height, room));
        }}
        onPointerMove={(e) => {
          if (!drag.current || !room) return;
          if (e.clientY !== drag.current.y) drag.current.moved = true;
          const wanted = drag.current.height + e.clientY - drag.current.y;
          setDragged(shareOf(screenHeight(shareOf(wanted, room), room, null, usualRows), room));
        }}
        onPointerUp={() => endDrag(true)}
        onPointerCancel={() => endDrag(false)}
        onLostPointerCapture={() => endDrag(false)}
        onDblClick={() => void editor.keepScreenShare(null)}
      />
      <EditsSection editor={editor} findAbove={findOpen && !findBeside} />
    </main>
  );
}
