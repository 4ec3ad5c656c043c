import { TIP_JAR_URL } from "../links";
import type { EditorState } from "../state";
import { fileDetails } from "../fileFacts";
import { fileNameOf } from "../paths";
import { Button } from "./Button";
import { Logo } from "./Logo";

export interface TopBarActions {
  loadEditList(): void;
  /** Into the list's own file, without a dialog once it has one. */
  saveEditList(): void;
  /** Through the save dialog, always. */
  saveEditListAs(): void;
}

export function TopBar({ editor, actions }: { editor: EditorState; actions: TopBarActions }) {
  const media = editor.media.value;
  const listFile = editor.listFile.value;
  const nothingToSave = !media || editor.edits.value.length === 0;
  return (
    <header class="topbar">
      <Logo />
      <Button
        label="Open a movie…"
        tip="Pick a movie file to edit"
        keyHint="Ctrl+O"
        look={media ? "plain" : "primary"}
        onClick={() => void editor.openMovie()}
      />
      {media ? (
        <div class="file-info" title={media.path}>
          <div class="file-name">{media.fileName}</div>
          <div class="file-details">{fileDetails(media)}</div>
        </div>
      ) : null}
      <div class="gap" />
      <Button
        label="Load edit list…"
        tip="Load a list of edits you saved earlier, or the skip list of Kodi, MPlayer (.edl) or Movie Content Filter (.mcf)"
        keyHint="Ctrl+L"
        disabled={!media}
        onClick={actions.loadEditList}
      />
      {/* Once the list has a file of its own it is saved there, without a dialog: no "…". */}
      <Button
        label={listFile ? "Save edit list" : "Save edit list…"}
        tip={listFile ? `Save the edits into ${fileNameOf(listFile)}` : "Save this list of edits next to the movie, or as an .edl for Kodi and MPlayer"}
        keyHint="Ctrl+S"
        disabled={nothingToSave}
        onClick={actions.saveEditList}
      />
      <Button
        label="Save edit list as…"
        tip="Save this list of edits under another name or in another folder, or as an .edl for Kodi and MPlayer"
        keyHint="Ctrl+Shift+S"
        disabled={nothingToSave}
        onClick={actions.saveEditListAs}
      />
      <Button
        label="Make the edited movie…"
        look="primary"
        tip="Write a new movie file with these edits applied"
        keyHint="Ctrl+Enter"
        disabled={!media || editor.enabledCount.value === 0}
        onClick={() => editor.setDialog("render")}
      />
      <Button label="Settings" tip="Where ffmpeg and MKVToolNix are, how cards look" onClick={() => editor.setDialog("settings")} />
      <Button label="Help" tip="How it works and keyboard shortcuts" keyHint="?" onClick={() => editor.setDialog("help")} />
      <Button label="☕ Tip jar" tip="Reelcard is free. Tips keep it going." onClick={() => editor.openAddress(TIP_JAR_URL)} />
    </header>
  );
}
