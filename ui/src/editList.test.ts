import { afterEach, describe, expect, it, vi } from "vitest";
// The same table drives the core's reader (tests/edit_list_test.cpp), so both read a file alike.
import table from "../../tests/edit-list-cases.json";
import { readEditList, writeEditList } from "./editList";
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
  text: string;
  edits: EditWithoutId[];
  errors: string[];
}

interface WriteCase {
  why: string;
  defaultCardSeconds?: number;
  write: EditWithoutId[];
  text: string;
  /** What reading `text` back gives, when that is not `write` itself. */
  edits?: EditWithoutId[];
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
    const read = readEditList(c.text, c.defaultCardSeconds);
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
    expect(writeEditList(edits)).toBe(c.text);

    const read = readEditList(c.text, c.defaultCardSeconds ?? 10);
    expect(withoutIds(read.edits)).toEqual(c.edits ?? c.write);
    expect(read.errors).toEqual([]);
  });
});
