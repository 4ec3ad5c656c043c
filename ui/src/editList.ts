// The edit list file: a small comma-separated text that keeps a movie's edits next to it.
// The writer always gives the same form (header, one line per edit, CR LF line ends); the
// reader also takes lists typed by hand or written by other programs, and reports the
// lines it had to skip.

import { sortEdits } from "./editOps";
import { formatTime, newEditId, parseTime } from "./times";
import type { DurationMode, Edit, EditKind } from "./types";

const HEADER = "start,end,action,text,card_seconds,enabled";
const LINE_END = "\r\n";

const WRITTEN_ACTION: Record<EditKind, string> = {
  remove: "remove",
  replace: "replace",
  textOverVideo: "text-keep-audio",
  mute: "mute",
};

const ACCEPTED_ACTIONS: ReadonlyMap<string, EditKind> = new Map<string, EditKind>([
  ["remove", "remove"],
  ["cut", "remove"],
  ["delete", "remove"],
  ["replace", "replace"],
  ["card", "replace"],
  ["text-keep-audio", "textOverVideo"],
  ["text-over-video", "textOverVideo"],
  ["textovervideo", "textOverVideo"],
  ["text", "textOverVideo"],
  ["mute", "mute"],
  ["silence", "mute"],
]);

type Column = "start" | "end" | "action" | "text" | "cardSeconds" | "enabled";

/** Where each column is when the file has no header, or its header does not name it. */
const DEFAULT_POSITIONS: Readonly<Record<Column, number>> = {
  start: 0,
  end: 1,
  action: 2,
  text: 3,
  cardSeconds: 4,
  enabled: 5,
};

/** The header names each column answers to. */
const COLUMN_NAMES: Readonly<Record<Column, readonly string[]>> = {
  start: ["start", "from", "begin"],
  end: ["end", "to", "finish", "stop"],
  action: ["action", "type", "kind"],
  text: ["text", "card", "message"],
  cardSeconds: ["card_seconds", "duration", "card_duration", "seconds"],
  enabled: ["enabled", "on", "active"],
};

const MATCH_WORDS = new Set(["match", "original", "same"]);
const OFF_WORDS = new Set(["no", "false", "0", "off"]);

// The number form parseTime takes for each of its parts: an optional sign, digits with an
// optional fraction (or a bare fraction), an optional exponent.
const DECIMAL = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?$/;

// Unicode's White_Space characters and the byte-order mark, as the inside of a character
// class. String.prototype.trim knows all of them but U+0085, so it cannot be used here.
export const BLANK = "\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000\\ufeff";
const EDGE_BLANKS = new RegExp(`^[${BLANK}]+|[${BLANK}]+$`, "g");
const ONLY_BLANKS = new RegExp(`^[${BLANK}]*$`);

export function trimBlanks(text: string): string {
  return text.replace(EDGE_BLANKS, "");
}

/** Whether the text holds nothing but blanks. */
export function onlyBlanks(text: string): boolean {
  return ONLY_BLANKS.test(text);
}

/**
 * The shortest decimal that reads back as the same number: 8, 7.5, 0.5, 0.1. Very large
 * and very small numbers take an exponent (1e+21, 1e-7), as JavaScript writes them.
 */
export function shortestDecimal(n: number): string {
  return String(n);
}

function quoted(field: string): string {
  return /[",\n\r]/.test(field) ? `"${field.replaceAll('"', '""')}"` : field;
}

function cardSecondsField(edit: Edit): string {
  switch (edit.kind) {
    case "replace":
      return edit.durationMode === "match" ? "match" : shortestDecimal(edit.duration);
    case "textOverVideo":
      // A card over the picture always lasts as long as its range.
      return "match";
    default:
      return "-";
  }
}

function editLine(edit: Edit): string {
  const hasCard = edit.kind === "replace" || edit.kind === "textOverVideo";
  return [
    formatTime(edit.start),
    formatTime(edit.end),
    WRITTEN_ACTION[edit.kind],
    hasCard ? edit.text : "-",
    cardSecondsField(edit),
    edit.enabled ? "yes" : "no",
  ]
    .map(quoted)
    .join(",");
}

/** The file text for the edits, in their order: a header and one line per edit, all CR LF. */
export function writeEditList(edits: readonly Edit[]): string {
  return [HEADER, ...edits.map(editLine)].map((line) => line + LINE_END).join("");
}

/**
 * Splits the text at line feeds outside quoted stretches. Counting quotes is enough:
 * a doubled quote inside a quoted stretch leaves it open, as it should.
 */
function splitRecords(text: string): string[] {
  const records: string[] = [];
  let inQuotes = false;
  let begin = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '"') inQuotes = !inQuotes;
    else if (c === "\n" && !inQuotes) {
      records.push(text.slice(begin, i));
      begin = i + 1;
    }
  }
  records.push(text.slice(begin));
  return records;
}

/** The fields of one record, quotes taken off, not yet trimmed. */
function splitFields(record: string): string[] {
  const fields: string[] = [];
  let field = "";
  let inQuotes = false;
  for (let i = 0; i < record.length; i++) {
    const c = record[i];
    if (inQuotes) {
      if (c !== '"') field += c;
      else if (record[i + 1] === '"') {
        field += '"';
        i++;
      } else inQuotes = false;
    } else if (c === '"') inQuotes = true;
    else if (c === ",") {
      fields.push(field);
      field = "";
    } else field += c;
  }
  fields.push(field);
  return fields;
}

/** Column positions from a header record, or null when the record is not a header. */
function headerPositions(fields: readonly string[]): Record<Column, number> | null {
  const names = fields.map((f) => trimBlanks(f).toLowerCase());
  if (!names.includes("start") && !names.includes("action")) return null;
  const positions = { ...DEFAULT_POSITIONS };
  for (const column of Object.keys(positions) as Column[]) {
    const at = names.findIndex((name) => COLUMN_NAMES[column].includes(name));
    if (at >= 0) positions[column] = at;
  }
  return positions;
}

function cardSeconds(field: string, defaultCardSeconds: number): { durationMode: DurationMode; duration: number } {
  const word = field.toLowerCase();
  if (MATCH_WORDS.has(word)) return { durationMode: "match", duration: defaultCardSeconds };
  if (DECIMAL.test(word)) {
    const value = Number(word);
    // 1e999 is no card length; it is treated like any other unreadable field.
    if (Number.isFinite(value)) return { durationMode: "fixed", duration: value };
  }
  return { durationMode: "fixed", duration: defaultCardSeconds };
}

export interface EditListRead {
  /** Sorted by start; edits with equal starts keep their order in the file. */
  edits: Edit[];
  /** One message per skipped line, in file order. */
  errors: string[];
}

/**
 * Reads an edit list file. Lines that cannot be used are skipped and reported as
 * "Line {n}: ...", n counting the non-blank lines (the header is line 1). Every edit
 * gets a fresh id.
 */
export function readEditList(text: string, defaultCardSeconds: number): EditListRead {
  const records = splitRecords(text.replace(/\r\n?/g, "\n")).filter((r) => !onlyBlanks(r));
  if (records.length === 0) return { edits: [], errors: ["The file is empty."] };

  const rows = records.map(splitFields);
  const header = headerPositions(rows[0]);
  const positions = header ?? DEFAULT_POSITIONS;
  const edits: Edit[] = [];
  const errors: string[] = [];
  const ids = new Set<string>();

  for (let i = header ? 1 : 0; i < rows.length; i++) {
    const line = i + 1;
    const field = (column: Column) => trimBlanks(rows[i][positions[column]] ?? "");

    const start = parseTime(field("start"));
    const end = parseTime(field("end"));
    const kind = ACCEPTED_ACTIONS.get(field("action").toLowerCase());
    if (start === null || end === null || kind === undefined) {
      errors.push(`Line ${line}: could not read start/end/action.`);
      continue;
    }
    if (end <= start) {
      errors.push(`Line ${line}: end must be after start.`);
      continue;
    }

    let id = newEditId();
    while (ids.has(id)) id = newEditId();
    ids.add(id);

    const cardText = field("text");
    edits.push({
      id,
      kind,
      start,
      end,
      text: cardText === "-" ? "" : cardText,
      ...cardSeconds(field("cardSeconds"), defaultCardSeconds),
      enabled: !OFF_WORDS.has(field("enabled").toLowerCase()),
    });
  }
  return { edits: sortEdits(edits), errors };
}
