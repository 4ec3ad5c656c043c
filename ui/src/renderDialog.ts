// What the render dialog says and proposes, computed from the editor's state.

import { counted } from "./plural";
import { landingOf, landingProblems } from "./cutLanding";
import { checkEdits, renderableEdits, type EditProblem } from "./editChecks";
import { editedDuration, editedPlan } from "./editedMovie";
import type { KeyframeIndex } from "./keyframes";
import { kindLabels } from "./kinds";
import { baseName, dirName, extensionOf, joinPath } from "./paths";
import type { Settings, SnapRule, ToolStatus } from "./settings";
import { estimateEditedLength, formatTime } from "./times";
import type { Edit, EditKind, MediaInfo } from "./types";

export type Container = "mkv" | "mp4";

/** MP4 for movies that are MP4 or QuickTime already, Matroska for everything else. */
export function initialContainer(moviePath: string): Container {
  return ["mp4", "m4v", "mov"].includes(extensionOf(moviePath)) ? "mp4" : "mkv";
}

/** "C:\Movies\movie (edited).mkv" beside the movie. */
export function initialOutputPath(moviePath: string, outputSuffix: string, container: Container): string {
  return joinPath(dirName(moviePath), `${baseName(moviePath)}${outputSuffix}.${container}`);
}

/** The output path with its container extension swapped (or added when it ends otherwise). */
export function withContainer(path: string, container: Container): string {
  return `${path.replace(/\.(mkv|mp4)$/i, "")}.${container}`;
}

/** What the core says the output containers take of the movie, and what the render encodes whole (`output_check`). */
export interface OutputCheck {
  /** Why the edited movie cannot be written in a container, for each that cannot take it. */
  refusals: Partial<Record<Container, string>>;
  /** The sound tracks that a mute or a card in place of a cut encodes again whole ("Sound track 2 (vorbis)"). */
  soundEncodedWhole: string[];
}

/** Where the cuts land, for figures that match the render: the keyframes and the rule. */
export interface CutRule {
  keyframes: KeyframeIndex | null;
  framesPerSecond: number;
  rule: SnapRule;
}

/** A cut that grows by more than this when its ends go out to keyframes is named before the render. */
export const GROWS_NOTICEABLY = 3;

/** A cut that takes noticeably more than was marked, once its ends are on keyframes. */
export interface Growth {
  row: number;
  edit: Edit;
  start: number;
  end: number;
}

export interface Summary {
  /** The enabled edits the render can take; the figures below count only these. */
  enabled: Edit[];
  /** What keeps the render from starting, naming the rows. */
  problems: EditProblem[];
  /** Enabled edits left out of the figures because of a problem. */
  blockedCount: number;
  /** "2 × cut it out, 1 × mute the sound", kinds in the order they first occur. */
  kindCounts: string;
  cutTotal: number;
  encodedSeconds: number;
  /** Of the encoded seconds, those of silence for mutes. */
  silentSeconds: number;
  estimate: number;
  /** The figures are where the cuts land; false while the keyframes are still being read. */
  landed: boolean;
  /** Cuts that grow noticeably on their way to keyframes. */
  grows: Growth[];
  /** Sound tracks encoded again whole because of the mutes. */
  soundEncodedWhole: string[];
  lengthChanges: boolean;
  pictureSubtitles: string[];
}

/** Every problem of the list that the render would refuse: as typed, and once the cuts land on keyframes. */
export function renderProblems(edits: readonly Edit[], duration: number, cuts: CutRule | null): EditProblem[] {
  const typed = checkEdits(edits, duration);
  if (!cuts) return typed;
  const marked = new Set(typed.flatMap((p) => p.ids));
  return [...typed, ...landingProblems(edits, cuts.keyframes, duration, cuts.framesPerSecond, marked, cuts.rule)].sort(
    (a, b) => a.rows[0] - b.rows[0],
  );
}

/** The edited movie's length as the render will make it: cuts where they land, cards as long as they will be. */
export function editedLength(enabled: readonly Edit[], duration: number, cuts: CutRule | null): { length: number; landed: boolean } {
  const landed = Boolean(cuts?.keyframes?.complete && cuts.keyframes.times.length > 0);
  if (!cuts || !landed) return { length: estimateEditedLength(enabled, duration), landed: false };
  return { length: editedDuration(planOf(enabled, duration, cuts)), landed };
}

function planOf(enabled: readonly Edit[], duration: number, cuts: CutRule | null) {
  return editedPlan(enabled, duration, (edit) => (cuts ? landingOf(edit, cuts.keyframes, duration, cuts.rule) : null));
}

export function summarize(edits: readonly Edit[], media: MediaInfo, cuts: CutRule | null = null, check: OutputCheck | null = null): Summary {
  const problems = renderProblems(edits, media.duration, cuts);
  const enabled = renderableEdits(edits, problems);
  const counts = new Map<EditKind, number>();
  for (const edit of enabled) counts.set(edit.kind, (counts.get(edit.kind) ?? 0) + 1);
  const kindCounts = [...counts].map(([kind, count]) => `${count} × ${kindLabels[kind].toLowerCase()}`).join(", ");
  // The render's own plan: cuts where they land, cards as long as the render makes them, and
  // the silence of each mute (encoded too).
  const plan = planOf(enabled, media.duration, cuts);
  const { length, landed } = editedLength(enabled, media.duration, cuts);
  const cards = plan.leftOut.reduce((sum, s) => sum + (s.card ? s.cardSeconds : 0), 0) + plan.overlays.reduce((sum, c) => sum + c.end - c.start, 0);
  const silentSeconds = media.audio.length > 0 ? plan.mutes.reduce((sum, c) => sum + c.end - c.start, 0) : 0;
  const grows: Growth[] = [];
  if (landed)
    edits.forEach((edit, i) => {
      if (!enabled.includes(edit) || edit.kind === "mute") return;
      const at = landingOf(edit, cuts!.keyframes, media.duration, cuts!.rule);
      if (at && at.end - at.start - (Math.min(edit.end, media.duration) - edit.start) > GROWS_NOTICEABLY)
        grows.push({ row: i + 1, edit, start: at.start, end: at.end });
    });
  return {
    enabled,
    problems,
    blockedCount: edits.filter((e) => e.enabled).length - enabled.length,
    kindCounts,
    cutTotal: plan.leftOut.reduce((sum, s) => sum + (s.end - s.start), 0),
    encodedSeconds: cards + silentSeconds,
    silentSeconds,
    estimate: length,
    landed,
    grows,
    // A mute and a card in place of a cut both put silence into the sound.
    soundEncodedWhole: plan.mutes.length > 0 || plan.leftOut.some((s) => s.card) ? (check?.soundEncodedWhole ?? []) : [],
    // What the cuts will do to the subtitles holds for the ones still to be fixed too.
    lengthChanges: edits.some((e) => e.enabled && (e.kind === "remove" || e.kind === "replace")),
    pictureSubtitles: media.subtitles.filter((s) => !s.text).map((s) => s.codec),
  };
}

export function editCountLine(summary: Summary): string {
  const n = summary.enabled.length;
  return `${counted(n, "edit")} will be applied`;
}

/** Said after the count when some enabled edits cannot be made: "2 cannot be made as they are". */
export function blockedLine(summary: Summary): string | null {
  const n = summary.blockedCount;
  return n > 0 ? `${n} cannot be made as ${n === 1 ? "it is" : "they are"}` : null;
}

/** Why the length is an estimate, while it is one. */
export const NOT_LANDED_YET = "the keyframes are still being read, so each cut may still move to the keyframe nearest it";

/** "to 00:02:43", or "to about 00:02:39" while the cuts' keyframes are not all known. */
export function lengthWords(summary: Summary): string {
  return summary.landed ? "to" : "to about";
}

export function encodedLine(summary: Summary): string {
  const whole = summary.soundEncodedWhole;
  const rest =
    whole.length > 0
      ? ` ${whole.join(" and ")} ${whole.length === 1 ? "is" : "are"} encoded again whole, as that kind of sound cannot take silence otherwise; the picture is copied exactly as it is.`
      : " The rest of the movie is copied exactly as it is.";
  if (summary.encodedSeconds <= 0)
    return whole.length > 0 ? rest.trim() : "Nothing is re-encoded. The movie is copied exactly as it is, minus your edits.";
  const what = summary.silentSeconds <= 0 ? "the cards" : summary.silentSeconds >= summary.encodedSeconds ? "the silences" : "the cards and the silences";
  return `Only ${what} are encoded (${counted(Math.round(summary.encodedSeconds), "second")} in total).${rest}`;
}

/** "Row 2 (00:00:05.000 – 00:00:11.000) grows to 00:00:00.000 – 00:03:00.000, 174 seconds more than marked, to reach keyframes." */
export function growthText(growth: Growth): string {
  const more = growth.end - growth.start - (growth.edit.end - growth.edit.start);
  return (
    `Row ${growth.row} (${formatTime(growth.edit.start)} – ${formatTime(growth.edit.end)}) grows to ${formatTime(growth.start)} – ` +
    `${formatTime(growth.end)}, ${counted(Math.round(more), "second")} more than marked, to reach keyframes.`
  );
}

export type WarningLook = "error" | "warning" | "note";

export interface DialogWarning {
  look: WarningLook;
  text: string;
}

export function dialogWarnings(
  summary: Summary,
  tools: ToolStatus | null,
  container: Container,
  rule: SnapRule = "nearest",
  // Why the chosen container cannot take this movie (the core's `output_check`), or null.
  containerRefusal: string | null = null,
): DialogWarning[] {
  const warnings: DialogWarning[] = [];
  if (containerRefusal) warnings.push({ look: "error", text: containerRefusal });
  if (!tools?.mkvmerge)
    warnings.push({
      look: "error",
      text: "MKVToolNix was not found. It does the cutting and joining. Install it or set its location in Settings.",
    });
  if (!tools?.ffmpeg) warnings.push({ look: "error", text: "ffmpeg was not found. Install it or set its location in Settings." });
  if (tools?.versionProblem) warnings.push({ look: "error", text: tools.versionProblem });
  for (const problem of summary.problems) warnings.push({ look: "error", text: problem.text });
  for (const growth of summary.grows) warnings.push({ look: "warning", text: growthText(growth) });
  const pictures = summary.pictureSubtitles;
  if (summary.lengthChanges && pictures.length > 0)
    warnings.push({
      look: "warning",
      text:
        `${counted(pictures.length, "picture-based subtitle track")} (${pictures.join(", ")}) ` +
        "will be left out because the running time changes. Text subtitles are kept and retimed.",
    });
  if (summary.lengthChanges)
    warnings.push({
      look: "note",
      text:
        rule === "outward"
          ? "Cuts are widened to the clean cut points in the video (keyframes) around what you marked, so nothing you marked " +
            "stays in; a cut may take a little more than you chose. You will see the exact times when it's done."
          : "Cuts land on the nearest clean cut point in the video (a keyframe), usually within a second of the time you chose. " +
            "You will see the exact times when it's done.",
    });
  if (container === "mp4")
    warnings.push({ look: "note", text: "MP4 keeps text subtitles and chapters. Pick MKV to keep every kind of subtitle." });
  return warnings;
}

export function canStart(summary: Summary, tools: ToolStatus | null, rendering: boolean, containerRefusal: string | null = null): boolean {
  return (
    Boolean(tools?.mkvmerge) &&
    Boolean(tools?.ffmpeg) &&
    summary.enabled.length > 0 &&
    summary.problems.length === 0 &&
    containerRefusal === null &&
    !rendering
  );
}

/** The log with one more line; above 400 lines it is first cut to its last 300. */
export function appendLog(log: readonly string[], line: string): string[] {
  const kept = log.length > 400 ? log.slice(-300) : [...log];
  kept.push(line);
  return kept;
}

export interface RenderProgress {
  stage: string;
  percent: number;
  message: string;
}

/** A progress event replaces stage and percent; an empty message keeps the one on screen. */
export function nextProgress(current: RenderProgress, event: RenderProgress): RenderProgress {
  return { stage: event.stage, percent: event.percent, message: event.message || current.message };
}

/** "37% · Joining the pieces (stream copy)". */
export function progressLine(progress: RenderProgress): string {
  return `${Math.round(progress.percent)}% · ${progress.message || progress.stage}`;
}

export interface AppliedEdit {
  id: string;
  kind: EditKind;
  requestedStart: number;
  requestedEnd: number;
  actualStart: number;
  actualEnd: number;
  cardSeconds: number | null;
}

export interface RenderResult {
  output: string;
  duration: number;
  originalDuration: number;
  warnings: string[];
  applied: AppliedEdit[];
  secondsEncoded: number;
  /** The rule the cut points were moved onto keyframes by. */
  snap: SnapRule;
}

export function doneLine(result: RenderResult): string {
  const encoded =
    result.secondsEncoded > 0
      ? ` and only ${counted(Math.round(result.secondsEncoded), "second")} of it ${Math.round(result.secondsEncoded) === 1 ? "was" : "were"} encoded`
      : " and nothing was re-encoded";
  return `Done. The edited movie is ${formatTime(result.duration, false)} long${encoded}.`;
}

/** How the cuts were moved onto keyframes; null when nothing was cut at a keyframe (only mutes). */
export function snapLine(result: RenderResult): string | null {
  if (!result.applied.some((a) => a.kind !== "mute")) return null;
  return result.snap === "outward"
    ? "Cuts were moved outward to keyframes, so nothing you marked stays in."
    : "Cuts were moved to the nearest keyframes, so a little of what you marked may stay in.";
}

/** One row of the result table: kind, asked, actual, card. */
export function appliedRow(applied: AppliedEdit): [string, string, string, string] {
  return [
    kindLabels[applied.kind],
    `${formatTime(applied.requestedStart)} – ${formatTime(applied.requestedEnd)}`,
    `${formatTime(applied.actualStart)} – ${formatTime(applied.actualEnd)}`,
    applied.cardSeconds === null ? "—" : `${applied.cardSeconds.toFixed(1)} s`,
  ];
}

/**
 * The request the dialog sends. The whole list goes, switched-off edits too (the core leaves
 * them out), so that the core numbers the edits in its messages as the table does.
 */
export function renderRequest(
  media: MediaInfo,
  edits: readonly Edit[],
  output: string,
  container: Container,
  settings: Settings,
  // Replace a file at the output: the user agreed to it.
  overwrite = false,
  // Written as *** in the edited movie's text subtitles (the find panel's option).
  maskWords: readonly string[] = [],
) {
  return {
    path: media.path,
    edits: [...edits],
    output,
    container,
    style: settings.card,
    keepTemp: false,
    overwrite,
    snap: settings.snap,
    ...(maskWords.length > 0 ? { maskWords: [...maskWords] } : {}),
  };
}

/** What the dialog says about the words written as ***, or null when there are none. */
export function maskNote(maskWords: readonly string[], media: MediaInfo): string | null {
  if (maskWords.length === 0) return null;
  if (!media.subtitles.some((s) => s.text)) return "The movie has no text subtitles, so no words are written as ***.";
  const n = maskWords.length;
  return `The words you look for in the subtitles (${n === 1 ? "1 word or phrase" : `${n} words or phrases`}) are written as *** in the text subtitles.`;
}
