// The records the editor shares with the core, as they travel as JSON.

export interface VideoStream {
  index: number;
  codec: string;
  profile: string | null;
  level: number | null;
  width: number;
  height: number;
  fpsNum: number;
  fpsDen: number;
  pixFmt: string | null;
  colorRange: string | null;
  colorSpace: string | null;
  colorTransfer: string | null;
  colorPrimaries: string | null;
  chromaLocation: string | null;
  sar: string | null;
  fieldOrder: string | null;
  bitRate: number | null;
  nbFrames: number | null;
}

export interface AudioStream {
  index: number;
  codec: string;
  profile: string | null;
  channels: number;
  channelLayout: string | null;
  sampleRate: number;
  bitRate: number | null;
  language: string | null;
  title: string | null;
  default: boolean;
}

export interface SubtitleStream {
  index: number;
  codec: string;
  language: string | null;
  title: string | null;
  default: boolean;
  forced: boolean;
  /** A text track (can be shown on the preview and retimed). */
  text: boolean;
}

export interface Chapter {
  start: number;
  end: number;
  title: string;
}

/** What the core learned about a movie (`probe_media`). */
export interface MediaInfo {
  path: string;
  fileName: string;
  container: string;
  duration: number;
  size: number;
  title: string | null;
  video: VideoStream | null;
  audio: AudioStream[];
  subtitles: SubtitleStream[];
  chapters: Chapter[];
}

/** The four kinds of edit, always listed in this order. */
export const EDIT_KINDS = ["remove", "replace", "textOverVideo", "mute"] as const;
export type EditKind = (typeof EDIT_KINDS)[number];

export type DurationMode = "fixed" | "match";

export interface Edit {
  id: string;
  kind: EditKind;
  /** Seconds of the source movie. */
  start: number;
  end: number;
  /** The card's text (replace and textOverVideo). */
  text: string;
  durationMode: DurationMode;
  /** Card seconds when `durationMode` is "fixed". */
  duration: number;
  enabled: boolean;
}
