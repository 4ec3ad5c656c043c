// How the editing view shares its height between the player's screen and the edit table. The
// user drags the line between them; the choice is kept (in the settings) as the screen's share
// of the window's height, so that it scales with the window. Until the user chooses, the screen
// takes its usual share but leaves a few rows of the table in sight; a chosen share may give
// the picture more room, as long as a row stays in sight.

/** The screen's share of the window's height until the user drags the line. */
export const DEFAULT_SCREEN_SHARE = 0.52;
/** Rows of the table the usual split keeps in sight, as far as the window has room. */
export const ROWS_AT_FIRST = 3;
/**
 * The same while the find panel is open above the table: it takes the room of a few rows
 * itself, and three rows under it left a small window a picture of 160×90.
 */
export const ROWS_WITH_FIND = 2;
/**
 * The same while the find panel is beside the player in a short window: the panel lists what
 * the user works on there, and each row kept under it costs the picture 50 px of height.
 */
export const ROWS_WITH_FIND_BESIDE = 1;
/**
 * Rows' room kept whatever the user drags: two rows high, so that one whole row is in sight
 * however the table is scrolled.
 */
export const ROWS_ALWAYS = 2;
/** The height of a row with the landing times under its own times. */
export const ROW_HEIGHT = 50;
/** The smallest screen, in pixels: a picture still worth looking at. */
export const LEAST_SCREEN = 90;

/** What the view measured around the screen, in pixels. */
export interface SplitRoom {
  /** The window's inner height (the share is taken of it). */
  windowHeight: number;
  /** The editing view's height: player, dividing line and edits section together. */
  view: number;
  /** The player's height without its screen: scrub bar, sound strip, controls. */
  playerRest: number;
  /** The dividing line's height. */
  line: number;
  /** The edits section's height without its rows: heading, the table's header and foot, edges. */
  tableFrame: number;
}

/** The tallest screen that leaves `rows` rows in sight, but never less than LEAST_SCREEN. */
export function mostScreen(room: SplitRoom, rows: number): number {
  const most = Math.floor(room.view - room.playerRest - room.line - room.tableFrame - rows * ROW_HEIGHT);
  return Math.max(most, LEAST_SCREEN);
}

/**
 * How much taller than the window a share was dragged in a window may grow with the share
 * still kept. A share dragged in a small window, where the usual split had already given up
 * picture for rows, is no choice for a large one: the picture would stay as small.
 */
export const KEPT_SHARE_GROWTH = 1.1;

/**
 * The screen's height for the kept share (null: none chosen, the usual split), within what
 * leaves the rows in sight and at least LEAST_SCREEN. `keptAt` is the window height the share
 * was dragged in (null: not known); in a window grown well past it the usual split comes back,
 * unless the kept share gives the picture more.
 */
export function screenHeight(share: number | null, room: SplitRoom, keptAt: number | null = null, usualRows = ROWS_AT_FIRST): number {
  const rows = share === null ? usualRows : ROWS_ALWAYS;
  const wanted = Math.round((share ?? DEFAULT_SCREEN_SHARE) * room.windowHeight);
  const height = Math.min(Math.max(wanted, LEAST_SCREEN), mostScreen(room, rows));
  if (share !== null && keptAt !== null && room.windowHeight > keptAt * KEPT_SHARE_GROWTH)
    return Math.max(height, screenHeight(null, room, null, usualRows));
  return height;
}

/** The share to keep for a screen of `height` pixels. */
export function shareOf(height: number, room: SplitRoom): number {
  return room.windowHeight > 0 ? height / room.windowHeight : DEFAULT_SCREEN_SHARE;
}

/** The kept share (the settings' `screenShare`), or null when none is kept or it is no share. */
export function keptShare(kept: number | null | undefined): number | null {
  return typeof kept === "number" && Number.isFinite(kept) && kept > 0 && kept < 1 ? kept : null;
}
