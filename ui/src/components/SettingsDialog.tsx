import { useEffect, useState } from "preact/hooks";
import type { ComponentChildren } from "preact";
import type { EditorState } from "../state";
import type { Settings, ToolPaths } from "../settings";
import {
  cardSecondsSettingFromField,
  csvExtensionFromField,
  fadeFromField,
  foundVersionsText,
  textSizeWord,
} from "../settingsDialog";
import { cardColorCss, cardColorProblem } from "../colors";
import { Button } from "./Button";
import { DialogFrame } from "./Overlays";

export function SectionHeading({ children }: { children: ComponentChildren }) {
  return <h3 class="section-heading">{children}</h3>;
}

const keep = (e: KeyboardEvent) => {
  if (e.key !== "Escape") e.stopPropagation();
};

/**
 * A card colour as typed, with a swatch that shows it as the card will have it (over a
 * chequer, so that see-through shows) and, when ffmpeg cannot read it, what is wrong.
 */
function ColorField({ value, placeholder, onChange }: { value: string; placeholder: string; onChange: (value: string) => void }) {
  const problem = cardColorProblem(value);
  const css = cardColorCss(value);
  return (
    <span class="color-field">
      <span class="color-row">
        <input
          value={value}
          placeholder={placeholder}
          class={problem ? "invalid" : undefined}
          aria-invalid={problem ? "true" : undefined}
          onKeyDown={keep}
          onInput={(e) => onChange((e.currentTarget as HTMLInputElement).value)}
        />
        <span
          class={`swatch${problem ? " swatch-none" : css === null ? " swatch-random" : ""}`}
          title={problem ? "Not a colour" : css === null ? "A colour picked at random for each movie" : value}
        >
          <span style={css ? { background: css } : undefined} />
        </span>
      </span>
      {problem ? <span class="color-problem small">{problem}</span> : null}
    </span>
  );
}

export function SettingsDialog({ editor }: { editor: EditorState }) {
  // The working copy, and the tool status as it was when the dialog opened.
  const [copy, setCopy] = useState<Settings>(() => structuredClone(editor.settings.value!));
  const [status] = useState(() => editor.tools.value);
  const shell = editor.shell;
  // The font file cards use when none is chosen differs by platform (DejaVu Sans on Linux,
  // Arial on Windows), so the core names it; undefined until it answers.
  const [defaultFont, setDefaultFont] = useState<string | null | undefined>(undefined);
  useEffect(() => {
    shell.invoke<string | null>("default_font").then(setDefaultFont, () => setDefaultFont(null));
  }, [shell]);
  const close = () => editor.setDialog("none");
  const update = (change: (draft: Settings) => void) =>
    setCopy((current) => {
      const next = structuredClone(current);
      change(next);
      return next;
    });

  // A colour ffmpeg cannot read would fail the next render with a card.
  const colorsRead = cardColorProblem(copy.card.textColor) === null && cardColorProblem(copy.card.backgroundColor) === null;

  async function save() {
    if (!colorsRead) return;
    try {
      await shell.invoke("save_settings", { settings: copy });
    } catch {
      return; // the dialog stays open with what was typed
    }
    editor.setDialog("none");
    await editor.settingsSaved(copy);
  }

  async function findTool(name: keyof ToolPaths) {
    const chosen = await shell.openDialog({ title: `Find ${name}` });
    if (chosen !== null) update((draft) => (draft.tools[name] = chosen));
  }

  async function findFont() {
    const chosen = await shell.openDialog({ filters: [{ name: "Fonts", extensions: ["ttf", "otf", "ttc"] }] });
    if (chosen !== null) update((draft) => (draft.card.fontFile = chosen));
  }

  return (
    <DialogFrame title="Settings" onClose={close}>
      <SectionHeading>Helper programs</SectionHeading>
      <p class="small dim">
        Reelcard uses <b>ffmpeg</b> (with ffprobe) and <b>mkvmerge</b> from MKVToolNix. Leave these empty if they were found; otherwise
        point at the program files.
        {foundVersionsText(status)}
      </p>
      {status?.versionProblem ? (
        <div class="block block-error" role="alert">
          {status.versionProblem}
        </div>
      ) : null}
      {(["ffmpeg", "ffprobe", "mkvmerge"] as const).map((name) => {
        const found = status?.[name] ?? null;
        return (
          <div class="tool-row">
            <span class="dim tool-label">{name}</span>
            <input
              value={copy.tools[name] ?? ""}
              placeholder={found ? `found: ${found}` : "not found — pick the program file"}
              onKeyDown={keep}
              onInput={(e) => {
                const typed = (e.currentTarget as HTMLInputElement).value;
                update((draft) => (draft.tools[name] = typed));
              }}
            />
            <Button label="Find…" tip={`Pick the ${name} program file`} onClick={() => void findTool(name)} />
            <span class={`dot ${found ? "dot-found" : "dot-missing"}`} title={found ? "Found" : "Not found"} />
          </div>
        );
      })}

      <SectionHeading>How cards look</SectionHeading>
      <div class="tool-row">
        <span class="dim tool-label">Font</span>
        <input
          value={copy.card.fontFile}
          placeholder={
            defaultFont === undefined
              ? ""
              : defaultFont === null
                ? "no default font found — pick a font file"
                : `${defaultFont.split(/[\\/]/).pop()} (default)`
          }
          onKeyDown={keep}
          onInput={(e) => {
            const typed = (e.currentTarget as HTMLInputElement).value;
            update((draft) => (draft.card.fontFile = typed));
          }}
        />
        <Button label="Find…" tip="Pick a font file (.ttf or .otf)" onClick={() => void findFont()} />
      </div>
      <div class="grid">
        <span class="dim">Text size</span>
        <span>
          <input
            type="range"
            min={0.03}
            max={0.1}
            step={0.005}
            value={copy.card.fontSizeRatio}
            onInput={(e) => {
              const value = Number((e.currentTarget as HTMLInputElement).value);
              update((draft) => (draft.card.fontSizeRatio = value));
            }}
          />{" "}
          <span class="dim">{textSizeWord(copy.card.fontSizeRatio)}</span>
        </span>
        <span class="dim">Text colour</span>
        <ColorField value={copy.card.textColor} placeholder="white" onChange={(v) => update((d) => (d.card.textColor = v))} />
        <span class="dim">Background</span>
        <ColorField value={copy.card.backgroundColor} placeholder="black" onChange={(v) => update((d) => (d.card.backgroundColor = v))} />
        <span class="dim">Fade in and out</span>
        <span>
          <input type="number" min={0} max={5} step={0.25} value={copy.card.fade} onKeyDown={keep} onInput={(e) => { const v = fadeFromField((e.currentTarget as HTMLInputElement).value); update((d) => (d.card.fade = v)); }} />{" "}
          <span class="dim">seconds</span>
        </span>
        <span class="dim">Cards usually last</span>
        <span>
          <input type="number" min={0.5} step={0.5} value={copy.defaultCardSeconds} onKeyDown={keep} onInput={(e) => { const v = cardSecondsSettingFromField((e.currentTarget as HTMLInputElement).value); update((d) => (d.defaultCardSeconds = v)); }} />{" "}
          <span class="dim">seconds</span>
        </span>
      </div>

      <SectionHeading>Cutting</SectionHeading>
      <label class="cover-marked">
        <input
          type="checkbox"
          checked={copy.snap === "outward"}
          onChange={(e) => {
            const outward = (e.currentTarget as HTMLInputElement).checked;
            update((d) => (d.snap = outward ? "outward" : "nearest"));
          }}
        />{" "}
        Cover everything I marked
      </label>
      <p class="small dim">
        Cuts can only fall on keyframes. When this is on, each cut grows to the keyframes around what you marked, so nothing
        you marked stays in; when it is off, each end moves to the nearest keyframe, so a little may stay in or a little
        more may go.
      </p>

      <SectionHeading>Files</SectionHeading>
      <div class="grid">
        <span class="dim">Edited movie name ends with</span>
        <input value={copy.outputSuffix} placeholder=" (edited)" onKeyDown={keep} onInput={(e) => { const v = (e.currentTarget as HTMLInputElement).value; update((d) => (d.outputSuffix = v)); }} />
        <span class="dim">Edit list file type</span>
        <span>
          <input class="narrow" value={copy.csvExtension} onKeyDown={keep} onInput={(e) => { const v = csvExtensionFromField((e.currentTarget as HTMLInputElement).value); update((d) => (d.csvExtension = v)); }} />{" "}
          <span class="dim">saved next to the movie as movie-name.{copy.csvExtension || "csv"}</span>
        </span>
      </div>

      <div class="action-row">
        <Button label="Cancel" tip="Close without saving" keyHint="Esc" onClick={close} />
        <Button
          label="Save"
          look="primary"
          tip={colorsRead ? "Keep these settings" : "A card colour above is not one ffmpeg knows: change it first"}
          disabled={!colorsRead}
          onClick={() => void save()}
        />
      </div>
    </DialogFrame>
  );
}
