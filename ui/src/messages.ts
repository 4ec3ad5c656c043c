// How the window words what went wrong: the core leads each message with what happened in
// the user's words and puts what a tool or the system said after a blank line; the window
// shows the first part and keeps the rest folded away.

/** A message split into what happened and the details below it. */
export interface SplitMessage {
  headline: string;
  details: string | null;
}

/** Splits a message at its first blank line; without one it is all headline. */
export function splitMessage(text: string): SplitMessage {
  const at = text.indexOf("\n\n");
  if (at < 0) return { headline: text.trim(), details: null };
  const details = text.slice(at + 2).trim();
  return { headline: text.slice(0, at).trim(), details: details === "" ? null : details };
}

/** What the render dialog shows when a render ends without a movie. */
export interface RenderEnding extends SplitMessage {
  /** "stopped" is the user's own doing and no fault; "failed" is one. */
  look: "stopped" | "failed";
}

/** The words the user sees after Stop; the render's own message goes to the log. */
export const STOPPED_TEXT = "The render was stopped. Nothing was written, and the movie is as it was.";

/**
 * How a render that ended without a movie is shown. After the user pressed Stop, the tool
 * that was killed or the "Cancelled" answer are no failure of theirs: the dialog says the
 * render was stopped, whatever the message.
 */
export function renderEnding(message: string, stopAsked: boolean): RenderEnding {
  if (stopAsked) return { look: "stopped", headline: STOPPED_TEXT, details: message.trim() === "" ? null : message.trim() };
  return { look: "failed", ...splitMessage(message) };
}
