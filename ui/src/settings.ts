// The settings record as the core stores it and answers it from `get_settings`.

/** Where each outside program is: its file or the folder holding it; null when not set. */
export interface ToolPaths {
  ffmpeg: string | null;
  ffprobe: string | null;
  mkvmerge: string | null;
}

/** The look of title cards; sent unchanged as the `style` of every render. */
export interface CardStyle {
  /** Font file for card text; "" lets the card renderer pick a system font. */
  fontFile: string;
  /** Text size as a fraction of the picture height. */
  fontSizeRatio: number;
  textColor: string;
  backgroundColor: string;
  /** Seconds of fading in and out of the card text. */
  fade: number;
  /** Encoder speed preset used for cards. */
  preset: string;
}

/**
 * How the render moves a cut point onto a keyframe: to the nearest one, or outward (a start
 * back, an end on), so that nothing marked stays in ("Cover everything I marked").
 */
export type SnapRule = "nearest" | "outward";

export interface Settings {
  tools: ToolPaths;
  card: CardStyle;
  /** Width in pixels of the exact still frames the editor asks for. */
  previewWidth: number;
  /** File extension of the edit list file, without the dot. */
  csvExtension: string;
  /** Added to the movie's name to form the edited movie's name. */
  outputSuffix: string;
  /** Length of a new edit and of its card. */
  defaultCardSeconds: number;
  /** How cuts land on keyframes; sent with every render. */
  snap: SnapRule;
  /** The word list last loaded in the find panel: words and phrases to look for in subtitles. */
  muteWords: string[];
  /** The preview screen's share of the window's height, as last dragged; null until then. */
  screenShare: number | null;
  /** The window's inner height when the share was dragged; null for one kept before it was recorded. */
  screenShareHeight: number | null;
}

/** The answer of `tool_status`: found paths and versions, null when absent. */
export interface ToolStatus {
  ffmpeg: string | null;
  ffprobe: string | null;
  mkvmerge: string | null;
  /** First line of `ffmpeg -version`. */
  ffmpegVersion: string | null;
  /** First line of `ffprobe -version` (absent in answers made before it was asked). */
  ffprobeVersion?: string | null;
  /** Whole output of `mkvmerge --version`. */
  mkvmergeVersion: string | null;
  /** The tools too old to make an edited movie, as a render would refuse them; null when none is. */
  versionProblem?: string | null;
}

/** The settings of a fresh installation; keys in the order the core writes them. */
export function defaultSettings(): Settings {
  return {
    tools: { ffmpeg: null, ffprobe: null, mkvmerge: null },
    card: {
      fontFile: "",
      fontSizeRatio: 0.055,
      textColor: "white",
      backgroundColor: "black",
      fade: 0.75,
      preset: "fast",
    },
    previewWidth: 1280,
    csvExtension: "csv",
    outputSuffix: " (edited)",
    defaultCardSeconds: 10.0,
    snap: "nearest",
    muteWords: [],
    screenShare: null,
    screenShareHeight: null,
  };
}
