// The rows of the render's result table. The core reports the edits stage by stage (the
// mutes, then the cards over the picture, then the cuts); the user knows them by their
// rows in the edit table, so they are listed in time order with those row numbers.

import { appliedRow, type AppliedEdit } from "./renderDialog";
import type { Edit } from "./types";

export interface ResultRow {
  /** The edit's row number in the table, or "—" when the table no longer holds it. */
  number: string;
  /** Kind, asked, actual, card. */
  cells: [string, string, string, string];
}

export function resultRows(applied: readonly AppliedEdit[], edits: readonly Edit[]): ResultRow[] {
  const rowOf = new Map(edits.map((edit, i) => [edit.id, i + 1]));
  // An edit the table no longer holds goes after the numbered ones that start with it.
  const rank = (a: AppliedEdit) => rowOf.get(a.id) ?? Number.POSITIVE_INFINITY;
  return [...applied]
    .sort((a, b) => a.requestedStart - b.requestedStart || rank(a) - rank(b))
    .map((a) => ({ number: String(rowOf.get(a.id) ?? "—"), cells: appliedRow(a) }));
}
