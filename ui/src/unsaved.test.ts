import { describe, expect, it } from "vitest";
import type { Edit } from "./types";
import { hasUnsavedChanges, leaveAnswer, leaveQuestion, listSnapshot, restoreChoice, restoreQuestion } from "./unsaved";

function edit(id: string, start: number, end: number, changes: Partial<Edit> = {}): Edit {
  return { id, kind: "remove", start, end, text: "", durationMode: "fixed", duration: 10, enabled: true, ...changes };
}

describe("what counts as a change", () => {
  const saved = [edit("a", 1, 2), edit("b", 5, 6, { kind: "replace", text: "Later" })];
  const snapshot = listSnapshot(saved);

  it.each<[string, Edit[], boolean]>([
    ["the list as saved", saved, false],
    ["the same edits under new ids (a list loaded again)", [edit("x", 1, 2), edit("y", 5, 6, { kind: "replace", text: "Later" })], false],
    ["a time moved by less than the file keeps (under a millisecond)", [edit("a", 1.0002, 2), saved[1]], false],
    ["a time moved", [edit("a", 1.5, 2), saved[1]], true],
    ["an edit switched off", [edit("a", 1, 2, { enabled: false }), saved[1]], true],
    ["another kind", [edit("a", 1, 2, { kind: "mute" }), saved[1]], true],
    ["a card's text", [saved[0], edit("b", 5, 6, { kind: "replace", text: "Much later" })], true],
    ["a card's seconds", [saved[0], edit("b", 5, 6, { kind: "replace", text: "Later", duration: 4 })], true],
    ["an edit deleted", [saved[0]], true],
    ["an edit added", [...saved, edit("c", 8, 9)], true],
    ["every edit deleted", [], true],
  ])("%s", (_why, edits, changed) => {
    expect(hasUnsavedChanges(edits, snapshot)).toBe(changed);
  });

  it("an empty list is saved when nothing was ever saved or loaded", () => {
    expect(hasUnsavedChanges([], listSnapshot([]))).toBe(false);
    expect(hasUnsavedChanges([edit("a", 1, 2)], listSnapshot([]))).toBe(true);
  });
});

describe("the questions", () => {
  it("asks Save, Don't save or Cancel, naming the movie and what comes next", () => {
    const close = leaveQuestion("full.mkv", "close");
    expect(close.text).toBe('Save your changes to the edits of "full.mkv" before closing?');
    expect(close.options.buttons.map((b) => [b.label, b.role])).toEqual([
      ["&Save", "accept"],
      ["&Don't save", "destructive"],
      ["Cancel", "reject"],
    ]);
    expect(leaveQuestion("a.mp4", "open").text).toContain("before opening another movie");
    expect(leaveQuestion("a.mp4", "load").text).toContain("before loading another edit list");
  });

  it("reads the buttons back in their order; anything else cancels", () => {
    expect([0, 1, 2, 3, -1].map(leaveAnswer)).toEqual(["save", "discard", "cancel", "cancel", "cancel"]);
  });

  it("restores or discards only on its own buttons; a box closed otherwise keeps the copy", () => {
    expect([0, 1, -1, 2].map(restoreChoice)).toEqual(["restore", "discard", "keep", "keep"]);
  });

  it("offers a copy back with how many edits it holds", () => {
    const offer = restoreQuestion("full.mkv", 1, "not a time");
    expect(offer.text).toBe("Reelcard closed before these edits were saved. Restore them?");
    expect(offer.options.detail).toBe('1 edit of "full.mkv".');
    expect(offer.options.buttons[0].label).toBe("&Restore");
    expect(restoreQuestion("full.mkv", 3, "2026-01-02T09:00:00.000Z").options.detail).toMatch(/^3 edits of "full.mkv", last changed /);
  });
});
