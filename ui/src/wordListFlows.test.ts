import { describe, expect, it } from "vitest";
import { defaultSettings, type Settings } from "./settings";
import { createEditor } from "./state";
import { quietShell } from "./testShell";
import { forgetWordList, loadWordList } from "./wordListFlows";

/** An editor whose shell reads `file` (a string rejects with that message) and keeps what is saved. */
async function editorReading(file: { text: string } | string, saveFails = false) {
  const saved: Settings[] = [];
  const messages: string[] = [];
  const shell = quietShell({
    invoke<T>(command: string, args?: object): Promise<T> {
      const answer = (() => {
        if (command === "get_settings") return Promise.resolve(defaultSettings());
        if (command === "tool_status")
          return Promise.resolve({ ffmpeg: null, ffprobe: null, mkvmerge: null, ffmpegVersion: null, mkvmergeVersion: null });
        if (command === "read_text_file") return typeof file === "string" ? Promise.reject(file) : Promise.resolve(file.text);
        if (command === "save_settings") {
          if (saveFails) return Promise.reject("/home/u/.config/settings.json: Permission denied (os error 13)");
          saved.push((args as { settings: Settings }).settings);
          return Promise.resolve(null);
        }
        return Promise.reject(`unexpected command ${command}`);
      })();
      return answer as Promise<T>;
    },
    openDialog: () => Promise.resolve("/lists/words.txt"),
    message: (text) => {
      messages.push(text);
      return Promise.resolve();
    },
  });
  const editor = createEditor(shell);
  await editor.start();
  return { editor, saved, messages };
}

describe("the word list", () => {
  it("is read, kept in the settings for the next time, and forgotten again", async () => {
    const { editor, saved, messages } = await editorReading({ text: "# to mute\r\ndamn*\r\n\r\noh my god\r\n" });
    await loadWordList(editor);
    expect(saved.map((s) => s.muteWords)).toEqual([["damn*", "oh my god"]]);
    expect(editor.settings.value?.muteWords).toEqual(["damn*", "oh my god"]);
    expect(editor.toastText.value).toBe("Loaded 2 words from words.txt.");
    expect(messages).toEqual([]);
    await forgetWordList(editor);
    expect(editor.settings.value?.muteWords).toEqual([]);
    expect(saved).toHaveLength(2);
  });

  it.each([
    ["a file that cannot be read", "/lists/words.txt: stream did not contain valid UTF-8", "/lists/words.txt: stream did not contain valid UTF-8"],
    ["a file without words", { text: "# nothing yet\n\n" }, "words.txt holds no words. Write one word or phrase a line; lines that begin with # are skipped."],
  ] as const)("leaves the settings as they were for %s, and says why", async (_why, file, message) => {
    const { editor, saved, messages } = await editorReading(file);
    await loadWordList(editor);
    expect(saved).toEqual([]);
    expect(editor.settings.value?.muteWords).toEqual([]);
    expect(messages).toEqual([message]);
  });

  it("is used for now when the settings cannot be saved, and says so", async () => {
    const { editor, messages } = await editorReading({ text: "damn\n" }, true);
    await loadWordList(editor);
    expect(editor.settings.value?.muteWords).toEqual(["damn"]);
    expect(messages).toEqual([
      "The words are used now, but they could not be kept for the next time:\n\n/home/u/.config/settings.json: Permission denied (os error 13)",
    ]);
  });
});
