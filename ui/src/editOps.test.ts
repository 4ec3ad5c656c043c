import { afterEach, describe, expect, it, vi } from "vitest";
import {
  addEditHere,
  changeEdit,
  createEdit,
  deleteEdit,
  endHere,
  muteStretches,
  sortEdits,
  startHere,
  type EditChange,
  type EditContext,
} from "./editOps";
import { newEditId } from "./times";
import type { Edit } from "./types";
// The mute cases are shared with the core's mute_stretches (tests/word_find_test.cpp).
import wordCases from "../../tests/word-find-cases.json";

// newEditId stays real unless a test scripts its answers.
vi.mock("./times", async (importOriginal) => {
  const real = await importOriginal<typeof import("./times")>();
  return { ...real, newEditId: vi.fn(real.newEditId) };
});

afterEach(() => {
  // Drops scripted answers and goes back to the real function.
  vi.mocked(newEditId).mockReset();
});

const ID_FORM = /^[0-9a-z]{10}$/;

function edit(id: string, start: number, end: number, more: Partial<Edit> = {}): Edit {
  return { id, kind: "remove", start, end, text: "", durationMode: "fixed", duration: 10, enabled: true, ...more };
}

/** A context whose list and edits are frozen, so any change in place throws. */
function context(more: Partial<EditContext> = {}): EditContext {
  const edits = (more.edits ?? []).map((e) => Object.freeze({ ...e }));
  return {
    selectedId: null,
    playhead: 0,
    duration: 600,
    defaultCardSeconds: 10,
    ...more,
    edits: Object.freeze(edits) as readonly Edit[],
  };
}

/** What every operation must leave behind. */
function expectInvariants(change: EditChange): void {
  const starts = change.edits.map((e) => e.start);
  expect(starts).toEqual([...starts].sort((a, b) => a - b));
  const ids = change.edits.map((e) => e.id);
  expect(new Set(ids).size).toBe(ids.length);
  if (change.selectedId !== null) expect(ids).toContain(change.selectedId);
}

function spans(change: EditChange): [string, number, number][] {
  return change.edits.map((e) => [e.id, e.start, e.end]);
}

const three = [edit("a", 10, 20), edit("b", 30, 40), edit("c", 50, 60)];

describe("sortEdits", () => {
  it("sorts a copy by start and keeps equal starts in their order", () => {
    const list = Object.freeze([edit("x", 30, 31), edit("y", 10, 11), edit("z", 30, 32), edit("w", 10, 12), edit("v", 0, 1)]);
    expect(sortEdits(list).map((e) => e.id)).toEqual(["v", "y", "w", "x", "z"]);
    expect(list.map((e) => e.id)).toEqual(["x", "y", "z", "w", "v"]);
  });
});

describe("createEdit", () => {
  it.each<[string, number, number, number, number, number]>([
    // name, start, end, duration, expected start, expected end
    ["a range inside the movie", 10, 20, 600, 10, 20],
    ["a start before zero", -5, 20, 600, 0, 20],
    ["an end past the movie", 590, 700, 600, 590, 600],
    ["a range wholly past the movie", 700, 800, 600, 600, 600],
    ["a range wholly before zero", -3, -1, 600, 0, 1],
    ["an end before the start", 20, 10, 600, 20, 21],
    ["an end equal to the start", 20, 20, 600, 20, 21],
    ["an empty range near the end", 599.5, 599.5, 600, 599.5, 600],
    ["an empty range at zero in a short movie", 0, 0, 0.4, 0, 0.4],
    ["a range that clamps to empty at the end", 650, 620, 600, 600, 600],
  ])("%s", (_name, start, end, duration, wantStart, wantEnd) => {
    const change = createEdit(context({ duration }), start, end);
    expect([change.edit.start, change.edit.end]).toEqual([wantStart, wantEnd]);
  });

  it("makes a fresh enabled removal with the default card length and selects it", () => {
    const change = createEdit(context({ edits: three, selectedId: "b", defaultCardSeconds: 7.5 }), 35, 45);
    expect(change.edit).toEqual({
      id: change.edit.id,
      kind: "remove",
      start: 35,
      end: 45,
      text: "",
      durationMode: "fixed",
      duration: 7.5,
      enabled: true,
    });
    expect(change.edit.id).toMatch(ID_FORM);
    expect(change.selectedId).toBe(change.edit.id);
    expect(change.toast).toBeUndefined();
    expect(change.edits.map((e) => e.id)).toEqual(["a", "b", change.edit.id, "c"]);
    expect(change.edits).toContain(change.edit);
    expectInvariants(change);
  });

  it("puts a new edit after the edits that start at the same time", () => {
    const change = createEdit(context({ edits: [edit("a", 10, 20), edit("b", 10, 15)] }), 10, 12, "n");
    expect(change.edits.map((e) => e.id)).toEqual(["a", "b", "n"]);
  });

  it("uses a given id unless the list already has it", () => {
    const ctx = context({ edits: three });
    expect(createEdit(ctx, 1, 2, "mine").edit.id).toBe("mine");
    const clash = createEdit(ctx, 1, 2, "b");
    expect(clash.edit.id).not.toBe("b");
    expect(clash.edit.id).toMatch(ID_FORM);
    expectInvariants(clash);
  });

  it("draws another id while the drawn one is taken", () => {
    vi.mocked(newEditId)
      .mockReturnValueOnce("aaaaaa0000")
      .mockReturnValueOnce("bbbbbb0000")
      .mockReturnValueOnce("cccccc0000");
    const ctx = context({ edits: [edit("aaaaaa0000", 1, 2), edit("bbbbbb0000", 3, 4)] });
    const change = createEdit(ctx, 5, 6);
    expect(change.edit.id).toBe("cccccc0000");
    expect(newEditId).toHaveBeenCalledTimes(3);
    expectInvariants(change);
  });
});

describe("changeEdit", () => {
  it.each<[string, string, Partial<Omit<Edit, "id">>, string[]]>([
    ["a start moved past the next edit's start", "a", { start: 35 }, ["b", "a", "c"]],
    ["a start moved past every other start", "a", { start: 55, end: 70 }, ["b", "c", "a"]],
    ["a start moved before the first", "c", { start: 5 }, ["c", "a", "b"]],
    ["a start moved onto a later start keeps it before that edit", "a", { start: 30 }, ["a", "b", "c"]],
    ["a start moved onto an earlier start keeps it after that edit", "c", { start: 30 }, ["a", "b", "c"]],
    ["an end moved across other edits does not reorder", "a", { end: 65 }, ["a", "b", "c"]],
    ["a kind and text change does not reorder", "b", { kind: "replace", text: "Later" }, ["a", "b", "c"]],
    ["an unknown id changes nothing", "zz", { start: 99 }, ["a", "b", "c"]],
  ])("%s", (_name, id, changes, order) => {
    for (const selectedId of [null, "a", "b"]) {
      const change = changeEdit(context({ edits: three, selectedId }), id, changes);
      expect(change.edits.map((e) => e.id)).toEqual(order);
      expect(change.selectedId).toBe(selectedId);
      expect(change.toast).toBeUndefined();
      expectInvariants(change);
    }
  });

  it("changes only the given fields of only that edit", () => {
    const change = changeEdit(context({ edits: three }), "b", {
      kind: "replace",
      text: "Three weeks later",
      durationMode: "match",
      duration: 4,
      enabled: false,
    });
    expect(change.edits).toEqual([
      three[0],
      { id: "b", kind: "replace", start: 30, end: 40, text: "Three weeks later", durationMode: "match", duration: 4, enabled: false },
      three[2],
    ]);
  });

  it("ignores fields given as undefined and never changes the id", () => {
    const changes = { start: undefined, text: "x", id: "other" } as Partial<Omit<Edit, "id">>;
    const change = changeEdit(context({ edits: three, selectedId: "b" }), "b", changes);
    expect(change.edits[1]).toEqual({ ...three[1], text: "x" });
    expect(change.selectedId).toBe("b");
  });

  it("does not clamp what it is given", () => {
    const change = changeEdit(context({ edits: three }), "c", { start: 590, end: 900 });
    expect(spans(change)[2]).toEqual(["c", 590, 900]);
  });
});

describe("deleteEdit", () => {
  it.each<[string, string | null, string, string[], string | null]>([
    ["the selected edit clears the selection", "b", "b", ["a", "c"], null],
    ["another edit keeps the selection", "b", "a", ["b", "c"], "b"],
    ["with nothing selected leaves nothing selected", null, "c", ["a", "b"], null],
    ["an unknown id changes nothing", "a", "zz", ["a", "b", "c"], "a"],
  ])("deleting %s", (_name, selectedId, id, order, selectedAfter) => {
    const change = deleteEdit(context({ edits: three, selectedId }), id);
    expect(change.edits.map((e) => e.id)).toEqual(order);
    expect(change.selectedId).toBe(selectedAfter);
    expect(change.toast).toBeUndefined();
  });

  it("removes only that edit when two share a start", () => {
    const change = deleteEdit(context({ edits: [edit("x", 5, 6), edit("y", 5, 7), edit("z", 5, 8)] }), "y");
    expect(change.edits.map((e) => e.id)).toEqual(["x", "z"]);
  });
});

describe("startHere and endHere on the selected edit", () => {
  // The selected edit is b, 30..40, with 10 s cards.
  it.each<[string, typeof startHere, number, number, [number, number], string]>([
    // name, operation, playhead, duration, b's new span, toast
    ["start before the end moves only the start", startHere, 35, 600, [35, 40], "Start moved to 00:00:35.000"],
    ["start earlier than the edit moves only the start", startHere, 12.5, 600, [12.5, 40], "Start moved to 00:00:12.500"],
    ["start at the end pushes the end a card later", startHere, 40, 600, [40, 50], "Start moved to 00:00:40.000"],
    ["start after the end pushes the end a card later", startHere, 45.25, 600, [45.25, 55.25], "Start moved to 00:00:45.250"],
    ["start near the movie's end keeps the end in the movie", startHere, 595, 600, [595, 600], "Start moved to 00:09:55.000"],
    ["start at the movie's end makes it empty", startHere, 600, 600, [600, 600], "Start moved to 00:10:00.000"],
    ["end after the start moves only the end", endHere, 33, 600, [30, 33], "End moved to 00:00:33.000"],
    ["end an hour later moves only the end", endHere, 3725.0625, 7200, [30, 3725.0625], "End moved to 01:02:05.063"],
    ["end at the start pulls the start a card earlier", endHere, 30, 600, [20, 30], "End moved to 00:00:30.000"],
    ["end before the start pulls the start a card earlier", endHere, 25.5, 600, [15.5, 25.5], "End moved to 00:00:25.500"],
    ["end near zero keeps the start at zero", endHere, 4, 600, [0, 4], "End moved to 00:00:04.000"],
    ["end at zero makes it empty", endHere, 0, 600, [0, 0], "End moved to 00:00:00.000"],
  ])("%s", (_name, op, playhead, duration, [start, end], toast) => {
    const ctx = context({ edits: three, selectedId: "b", playhead, duration });
    const change = op(ctx);
    const moved = change.edits.find((e) => e.id === "b");
    expect(moved).toEqual({ ...three[1], start, end });
    expect(change.edits).toHaveLength(3);
    expect(change.selectedId).toBe("b");
    expect(change.toast).toBe(toast);
    expectInvariants(change);
  });

  it("re-sorts the list when the selected edit moves past its neighbours", () => {
    const later = startHere(context({ edits: three, selectedId: "a", playhead: 55 }));
    expect(spans(later)).toEqual([["b", 30, 40], ["c", 50, 60], ["a", 55, 65]]);
    expect(later.selectedId).toBe("a");

    const earlier = endHere(context({ edits: three, selectedId: "c", playhead: 15 }));
    expect(spans(earlier)).toEqual([["c", 5, 15], ["a", 10, 20], ["b", 30, 40]]);
    expect(earlier.selectedId).toBe("c");
  });
});

describe("making a new edit at the playhead", () => {
  const START_TOAST = "New edit started here. Move to where it should end and press O (or click End here).";
  const END_TOAST = "New edit ending here. Press I (or click Start here) where it should begin.";
  const ADD_TOAST = "New edit added at the playhead. Adjust its start and end, then pick what to do with it.";

  it.each<[string, typeof startHere, string | null, number, number, [number, number], string]>([
    // name, operation, selection, playhead, duration, new edit's span, toast
    ["startHere with nothing selected", startHere, null, 100, 600, [100, 110], START_TOAST],
    ["startHere near the end", startHere, null, 595, 600, [595, 600], START_TOAST],
    ["startHere at zero", startHere, null, 0, 600, [0, 10], START_TOAST],
    ["startHere with a selected id that is gone", startHere, "gone", 100, 600, [100, 110], START_TOAST],
    ["endHere with nothing selected", endHere, null, 100, 600, [90, 100], END_TOAST],
    ["endHere near zero", endHere, null, 4, 600, [0, 4], END_TOAST],
    ["endHere at zero", endHere, null, 0, 600, [0, 1], END_TOAST],
    ["endHere at zero in a movie shorter than a second", endHere, null, 0, 0.5, [0, 0.5], END_TOAST],
    ["endHere at the very end", endHere, null, 600, 600, [590, 600], END_TOAST],
    ["endHere with a selected id that is gone", endHere, "gone", 100, 600, [90, 100], END_TOAST],
    ["addEditHere with nothing selected", addEditHere, null, 100, 600, [100, 110], ADD_TOAST],
    ["addEditHere with an edit selected", addEditHere, "b", 45, 600, [45, 50], `${ADD_TOAST} It ends where row 3 begins.`],
    // A new edit fits the gap it is made in: it stops where the next one starts.
    ["startHere before the next edit", startHere, null, 25, 600, [25, 30], `${START_TOAST} It ends where row 2 begins.`],
    ["endHere after the edit before", endHere, null, 45, 600, [40, 45], `${END_TOAST} It begins where row 2 ends.`],
    ["addEditHere touching the edit before", addEditHere, null, 20, 600, [20, 30], ADD_TOAST],
    ["addEditHere near the end", addEditHere, null, 597, 600, [597, 600], ADD_TOAST],
  ])("%s", (_name, op, selectedId, playhead, duration, [start, end], toast) => {
    const change = op(context({ edits: three, selectedId, playhead, duration }));
    expect(change.edits).toHaveLength(4);
    const made = change.edits.find((e) => !["a", "b", "c"].includes(e.id));
    expect(made).toEqual({
      id: change.selectedId,
      kind: "remove",
      start,
      end,
      text: "",
      durationMode: "fixed",
      duration: 10,
      enabled: true,
    });
    expect(made?.id).toMatch(ID_FORM);
    // The other edits are left as they were.
    expect(change.edits.filter((e) => e !== made)).toEqual(three);
    expect(change.toast).toBe(toast);
    expectInvariants(change);
  });
});

describe("no new edit where there is no room", () => {
  const INSIDE_B = "No room for a new edit here: the playhead is inside row 2 (00:00:30.000 – 00:00:40.000). Move it to a free spot, or highlight that row to change it.";
  const AT_END = "No room for a new edit here: the playhead is at the end of the movie. Move it back first.";
  it.each<[string, typeof startHere, number, string]>([
    // name, operation, playhead, toast
    ["startHere inside an edit", startHere, 35, INSIDE_B],
    ["startHere at an edit's start", startHere, 30, INSIDE_B],
    ["addEditHere inside an edit", addEditHere, 39.5, INSIDE_B],
    ["endHere inside an edit", endHere, 35, INSIDE_B],
    ["endHere at an edit's end", endHere, 40, INSIDE_B],
    ["startHere at the very end", startHere, 600, AT_END],
    ["addEditHere at the very end", addEditHere, 600, AT_END],
  ])("%s", (_name, op, playhead, toast) => {
    const change = op(context({ edits: three, selectedId: null, playhead, duration: 600 }));
    expect(change.edits).toEqual(three);
    expect(change.selectedId).toBeNull();
    expect(change.toast).toBe(toast);
  });

  it("a switched-off edit leaves its time free", () => {
    const off = three.map((e) => (e.id === "b" ? { ...e, enabled: false } : e));
    const change = addEditHere(context({ edits: off, selectedId: null, playhead: 35, duration: 600 }));
    expect(change.edits).toHaveLength(4);
    expect(change.edits.find((e) => e.id === change.selectedId)).toMatchObject({ start: 35, end: 45 });
  });
});

describe("a long run of operations", () => {
  /** A small seeded generator, so a failure can be replayed. */
  function random(seed: number): () => number {
    return () => {
      seed = (seed + 0x6d2b79f5) | 0;
      let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
      t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  }

  it.each([1, 2, 3, 42, 1234])("keeps the list sorted, ids unique and the selection valid (seed %s)", (seed) => {
    const next = random(seed);
    const duration = 120;
    let edits: Edit[] = [];
    let selectedId: string | null = null;
    for (let step = 0; step < 250; step++) {
      // A playhead on whole frames, sometimes exactly at 0 or at the end.
      const playhead = Math.round(next() * (duration * 24 + 40) - 20) / 24;
      const ctx = context({
        edits,
        selectedId,
        playhead: Math.min(Math.max(playhead, 0), duration),
        duration,
        defaultCardSeconds: 1 + Math.floor(next() * 10),
      });
      const pick = edits.length > 0 ? edits[Math.floor(next() * edits.length)].id : null;
      const choice = Math.floor(next() * 8);
      let change: EditChange;
      if (choice === 0) change = createEdit(ctx, next() * 140 - 10, next() * 140 - 10);
      else if (choice === 1) change = changeEdit(ctx, pick ?? "none", { start: Math.floor(next() * 12) * 10 });
      else if (choice === 2) change = changeEdit(ctx, pick ?? "none", { kind: "mute", enabled: next() < 0.5 });
      else if (choice === 3) change = next() < 0.3 ? deleteEdit(ctx, pick ?? "none") : { edits: [...edits], selectedId: pick };
      else if (choice === 4) change = startHere(ctx);
      else if (choice === 5) change = endHere(ctx);
      else if (choice === 6) change = addEditHere(ctx);
      else change = { edits: [...edits], selectedId: null };

      expectInvariants(change);
      for (const e of change.edits) {
        expect(e.start).toBeGreaterThanOrEqual(0);
        expect(e.end).toBeLessThanOrEqual(duration);
      }
      edits = change.edits;
      selectedId = change.selectedId;
    }
  });
});

interface MuteCase {
  why: string;
  duration: number;
  edits: { id: string; kind: Edit["kind"]; start: number; end: number; enabled?: boolean }[];
  stretches: [number, number][];
  result: { id: string | null; kind: Edit["kind"]; start: number; end: number }[];
  added: number;
  lengthened: number;
  merged: number;
  underCards: number;
}

describe("muteStretches", () => {
  const toStretches = (pairs: [number, number][]) => pairs.map(([start, end]) => ({ start, end }));

  it.each((wordCases.mutes as MuteCase[]).map((c) => [c.why, c] as const))("%s", (_why, c) => {
    const ctx = context({ duration: c.duration, edits: c.edits.map((e) => edit(e.id, e.start, e.end, { kind: e.kind, enabled: e.enabled ?? true })) });
    const change = muteStretches(ctx, toStretches(c.stretches));
    expectInvariants(change);
    const oldIds = new Set(c.edits.map((e) => e.id));
    expect(change.edits.map((e) => [oldIds.has(e.id) ? e.id : null, e.kind, e.start, e.end])).toEqual(
      c.result.map((r) => [r.id, r.kind, r.start, r.end]),
    );
    for (const made of change.edits.filter((e) => !oldIds.has(e.id)))
      expect(made).toMatchObject({ kind: "mute", text: "", durationMode: "fixed", duration: 10, enabled: true });
    expect([change.added, change.lengthened, change.merged, change.underCards]).toEqual([c.added, c.lengthened, c.merged, c.underCards]);

    // The same cues muted again add nothing.
    const again = muteStretches({ ...ctx, edits: change.edits }, toStretches(c.stretches));
    expect(again.edits).toEqual(change.edits);
    expect(again.added + again.lengthened + again.merged).toBe(0);
  });

  it("says what it did, and drops the selection of an edit taken into another", () => {
    const ctx = context({
      selectedId: "m2",
      edits: [edit("m1", 1, 2, { kind: "mute" }), edit("m2", 3, 4, { kind: "mute" }), edit("t", 20, 30, { kind: "textOverVideo" })],
    });
    const change = muteStretches(ctx, toStretches([[2, 3], [10, 11], [25, 26]]));
    expect(change.selectedId).toBeNull();
    expect(change.toast).toBe("Added 1 mute edit and made 1 longer. 1 cue lies under a card that keeps the sound, where it cannot be muted too.");
    expect(muteStretches({ ...ctx, edits: change.edits, selectedId: "m1" }, toStretches([[2, 3]]))).toMatchObject({
      selectedId: "m1",
      toast: "Nothing new to mute: those cues are muted or cut out already.",
    });
  });
});
