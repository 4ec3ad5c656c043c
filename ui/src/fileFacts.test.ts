import { describe, expect, it } from "vitest";
import { fileDetails } from "./fileFacts";
import type { MediaInfo, SubtitleStream } from "./types";

function subtitle(index: number, text: boolean): SubtitleStream {
  return { index, codec: text ? "subrip" : "dvd_subtitle", language: "eng", title: null, text } as SubtitleStream;
}

function movie(subtitles: SubtitleStream[]): MediaInfo {
  return {
    path: "/m.mkv", fileName: "m.mkv", container: "matroska,webm", duration: 596.47, size: 332_000_000, title: null,
    video: { index: 0, codec: "h264", width: 1280, height: 720 } as MediaInfo["video"], audio: [], subtitles, chapters: [],
  };
}

describe("fileDetails", () => {
  it.each<[string, SubtitleStream[], string]>([
    ["no subtitles", [], "0 subtitles"],
    ["one text track", [subtitle(2, true)], "1 subtitle"],
    ["picture tracks are not counted as subtitles the list offers", [subtitle(2, true), subtitle(3, true), subtitle(4, false)],
      "2 subtitles (1 picture track not shown)"],
    ["only picture tracks", [subtitle(2, false), subtitle(3, false)], "0 subtitles (2 picture tracks not shown)"],
  ])("%s", (_why, subtitles, ending) => {
    expect(fileDetails(movie(subtitles))).toBe(` 1280×720 h264 · 00:09:56 · 332.0 MB · 0 audio · ${ending}`);
  });
});
