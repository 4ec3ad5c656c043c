import { describe, expect, it, vi } from "vitest";
import { channelBridge, demoBridge, type Bridge, type ShellObject } from "./bridge";
import { NOT_IN_DEMO } from "./demo";
import { defaultSettings } from "./settings";

interface Sent {
  slot: "invoke" | "service";
  id: number;
  name: string;
  args: unknown;
}

/** A stand-in for the shell's web channel object that records calls and fires signals. */
class FakeShell implements ShellObject {
  readonly sent: Sent[] = [];
  private answerSlots: ((id: number, ok: boolean, payload: string) => void)[] = [];
  private eventSlots: ((name: string, payloadJson: string) => void)[] = [];

  answered = { connect: (cb: (id: number, ok: boolean, payload: string) => void) => void this.answerSlots.push(cb) };
  event = { connect: (cb: (name: string, payloadJson: string) => void) => void this.eventSlots.push(cb) };

  invoke(id: number, command: string, argsJson: string): void {
    this.sent.push({ slot: "invoke", id, name: command, args: JSON.parse(argsJson) });
  }

  service(id: number, name: string, argsJson: string): void {
    this.sent.push({ slot: "service", id, name, args: JSON.parse(argsJson) });
  }

  answer(id: number, ok: boolean, payload: string): void {
    for (const cb of this.answerSlots) cb(id, ok, payload);
  }

  emit(name: string, payloadJson: string): void {
    for (const cb of this.eventSlots) cb(name, payloadJson);
  }

  idOf(name: string): number {
    const call = this.sent.find((s) => s.name === name);
    if (!call) throw new Error(`${name} was not sent`);
    return call.id;
  }
}

/** Lets pending promise callbacks run. */
const settle = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

async function connected(): Promise<{ shell: FakeShell; bridge: Bridge }> {
  const shell = new FakeShell();
  const bridge = channelBridge(Promise.resolve(shell));
  await settle();
  return { shell, bridge };
}

/** The state of a promise right now, without waiting for it. */
async function peek<T>(p: Promise<T>): Promise<{ state: "pending" } | { state: "resolved"; value: T } | { state: "rejected"; reason: unknown }> {
  const marker = Symbol();
  try {
    const v = await Promise.race([p, settle().then(() => marker)]);
    return v === marker ? { state: "pending" } : { state: "resolved", value: v as T };
  } catch (reason) {
    return { state: "rejected", reason };
  }
}

describe("channel bridge: requests and answers", () => {
  it("gives each call its own id and sends the arguments as JSON", async () => {
    const { shell, bridge } = await connected();
    void bridge.invoke("get_settings");
    void bridge.invoke("probe_media", { path: "/m/a film.mkv" });
    void bridge.service("open_dialog", { title: "Open", filters: [{ name: "Video", extensions: ["mkv"] }] });
    await settle();

    expect(shell.sent).toEqual([
      { slot: "invoke", id: expect.any(Number), name: "get_settings", args: {} },
      { slot: "invoke", id: expect.any(Number), name: "probe_media", args: { path: "/m/a film.mkv" } },
      {
        slot: "service",
        id: expect.any(Number),
        name: "open_dialog",
        args: { title: "Open", filters: [{ name: "Video", extensions: ["mkv"] }] },
      },
    ]);
    expect(new Set(shell.sent.map((s) => s.id)).size).toBe(3);
  });

  it("hands answers arriving out of order to the call they belong to", async () => {
    const { shell, bridge } = await connected();
    const first = bridge.invoke("first");
    const second = bridge.invoke("second");
    const third = bridge.service("ask", { text: "Sure?" });
    await settle();

    shell.answer(shell.idOf("ask"), true, "true");
    shell.answer(shell.idOf("second"), true, '{"n":2}');
    shell.answer(shell.idOf("first"), true, "[1,\"one\"]");

    await expect(first).resolves.toEqual([1, "one"]);
    await expect(second).resolves.toEqual({ n: 2 });
    await expect(third).resolves.toBe(true);
  });

  it.each([
    { payload: "null", value: null },
    { payload: "10.0", value: 10 },
    { payload: '"text"', value: "text" },
    { payload: JSON.stringify(defaultSettings()), value: defaultSettings() },
  ])("parses the answer $payload", async ({ payload, value }) => {
    const { shell, bridge } = await connected();
    const call = bridge.invoke("x");
    await settle();
    shell.answer(shell.idOf("x"), true, payload);
    await expect(call).resolves.toEqual(value);
  });

  it.each([
    "invalid args `{}` for command `probe_media`: missing field `path`",
    "",
    "{\"looks\":\"like JSON\"}",
    "line one\nline two",
  ])("rejects a failure with exactly its message as a string: %j", async (text) => {
    const { shell, bridge } = await connected();
    const call = bridge.invoke("probe_media");
    await settle();
    shell.answer(shell.idOf("probe_media"), false, text);
    const outcome = await peek(call);
    expect(outcome).toEqual({ state: "rejected", reason: text });
  });

  it("rejects an answer that is not JSON with a message naming the command", async () => {
    const { shell, bridge } = await connected();
    const call = bridge.invoke("tool_status");
    await settle();
    shell.answer(shell.idOf("tool_status"), true, "{oops");
    await expect(call).rejects.toBe("the answer to tool_status is not JSON: {oops");
  });

  it("ignores answers to unknown ids and a second answer to the same id", async () => {
    const { shell, bridge } = await connected();
    const call = bridge.invoke("once");
    await settle();
    const id = shell.idOf("once");
    shell.answer(id + 100, false, "not mine");
    expect((await peek(call)).state).toBe("pending");
    shell.answer(id, true, "1");
    shell.answer(id, false, "late");
    await expect(call).resolves.toBe(1);
  });

  it("rejects with the message when the shell object throws while sending", async () => {
    const shell = new FakeShell();
    shell.invoke = () => {
      throw new Error("slot missing");
    };
    const bridge = channelBridge(Promise.resolve(shell));
    await expect(bridge.invoke("x")).rejects.toBe("slot missing");
  });
});

describe("channel bridge: before the channel is ready", () => {
  it("holds calls until the channel is up, then sends them in order", async () => {
    const shell = new FakeShell();
    let open!: (s: ShellObject) => void;
    const bridge = channelBridge(new Promise<ShellObject>((resolve) => (open = resolve)));

    const a = bridge.invoke("get_settings");
    const b = bridge.service("set_title", { title: "Reelcard" });
    await settle();
    expect(shell.sent).toEqual([]);

    open(shell);
    await settle();
    expect(shell.sent.map((s) => [s.slot, s.name])).toEqual([
      ["invoke", "get_settings"],
      ["service", "set_title"],
    ]);

    shell.answer(shell.idOf("set_title"), true, "null");
    shell.answer(shell.idOf("get_settings"), true, "{}");
    await expect(a).resolves.toEqual({});
    await expect(b).resolves.toBeNull();
  });

  it("rejects every call with the reason when the channel cannot be had", async () => {
    const bridge = channelBridge(Promise.reject("the program offers no bridge"));
    await expect(bridge.invoke("get_settings")).rejects.toBe("the program offers no bridge");
    await expect(bridge.service("ask", { text: "?" })).rejects.toBe("the program offers no bridge");
  });
});

describe("channel bridge: events", () => {
  it("delivers parsed payloads to the listeners of that event only", async () => {
    const { shell, bridge } = await connected();
    const progress: unknown[] = [];
    const log: unknown[] = [];
    bridge.listen("render-progress", (p) => progress.push(p));
    bridge.listen("render-log", (p) => log.push(p));

    shell.emit("render-progress", '{"stage":"cards","fraction":0.5}');
    shell.emit("render-log", '"ffmpeg started"');
    shell.emit("something-else", "1");

    expect(progress).toEqual([{ stage: "cards", fraction: 0.5 }]);
    expect(log).toEqual(["ffmpeg started"]);
  });

  it("stops delivering after unsubscribe, leaving other listeners in place", async () => {
    const { shell, bridge } = await connected();
    const seen: string[] = [];
    const handler = (p: unknown) => seen.push(`a${String(p)}`);
    const offA = bridge.listen("render-log", handler);
    const offA2 = bridge.listen("render-log", handler);
    bridge.listen("render-log", (p) => seen.push(`b${String(p)}`));

    shell.emit("render-log", "1");
    offA();
    shell.emit("render-log", "2");
    offA2();
    offA2();
    shell.emit("render-log", "3");

    expect(seen).toEqual(["a1", "a1", "b1", "a2", "b2", "b3"]);
  });

  it("keeps delivering when one listener throws or a payload is not JSON", async () => {
    const { shell, bridge } = await connected();
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const seen: unknown[] = [];
    bridge.listen("render-log", () => {
      throw new Error("boom");
    });
    bridge.listen("render-log", (p) => seen.push(p));

    shell.emit("render-log", "not json");
    shell.emit("render-log", '"ok"');

    expect(seen).toEqual(["ok"]);
    expect(errors).toHaveBeenCalledTimes(2);
    errors.mockRestore();
  });
});

describe("demonstration bridge", () => {
  it.each([
    { command: "get_settings", answer: defaultSettings() },
    { command: "path_exists", answer: false },
    { command: "default_font", answer: null },
  ])("answers $command", async ({ command, answer }) => {
    await expect(demoBridge().invoke(command, {})).resolves.toEqual(answer);
  });

  it("answers the tool status with every tool found", async () => {
    const status = await demoBridge().invoke<Record<string, unknown>>("tool_status");
    expect(Object.keys(status)).toEqual(["ffmpeg", "ffprobe", "mkvmerge", "ffmpegVersion", "ffprobeVersion", "mkvmergeVersion", "versionProblem"]);
    const { versionProblem, ...found } = status;
    for (const value of Object.values(found)) expect(typeof value).toBe("string");
    expect(versionProblem).toBeNull();
  });

  it("rejects other commands with the demonstration message", async () => {
    await expect(demoBridge().invoke("render", {})).rejects.toBe(NOT_IN_DEMO);
  });

  it("opens its sample movie, which the demonstration can probe", async () => {
    const bridge = demoBridge();
    const path = await bridge.service<string>("open_dialog", {});
    const info = await bridge.invoke<{ path: string; duration: number }>("probe_media", { path });
    expect(info.path).toBe(path);
    expect(info.duration).toBeGreaterThan(0);
  });

  it.each([
    { name: "save_dialog", answer: null },
    { name: "ask", answer: false },
  ])("answers the $name service with no", async ({ name, answer }) => {
    await expect(demoBridge().service(name, {})).resolves.toBe(answer);
  });
});
