import { editor } from "./state";
import type { ToolStatus } from "./settings";

/** "Found ffmpeg version 5.1.6, ffprobe, mkvmerge v74.0.0 (…) 64-bit." and what is missing. */
function toolsLine(status: ToolStatus | null): string {
  if (!status) return "Tools not checked yet.";
  const found: string[] = [];
  const missing: string[] = [];
  const note = (name: string, path: string | null, version: string | null) => {
    if (!path) missing.push(name);
    // Versions are the tools' own first lines, which already name the tool.
    else found.push(version ? version.split("\n")[0].replace(/ Copyright.*$/, "") : name);
  };
  note("ffmpeg", status.ffmpeg, status.ffmpegVersion);
  note("ffprobe", status.ffprobe, null);
  note("mkvmerge", status.mkvmerge, status.mkvmergeVersion);
  const parts: string[] = [];
  if (found.length) parts.push(`Found ${found.join(", ")}.`);
  if (missing.length) parts.push(`Not found: ${missing.join(", ")}.`);
  return parts.join(" ");
}

function StartingScreen() {
  const error = editor.error.value;
  return (
    <div class="starting">
      {error ? (
        <div class="starting-failed" role="alert">
          <div class="product">Reelcard</div>
          <p>{error}</p>
        </div>
      ) : (
        "Starting…"
      )}
    </div>
  );
}

function TopBar() {
  return (
    <header class="topbar">
      <span class="product" title="Reelcard">
        Reelcard
      </span>
    </header>
  );
}

function StatusLine() {
  const error = editor.error.value;
  return (
    <footer class="statusline">
      {error ? <span class="error">{error}</span> : toolsLine(editor.toolStatus.value)}
    </footer>
  );
}

export function App() {
  if (editor.phase.value === "starting") return <StartingScreen />;
  return (
    <div class="frame">
      <TopBar />
      <main class="workspace" />
      <StatusLine />
    </div>
  );
}
