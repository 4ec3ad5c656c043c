import { render } from "preact";
import { App } from "./app";
import { invoke } from "./bridge";
import { editor } from "./state";
import "./styles.css";

declare global {
  interface Window {
    /** Lets the window test make a round trip through the real bridge. */
    reelcardBridge?: { invoke: typeof invoke };
  }
}

window.reelcardBridge = { invoke };

render(<App />, document.getElementById("app")!);
void editor.start();
