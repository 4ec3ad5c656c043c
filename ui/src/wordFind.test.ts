import { describe, expect, it } from "vitest";
// The same table drives the core's matcher (tests/word_find_test.cpp), so both find the same words.
import table from "../../tests/word-find-cases.json";
import type { MediaInfo, SubtitleStream } from "./types";
import { defaultTextTrack, findCues, findEntries, highlightParts, parseTypedWords, parseWordList, wordMatcher } from "./wordFind";

interface EntriesCase {
  why: string;
  typed?: string;
  list?: string;
  entries: string[];
}

interface MatchCase {
  why: string;
  words: string[];
  text: string;
  matches: string[];
}

describe("the shared table", () => {
  it.each((table.entries as EntriesCase[]).map((c) => [c.why, c] as const))("entries: %s", (_why, c) => {
    expect(c.typed !== undefined ? parseTypedWords(c.typed) : parseWordList(c.list ?? "")).toEqual(c.entries);
  });

  it.each((table.matches as MatchCase[]).map((c) => [c.why, c] as const))("matches: %s", (_why, c) => {
    const found = wordMatcher(c.words).find(c.text).map((span) => c.text.slice(span.begin, span.end));
    expect(found).toEqual(c.matches);
  });
});

describe("the panel's helpers", () => {
  it("looks for the typed entries and the word list's together", () => {
    expect(findEntries("damn*, hell", ["oh my god"])).toEqual(["damn*", "hell", "oh my god"]);
    expect(wordMatcher(findEntries(" , ", [])).empty).toBe(true);
  });

  it("keeps the cues that say an entry, with their words, and draws them highlighted", () => {
    const cues = [
      { start: 1, end: 2, text: "Hello there" },
      { start: 3, end: 4, text: "Damn it,\ndamned door" },
    ];
    const found = findCues(cues, wordMatcher(["damn*"]));
    expect(found).toEqual([{ cue: cues[1], spans: [{ begin: 0, end: 4 }, { begin: 9, end: 15 }] }]);
    expect(highlightParts(cues[1].text, found[0].spans)).toEqual([
      { text: "Damn", hit: true },
      { text: " it,\n", hit: false },
      { text: "damned", hit: true },
      { text: " door", hit: false },
    ]);
    expect(findCues(cues, wordMatcher([]))).toEqual([]);
  });

  it("searches the first English text track, else the first text track", () => {
    const track = (index: number, codec: string, language: string | null, text = true): SubtitleStream => ({
      index, codec, language, title: null, default: false, forced: false, text,
    });
    const media = (subtitles: SubtitleStream[]) => ({ subtitles }) as MediaInfo;
    expect(defaultTextTrack(media([track(2, "hdmv_pgs_subtitle", "eng", false), track(3, "ass", "fre"), track(4, "subrip", "ENG")]))).toBe(4);
    expect(defaultTextTrack(media([track(2, "ass", "fre"), track(3, "subrip", null)]))).toBe(2);
    expect(defaultTextTrack(media([track(2, "dvd_subtitle", "eng", false)]))).toBeNull();
  });
});
