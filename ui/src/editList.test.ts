import { afterEach, describe, expect, it, vi } from "vitest";
// The same table drives the core's reader (tests/edit_list_test.cpp), so both read a file alike.
import table from "../../tests/edit-list-cases.json";
import { readEditList, writeEditList } from "./editList";
import { listFormat, readListFile, UNKNOWN_MOVIE, writeEdl, type MovieFacts } from "./playerLists";
import { newEditId } from "./times";
import type { Edit } from "./types";

// newEditId stays real unless a test scripts its answers.
vi.mock("./times", async (importOriginal) => {
  const real = await importOriginal<typeof import("./times")>();
  return { ...real, newEditId: vi.fn(real.newEditId) };
});

afterEach(() => {
  vi.mocked(newEditId).mockReset();
});

type EditWithoutId = Omit<Edit, "id">;

interface ReadCase {
  why: string;
  defaultCardSeconds: number;
  /** The file's name, which chooses its format; list.csv when absent. */
  name?: string;
  /** The movie the list is read for; null or absent: not known. */
  movie?: { length?: number | null; frameRate?: number | null };
  /** The file's text, or a hand-written file under tests/ (which names it too). */
  text?: string;
  fixture?: string;
  edits: EditWithoutId[];
  errors: string[];
}

interface WriteCase {
  why: string;
  name?: string;
  defaultCardSeconds?: number;
  write: EditWithoutId[];
  text: string;
  /** The messages of the EDL writer about the edits it could not write as they are. */
  leftOut?: string[];
  /** What reading `text` back gives, when that is not `write` itself. */
  edits?: EditWithoutId[];
}

const FIXTURES = import.meta.glob<string>("../../tests/edit-lists/*", { query: "?raw", import: "default", eager: true });

function caseText(c: ReadCase): string {
  if (c.fixture === undefined) return c.text!;
  const text = FIXTURES[`../../tests/${c.fixture}`];
  if (text === undefined) throw new Error(`no fixture ${c.fixture}`);
  return text;
}

function caseName(c: { name?: string; fixture?: string }): string {
  return c.name ?? c.fixture ?? "list.csv";
}

function caseMovie(c: ReadCase): MovieFacts {
  return { length: c.movie?.length ?? null, frameRate: c.movie?.frameRate ?? null };
}

const readCases = table.read as ReadCase[];
const writeCases = table.write as WriteCase[];

const ID_FORM = /^[0-9a-z]{10}$/;

function withoutIds(edits: readonly Edit[]): EditWithoutId[] {
  return edits.map(({ id: _id, ...rest }) => rest);
}

function expectFreshIds(edits: readonly Edit[]) {
  for (const edit of edits) expect(edit.id).toMatch(ID_FORM);
  expect(new Set(edits.map((e) => e.id)).size).toBe(edits.length);
}

describe("readEditList", () => {
  it.each(readCases.map((c) => [c.why, c] as const))("%s", (_why, c) => {
    const read = readListFile(caseName(c), caseText(c), caseMovie(c), c.defaultCardSeconds);
    expect(withoutIds(read.edits)).toEqual(c.edits);
    expect(read.errors).toEqual(c.errors);
    expectFreshIds(read.edits);
  });

  it("gives every edit of a long list its own id, and new ones on every read", () => {
    const lines = Array.from({ length: 300 }, (_, i) => `${i},${i + 0.5},cut`);
    const text = lines.join("\r\n");
    const first = readEditList(text, 10).edits;
    const second = readEditList(text, 10).edits;
    expect(first).toHaveLength(300);
    expectFreshIds(first);
    expectFreshIds([...first, ...second]);
  });

  it("asks for another id when one is already taken in the list it reads", () => {
    vi.mocked(newEditId)
      .mockReturnValueOnce("aaaaaa0000")
      .mockReturnValueOnce("aaaaaa0000")
      .mockReturnValueOnce("bbbbbb0000");
    const read = readEditList("1,2,cut\n3,4,cut\n", 10);
    expect(read.edits.map((e) => e.id)).toEqual(["aaaaaa0000", "bbbbbb0000"]);
  });
});

describe("writeEditList", () => {
  it.each(writeCases.map((c) => [c.why, c] as const))("%s", (_why, c) => {
    // Ids are never written, so any will do.
    const edits: Edit[] = c.write.map((e, i) => ({ id: `id${i}`, ...e }));
    if (listFormat(caseName(c), "") === "edl") expect(writeEdl(edits)).toEqual({ text: c.text, leftOut: c.leftOut });
    else expect(writeEditList(edits)).toBe(c.text);

    const read = readListFile(caseName(c), c.text, UNKNOWN_MOVIE, c.defaultCardSeconds ?? 10);
    expect(withoutIds(read.edits)).toEqual(c.edits ?? c.write);
    expect(read.errors).toEqual([]);
  });
});
