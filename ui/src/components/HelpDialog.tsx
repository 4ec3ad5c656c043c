import { HOME_URL, SOURCE_URL, SPONSORS_URL, TIP_JAR_URL } from "../links";
import type { EditorState } from "../state";
import { Button, KeyCap } from "./Button";
import { DialogFrame } from "./Overlays";
import { SectionHeading } from "./SettingsDialog";

export const SHORTCUTS: [string, string][] = [
  ["Ctrl+O", "Open a movie"],
  ["Space", "Play / pause the preview"],
  ["P", "Preview edits on / off: play the edited movie (cuts skipped, cards shown, mutes silent)"],
  ["← / →", "Step one frame (mouse wheel over the picture does the same)"],
  ["Shift+← / →", "Step 1 second"],
  ["Ctrl+← / →", "Step 10 seconds"],
  ["Home / End", "Go to the start / end"],
  ["I", "Start here: sets the highlighted edit's start, or starts a new edit"],
  ["O", "End here: sets the highlighted edit's end, or finishes the new edit"],
  ["N", "Add another edit at the playhead"],
  ["[ / ]", "Jump to the highlighted edit's start / end"],
  ["↑ / ↓", "Highlight the previous / next edit"],
  ["1 2 3 4", "Change the highlighted edit: cut it out / cut + card / card + sound / mute"],
  ["Delete", "Remove the highlighted edit"],
  ["Esc", "Un-highlight"],
  ["C", "Subtitles on / off"],
  ["Ctrl+Z", "Undo the last change of the edit list"],
  ["Ctrl+Shift+Z / Ctrl+Y", "Redo it"],
  ["Ctrl+S", "Save the edit list (into its file, once it has one)"],
  ["Ctrl+Shift+S", "Save the edit list as…"],
  ["Ctrl+L", "Load an edit list"],
  ["Ctrl+F", "Find words in the subtitles, to mute them"],
  ["Ctrl+Enter", "Make the edited movie"],
  ["?", "This help"],
];

export function HelpDialog({ editor }: { editor: EditorState }) {
  const close = () => editor.setDialog("none");
  const open = (url: string) => editor.openAddress(url);
  return (
    <DialogFrame title="How Reelcard works" onClose={close}>
      <p>Open a movie, scrub to the part you want to change, and add an edit. Each edit covers a stretch of the movie and does one of four things:</p>
      <ul>
        <li>
          <b>Cut it out</b>: that part is gone.
        </li>
        <li>
          <b>Cut it out, show a card</b>: that part is gone and a card with your words is shown instead, for a few seconds or for as long as the cut part.
        </li>
        <li>
          <b>Show a card, keep the sound</b>: the picture becomes a card but the sound keeps playing, so nothing changes length.
        </li>
        <li>
          <b>Mute the sound</b>: the picture stays, the sound goes quiet.
        </li>
      </ul>
      <p>
        <b>Start here</b> and <b>End here</b> change whichever edit is highlighted in the list. With nothing highlighted they begin a new edit.
        When you are happy, click <b>Make the edited movie</b>: the original file is never touched, and only the cards are encoded, so even a 4K
        film is done in a couple of minutes with no loss of quality. Subtitles and chapters are kept and retimed.
      </p>
      <p>
        <b>Load edit list</b> also reads the skip lists of other players: an EDL of Kodi or MPlayer (.edl) and a Movie Content Filter
        (.mcf). One named after the movie loads by itself when you open the movie. <b>Save edit list</b> writes an EDL when the name you
        give ends in .edl, where Kodi finds it beside the movie; an EDL can only cut and mute, so you are told what it leaves out.
      </p>
      <SectionHeading>Keyboard shortcuts</SectionHeading>
      <table class="shortcuts">
        <tbody>
          {SHORTCUTS.map(([key, text]) => (
            <tr>
              <td class="shortcut-key">
                <KeyCap>{key}</KeyCap>
              </td>
              <td>{text}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <SectionHeading>Support the project</SectionHeading>
      <p class="small dim">Reelcard is free and open source. If it saved you an evening, a tip keeps it going.</p>
      <div class="button-row">
        <Button label="☕ Leave a tip" tip="Leave a tip" onClick={() => open(TIP_JAR_URL)} />
        <Button label="♥ GitHub Sponsors" tip="GitHub Sponsors" onClick={() => open(SPONSORS_URL)} />
        <Button label="Website" tip="Project website" onClick={() => open(HOME_URL)} />
        <Button label="Source code" tip="Source code, bug reports" onClick={() => open(SOURCE_URL)} />
      </div>
      <div class="action-row">
        <Button label="Close" look="primary" tip="Close" keyHint="Esc" onClick={close} />
      </div>
    </DialogFrame>
  );
}
