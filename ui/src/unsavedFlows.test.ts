import { describe, expect, it, vi } from "vitest";
import { writeEditList } from "./editList";
import { loadEditList } from "./editListFlows";
import { decideOutput } from "./overwrite";
import { defaultSettings } from "./settings";
import { createEditor, type EditorState, type Shell } from "./state";
import { quietShell } from "./testShell";
import type { Edit, MediaInfo } from "./types";
import { UnsavedGuard } from "./unsavedFlows";

function movie(path: string): MediaInfo {
  const fileName = path.slice(path.lastIndexOf("/") + 1);
  return { path, fileName, container: "matroska,webm", duration: 600, size: 1, title: null, video: null, audio: [], subtitles: [], chapters: [] };
}

const SAVED_LIST = writeEditList([
  { id: "s", kind: "remove", start: 10, end: 20, text: "", durationMode: "fixed", duration: 10, enabled: true },
]);

interface World {
  /** Files on the fake disk, by path. */
  files: Map<string, string>;
  /** The answer, by button label, to each question in turn. */
  answers: string[];
  /** The file the save dialog gives, or null for Cancel. */
  savePick?: string | null;
  /** The copy of unsaved edits the shell holds, by movie. */
  copies?: Map<string, { movie: string; list: string | null; edits: string; savedAt: string }>;
  failWrites?: boolean;
  /** The file the open dialog gives. */
  openPick?: string | null;
}

/** A shell over a few files in memory that answers its questions from a list. */
function worldShell(world: World) {
  const asked: string[] = [];
  const messages: string[] = [];
  const saveDialogs: (string | undefined)[] = [];
  const copies = world.copies ?? new Map();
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
          if (world.failWrites) return Promise.reject(`${path}: Permission denied (os error 13)`);
          world.files.set(path, args.contents as string);
          return answer(null);
        case "unsaved_copy_read": return answer(copies.get(args.movie as string) ?? null);
        case "unsaved_copy_write":
          copies.set(args.movie as string, { movie: args.movie as string, list: args.list as string | null, edits: args.edits as string, savedAt: "" });
          return answer(null);
        case "unsaved_copy_remove":
          copies.delete(args.movie as string);
          return answer(null);
        default: return Promise.reject(`unexpected command ${command}`);
      }
    },
    choose: (text, options) => {
      asked.push(text);
      const label = world.answers.shift();
      const index = options.buttons.findIndex((b) => b.label.replace("&", "") === label);
      if (index < 0) throw new Error(`no answer for ${JSON.stringify(text)}`);
      return Promise.resolve(index);
    },
    openDialog: () => Promise.resolve(world.openPick ?? null),
    saveDialog: (options) => {
      saveDialogs.push(options.defaultPath);
      return Promise.resolve(world.savePick ?? null);
    },
    message: (text) => {
      messages.push(text);
      return Promise.resolve();
    },
  });
  return { shell, asked, messages, saveDialogs, copies };
}

/** An editor with a.mkv open (its list loaded when one is on the disk) and the guard in place. */
async function editorWith(world: World) {
  const fake = worldShell(world);
  const editor = createEditor(fake.shell);
  const guard = new UnsavedGuard(editor);
  guard.install();
  const { autoLoadEditList } = await import("./editListFlows");
  editor.afterOpen = async (media) => {
    await autoLoadEditList(editor, media);
    await guard.offerRestore(media);
  };
  await editor.start();
  await editor.openMovie("/m/a.mkv");
  return { ...fake, editor, guard };
}

function times(editor: EditorState): [number, number][] {
  return editor.edits.value.map((e: Edit) => [e.start, e.end]);
}

describe("leaving edits that are not saved", () => {
  it("asks nothing when the edits are as saved, changed back included", async () => {
    const { editor, guard, asked } = await editorWith({ files: new Map([["/m/a.csv", SAVED_LIST]]), answers: [] });
    expect(editor.unsaved.value).toBe(false);
    const added = editor.createEdit(30, 40)!;
    expect(editor.unsaved.value).toBe(true);
    editor.deleteEdit(added.id);
    expect(editor.unsaved.value).toBe(false);
    expect(await guard.mayLeave("close")).toBe(true);
    expect(asked).toEqual([]);
  });

  it.each<[string, Partial<World>, boolean, string]>([
    ["Save writes the list's own file", { answers: ["Save"] }, true, "/m/a.csv"],
    ["Save that cannot write keeps the edits", { answers: ["Save"], failWrites: true }, false, ""],
    ["Don't save lets them go", { answers: ["Don't save"] }, true, ""],
    ["Cancel keeps them", { answers: ["Cancel"] }, false, ""],
  ])("%s", async (_why, world, leaves, written) => {
    const files = new Map([["/m/a.csv", SAVED_LIST]]);
    const { editor, guard, asked, messages } = await editorWith({ files, answers: [], ...world });
    editor.createEdit(30, 40);
    expect(await guard.mayLeave("close")).toBe(leaves);
    expect(asked).toEqual(['Save your changes to the edits of "a.mkv" before closing?']);
    expect(times(editor)).toEqual([[10, 20], [30, 40]]);
    if (written) {
      expect(files.get(written)).toContain("00:00:30.000,00:00:40.000,remove");
      expect(editor.unsaved.value).toBe(false);
    } else {
      expect(files.get("/m/a.csv")).toBe(SAVED_LIST);
    }
    expect(messages).toEqual(world.failWrites ? ["/m/a.csv: Permission denied (os error 13)"] : []);
  });

  it.each<[string, string | null, boolean]>([
    ["Save of a list without a file asks where, and writes there", "/m/new.csv", true],
    ["Save of a list without a file, the save dialog cancelled, stays", null, false],
  ])("%s", async (_why, savePick, leaves) => {
    const files = new Map<string, string>();
    const { editor, guard, saveDialogs } = await editorWith({ files, answers: ["Save"], savePick });
    editor.createEdit(30, 40);
    expect(await guard.mayLeave("open")).toBe(leaves);
    expect(saveDialogs).toEqual(["/m/a.csv"]);
    expect([...files.keys()]).toEqual(savePick ? [savePick] : []);
    expect(editor.listFile.value).toBe(savePick);
  });

  it("opening another movie over changed edits, Cancel leaves the movie and its edits", async () => {
    const { editor, asked } = await editorWith({ files: new Map(), answers: ["Cancel"] });
    editor.createEdit(30, 40);
    await editor.openMovie("/m/b.mkv");
    expect(asked).toEqual(['Save your changes to the edits of "a.mkv" before opening another movie?']);
    expect(editor.media.value?.path).toBe("/m/a.mkv");
    expect(times(editor)).toEqual([[30, 40]]);
    expect(editor.busyText.value).toBeNull();
  });

  it("opening another movie, Don't save drops the edits and their copy", async () => {
    vi.useFakeTimers();
    try {
      const { editor, copies } = await editorWith({ files: new Map(), answers: ["Don't save"] });
      editor.createEdit(30, 40);
      await vi.advanceTimersByTimeAsync(1500);
      expect([...copies.keys()]).toEqual(["/m/a.mkv"]);
      await editor.openMovie("/m/b.mkv");
      expect(editor.media.value?.path).toBe("/m/b.mkv");
      expect(editor.edits.value).toEqual([]);
      expect(copies.size).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("loading another list over changed edits", () => {
  const other = writeEditList([
    { id: "o", kind: "mute", start: 50, end: 60, text: "", durationMode: "fixed", duration: 10, enabled: true },
  ]);

  it.each<[string, string, [number, number][], string | null, boolean]>([
    ["Cancel keeps the edits and their file", "Cancel", [[10, 20], [30, 40]], "/m/a.csv", true],
    ["Don't save puts the loaded list in their place, as its file", "Don't save", [[50, 60]], "/m/other.csv", false],
  ])("%s", async (_why, reply, rows, file, unsaved) => {
    const files = new Map([["/m/a.csv", SAVED_LIST], ["/m/other.csv", other]]);
    const { editor, asked } = await editorWith({ files, answers: ["Replace", reply], openPick: "/m/other.csv" });
    editor.createEdit(30, 40);
    await loadEditList(editor);
    expect(asked).toEqual([
      "Replace the current 2 edits with the 1 loaded one, or add it to the list?",
      'Save your changes to the edits of "a.mkv" before loading another edit list?',
    ]);
    expect(times(editor)).toEqual(rows);
    expect(editor.listFile.value).toBe(file);
    expect(editor.unsaved.value).toBe(unsaved);
  });
});

describe("restoring edits that were never saved", () => {
  const copyOf = (edits: string, list: string | null = "/m/a.csv") =>
    new Map([["/m/a.mkv", { movie: "/m/a.mkv", list, edits, savedAt: "2026-01-02T09:00:00.000Z" }]]);
  const changed = writeEditList([
    { id: "x", kind: "mute", start: 1, end: 2, text: "", durationMode: "fixed", duration: 10, enabled: true },
  ]);

  it("Restore puts them back, still unsaved, over the loaded list", async () => {
    const { editor, asked, copies } = await editorWith({ files: new Map([["/m/a.csv", SAVED_LIST]]), answers: ["Restore"], copies: copyOf(changed) });
    expect(asked).toEqual(["Reelcard closed before these edits were saved. Restore them?"]);
    expect(times(editor)).toEqual([[1, 2]]);
    expect(editor.unsaved.value).toBe(true);
    expect(editor.listFile.value).toBe("/m/a.csv");
    expect(copies.size).toBe(1);
  });

  it("Discard keeps the loaded list and removes the copy", async () => {
    const { editor, copies } = await editorWith({ files: new Map([["/m/a.csv", SAVED_LIST]]), answers: ["Discard them"], copies: copyOf(changed) });
    expect(times(editor)).toEqual([[10, 20]]);
    expect(editor.unsaved.value).toBe(false);
    expect(copies.size).toBe(0);
  });

  it("a copy that holds the loaded list is removed without a question", async () => {
    const { editor, asked, copies } = await editorWith({ files: new Map([["/m/a.csv", SAVED_LIST]]), answers: [], copies: copyOf(SAVED_LIST) });
    expect(asked).toEqual([]);
    expect(times(editor)).toEqual([[10, 20]]);
    expect(copies.size).toBe(0);
  });
});

describe("writing over an existing file", () => {
  it.each<[string, boolean, string | null, string[], { go: boolean; overwrite: boolean }, boolean]>([
    ["a new file is written without a question", false, null, [], { go: true, overwrite: false }, false],
    ["a file picked in the save dialog was asked about there", true, "/m/out.mkv", [], { go: true, overwrite: true }, false],
    ["an existing file the user did not pick is replaced after Replace", true, null, ["Replace"], { go: true, overwrite: true }, true],
    ["an existing file is kept after Cancel", true, null, ["Cancel"], { go: false, overwrite: false }, true],
    ["a file picked, then renamed in the field, is asked about", true, "/m/other.mkv", ["Cancel"], { go: false, overwrite: false }, true],
  ])("%s", async (_why, exists, picked, answers, decision, asks) => {
    const files = new Map(exists ? [["/m/out.mkv", "an earlier movie"]] : []);
    const { shell, asked } = worldShell({ files, answers });
    expect(await decideOutput(shell, "/m/out.mkv", picked)).toEqual(decision);
    expect(asked).toEqual(asks ? ['"out.mkv" already exists. Replace it?'] : []);
  });
});
