// Words and phrases found in subtitle cues, for the "Find in subtitles" panel. Pure
// functions; the core finds words the same way for reelcard-cli and for writing them as ***
// in the edited movie (tests/word-find-cases.json holds the cases both must pass).
//
// A cue says an entry when it holds the entry's words as whole words, one after another, in
// any letter case. Only the letters count: blanks, line breaks and punctuation between the
// words of a phrase may be anything, and tags ({\i1}, <i>) are not there at all, even inside
// a word. "*" in an entry's word stands for any letters ("damn*": damn, damned, damnit).

import type { SubtitleCue } from "./state";
import type { MediaInfo } from "./types";

/** A matched word of a text: UTF-16 offsets [begin, end). A tag inside the word lies inside the span. */
export interface WordSpan {
  begin: number;
  end: number;
}

export interface WordMatcher {
  /** No entry is left to look for. */
  readonly empty: boolean;
  /** Every word of the text that belongs to a match of some entry, in order. */
  find(text: string): WordSpan[];
}

/** The entries of a word list file: one a line, trimmed; blank lines and lines beginning with "#" skipped. */
export function parseWordList(text: string): string[] {
  return text
    .replace(/^\uFEFF/, "")
    .split(/\r\n|\r|\n/)
    .map((line) => line.trim())
    .filter((line) => line !== "" && !line.startsWith("#"));
}

/** The entries typed in one field: separated by commas or line breaks, trimmed, empty ones dropped. */
export function parseTypedWords(text: string): string[] {
  return text
    .split(/[,\r\n]/)
    .map((entry) => entry.trim())
    .filter((entry) => entry !== "");
}

/** What the panel looks for: the typed entries, then the word list's. */
export function findEntries(typed: string, listWords: readonly string[]): string[] {
  return [...parseTypedWords(typed), ...listWords];
}

const WORD_CHAR = /^[\p{L}\p{M}\p{N}]$/u;
const ASCII_LETTER = /^[A-Za-z]$/;

/** A character of the text as it is seen, with the UTF-16 offsets it came from. */
interface Seen {
  c: string;
  begin: number;
  end: number;
}

interface Word {
  begin: number;
  end: number;
  key: string;
}

interface Scan {
  words: Word[];
  tags: [number, number][];
}

function decode(text: string): Seen[] {
  const points: Seen[] = [];
  let at = 0;
  for (const c of text) {
    points.push({ c, begin: at, end: at + c.length });
    at += c.length;
  }
  return points;
}

/**
 * Where the tag that opens at `at` ends (the index after its last character), if it is one:
 * "{…}" (ASS override blocks) and "<…>" beginning with a letter or "/" (HTML-like tags),
 * within one line.
 */
function tagEnd(points: readonly Seen[], at: number): number | null {
  const open = points[at].c;
  if (open !== "{" && open !== "<") return null;
  if (open === "<") {
    let next = at + 1;
    if (next < points.length && points[next].c === "/") next++;
    if (next >= points.length || !ASCII_LETTER.test(points[next].c)) return null;
  }
  const close = open === "{" ? "}" : ">";
  for (let i = at + 1; i < points.length; i++) {
    if (points[i].c === close) return i + 1;
    if (points[i].c === "\n" || points[i].c === open) return null;
  }
  return null;
}

/** Case folded for comparing: composed, lower case, final sigma as sigma, "ß" as "ss", ’ as '. */
function fold(word: string): string {
  return word.normalize("NFC").toLowerCase().replace(/ς/g, "σ").replace(/ß/g, "ss").replace(/\u2019/g, "'");
}

/**
 * The words of the text. `tags`: "{…}" and "<…>" are not seen, and the ASS line breaks and
 * hard blanks (\N, \n, \h) are blanks. `wildcards`: "*" belongs to words (entries).
 */
function scan(text: string, tags: boolean, wildcards: boolean): Scan {
  const points = decode(text);
  const out: Scan = { words: [], tags: [] };
  const seen: Seen[] = [];
  for (let i = 0; i < points.length; ) {
    if (tags) {
      const end = tagEnd(points, i);
      if (end !== null) {
        out.tags.push([points[i].begin, points[end - 1].end]);
        i = end;
        continue;
      }
      if (points[i].c === "\\" && i + 1 < points.length && ["N", "n", "h"].includes(points[i + 1].c)) {
        seen.push({ c: " ", begin: points[i].begin, end: points[i + 1].end });
        i += 2;
        continue;
      }
    }
    seen.push(points[i]);
    i++;
  }

  const inWord = (i: number) => WORD_CHAR.test(seen[i].c) || (wildcards && seen[i].c === "*");
  for (let i = 0; i < seen.length; ) {
    if (!inWord(i)) {
      i++;
      continue;
    }
    let letters = "";
    const first = i;
    let last = i;
    while (i < seen.length) {
      if (inWord(i)) {
        letters += seen[i].c;
        last = i++;
      } else if ((seen[i].c === "'" || seen[i].c === "\u2019") && i + 1 < seen.length && inWord(i + 1)) {
        // An apostrophe between letters belongs to the word: don't, l'amour.
        letters += seen[i].c;
        i++;
      } else {
        break;
      }
    }
    out.words.push({ begin: seen[first].begin, end: seen[last].end, key: fold(letters) });
  }
  return out;
}

/** "*" in `pattern` stands for any run of characters, none included. */
function glob(pattern: string, word: string): boolean {
  let p = 0;
  let w = 0;
  let star = -1;
  let resume = 0;
  while (w < word.length) {
    if (p < pattern.length && pattern[p] === "*") {
      star = p++;
      resume = w;
    } else if (p < pattern.length && pattern[p] === word[w]) {
      p++;
      w++;
    } else if (star >= 0) {
      p = star + 1;
      w = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.length && pattern[p] === "*") p++;
  return p === pattern.length;
}

/** A matcher for the entries; entries without a letter (nothing, or only "*") are left out. */
export function wordMatcher(entries: readonly string[]): WordMatcher {
  const phrases = entries
    .map((entry) => scan(entry, false, true).words.map((w) => w.key))
    .filter((phrase) => phrase.some((key) => /[^*]/.test(key)));
  return {
    empty: phrases.length === 0,
    find(text) {
      if (phrases.length === 0) return [];
      const { words } = scan(text, true, false);
      const matched = new Array<boolean>(words.length).fill(false);
      words.forEach((_, i) => {
        for (const phrase of phrases) {
          if (i + phrase.length > words.length) continue;
          if (phrase.every((key, k) => glob(key, words[i + k].key))) phrase.forEach((_key, k) => (matched[i + k] = true));
        }
      });
      return words.filter((_, i) => matched[i]).map(({ begin, end }) => ({ begin, end }));
    },
  };
}

/** A cue that says some entry, with the words that match. */
export interface FoundCue {
  cue: SubtitleCue;
  spans: WordSpan[];
}

export function findCues(cues: readonly SubtitleCue[], matcher: WordMatcher): FoundCue[] {
  if (matcher.empty) return [];
  const found: FoundCue[] = [];
  for (const cue of cues) {
    const spans = matcher.find(cue.text);
    if (spans.length > 0) found.push({ cue, spans });
  }
  return found;
}

/** The text cut at the matched words, for drawing them highlighted. */
export function highlightParts(text: string, spans: readonly WordSpan[]): { text: string; hit: boolean }[] {
  const parts: { text: string; hit: boolean }[] = [];
  let at = 0;
  for (const span of spans) {
    if (span.begin > at) parts.push({ text: text.slice(at, span.begin), hit: false });
    parts.push({ text: text.slice(span.begin, span.end), hit: true });
    at = span.end;
  }
  if (at < text.length) parts.push({ text: text.slice(at), hit: false });
  return parts;
}

/** The track searched at first: the first English text track, else the first text track. */
export function defaultTextTrack(media: MediaInfo): number | null {
  const text = media.subtitles.filter((s) => s.text);
  const chosen = text.find((s) => (s.language ?? "").toLowerCase().startsWith("en")) ?? text[0];
  return chosen ? chosen.index : null;
}
