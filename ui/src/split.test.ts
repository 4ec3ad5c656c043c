import { describe, expect, it } from "vitest";
import { LEAST_SCREEN, ROWS_WITH_FIND, ROW_HEIGHT, keptShare, screenHeight, type SplitRoom } from "./split";

// A 1024×640 window: under the top bar 588 px for the player (120 px without its screen), the
// line (9 px) and the edits section (110 px without its rows), so 349 px for screen and rows.
const small: SplitRoom = { windowHeight: 640, view: 588, playerRest: 120, line: 9, tableFrame: 110 };
// A 1600×1200 one, with room to spare.
const large: SplitRoom = { windowHeight: 1200, view: 1148, playerRest: 120, line: 9, tableFrame: 110 };

describe("screenHeight", () => {
  it.each<[string, number | null, SplitRoom, number]>([
    ["the usual split where the window has room: 52% of it", null, large, 624],
    ["the usual split in a small window leaves three rows", null, small, 349 - 3 * ROW_HEIGHT],
    ["a chosen share where the window has room", 0.3, large, 360],
    ["a chosen share may take more than the usual one", 0.65, large, 780],
    ["a chosen share in a small window may leave room for two rows only", 0.5, small, 349 - 2 * ROW_HEIGHT],
    ["a chosen share leaves room for two rows at least", 0.9, large, 1148 - 239 - 2 * ROW_HEIGHT],
    ["a share that would make the screen too small is raised", 0.05, small, LEAST_SCREEN],
    ["without room for the rows, the least screen", null, { ...small, view: 300 }, LEAST_SCREEN],
  ])("%s", (_what, share, room, expected) => {
    expect(screenHeight(share, room)).toBe(expected);
  });

  it("with the find panel open, the usual split keeps two rows", () => {
    const withFind: SplitRoom = { ...small, tableFrame: 110 + 100 };
    expect(screenHeight(null, withFind)).toBe(349 - 100 - 3 * ROW_HEIGHT);
    expect(screenHeight(null, withFind, null, ROWS_WITH_FIND)).toBe(349 - 100 - 2 * ROW_HEIGHT);
  });

  it.each<[string, number, number | null, number]>([
    // Dragged a little up in the small window (the usual split there is 199 px: 0.31 of it).
    ["a share dragged in a small window gives way to the usual split in a large one", 0.28, 640, 624],
    ["in the window it was dragged in it holds", 0.28, 1200, 336],
    ["and in one a little taller", 0.28, 1100, 336],
    ["one that gives the picture more than the usual split holds in a larger window too", 0.6, 640, 720],
    ["one kept before its window was recorded holds", 0.28, null, 336],
  ])("%s", (_what, share, keptAt, expected) => {
    expect(screenHeight(share, large, keptAt)).toBe(expected);
  });
});

describe("keptShare", () => {
  it.each<[number | null | undefined, number | null]>([
    [0.3, 0.3],
    [null, null],
    [undefined, null],
    [0, null],
    [1.5, null],
    [-0.2, null],
    [Number.NaN, null],
  ])("of %s is %s", (kept, expected) => {
    expect(keptShare(kept)).toBe(expected);
  });
});
