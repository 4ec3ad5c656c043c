// Splitting and joining file paths in the editor. The paths come from Windows dialogs
// but may use either separator, so a backslash and a forward slash both count.

function lastSeparator(path: string): number {
  return Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
}

/** Everything before the last separator; "" when there is none. */
export function dirName(path: string): string {
  const at = lastSeparator(path);
  return at < 0 ? "" : path.slice(0, at);
}

/** Everything after the last separator; the whole path when there is none. */
export function fileNameOf(path: string): string {
  return path.slice(lastSeparator(path) + 1);
}

/** The file name without its extension; a name such as ".hidden" is left whole. */
export function baseName(path: string): string {
  const name = fileNameOf(path);
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

/** The file name's extension in lower case, without the dot; "" when it has none. */
export function extensionOf(path: string): string {
  const name = fileNameOf(path);
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
}

/**
 * Joins a folder and a name with the folder's own kind of separator (a backslash when
 * the folder has one, else a slash), adding it only when the folder does not end with it.
 */
export function joinPath(folder: string, name: string): string {
  if (folder === "") return name;
  const separator = folder.includes("\\") ? "\\" : "/";
  return folder.endsWith(separator) ? folder + name : folder + separator + name;
}
