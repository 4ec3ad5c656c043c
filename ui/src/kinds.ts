// What the four kinds of edit are called and what they do, as the editor explains them.

import type { EditKind } from "./types";

export const kindLabels: Record<EditKind, string> = {
  remove: "Cut it out",
  replace: "Cut it out, show a card",
  textOverVideo: "Show a card, keep the sound",
  mute: "Mute the sound",
};

export const kindExplanations: Record<EditKind, string> = {
  remove: "This part of the movie is removed. The movie gets shorter.",
  replace: "This part is removed and a card with your text is shown instead.",
  textOverVideo: "The picture is replaced by a card with your text, but the sound keeps playing. The movie stays the same length.",
  mute: "The sound is silenced for this part. The picture is untouched.",
};

export const kindColors: Record<EditKind, string> = {
  remove: "#e2574c",
  replace: "#f0c36a",
  textOverVideo: "#a78bfa",
  mute: "#60a5fa",
};

/** Kinds whose edits show a card. */
export function hasCard(kind: EditKind): boolean {
  return kind === "replace" || kind === "textOverVideo";
}
