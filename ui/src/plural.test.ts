import { describe, expect, it } from "vitest";
import { counted } from "./plural";
import { doneLine, encodedLine, growthText } from "./renderDialog";
import { autoLoadedToast, loadedToast, loadQuestion, savedToast } from "./editListFlows";
import { restoredToast } from "./unsaved";

describe("counted", () => {
  it.each([
    [1, "second", undefined, "1 second"],
    [0, "second", undefined, "0 seconds"],
    [2, "second", undefined, "2 seconds"],
    [-1, "second", undefined, "-1 second"],
    [11, "mute edit", undefined, "11 mute edits"],
    [1, "match", "matches", "1 match"],
    [3, "match", "matches", "3 matches"],
  ])("%i %s", (count, noun, plural, text) => {
    expect(counted(count, noun, plural)).toBe(text);
  });
});

// The texts that put a count before a noun say a count of one in the singular.
describe("a count of one", () => {
  it.each([
    ["the render's summary", () => encodedLine({ encodedSeconds: 1.2, silentSeconds: 0, soundEncodedWhole: [] } as unknown as Parameters<typeof encodedLine>[0])],
    ["the line when done", () => doneLine({ duration: 60, secondsEncoded: 1.2 } as Parameters<typeof doneLine>[0])],
    ["a stretch grown to keyframes", () => growthText({ row: 1, start: 2, end: 4, edit: { start: 2, end: 3 } } as Parameters<typeof growthText>[0])],
    ["loading an edit list", () => loadedToast(1, 1)],
    ["loading the movie's own list", () => autoLoadedToast(1, 1)],
    ["loading over edits", () => loadQuestion(1, 1).text],
    ["saving", () => savedToast(1, "/m/other.csv", "/m/movie.mkv", "csv")],
    ["restoring", () => restoredToast(1)],
  ])("%s", (_, text) => {
    const said = text();
    expect(said).toMatch(/\b1 [a-z]/);
    expect(said).not.toMatch(/\b1 (seconds|edits|lines|ones)\b/);
  });
});
