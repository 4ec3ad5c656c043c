import { FFMPEG_URL, MKVTOOLNIX_URL } from "../links";
import type { EditorState } from "../state";

function Link({ children, onClick }: { children: string; onClick: () => void }) {
  return (
    <a
      class="link"
      href="#"
      onClick={(e) => {
        e.preventDefault();
        onClick();
      }}
    >
      {children}
    </a>
  );
}

/** Shown while ffmpeg or mkvmerge is missing (or the tool status has not arrived). */
export function ToolsBanner({ editor }: { editor: EditorState }) {
  const tools = editor.tools.value;
  const ffmpegMissing = !tools?.ffmpeg;
  const mkvmergeMissing = !tools?.mkvmerge;
  if (!ffmpegMissing && !mkvmergeMissing) return null;
  return (
    <div class="banner" role="status">
      {ffmpegMissing ? "ffmpeg was not found. " : ""}
      {mkvmergeMissing ? "MKVToolNix was not found. " : ""}
      Reelcard needs both to make the edited movie.{" "}
      <Link onClick={() => editor.setDialog("settings")}>Tell Reelcard where they are</Link> or install them:{" "}
      <Link onClick={() => editor.openAddress(FFMPEG_URL)}>ffmpeg</Link>, <Link onClick={() => editor.openAddress(MKVTOOLNIX_URL)}>MKVToolNix</Link>.
    </div>
  );
}
