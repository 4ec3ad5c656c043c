import { describe, expect, it } from "vitest";
import { renderEnding, splitMessage, STOPPED_TEXT } from "./messages";

describe("splitMessage", () => {
  it.each<[string, string, string, string | null]>([
    ["a plain message", "Everything would be removed; nothing left to write.", "Everything would be removed; nothing left to write.", null],
    [
      "the user's words, then the tool's",
      "This file is not a movie Reelcard can read.\n\nffprobe exited with exit code: 1:\nx.mkv: EBML header parsing failed",
      "This file is not a movie Reelcard can read.",
      "ffprobe exited with exit code: 1:\nx.mkv: EBML header parsing failed",
    ],
    ["only the first blank line splits", "What.\n\nOne.\n\nTwo.", "What.", "One.\n\nTwo."],
    ["a single line end does not", "What\nmore", "What\nmore", null],
    ["empty details are none", "What.\n\n  ", "What.", null],
  ])("%s", (_why, text, headline, details) => {
    expect(splitMessage(text)).toEqual({ headline, details });
  });
});

describe("renderEnding", () => {
  it("after Stop, says the render was stopped and keeps the tool's words below", () => {
    expect(renderEnding("mkvmerge exited with signal: 9 (SIGKILL)", true)).toEqual({
      look: "stopped",
      headline: STOPPED_TEXT,
      details: "mkvmerge exited with signal: 9 (SIGKILL)",
    });
    expect(renderEnding("Cancelled", true).headline).toBe(STOPPED_TEXT);
  });

  it("without Stop, is a failure in the core's words", () => {
    expect(renderEnding("Reelcard cannot write in the folder “/m”: permission denied. Choose another folder.\n\ncannot create work folder: Permission denied (os error 13)", false)).toEqual({
      look: "failed",
      headline: "Reelcard cannot write in the folder “/m”: permission denied. Choose another folder.",
      details: "cannot create work folder: Permission denied (os error 13)",
    });
  });
});
