import { BusyOverlay, DialogFrame, Toast } from "./components/Overlays";
import { EditsSection } from "./components/EditsSection";
import { Preview } from "./components/Preview";
import { ToolsBanner } from "./components/ToolsBanner";
import { TopBar, type TopBarActions } from "./components/TopBar";
import { Welcome } from "./components/Welcome";
import { editor as theEditor, type EditorState } from "./state";

// The edit list file's flows arrive with their own module; until then the buttons do nothing.
const noEditListYet: TopBarActions = {
  loadEditList() {},
  saveEditList() {},
};

function Dialogs({ editor }: { editor: EditorState }) {
  const open = editor.openDialog.value;
  if (open === "none") return null;
  const close = () => editor.setDialog("none");
  const titles = { render: "Make the edited movie", settings: "Settings", help: "Help" } as const;
  if (open === "render" && !editor.media.value) return null;
  return (
    <DialogFrame title={titles[open]} onClose={close}>
      <p class="dim">This dialog is not part of this version of Reelcard yet.</p>
    </DialogFrame>
  );
}

export function App({ editor = theEditor }: { editor?: EditorState }) {
  if (!editor.settings.value) return <div class="starting">Starting…</div>;
  return (
    <div class="frame">
      <TopBar editor={editor} actions={noEditListYet} />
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
