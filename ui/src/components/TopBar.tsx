import { TIP_JAR_URL } from "../links";
import type { EditorState } from "../state";
import { fileDetails } from "../fileFacts";
import { Button } from "./Button";
import { Logo } from "./Logo";

export interface TopBarActions {
  loadEditList(): void;
  saveEditList(): void;
}

export function TopBar({ editor, actions }: { editor: EditorState; actions: TopBarActions }) {
  const media = editor.media.value;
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
      <Button
        label="Save edit list…"
        tip="Save this list of edits next to the movie, or as an .edl for Kodi and MPlayer"
        keyHint="Ctrl+S"
        disabled={!media || editor.edits.value.length === 0}
        onClick={actions.saveEditList}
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
