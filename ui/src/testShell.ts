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
    // The button that leaves everything as it is.
    choose: (_text, options) => Promise.resolve(options.buttons.findIndex((b) => b.role === "reject")),
    closeWindow: () => Promise.resolve(),
    openPath: () => Promise.resolve(),
    showInFolder: () => Promise.resolve(),
    listen: () => () => {},
    ...parts,
  };
}
