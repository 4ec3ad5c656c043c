import { describe, expect, it } from "vitest";
import { readEditList, writeEditList } from "./editList";
import { autoLoadEditList, loadEditList, MCF_NOT_WRITTEN, savedToast, saveEditList, saveToListFile } from "./editListFlows";
import { defaultSettings } from "./settings";
import { createEditor, type Shell } from "./state";
import { quietShell } from "./testShell";
import type { Edit, EditKind, MediaInfo } from "./types";
import { UnsavedGuard } from "./unsavedFlows";

/** /m/a.mkv: ten minutes at 25 frames per second. */
function movie(path: string): MediaInfo {
  return {
    path, fileName: path.slice(path.lastIndexOf("/") + 1), container: "matroska,webm", duration: 600, size: 1, title: null,
    video: {
      index: 0, codec: "h264", profile: null, level: null, width: 320, height: 180, fpsNum: 25, fpsDen: 1, pixFmt: null,
      colorRange: null, colorSpace: null, colorTransfer: null, colorPrimaries: null, chromaLocation: null, sar: null,
      fieldOrder: null, bitRate: null, nbFrames: null,
    },
    audio: [], subtitles: [], chapters: [],
  };
}

function edit(kind: EditKind, start: number, end: number, more: Partial<Edit> = {}): Edit {
  return { id: `${kind}${start}`, kind, start, end, text: "", durationMode: "fixed", duration: 10, enabled: true, ...more };
}

const MCF = "WEBVTT Movie Content Filter 1.1.0\n\nNOTE\nSTART 00:00:00.000\nEND 00:20:00.000\n\n00:01:40.000 --> 00:03:20.000\nviolence=high\n";

interface World {
  /** Files on the fake disk, by path. */
  files: Map<string, string>;
  /** What the save and open dialogs give; null for Cancel. */
  savePick?: string | null;
  openPick?: string | null;
  /** The labels of the buttons pressed, one per question. */
  answers?: string[];
}

/** An editor with /m/a.mkv open, its list loaded when one is beside it, and the unsaved guard in place. */
async function editorWith(world: World) {
  const messages: { text: string; title?: string }[] = [];
  const saveDialogs: unknown[] = [];
  const asked: string[] = [];
  const shell: Shell = quietShell({
    invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
      const path = args.path as string;
      const answer = (value: unknown) => Promise.resolve(value as T);
      switch (command) {
        case "get_settings": return answer(defaultSettings());
        case "tool_status": return answer(null);
        case "probe_media": return answer(movie(path));
        case "path_exists": return answer(world.files.has(path));
        case "read_text_file": return world.files.has(path) ? answer(world.files.get(path)) : Promise.reject(`${path}: no such file`);
        case "write_text_file":
          world.files.set(path, args.contents as string);
          return answer(null);
        case "unsaved_copy_read": return answer(null);
        case "unsaved_copy_write":
        case "unsaved_copy_remove": return answer(null);
        default: return Promise.reject(`unexpected command ${command}`);
      }
    },
    saveDialog: (options) => {
      saveDialogs.push(options);
      return Promise.resolve(world.savePick ?? null);
    },
    openDialog: () => Promise.resolve(world.openPick ?? null),
    message: (text, options) => {
      messages.push({ text, title: options.title });
      return Promise.resolve();
    },
    choose: (text, options) => {
      asked.push(text);
      const label = world.answers?.shift();
      return Promise.resolve(options.buttons.findIndex((b) => b.label.replace("&", "") === label));
    },
  });
  const editor = createEditor(shell);
  const guard = new UnsavedGuard(editor);
  guard.install();
  editor.afterOpen = (media) => autoLoadEditList(editor, media);
  await editor.start();
  await editor.openMovie("/m/a.mkv");
  return { editor, guard, messages, saveDialogs, asked };
}

function rows(edits: readonly Edit[]): [EditKind, number, number, string][] {
  return edits.map((e) => [e.kind, e.start, e.end, e.text]);
}

/** The edits a written list file holds. */
function readBack(text: string | undefined): Edit[] {
  return readEditList(text ?? "", 10).edits;
}

describe("the list beside a movie", () => {
  it.each<[string, [string, string][], string | null, [EditKind, number, number, string][]]>([
    ["its own list comes before an EDL", [["/m/a.csv", "0:01,0:02,mute"], ["/m/a.edl", "10 20 0"]], "/m/a.csv", [["mute", 1, 2, ""]]],
    [
      "an EDL comes before an MCF file, its frame numbers counted at the movie's frame rate",
      [["/m/a.edl", "#250 #500 0\n"], ["/m/a.mcf", MCF]],
      "/m/a.edl",
      [["remove", 10, 20, ""]],
    ],
    // Twenty minutes of the list's copy onto this movie's ten; the file cannot be written to,
    // so the edits have no file of their own.
    ["an MCF file is stretched onto the movie's length", [["/m/a.mcf", MCF]], null, [["remove", 50, 100, ""]]],
  ])("%s", async (_why, files, listFile, loaded) => {
    const { editor } = await editorWith({ files: new Map(files) });
    expect(rows(editor.edits.value)).toEqual(loaded);
    expect(editor.listFile.value).toBe(listFile);
    expect(editor.unsaved.value).toBe(false);
  });
});

describe("saving into the list's own file", () => {
  it("once the list was loaded, saves into that file without a dialog; Save as still asks", async () => {
    const files = new Map([["/m/a.csv", writeEditList([edit("mute", 1, 2)])]]);
    const { editor, saveDialogs } = await editorWith({ files, savePick: "/m/other.csv" });
    editor.createEdit(30, 40);
    expect(editor.unsaved.value).toBe(true);
    expect(await saveToListFile(editor)).toBe(true);
    expect(saveDialogs).toEqual([]);
    expect(rows(readBack(files.get("/m/a.csv")))).toEqual([["mute", 1, 2, ""], ["remove", 30, 40, ""]]);
    expect(editor.unsaved.value).toBe(false);
    expect(editor.toastText.value).toBe("Saved 2 edits to a.csv beside the movie. They load again automatically when you open this movie.");

    expect(await saveEditList(editor)).toBe(true);
    expect(saveDialogs).toEqual([expect.objectContaining({ defaultPath: "/m/a.csv" })]);
    expect(editor.listFile.value).toBe("/m/other.csv");
    expect(editor.toastText.value).toBe("Saved 2 edits to other.csv beside the movie.");
  });

  it("a list loaded in place of another and undone belongs to its old file again: Ctrl+S writes that one", async () => {
    const own = writeEditList([edit("mute", 1, 2)]);
    const other = writeEditList([edit("remove", 5, 6)]);
    const files = new Map([["/m/a.csv", own], ["/m/b.csv", other]]);
    const { editor, saveDialogs } = await editorWith({ files, openPick: "/m/b.csv", answers: ["Replace"] });
    await loadEditList(editor);
    expect([editor.listFile.value, editor.unsaved.value]).toEqual(["/m/b.csv", false]);
    editor.undo();
    expect(rows(editor.edits.value)).toEqual([["mute", 1, 2, ""]]);
    expect([editor.listFile.value, editor.unsaved.value]).toEqual(["/m/a.csv", false]);
    editor.createEdit(30, 40);
    await saveToListFile(editor);
    expect(files.get("/m/b.csv")).toBe(other);
    expect(rows(readBack(files.get("/m/a.csv")))).toEqual([["mute", 1, 2, ""], ["remove", 30, 40, ""]]);
    // The new edit dropped what could be redone; its own undo and redo keep the file.
    expect(editor.redoText.value).toBeNull();
    editor.undo();
    editor.redo();
    expect([editor.listFile.value, editor.unsaved.value]).toEqual(["/m/a.csv", false]);
    expect(saveDialogs).toEqual([]);
  });

  it("a list without a file asks once, and then has one", async () => {
    const files = new Map<string, string>();
    const { editor, saveDialogs } = await editorWith({ files, savePick: "/m/a.csv" });
    editor.createEdit(30, 40);
    expect(await saveToListFile(editor)).toBe(true);
    editor.createEdit(50, 60);
    expect(await saveToListFile(editor)).toBe(true);
    expect(saveDialogs).toHaveLength(1);
    expect(rows(readBack(files.get("/m/a.csv")))).toHaveLength(2);
  });

  it("a list that came from a Movie Content Filter has no file to save into: it asks", async () => {
    const files = new Map([["/m/a.mcf", MCF]]);
    const { editor, saveDialogs } = await editorWith({ files });
    expect(editor.listFile.value).toBeNull();
    expect(await saveToListFile(editor)).toBe(false);
    expect(saveDialogs).toHaveLength(1);
    expect(files.size).toBe(1);
  });

  it.each([
    ["the movie's own list", "/m/a.csv", "Saved 3 edits to a.csv beside the movie. They load again automatically when you open this movie."],
    ["another name beside the movie", "/m/cuts.csv", "Saved 3 edits to cuts.csv beside the movie."],
    ["another folder", "/lists/a.csv", "Saved 3 edits to /lists/a.csv."],
    ["a Windows path written with slashes", "C:/m/a.csv", "Saved 3 edits to a.csv beside the movie. They load again automatically when you open this movie."],
  ])("the toast names where: %s", (_why, path, toast) => {
    const moviePath = path.startsWith("C:") ? "C:\\m\\a.mkv" : "/m/a.mkv";
    expect(savedToast(3, path, moviePath, "csv")).toBe(toast);
  });

  it("says one edit", () => {
    expect(savedToast(1, "/lists/x.csv", "/m/a.mkv", "csv")).toBe("Saved 1 edit to /lists/x.csv.");
  });
});

describe("saving as an EDL", () => {
  it("the save dialog offers an EDL second, and first with the name of an EDL once the list is one", async () => {
    const fresh = await editorWith({ files: new Map() });
    await saveEditList(fresh.editor);
    expect(fresh.saveDialogs).toEqual([
      {
        defaultPath: "/m/a.csv",
        filters: [{ name: "Edit list", extensions: ["csv"] }, { name: "Kodi / MPlayer EDL", extensions: ["edl"] }],
      },
    ]);
    const loaded = await editorWith({ files: new Map([["/m/a.edl", "10 20 0\n"]]) });
    await saveEditList(loaded.editor);
    expect(loaded.saveDialogs).toEqual([
      {
        defaultPath: "/m/a.edl",
        filters: [{ name: "Kodi / MPlayer EDL", extensions: ["edl"] }, { name: "Edit list", extensions: ["csv"] }],
      },
    ]);
  });

  it("writes the cuts and mutes; the edits it could not hold are named, and stay unsaved changes", async () => {
    const files = new Map<string, string>();
    const { editor, messages } = await editorWith({ files, savePick: "/m/a.edl" });
    editor.replaceEdits([
      edit("remove", 10, 20),
      edit("textOverVideo", 30, 40, { text: "Over the picture" }),
      edit("mute", 50, 60),
      edit("remove", 70, 80, { enabled: false }),
    ]);
    expect(await saveEditList(editor)).toBe(false);
    expect(files.get("/m/a.edl")).toBe("10.000 20.000 0\r\n50.000 60.000 1\r\n");
    expect(messages).toEqual([
      {
        title: "Some edits are not in the EDL file",
        text:
          "2 edits could not be saved to a.edl as they are: an EDL file only cuts stretches out and mutes them. " +
          "Save the list as .csv to keep every edit as it is.\n\n" +
          "Row 2 (00:00:30.000 – 00:00:40.000) shows a card over the picture, which an EDL file cannot hold; it was left out.\n" +
          "Row 4 (00:01:10.000 – 00:01:20.000) is switched off, and an EDL file cannot keep an edit switched off; it was left out.",
      },
    ]);
    expect(editor.toastText.value).toBe("Saved 2 edits to a.edl beside the movie.");
    expect(editor.listFile.value).toBe("/m/a.edl");
    expect(editor.unsaved.value).toBe(true);
  });

  it("a card in place of a stretch is saved as a plain cut, and said so", async () => {
    const files = new Map<string, string>();
    const { editor, messages } = await editorWith({ files, savePick: "/m/a.edl" });
    editor.replaceEdits([edit("replace", 10, 20, { text: "A card" })]);
    expect(await saveEditList(editor)).toBe(false);
    expect(files.get("/m/a.edl")).toBe("10.000 20.000 0\r\n");
    expect(messages.map((m) => m.text)).toEqual([
      "One edit could not be saved to a.edl as it is: an EDL file only cuts stretches out and mutes them. " +
        "Save the list as .csv to keep every edit as it is.\n\n" +
        "Row 1 (00:00:10.000 – 00:00:20.000) is written as a plain cut; an EDL file cannot hold its card.",
    ]);
    expect(editor.unsaved.value).toBe(true);
  });

  it("cuts and mutes alone are saved whole, without a message", async () => {
    const files = new Map<string, string>();
    const { editor, messages } = await editorWith({ files, savePick: "/m/a.edl" });
    editor.replaceEdits([edit("remove", 10.25, 20), edit("mute", 50, 60.5)]);
    expect(await saveEditList(editor)).toBe(true);
    expect(files.get("/m/a.edl")).toBe("10.250 20.000 0\r\n50.000 60.500 1\r\n");
    expect(messages).toEqual([]);
    expect(editor.unsaved.value).toBe(false);
  });

  // Closing after the list was saved as an EDL that lost an edit: Save asks where to keep every
  // edit instead of writing the EDL again with the same warning and staying open without a word.
  it.each<[string, string[], string | null, boolean, string, string[]]>([
    ["Save as… keeps every edit in the movie's own list, and the window may close", ["Save", "Save as…"], "/m/a.csv", true, "10 20 0\n", []],
    ["Save what fits writes the EDL without the card, and the window may close", ["Save", "Save what fits"], null, true, "10.000 20.000 0\r\n", []],
    ["Cancel writes nothing and stays", ["Save", "Cancel"], null, false, "10 20 0\n", []],
    ["Save as… cancelled in the dialog stays", ["Save", "Save as…"], "cancel", false, "10 20 0\n", []],
  ])("%s", async (_why, answers, savePick, leaves, edl, titles) => {
    const files = new Map([["/m/a.edl", "10 20 0\n"]]);
    const { editor, guard, asked, messages, saveDialogs } = await editorWith({ files, answers, savePick: savePick === "cancel" ? null : savePick });
    editor.createEdit(30, 40);
    editor.changeEdit(editor.edits.value[1].id, { kind: "textOverVideo", text: "Over" });
    expect(await guard.mayLeave("close")).toBe(leaves);
    expect(asked).toEqual([
      'Save your changes to the edits of "a.mkv" before closing?',
      "a.edl cannot hold every edit as it is. Save the edits in another file that holds them all?",
    ]);
    expect(files.get("/m/a.edl")).toBe(edl);
    expect(messages.map((m) => m.title)).toEqual(titles);
    if (answers[1] === "Save as…") expect(saveDialogs).toMatchObject([{ defaultPath: "/m/a.csv" }]);
    if (savePick === "/m/a.csv") {
      expect(rows(readBack(files.get("/m/a.csv")))).toEqual([["remove", 10, 20, ""], ["textOverVideo", 30, 40, "Over"]]);
      expect(editor.unsaved.value).toBe(false);
    }
  });

  it("Save as… into another EDL that cannot hold them either asks again", async () => {
    const files = new Map([["/m/a.edl", "10 20 0\n"]]);
    const { editor, guard, asked, messages } = await editorWith({ files, answers: ["Save", "Save as…", "Cancel"], savePick: "/m/b.edl" });
    editor.changeEdit(editor.edits.value[0].id, { kind: "replace" });
    expect(await guard.mayLeave("open")).toBe(false);
    expect(asked.slice(1)).toEqual([
      "a.edl cannot hold every edit as it is. Save the edits in another file that holds them all?",
      "b.edl cannot hold every edit as it is. Save the edits in another file that holds them all?",
    ]);
    expect(files.has("/m/b.edl")).toBe(false);
    expect(messages).toEqual([]);
  });

  it("a Movie Content Filter cannot be written", async () => {
    const files = new Map<string, string>();
    const { editor, messages } = await editorWith({ files, savePick: "/m/a.mcf" });
    editor.replaceEdits([edit("remove", 10, 20)]);
    expect(await saveEditList(editor)).toBe(false);
    expect(files.size).toBe(0);
    expect(messages).toEqual([{ title: "Could not save the edit list", text: MCF_NOT_WRITTEN }]);
  });
});

describe("loading a list over edits", () => {
  it.each<[string, [EditKind, number, number, string][], string, string]>([
    ["Replace", [["remove", 5, 6, ""]], "/m/b.csv", "Loaded 1 edit"],
    ["Add them", [["mute", 1, 2, ""], ["remove", 5, 6, ""]], "/m/a.csv", "Loaded 1 edit"],
    ["Cancel", [["mute", 1, 2, ""]], "/m/a.csv", "Loaded 1 saved edit for this movie"],
  ])("%s", async (reply, loaded, listFile, toast) => {
    const files = new Map([["/m/a.csv", writeEditList([edit("mute", 1, 2)])], ["/m/b.csv", writeEditList([edit("remove", 5, 6)])]]);
    const { editor, asked } = await editorWith({ files, openPick: "/m/b.csv", answers: [reply] });
    await loadEditList(editor);
    expect(asked).toEqual(["Replace the current 1 edit with the 1 loaded one, or add it to the list?"]);
    expect(rows(editor.edits.value)).toEqual(loaded);
    expect(editor.listFile.value).toBe(listFile);
    expect(editor.toastText.value).toBe(toast);
  });
});

describe("loading another player's list", () => {
  it.each<[string, string, string, string | null, [EditKind, number, number, string][], string]>([
    ["an EDL becomes the list's file", "/m/b.edl", "#250 #500 0\n5 5 2\n30 40 1\n", "/m/b.edl", [["remove", 10, 20, ""], ["mute", 30, 40, ""]], "Loaded 2 edits, 1 line skipped"],
    ["an MCF file leaves the list without a file", "/m/b.mcf", MCF, null, [["remove", 50, 100, ""]], "Loaded 1 edit"],
    ["a .txt file that is an MCF is read as one", "/m/b.txt", MCF, null, [["remove", 50, 100, ""]], "Loaded 1 edit"],
  ])("%s", async (_why, path, text, listFile, loaded, toast) => {
    const files = new Map([[path, text]]);
    const { editor } = await editorWith({ files, openPick: path });
    await loadEditList(editor);
    expect(rows(editor.edits.value)).toEqual(loaded);
    expect(editor.listFile.value).toBe(listFile);
    expect(editor.unsaved.value).toBe(false);
    expect(editor.toastText.value).toBe(toast);
  });

  it("an EDL of nothing but scene markers shows why nothing was loaded", async () => {
    const files = new Map([["/m/a.csv", writeEditList([edit("mute", 1, 2)])], ["/m/b.edl", "5 5 2\n\n7 7 9\n"]]);
    const { editor, messages } = await editorWith({ files, openPick: "/m/b.edl" });
    await loadEditList(editor);
    expect(messages).toEqual([
      {
        title: "Nothing could be loaded",
        text:
          "Line 1: a scene marker (action 2) marks a moment, not a stretch to cut or mute.\n" +
          'Line 3: unknown action "9"; use 0 or 3 to cut the stretch out, 1 to mute it.',
      },
    ]);
    expect(rows(editor.edits.value)).toEqual([["mute", 1, 2, ""]]);
    expect(editor.listFile.value).toBe("/m/a.csv");
  });
});
