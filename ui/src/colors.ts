// Card colours as ffmpeg reads them, so that the settings dialog refuses what the render would
// refuse and shows each colour as the card will have it.

import names from "./ffmpegColors.json";

const NAMES: Readonly<Record<string, string>> = names;

/** A colour that ffmpeg reads: its red, green and blue (0-255) and opacity (0-1); `random` picks one per render. */
export type CardColor = { random: false; r: number; g: number; b: number; a: number } | { random: true; a: number | null };

const HEX = /^[0-9a-f]+$/i;

/** The opacity after "@": "0x" and one or two hex digits, or a decimal from 0 to 1. */
function opacity(text: string): number | null {
  if (text.startsWith("0x")) {
    const digits = text.slice(2);
    return HEX.test(digits) && digits.length <= 2 ? parseInt(digits, 16) / 255 : null;
  }
  if (!/^(\d+\.?\d*|\.\d+)$/.test(text)) return null;
  const value = Number(text);
  return value >= 0 && value <= 1 ? value : null;
}

/**
 * `text` read as ffmpeg reads a colour: one of its names (any letter case), "random", or six
 * or eight hex digits (RRGGBB[AA], bare or after "#" or "0x"), each with an optional "@" and
 * an opacity; null for anything else, blanks around it included.
 */
export function readCardColor(text: string): CardColor | null {
  const at = text.indexOf("@");
  const alpha = at < 0 ? null : opacity(text.slice(at + 1));
  if (at >= 0 && alpha === null) return null;
  let color = at < 0 ? text : text.slice(0, at);
  const prefixed = color.startsWith("#") || color.startsWith("0x");
  if (prefixed) color = color.slice(color.startsWith("#") ? 1 : 2);
  const name = color.toLowerCase();
  if (name === "random" || name === "bikeshed") return { random: true, a: alpha };
  let hex: string;
  if (prefixed || HEX.test(color)) {
    if (!HEX.test(color) || (color.length !== 6 && color.length !== 8)) return null;
    hex = color;
  } else {
    const known = Object.prototype.hasOwnProperty.call(NAMES, name) ? NAMES[name] : undefined;
    if (known === undefined) return null;
    hex = known.slice(1);
  }
  const [r, g, b] = [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16));
  const a = alpha ?? (hex.length === 8 ? parseInt(hex.slice(6, 8), 16) / 255 : 1);
  return { random: false, r, g, b, a };
}

/** What the settings dialog says under a colour field that ffmpeg cannot read; null when it can. */
export function cardColorProblem(text: string): string | null {
  if (readCardColor(text) !== null) return null;
  if (text.trim() === "") return "Type a colour, such as white.";
  if (text.trim() !== text) return "Take out the blanks around the colour.";
  return `ffmpeg does not know “${text}”. Use a colour name such as white or gold, or #RRGGBB, with @0.5 after it for half see-through.`;
}

/** A CSS colour for a card colour; null when ffmpeg cannot read it or it is random. */
export function cardColorCss(text: string): string | null {
  const color = readCardColor(text);
  if (color === null || color.random) return null;
  const { r, g, b, a } = color;
  return a === 1 ? `rgb(${r}, ${g}, ${b})` : `rgba(${r}, ${g}, ${b}, ${Math.round(a * 1000) / 1000})`;
}
