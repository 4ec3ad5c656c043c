// The editor's state: readonly signals out, named operations in. Components read the
// signals and call the operations; nothing else changes the state.

import { signal, type ReadonlySignal } from "@preact/signals";
import { failureText, invoke as shellInvoke } from "./bridge";
import type { Settings, ToolStatus } from "./settings";

export type Phase = "starting" | "ready";

export type Invoke = <T>(command: string, args?: object) => Promise<T>;

export interface EditorState {
  /** "starting" until the settings have arrived. */
  readonly phase: ReadonlySignal<Phase>;
  readonly settings: ReadonlySignal<Settings | null>;
  /** Null until `tool_status` has answered, or when it failed. */
  readonly toolStatus: ReadonlySignal<ToolStatus | null>;
  /** The failure text of the last operation, shown as the core gave it. */
  readonly error: ReadonlySignal<string | null>;

  /** Loads the settings, then the tool status. */
  start(): Promise<void>;
}

export function createEditor(invoke: Invoke): EditorState {
  const phase = signal<Phase>("starting");
  const settings = signal<Settings | null>(null);
  const toolStatus = signal<ToolStatus | null>(null);
  const error = signal<string | null>(null);

  async function start(): Promise<void> {
    error.value = null;
    try {
      settings.value = await invoke<Settings>("get_settings");
    } catch (err) {
      // Without settings the editor cannot work: stay on the starting screen, with the reason.
      error.value = failureText(err);
      return;
    }
    try {
      toolStatus.value = await invoke<ToolStatus>("tool_status");
    } catch (err) {
      // The editor still opens; the missing status reads as tools not found.
      toolStatus.value = null;
      error.value = failureText(err);
    }
    phase.value = "ready";
  }

  return { phase, settings, toolStatus, error, start };
}

/** The one editor of the window. */
export const editor: EditorState = createEditor(shellInvoke);
