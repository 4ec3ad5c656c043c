import { render } from "preact";
import { App } from "./app";
import { invoke, listen, startupPath, watchClose } from "./bridge";
import { autoLoadEditList } from "./editListFlows";
import { installKeyboard } from "./keyboard";
import { editor } from "./state";
import { UnsavedGuard } from "./unsavedFlows";
import "./styles.css";

declare global {
  interface Window {
    /** Lets the window test make a round trip through the real bridge. */
    reelcardBridge?: { invoke: typeof invoke };
  }
}

window.reelcardBridge = { invoke };

const unsaved = new UnsavedGuard(editor);
unsaved.install();
editor.afterOpen = async (media) => {
  await autoLoadEditList(editor, media);
  await unsaved.offerRestore(media);
};
installKeyboard(editor);
render(<App />, document.getElementById("app")!);

// A movie dropped onto the window, or given to the program when it started, opens through
// the same flow as the open dialog.
listen("open-movie", (path) => {
  if (typeof path === "string") void editor.openMovie(path);
});
// Closing the window asks the page first, which asks the user when edits are not saved.
listen("close-requested", () => void unsaved.closeRequested());
void watchClose().catch((err: unknown) => console.error("closing the window will not ask about unsaved edits:", err));
void editor.start().then(async () => {
  const path = await startupPath().catch(() => null);
  if (path) await editor.openMovie(path);
  else await unsaved.offerRestoreAtStart();
});
