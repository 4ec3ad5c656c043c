import { BusyOverlay, Toast } from "./components/Overlays";
import { HelpDialog } from "./components/HelpDialog";
import { RenderDialog } from "./components/RenderDialog";
import { SettingsDialog } from "./components/SettingsDialog";
import { loadEditList, saveEditList, saveToListFile } from "./editListFlows";
import { Editing } from "./components/Editing";
import { ToolsBanner } from "./components/ToolsBanner";
import { TopBar } from "./components/TopBar";
import { Welcome } from "./components/Welcome";
import { editor as theEditor, type EditorState } from "./state";

function Dialogs({ editor }: { editor: EditorState }) {
  switch (editor.openDialog.value) {
    case "render":
      return editor.media.value ? <RenderDialog editor={editor} /> : null;
    case "settings":
      return <SettingsDialog editor={editor} />;
    case "help":
      return <HelpDialog editor={editor} />;
    default:
      return null;
  }
}

export function App({ editor = theEditor }: { editor?: EditorState }) {
  if (!editor.settings.value) return <div class="starting">Starting…</div>;
  return (
    <div class="frame">
      <TopBar
        editor={editor}
        actions={{
          loadEditList: () => void loadEditList(editor),
          saveEditList: () => void saveToListFile(editor),
          saveEditListAs: () => void saveEditList(editor),
        }}
      />
      <ToolsBanner editor={editor} />
      {/* Under the bars, over the top of the picture: a toast never hides a row of the table. */}
      <Toast editor={editor} />
      {editor.media.value ? <Editing editor={editor} /> : <Welcome editor={editor} />}
      <BusyOverlay editor={editor} />
      <Dialogs editor={editor} />
    </div>
  );
}
