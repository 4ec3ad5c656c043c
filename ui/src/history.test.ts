import { describe, expect, it } from "vitest";
import {
  describeStep,
  HISTORY_LIMIT,
  MERGE_MILLISECONDS,
  record,
  redo,
  redoText,
  selectionAfter,
  startHistory,
  undo,
  undoText,
  type History,
} from "./history";
import type { Edit } from "./types";

function edit(id: string, start: number, end: number, more: Partial<Edit> = {}): Edit {
  return { id, kind: "remove", start, end, text: "", durationMode: "fixed", duration: 10, enabled: true, ...more };
}

const a = edit("a", 10, 20);
const b = edit("b", 721, 725);
const c = edit("c", 3600, 3610);

/** A history that went through `lists` one after the other, at the times given (1 s apart by default). */
function through(lists: (readonly Edit[])[], times: number[] = lists.map((_, i) => i * 1000)): History {
  return lists.reduce((h, list, i) => record(h, list, null, times[i]), startHistory([], null));
}

describe("undo and redo", () => {
  it("go back and forth through the lists, which come back as they were", () => {
    const one = [a];
    const two = [a, b];
    const h = through([one, two]);
    const back = undo(h)!;
    expect(back.history.current).toBe(one);
    const first = undo(back.history)!;
    expect(first.history.current).toEqual([]);
    expect(undo(first.history)).toBeNull();
    const again = redo(redo(first.history)!.history)!;
    expect(again.history.current).toBe(two);
    expect(redo(again.history)).toBeNull();
  });

  it("a list with the same edits is no step, and a new step drops what could be redone", () => {
    const h = through([[a], [{ ...a }]]);
    expect(h.done).toHaveLength(1);
    const back = undo(h)!.history;
    const changed = record(back, [b], null, 5000);
    expect(changed.undone).toEqual([]);
    expect(undo(changed)!.history.current).toEqual([]);
  });

  it("forgets the oldest steps beyond the limit", () => {
    const lists = Array.from({ length: HISTORY_LIMIT + 5 }, (_, i) => [edit("a", i, i + 1)]);
    let h = through(lists);
    expect(h.done).toHaveLength(HISTORY_LIMIT);
    for (let moved = undo(h); moved; moved = undo(h)) h = moved.history;
    expect(h.current).toBe(lists[4]);
  });
});

describe("the list's file", () => {
  it("a step that gave the list another file gives it back when undone, and again when redone", () => {
    let h = record(startHistory([a], "/m/a.csv"), [b], "/m/b.csv", 0); // b.csv loaded in its place
    h = record(h, [b, c], "/m/b.csv", 1000);
    const back = undo(undo(h)!.history)!.history;
    expect([back.current, back.file]).toEqual([[a], "/m/a.csv"]);
    const again = redo(back)!.history;
    expect([again.current, again.file]).toEqual([[b], "/m/b.csv"]);
  });

  it("a save is no step, and other steps leave the list the file it was saved to", () => {
    let h = record(startHistory([], null), [a], null, 0);
    h = record(h, [a], "/m/saved.csv", 1000);
    expect(h.done).toHaveLength(1);
    const back = undo(h)!.history;
    expect([back.current, back.file]).toEqual([[], "/m/saved.csv"]);
    expect(redo(back)!.history.file).toBe("/m/saved.csv");
  });
});

describe("changes that make one step", () => {
  const card = edit("a", 10, 20, { kind: "replace", duration: 8 });
  const typed = (duration: number, id = "a") => [{ ...card, id, duration }];

  it.each<[string, (readonly Edit[])[], number[], number]>([
    ["keys typed into the card length", [[card], typed(1), typed(12), typed(12.5)], [0, 5000, 5300, 5600], 2],
    ["changes of the card length further apart", [[card], typed(1), typed(12)], [0, 5000, 5000 + MERGE_MILLISECONDS], 3],
    ["the card lengths of two edits", [[card], typed(1), typed(12, "b")], [0, 5000, 5100], 3],
    ["a card length and then another field", [[card], typed(12), [{ ...card, duration: 12, text: "Hi" }]], [0, 5000, 5100], 3],
    ["a card length typed back to what it was", [[card], typed(1), typed(8)], [0, 5000, 5100], 1],
  ])("%s", (_why, lists, times, steps) => {
    expect(through(lists, times).done).toHaveLength(steps);
  });

  it("a change of the card length after an undo is a step of its own", () => {
    const h = undo(through([[card], typed(12)], [0, 1000]))!.history;
    const again = record(h, typed(14), null, 1100);
    expect(again.done).toHaveLength(2);
    expect(undo(again)!.history.current).toEqual([card]);
  });
});

describe("what a step did", () => {
  const step = (before: Edit[], after: Edit[]) => ({ before, after, mergeKey: null, at: 0 });
  it.each<[string, Edit[], Edit[], string]>([
    ["add one", [a], [a, b], "add edit 12:01–12:05"],
    ["delete one", [a, b], [a], "delete edit 12:01–12:05"],
    ["an hour and more", [], [c], "add edit 01:00:00–01:00:10"],
    ["switch off", [b], [{ ...b, enabled: false }], "switch off edit 12:01–12:05"],
    ["switch on", [{ ...b, enabled: false }], [b], "switch on edit 12:01–12:05"],
    ["another kind", [b], [{ ...b, kind: "mute" }], "make edit 12:01–12:05 “Mute the sound”"],
    ["move", [b], [{ ...b, start: 700 }], "move edit 11:40–12:05"],
    ["card text", [b], [{ ...b, text: "Hi" }], "change the card text of edit 12:01–12:05"],
    ["card length", [b], [{ ...b, durationMode: "match" }], "change the card length of edit 12:01–12:05"],
    ["several fields", [b], [{ ...b, kind: "replace", text: "Hi" }], "change edit 12:01–12:05"],
    ["several added", [a], [a, b, c], "add 2 edits"],
    ["several deleted", [a, b, c], [], "delete 3 edits"],
    ["several changed", [a, b], [{ ...a, enabled: false }, { ...b, enabled: false }], "change 2 edits"],
    ["a list in place of another", [a, b], [edit("x", 1, 2), edit("y", 3, 4)], "replace the edit list"],
    ["some kept, some added and deleted", [a, b], [a, c], "change the edit list"],
  ])("%s", (_why, before, after, text) => {
    expect(describeStep(step(before, after), after)).toBe(text);
  });

  it("names an edit by the times the table shows: after the change for Undo, before it for Redo", () => {
    const h = through([[b], [{ ...b, start: 700 }]]);
    expect(undoText(h)).toBe("Undo: move edit 11:40–12:05");
    expect(redoText(h)).toBeNull();
    const back = undo(h)!.history;
    expect(redoText(back)).toBe("Redo: move edit 12:01–12:05");
    expect(undoText(back)).toBe("Undo: add edit 12:01–12:05");
    expect(undoText(startHistory([a], null))).toBeNull();
  });
});

describe("the highlighted edit after undo or redo", () => {
  const step = (before: Edit[], after: Edit[]) => ({ before, after, mergeKey: null, at: 0 });
  it.each<[string, Edit[], Edit[], Edit[], string | null, string | null]>([
    // why, before, after, list shown, highlighted, highlighted after
    ["a deletion undone: the edit that came back", [a, b], [a], [a, b], null, "b"],
    ["a change undone: the changed edit", [b], [{ ...b, text: "Hi" }], [b], null, "b"],
    ["an addition undone: the highlighted edit stays", [a], [a, b], [a], "a", "a"],
    ["an addition undone while it was highlighted: none", [a], [a, b], [a], "b", null],
    ["several edits: the highlighted one stays", [a, b], [a, b, c, edit("d", 4000, 4001)], [a, b, c, edit("d", 4000, 4001)], "a", "a"],
    ["several edits, the highlighted one gone: none", [a, b], [], [], "a", null],
  ])("%s", (_why, before, after, shown, selected, expected) => {
    expect(selectionAfter(step(before, after), shown, selected)).toBe(expected);
  });
});
