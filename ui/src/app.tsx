import { BusyOverlay, Toast } from "./components/Overlays";
import { HelpDialog } from "./components/HelpDialog";
import { RenderDialog } from "./components/RenderDialog";
import { SettingsDialog } from "./components/SettingsDialog";
import { loadEditList, saveEditList } from "./editListFlows";
import { EditsSection } from "./components/EditsSection";
import { Preview } from "./components/Preview";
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
        actions={{ loadEditList: () => void loadEditList(editor), saveEditList: () => void saveEditList(editor) }}
      />
      <ToolsBanner editor={editor} />
      {editor.media.value ? (
        <main class="editing">
          <Preview editor={editor} />
          <EditsSection editor={editor} />
        </main>
      ) : (
        <Welcome editor={editor} />
      )}
      <BusyOverlay editor={editor} />
      <Toast editor={editor} />
      <Dialogs editor={editor} />
    </div>
  );
}
