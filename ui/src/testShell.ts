import type { Shell } from "./state";

/**
 * A shell for the page's tests that does nothing and answers nothing: every dialog is
 * cancelled, every question answered no. A test passes the calls it cares about.
 */
export function quietShell(parts: Partial<Shell> & Pick<Shell, "invoke">): Shell {
  return {
    openDialog: () => Promise.resolve(null),
    message: () => Promise.resolve(),
    setTitle: () => Promise.resolve(),
    openUrl: () => Promise.resolve(),
    saveDialog: () => Promise.resolve(null),
    ask: () => Promise.resolve(false),
    openPath: () => Promise.resolve(),
    showInFolder: () => Promise.resolve(),
    listen: () => () => {},
    ...parts,
  };
}
