import { describe, expect, it } from "vitest";
import { defaultSettings, type ToolStatus } from "./settings";
import { createEditor, type Invoke } from "./state";

const found: ToolStatus = {
  ffmpeg: "/usr/bin/ffmpeg",
  ffprobe: "/usr/bin/ffprobe",
  mkvmerge: null,
  ffmpegVersion: "ffmpeg version 5.1.6",
  mkvmergeVersion: null,
};

/** An invoke that records the commands and answers from a table (a string rejects). */
function scripted(answers: Record<string, { ok: unknown } | { fail: string }>) {
  const calls: string[] = [];
  const invoke: Invoke = <T>(command: string) => {
    calls.push(command);
    const answer = answers[command];
    if (!answer) return Promise.reject(`unexpected command ${command}`);
    return "ok" in answer ? Promise.resolve(answer.ok as T) : Promise.reject(answer.fail);
  };
  return { calls, invoke };
}

describe("editor start", () => {
  it("asks for the settings, then the tool status, and becomes ready", async () => {
    const { calls, invoke } = scripted({
      get_settings: { ok: defaultSettings() },
      tool_status: { ok: found },
    });
    const editor = createEditor(invoke);
    expect(editor.phase.value).toBe("starting");

    await editor.start();

    expect(calls).toEqual(["get_settings", "tool_status"]);
    expect(editor.phase.value).toBe("ready");
    expect(editor.settings.value).toEqual(defaultSettings());
    expect(editor.toolStatus.value).toEqual(found);
    expect(editor.error.value).toBeNull();
  });

  it("does not ask for the tool status before the settings have arrived", async () => {
    const calls: string[] = [];
    let answerSettings!: (s: unknown) => void;
    const invoke: Invoke = <T>(command: string) => {
      calls.push(command);
      if (command === "get_settings") {
        return new Promise<T>((resolve) => {
          answerSettings = resolve as (s: unknown) => void;
        });
      }
      return Promise.resolve(found as T);
    };
    const editor = createEditor(invoke);
    const started = editor.start();
    await Promise.resolve();
    expect(calls).toEqual(["get_settings"]);
    expect(editor.phase.value).toBe("starting");

    answerSettings(defaultSettings());
    await started;
    expect(calls).toEqual(["get_settings", "tool_status"]);
    expect(editor.phase.value).toBe("ready");
  });

  it.each([
    {
      name: "settings fail: stays starting with the exact message",
      answers: { get_settings: { fail: "settings are unreadable" }, tool_status: { ok: found } },
      calls: ["get_settings"],
      phase: "starting",
      settings: null,
      toolStatus: null,
      error: "settings are unreadable",
    },
    {
      name: "tool status fails: ready without tools, with the exact message",
      answers: { get_settings: { ok: defaultSettings() }, tool_status: { fail: "no luck" } },
      calls: ["get_settings", "tool_status"],
      phase: "ready",
      settings: defaultSettings(),
      toolStatus: null,
      error: "no luck",
    },
  ] as const)("$name", async (c) => {
    const { calls, invoke } = scripted(c.answers);
    const editor = createEditor(invoke);
    await editor.start();
    expect(calls).toEqual(c.calls);
    expect(editor.phase.value).toBe(c.phase);
    expect(editor.settings.value).toEqual(c.settings);
    expect(editor.toolStatus.value).toEqual(c.toolStatus);
    expect(editor.error.value).toBe(c.error);
  });

  it("shows the message of an Error thrown by the bridge, not its dump", async () => {
    const editor = createEditor(() => Promise.reject(new Error("channel broke")));
    await editor.start();
    expect(editor.error.value).toBe("channel broke");
  });
});
