// The skip and mute lists that other players keep beside a movie, besides the program's own
// comma-separated list:
// - EDL (MPlayer, Kodi): a line "start end action" per stretch; times in seconds ("75.2"),
//   as H:M:S ("00:01:15.200") or as frame numbers ("#1880"); action 0 (cut) and 3
//   (commercial break) cut the stretch out, 1 mutes it, 2 (a scene marker) is skipped;
//   lines starting with "#" that are not frame numbers are comments. Read and written.
// - Movie Content Filter (MCF): a WebVTT file whose cues carry lines
//   "category=severity[=channel]". Channel "both" (or none) cuts the stretch out, "audio"
//   mutes it, "video" shows a card naming the categories over the picture; a cue naming both
//   the picture and the sound is cut out. Optional "START t" and "END t" lines give where the
//   filtered content begins and ends in the copy the list was made for; that span is
//   stretched onto this movie's length, and cues outside it are skipped. Read only.
// Their edits are switched on, with no card text (but an MCF card's) and the default card
// seconds. Skipped lines are reported as the edit list's own reader reports them,
// "Line {n}: …", but n is the line's own number in the file, blank lines counted.
// The core reads and writes them the same way (core/src/edit_list.cpp).

import { BLANK, onlyBlanks, readEditList, trimBlanks, type EditListRead } from "./editList";
import { sortEdits } from "./editOps";
import { formatTime, newEditId, parseTime } from "./times";
import type { Edit, EditKind, MediaInfo } from "./types";

export type ListFormat = "csv" | "edl" | "mcf";

/** What a list of another player needs to know about the movie it is read for. */
export interface MovieFacts {
  /** Seconds, or null when not known; an MCF file is stretched onto it. */
  length: number | null;
  /** Frames per second, or null when not known; EDL frame numbers need it. */
  frameRate: number | null;
}

export const UNKNOWN_MOVIE: MovieFacts = { length: null, frameRate: null };

/** The facts of an open movie; a rate that is no number of frames per second counts as unknown. */
export function movieFacts(media: MediaInfo): MovieFacts {
  return { length: media.duration, frameRate: media.video ? media.video.fpsNum / media.video.fpsDen : null };
}

/**
 * The format of the list at `path`: ".edl" and ".mcf" (in any letter case) by their
 * extension, any other file MCF when its text begins with "WEBVTT", else comma-separated.
 */
export function listFormat(path: string, text: string): ListFormat {
  const name = path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
  const dot = name.lastIndexOf(".");
  const extension = dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
  if (extension === "edl" || extension === "mcf") return extension;
  return trimBlanks(text).startsWith("WEBVTT") ? "mcf" : "csv";
}

/** Reads the list at `path` in its format (see listFormat). */
export function readListFile(path: string, text: string, movie: MovieFacts, defaultCardSeconds: number): EditListRead {
  switch (listFormat(path, text)) {
    case "edl": return readEdl(text, movie, defaultCardSeconds);
    case "mcf": return readMcf(text, movie, defaultCardSeconds);
    case "csv": return readEditList(text, defaultCardSeconds);
  }
}

const COULD_NOT_READ = "could not read start/end/action.";
const END_AFTER_START = "end must be after start.";
const WORD_GAP = new RegExp(`[${BLANK}]+`);

function fileLines(text: string): string[] {
  return text.replace(/\r\n?/g, "\n").split("\n");
}

/** The words of a line: the stretches between its blanks. */
function wordsOf(line: string): string[] {
  const trimmed = trimBlanks(line);
  return trimmed === "" ? [] : trimmed.split(WORD_GAP);
}

function positive(value: number | null): number | null {
  return value !== null && Number.isFinite(value) && value > 0 ? value : null;
}

/** Makes the edits of another player's list: switched on, with the default card seconds. */
function editMaker(defaultCardSeconds: number) {
  const ids = new Set<string>();
  return (kind: EditKind, start: number, end: number, text = ""): Edit => {
    let id = newEditId();
    while (ids.has(id)) id = newEditId();
    ids.add(id);
    return { id, kind, start, end, text, durationMode: "fixed", duration: defaultCardSeconds, enabled: true };
  };
}

// ---- EDL ----

const FRAME_NUMBER = /^#\d+$/;

interface EdlTime {
  value: number;
  frames: boolean;
}

function edlTime(word: string): EdlTime | null {
  if (FRAME_NUMBER.test(word)) {
    const frame = Number(word.slice(1));
    return Number.isFinite(frame) ? { value: frame, frames: true } : null;
  }
  const seconds = parseTime(word);
  return seconds === null ? null : { value: seconds, frames: false };
}

/**
 * "#" starts a comment, and a frame number too: a line is data when its first word is a
 * frame number and its second one a time, as in "#1880 #2005 0".
 */
function isComment(words: readonly string[]): boolean {
  if (!words[0].startsWith("#")) return false;
  return !(FRAME_NUMBER.test(words[0]) && words.length >= 2 && edlTime(words[1]) !== null);
}

/** The action number of a word of digits below 10 ("03" is 3); null for anything else. */
function edlAction(word: string): number | null {
  if (!/^\d+$/.test(word)) return null;
  const digits = word.replace(/^0+(?=.)/, "");
  return digits.length === 1 ? Number(digits) : null;
}

export function readEdl(text: string, movie: MovieFacts, defaultCardSeconds: number): EditListRead {
  const lines = fileLines(text);
  if (lines.every(onlyBlanks)) return { edits: [], errors: ["The file is empty."] };
  const frameRate = positive(movie.frameRate);
  const makeEdit = editMaker(defaultCardSeconds);
  const edits: Edit[] = [];
  const errors: string[] = [];

  lines.forEach((line, i) => {
    const words = wordsOf(line);
    if (words.length === 0 || isComment(words)) return;
    const skip = (why: string) => errors.push(`Line ${i + 1}: ${why}`);

    const start = words.length >= 3 ? edlTime(words[0]) : null;
    const end = words.length >= 3 ? edlTime(words[1]) : null;
    if (start === null || end === null) return skip(COULD_NOT_READ);
    // Extra words after the action are left alone, as the players leave them.
    const action = edlAction(words[2]);
    if (action === 2) return skip("a scene marker (action 2) marks a moment, not a stretch to cut or mute.");
    if (action !== 0 && action !== 1 && action !== 3)
      return skip(`unknown action "${words[2]}"; use 0 or 3 to cut the stretch out, 1 to mute it.`);
    if ((start.frames || end.frames) && frameRate === null) {
      const frame = start.frames ? words[0] : words[1];
      return skip(`${frame} is a frame number, and the frame rate of this movie is not known; write the time in seconds instead.`);
    }
    const from = start.frames ? start.value / frameRate! : start.value;
    const to = end.frames ? end.value / frameRate! : end.value;
    if (to <= from) return skip(END_AFTER_START);
    edits.push(makeEdit(action === 1 ? "mute" : "remove", from, to));
  });
  return { edits: sortEdits(edits), errors };
}

export interface EdlWrite {
  text: string;
  /** What the file does not hold, one message per edit, in list order. */
  leftOut: string[];
}

/** Seconds to the millisecond, halves up, below zero as zero. */
function edlSeconds(seconds: number): string {
  const millis = Math.round((seconds > 0 ? seconds : 0) * 1000);
  return `${Math.floor(millis / 1000)}.${String(millis % 1000).padStart(3, "0")}`;
}

/**
 * The EDL text for the edits in their order: "start end action", each line ending in CR LF.
 * A cut stays 0 and a mute 1; a card in place of a stretch becomes a plain cut, and a card
 * over the picture or an edit switched off is left out, each with a message naming its row.
 */
export function writeEdl(edits: readonly Edit[]): EdlWrite {
  let text = "";
  const leftOut: string[] = [];
  edits.forEach((edit, i) => {
    const row = `Row ${i + 1} (${formatTime(edit.start)} – ${formatTime(edit.end)})`;
    if (!edit.enabled) {
      leftOut.push(`${row} is switched off, and an EDL file cannot keep an edit switched off; it was left out.`);
      return;
    }
    if (edit.kind === "textOverVideo") {
      leftOut.push(`${row} shows a card over the picture, which an EDL file cannot hold; it was left out.`);
      return;
    }
    if (edit.kind === "replace") leftOut.push(`${row} is written as a plain cut; an EDL file cannot hold its card.`);
    text += `${edlSeconds(edit.start)} ${edlSeconds(edit.end)} ${edit.kind === "mute" ? "1" : "0"}\r\n`;
  });
  return { text, leftOut };
}

// ---- Movie Content Filter ----

interface TextLine {
  /** In the file, from 1. */
  number: number;
  /** Trimmed. */
  text: string;
}

type Block = TextLine[];

/** A START or END line and its time. */
interface Bound {
  time: number;
  line: TextLine;
}

/** The runs of non-blank lines. */
function blocksOf(lines: readonly string[]): Block[] {
  const blocks: Block[] = [];
  let block: Block = [];
  lines.forEach((line, i) => {
    if (onlyBlanks(line)) {
      if (block.length > 0) blocks.push(block);
      block = [];
    } else block.push({ number: i + 1, text: trimBlanks(line) });
  });
  if (block.length > 0) blocks.push(block);
  return blocks;
}

/** The file's header, a comment, or a block of WebVTT that holds no cue. */
function isKnownBlock(block: Block, first: boolean): boolean {
  const word = wordsOf(block[0].text)[0];
  return (first && block[0].text.startsWith("WEBVTT")) || word === "NOTE" || word === "STYLE" || word === "REGION";
}

/** Where the times line of a cue is in its block (an identifier may come before it). */
function cueTimesAt(block: Block): number | null {
  const at = block.findIndex((line) => line.text.includes("-->"));
  return at < 0 ? null : at;
}

function toMillis(seconds: number): number {
  return Math.round(seconds * 1000) / 1000;
}

export function readMcf(text: string, movie: MovieFacts, defaultCardSeconds: number): EditListRead {
  const lines = fileLines(text);
  if (lines.every(onlyBlanks)) return { edits: [], errors: ["The file is empty."] };
  const blocks = blocksOf(lines);
  // Errors are kept with their line numbers and given in file order at the end.
  const errors: { number: number; text: string }[] = [];
  const note = (line: TextLine, why: string) => errors.push({ number: line.number, text: `Line ${line.number}: ${why}` });

  // The bounds come first, wherever they stand: every cue is read against them.
  const bounds: { START?: Bound; END?: Bound } = {};
  blocks.forEach((block, b) => {
    const known = isKnownBlock(block, b === 0);
    if (!known && cueTimesAt(block) !== null) return;
    let reported = false;
    for (const line of block) {
      const key = wordsOf(line.text)[0];
      if (key === "START" || key === "END") {
        const time = parseTime(trimBlanks(line.text.slice(key.length)));
        if (time === null) note(line, `could not read the time after ${key}.`);
        else bounds[key] = { time, line };
      } else if (!known && !reported) {
        note(line, "could not read this line; a cue begins with its times, as in 00:01:02.000 --> 00:01:05.000.");
        reported = true;
      }
    }
  });

  // The span START to END of the copy the list was made for is stretched onto this movie.
  const fromBound = bounds.START?.time ?? 0;
  let toBound = Infinity;
  let scale = 1;
  if (bounds.END && bounds.END.time <= fromBound) {
    note(bounds.END.line, "END must be after START; it is not used.");
  } else if (bounds.END) {
    toBound = bounds.END.time;
    const length = positive(movie.length);
    if (length !== null) scale = length / (toBound - fromBound);
    else note(bounds.END.line, "the length of this movie is not known, so the times cannot be fitted to it; they are read as they stand.");
  }

  const makeEdit = editMaker(defaultCardSeconds);
  const edits: Edit[] = [];
  blocks.forEach((block, b) => {
    const timesAt = isKnownBlock(block, b === 0) ? null : cueTimesAt(block);
    if (timesAt === null) return;
    const times = block[timesAt];
    const arrow = times.text.indexOf("-->");
    const start = parseTime(times.text.slice(0, arrow));
    const after = wordsOf(times.text.slice(arrow + 3));
    const end = after.length > 0 ? parseTime(after[0]) : null;
    if (start === null || end === null) return note(times, "could not read the times of this cue.");
    if (end <= start) return note(times, END_AFTER_START);
    if (timesAt + 1 === block.length) return note(times, "this cue names no category.");
    if (end <= fromBound || start >= toBound)
      return note(times, "this cue lies outside START to END, the stretch of the movie the list covers.");

    let picture = false;
    let sound = false;
    // The categories shown on the card, in file order.
    const shown: string[] = [];
    for (const line of block.slice(timesAt + 1)) {
      const parts = line.text.split("=").map(trimBlanks);
      if (parts.length < 2 || parts.length > 3 || parts.some((part) => part === "")) {
        note(line, "could not read this line; a cue's lines read category=severity or category=severity=channel, as in language=high=audio.");
        continue;
      }
      const channel = parts.length === 3 ? parts[2].toLowerCase() : "both";
      if (channel === "both") {
        picture = true;
        sound = true;
      } else if (channel === "audio") sound = true;
      else if (channel === "video") {
        picture = true;
        if (!shown.includes(parts[0])) shown.push(parts[0]);
      } else note(line, `unknown channel "${parts[2]}"; use both, audio or video.`);
    }
    // A cue none of whose lines could be read: each of them was reported.
    if (!picture && !sound) return;

    const from = toMillis((Math.max(start, fromBound) - fromBound) * scale);
    const to = toMillis((Math.min(end, toBound) - fromBound) * scale);
    if (to <= from) return note(times, END_AFTER_START);
    const kind: EditKind = picture && sound ? "remove" : sound ? "mute" : "textOverVideo";
    edits.push(makeEdit(kind, from, to, kind === "textOverVideo" ? shown.join(", ") : ""));
  });

  errors.sort((a, b) => a.number - b.number);
  return { edits: sortEdits(edits), errors: errors.map((e) => e.text) };
}
