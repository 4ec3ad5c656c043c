import { describe, expect, it } from "vitest";
import {
  cardTextOpacity,
  cssColor,
  editedDuration,
  editedPlan,
  editedTime,
  mutedAt,
  overlayAt,
  stepAt,
  type EditedPlan,
} from "./editedMovie";
import type { Edit, EditKind } from "./types";

function edit(kind: EditKind, start: number, end: number, more: Partial<Edit> = {}): Edit {
  return { id: `${kind}-${start}`, kind, start, end, text: `${kind} card`, durationMode: "fixed", duration: 3, enabled: true, ...more };
}

/** Keyframes every 2 s; the render's nearest rule (ties to the earlier). */
const everyTwoSeconds = (e: Edit) => ({ start: Math.round(e.start / 2 - 0.001) * 2, end: Math.round(e.end / 2 - 0.001) * 2 });
const asAsked = () => null;

describe("editedPlan", () => {
  it("takes the cut points the render will use, and leaves a mute as asked", () => {
    const plan = editedPlan(
      [edit("remove", 5.1, 9.2), edit("textOverVideo", 30.4, 33), edit("mute", 40.3, 41.7), edit("replace", 50, 53, { enabled: false })],
      100,
      everyTwoSeconds,
    );
    expect(plan.leftOut).toEqual([{ start: 6, end: 10, card: null, cardSeconds: 0 }]);
    expect(plan.overlays.map((c) => [c.start, c.end])).toEqual([[30, 32]]);
    expect(plan.mutes.map((c) => [c.start, c.end])).toEqual([[40.3, 41.7]]);
  });

  it.each([
    ["a fixed card", { durationMode: "fixed", duration: 3 }, 3],
    ["a fixed card shorter than the shortest card", { durationMode: "fixed", duration: 0.1 }, 0.5],
    ["a card as long as the cut", { durationMode: "match", duration: 3 }, 4],
  ] as const)("a replace shows %s", (_, more, seconds) => {
    const plan = editedPlan([edit("replace", 20, 24, more)], 100, asAsked);
    expect(plan.leftOut).toEqual([expect.objectContaining({ start: 20, end: 24, cardSeconds: seconds })]);
  });

  it("leaves out overlapping cuts once and keeps the card of either", () => {
    const plan = editedPlan([edit("remove", 10, 20), edit("replace", 15, 25), edit("remove", 25, 30)], 100, asAsked);
    expect(plan.leftOut.map((s) => [s.start, s.end, s.card?.kind ?? null])).toEqual([[10, 30, "replace"]]);
  });

  it("keeps edits inside the movie and drops the empty ones", () => {
    const plan = editedPlan([edit("remove", 90, 120), edit("mute", 5, 5), edit("remove", -3, 2)], 100, asAsked);
    expect(plan.leftOut.map((s) => [s.start, s.end])).toEqual([[0, 2], [90, 100]]);
    expect(plan.mutes).toEqual([]);
  });
});

describe("stepAt walks the edited movie", () => {
  const plan: EditedPlan = editedPlan(
    [edit("remove", 10, 14), edit("replace", 30, 40, { duration: 2 }), edit("remove", 40, 45), edit("remove", 95, 100)],
    100,
    asAsked,
  );

  it.each([
    ["a clip of the full length", 0, { kind: "clip", start: 0, length: 8 }],
    ["a clip that stops where a cut begins", 8, { kind: "clip", start: 8, length: 2 }],
    ["inside a cut: the clip after it", 12, { kind: "clip", start: 14, length: 8 }],
    ["at a replace: its card, going on after the cuts that follow it", 30, { kind: "card", at: 30, resume: 45 }],
    ["inside a replace: its card", 33, { kind: "card", at: 30, resume: 45 }],
    ["too close to a cut for a clip: the cut", 29.97, { kind: "card", at: 30 }],
    ["a cut to the end: nothing", 95, null],
    ["a clip up to the cut at the end", 90, { kind: "clip", start: 90, length: 5 }],
    ["the end: nothing", 100, null],
  ])("%s (from %s)", (_, time, expected) => {
    const step = stepAt(plan, time);
    if (expected === null) expect(step).toBeNull();
    else expect(step).toMatchObject(expected);
  });

  it("plays the source straight through when nothing is left out", () => {
    const steps = [];
    let at = 0;
    const source = editedPlan([], 20, asAsked);
    for (let step = stepAt(source, at); step; step = stepAt(source, at)) {
      steps.push(step);
      at = step.kind === "clip" ? step.start + step.length : step.resume;
    }
    expect(steps.map((s) => (s.kind === "clip" ? [s.start, s.length] : s.kind))).toEqual([[0, 8], [8, 8], [16, 4]]);
  });
});

describe("the edited movie's time", () => {
  const plan = editedPlan([edit("remove", 10, 14), edit("replace", 30, 40, { duration: 2 }), edit("mute", 50, 60)], 100, asAsked);

  it.each([
    [5, 5],
    [10, 10],
    [12, 10], // inside a cut: where it was
    [14, 10],
    [30, 26],
    [35, 26],
    [40, 28], // after the card of 2 s
    [100, 88],
  ])("source %s is edited %s", (source, edited) => {
    expect(editedTime(plan, source)).toBeCloseTo(edited, 9);
  });

  it("gives the edited length", () => expect(editedDuration(plan)).toBeCloseTo(88, 9));
});

describe("what covers the picture and the sound", () => {
  const plan = editedPlan([edit("textOverVideo", 30, 33), edit("mute", 40, 42)], 100, asAsked);
  it.each([
    [29.99, false, false],
    [30, true, false],
    [32.99, true, false],
    [33, false, false],
    [40, false, true],
    [41.99, false, true],
    [42, false, false],
  ])("at %s: card %s, silent %s", (time, card, silent) => {
    expect(overlayAt(plan, time) !== null).toBe(card);
    expect(mutedAt(plan, time)).toBe(silent);
  });
});

describe("cardTextOpacity", () => {
  it.each([
    [0, 4, 0.75, 0],
    [0.375, 4, 0.75, 0.5],
    [2, 4, 0.75, 1],
    [3.625, 4, 0.75, 0.5],
    [4, 4, 0.75, 0],
    [0.25, 1, 0.75, 0.5], // the fade takes at most half the card
    [0, 4, 0, 1],
  ])("%s s into a card of %s s with a fade of %s: %s", (elapsed, seconds, fade, opacity) => {
    expect(cardTextOpacity(elapsed, seconds, fade)).toBeCloseTo(opacity, 9);
  });
});

describe("cssColor", () => {
  it.each([
    ["white", "white"],
    ["0xffcc00", "rgb(255, 204, 0)"],
    ["#FFCC00", "rgb(255, 204, 0)"],
    ["0x00000080", "rgba(0, 0, 0, 0.5019607843137255)"],
    ["#000000@0.5", "rgba(0, 0, 0, 0.5)"],
    ["red@0.5", "red"],
  ])("%s is %s", (ffmpeg, css) => expect(cssColor(ffmpeg)).toBe(css));
});
