import { describe, expect, it } from "vitest";
import { baseName, dirName, extensionOf, fileNameOf, joinPath } from "./paths";

// path, dirName, fileNameOf, baseName, extensionOf
const cases: [string, string, string, string, string][] = [
  ["C:\\Movies\\Heat (1995).mkv", "C:\\Movies", "Heat (1995).mkv", "Heat (1995)", "mkv"],
  ["/home/me/films/heat.MP4", "/home/me/films", "heat.MP4", "heat", "mp4"],
  ["C:\\Movies/Mixed\\dir/film.m2ts", "C:\\Movies/Mixed\\dir", "film.m2ts", "film", "m2ts"],
  ["D:/a\\b.Edits.CSV", "D:/a", "b.Edits.CSV", "b.Edits", "csv"],
  ["film.mkv", "", "film.mkv", "film", "mkv"],
  ["film", "", "film", "film", ""],
  ["C:\\Movies\\.hidden", "C:\\Movies", ".hidden", ".hidden", ""],
  [".hidden.txt", "", ".hidden.txt", ".hidden", "txt"],
  ["..x", "", "..x", ".", "x"],
  ["C:\\Movies\\film.", "C:\\Movies", "film.", "film", ""],
  ["C:\\v1.2\\film", "C:\\v1.2", "film", "film", ""], // a dot in the folder is not an extension
  ["/srv/v1.2/", "/srv/v1.2", "", "", ""],
  ["C:\\Movies\\", "C:\\Movies", "", "", ""],
  ["/film.webm", "", "film.webm", "film", "webm"],
  ["\\\\server\\share\\film.ts", "\\\\server\\share", "film.ts", "film", "ts"],
  ["", "", "", "", ""],
];

describe("path functions", () => {
  it.each(cases)("%j", (path, dir, file, base, ext) => {
    expect({
      dir: dirName(path),
      file: fileNameOf(path),
      base: baseName(path),
      ext: extensionOf(path),
    }).toEqual({ dir, file, base, ext });
  });

  it("rebuilds a path from its folder and file name", () => {
    for (const [path] of cases) {
      // A folder with both kinds of separator joins with a backslash, whatever came before the name.
      if (dirName(path) === "" || (path.includes("/") && path.includes("\\"))) continue;
      expect(joinPath(dirName(path), fileNameOf(path))).toBe(path);
    }
  });
});

describe("joinPath", () => {
  it.each<[string, string, string]>([
    ["", "film.mkv", "film.mkv"],
    ["C:\\Movies", "film.mkv", "C:\\Movies\\film.mkv"],
    ["C:\\Movies\\", "film.mkv", "C:\\Movies\\film.mkv"],
    ["/home/me", "film.mkv", "/home/me/film.mkv"],
    ["/home/me/", "film.mkv", "/home/me/film.mkv"],
    ["/", "film.mkv", "/film.mkv"],
    ["C:/Movies", "film.mkv", "C:/Movies/film.mkv"],
    ["C:", "film.mkv", "C:/film.mkv"],
    ["C:\\Movies/Sub", "film.mkv", "C:\\Movies/Sub\\film.mkv"], // any backslash picks the backslash
    ["C:\\Movies\\", "", "C:\\Movies\\"],
  ])("joinPath(%j, %j) is %j", (folder, name, path) => {
    expect(joinPath(folder, name)).toBe(path);
  });
});
