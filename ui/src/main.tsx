import { render } from "preact";
import { App } from "./app";
import { invoke, listen, startupPath } from "./bridge";
import { autoLoadEditList } from "./editListFlows";
import { installKeyboard } from "./keyboard";
import { editor } from "./state";
import "./styles.css";

declare global {
  interface Window {
    /** Lets the window test make a round trip through the real bridge. */
    reelcardBridge?: { invoke: typeof invoke };
  }
}

window.reelcardBridge = { invoke };

editor.afterOpen = (media) => autoLoadEditList(editor, media);
installKeyboard(editor);
render(<App />, document.getElementById("app")!);

// A movie dropped onto the window, or given to the program when it started, opens through
// the same flow as the open dialog.
listen("open-movie", (path) => {
  if (typeof path === "string") void editor.openMovie(path);
});
void editor.start().then(async () => {
  const path = await startupPath().catch(() => null);
  if (path) await editor.openMovie(path);
});
