// Whether the edited movie may be written where the render dialog says: a file already
// there is replaced only when the user agreed, in the save dialog or in a question.

import { failureText } from "./bridge";
import type { ChoiceOptions } from "./bridge";
import { dirName, fileNameOf } from "./paths";
import type { Shell } from "./state";

/** Replace / Cancel, asked before a file the user did not pick in the save dialog is replaced. */
export function replaceQuestion(path: string): { text: string; options: ChoiceOptions } {
  return {
    text: `"${fileNameOf(path)}" already exists. Replace it?`,
    options: {
      title: "Replace the file?",
      kind: "warning",
      detail: `The edited movie would be written over the file of that name in ${dirName(path)}.`,
      buttons: [
        { label: "&Replace", role: "destructive" },
        { label: "Cancel", role: "reject" },
      ],
    },
  };
}

export interface OutputDecision {
  /** False: the user kept the file; nothing is rendered. */
  go: boolean;
  /** The render may replace a file at the output. */
  overwrite: boolean;
}

/**
 * `pickedInDialog` is the output the save dialog last gave, whose own question about an
 * existing file the user already answered.
 */
export async function decideOutput(shell: Shell, output: string, pickedInDialog: string | null): Promise<OutputDecision> {
  if (output === pickedInDialog) return { go: true, overwrite: true };
  let exists: boolean;
  try {
    exists = await shell.invoke<boolean>("path_exists", { path: output });
  } catch (err) {
    // The render itself refuses to replace a file without leave; let it say so.
    console.warn("could not learn whether the output exists:", failureText(err));
    return { go: true, overwrite: false };
  }
  if (!exists) return { go: true, overwrite: false };
  const question = replaceQuestion(output);
  const replace = (await shell.choose(question.text, question.options)) === 0;
  return { go: replace, overwrite: replace };
}
