// The only way the page talks to the desktop shell.
//
// In the program's window the shell registers an object named "bridge" on the Qt web
// channel. Every call carries an id of its own; the shell answers later, in any order,
// through the `answered` signal with that id. Render progress and log lines arrive through
// the `event` signal. In a plain browser there is no shell, and the canned answers of
// demo.ts stand in for it.

import { demoInvoke, demoService } from "./demo";

/** A Qt signal as the web channel exposes it to the page. */
export interface QtSignal<Args extends unknown[]> {
  connect(callback: (...args: Args) => void): void;
}

/** The shell's "bridge" object on the web channel. */
export interface ShellObject {
  /** Runs one of the core's commands; `argsJson` is a JSON object. */
  invoke(id: number, command: string, argsJson: string): void;
  /** Runs a shell service (dialogs, messages, opening things, the window title). */
  service(id: number, name: string, argsJson: string): void;
  /** `ok`: payload is the answer's JSON text. Not `ok`: payload is the failure message. */
  answered: QtSignal<[id: number, ok: boolean, payload: string]>;
  /** An event of a running job, e.g. "render-progress"; payload is JSON text. */
  event: QtSignal<[name: string, payloadJson: string]>;
}

export type EventHandler = (payload: unknown) => void;

export interface Bridge {
  /** Resolves with the command's answer; rejects with the failure message (a string). */
  invoke<T>(command: string, args?: object): Promise<T>;
  /** Resolves with the service's answer; rejects with the failure message (a string). */
  service<T>(name: string, args?: object): Promise<T>;
  /** Calls `handler` with the parsed payload of every `event`; returns the unsubscribe. */
  listen(event: string, handler: EventHandler): () => void;
}

class Listeners {
  private readonly byEvent = new Map<string, Set<EventHandler>>();

  add(event: string, handler: EventHandler): () => void {
    let set = this.byEvent.get(event);
    if (!set) {
      set = new Set();
      this.byEvent.set(event, set);
    }
    // A wrapper per subscription, so the same function may listen twice and leave once.
    const entry: EventHandler = (payload) => handler(payload);
    set.add(entry);
    return () => {
      set.delete(entry);
    };
  }

  emit(event: string, payload: unknown): void {
    const set = this.byEvent.get(event);
    if (!set) return;
    for (const handler of [...set]) {
      try {
        handler(payload);
      } catch (err) {
        console.error(`listener of ${event} failed`, err);
      }
    }
  }
}

/** Turns whatever a failure carries into the text shown to the user. */
export function failureText(err: unknown): string {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

interface Pending {
  what: string;
  resolve: (value: unknown) => void;
  reject: (message: string) => void;
}

/**
 * A bridge over the web channel. `shell` resolves once the channel is up; calls made
 * before that are sent, in order, as soon as it does. If it rejects, every call rejects
 * with its message.
 */
export function channelBridge(shell: Promise<ShellObject>): Bridge {
  const pending = new Map<number, Pending>();
  const listeners = new Listeners();
  let nextId = 1;

  const ready = shell.then(
    (obj) => {
      obj.answered.connect((id, ok, payload) => {
        const call = pending.get(id);
        if (!call) return;
        pending.delete(id);
        if (!ok) {
          call.reject(payload);
          return;
        }
        let value: unknown;
        try {
          value = JSON.parse(payload);
        } catch {
          call.reject(`the answer to ${call.what} is not JSON: ${payload}`);
          return;
        }
        call.resolve(value);
      });
      obj.event.connect((name, payloadJson) => {
        let payload: unknown;
        try {
          payload = JSON.parse(payloadJson);
        } catch {
          console.error(`event ${name} carries no JSON: ${payloadJson}`);
          return;
        }
        listeners.emit(name, payload);
      });
      return obj;
    },
    (err: unknown) => {
      throw failureText(err);
    },
  );

  function send<T>(
    what: string,
    args: object | undefined,
    post: (obj: ShellObject, id: number, argsJson: string) => void,
  ): Promise<T> {
    const id = nextId++;
    const argsJson = JSON.stringify(args ?? {});
    return new Promise<T>((resolve, reject) => {
      ready.then(
        (obj) => {
          pending.set(id, { what, resolve: resolve as (v: unknown) => void, reject });
          try {
            post(obj, id, argsJson);
          } catch (err) {
            pending.delete(id);
            reject(failureText(err));
          }
        },
        (message: string) => reject(message),
      );
    });
  }

  return {
    invoke: (command, args) =>
      send(command, args, (obj, id, json) => obj.invoke(id, command, json)),
    service: (name, args) => send(name, args, (obj, id, json) => obj.service(id, name, json)),
    listen: (event, handler) => listeners.add(event, handler),
  };
}

/** A bridge that answers from demo.ts; it never emits events. */
export function demoBridge(): Bridge {
  const listeners = new Listeners();
  return {
    invoke: <T>(command: string, args?: object) => demoInvoke(command, args ?? {}) as Promise<T>,
    service: <T>(name: string, args?: object) =>
      demoService(name, (args ?? {}) as Record<string, unknown>) as Promise<T>,
    listen: (event, handler) => listeners.add(event, handler),
  };
}

interface QtChannel {
  objects: Record<string, ShellObject | undefined>;
}

type QWebChannelClass = new (transport: unknown, ready: (channel: QtChannel) => void) => unknown;

/** Picks the web channel when the page runs inside the program, else the demonstration. */
function connectToShell(): Bridge {
  const g = globalThis as {
    qt?: { webChannelTransport?: unknown };
    QWebChannel?: QWebChannelClass;
  };
  const transport = g.qt?.webChannelTransport;
  if (!transport) return demoBridge();
  const QWebChannel = g.QWebChannel;
  return channelBridge(
    new Promise<ShellObject>((resolve, reject) => {
      if (typeof QWebChannel !== "function") {
        reject("the web channel script qwebchannel.js was not loaded");
        return;
      }
      new QWebChannel(transport, (channel) => {
        const obj = channel.objects.bridge;
        if (obj) resolve(obj);
        else reject('the program offers no "bridge" object on the web channel');
      });
    }),
  );
}

let active: Bridge | undefined;

function shell(): Bridge {
  active ??= connectToShell();
  return active;
}

export function invoke<T>(command: string, args?: object): Promise<T> {
  return shell().invoke<T>(command, args);
}

export function listen(event: string, handler: EventHandler): () => void {
  return shell().listen(event, handler);
}

export interface DialogFilter {
  name: string;
  /** Extensions without the dot; "*" for all files. */
  extensions: string[];
}

export interface DialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export type MessageKind = "info" | "warning" | "error";

export interface MessageOptions {
  title?: string;
  kind?: MessageKind;
}

/** The chosen file, or null when the user cancelled. */
export function openDialog(options: DialogOptions = {}): Promise<string | null> {
  return shell().service<string | null>("open_dialog", options);
}

/** The chosen file, or null when the user cancelled. */
export function saveDialog(options: DialogOptions = {}): Promise<string | null> {
  return shell().service<string | null>("save_dialog", options);
}

/** Shows a message box; resolves once the user has closed it. */
export async function message(text: string, options: MessageOptions = {}): Promise<void> {
  await shell().service<unknown>("message", { text, ...options });
}

/** Asks a yes/no question; true for Yes. */
export function ask(text: string, options: MessageOptions = {}): Promise<boolean> {
  return shell().service<boolean>("ask", { text, ...options });
}

/** A button of a question; "accept" is the default, "reject" answers Escape. */
export interface ChoiceButton {
  /** An "&" marks the letter that presses the button from the keyboard. */
  label: string;
  /** "action": a further answer beside the others, neither the default nor the way out. */
  role: "accept" | "destructive" | "reject" | "action";
}

export interface ChoiceOptions extends MessageOptions {
  /** A second, smaller paragraph under the question. */
  detail?: string;
  buttons: ChoiceButton[];
}

/** Asks a question with buttons of its own; gives the index of the one the user pressed. */
export function choose(text: string, options: ChoiceOptions): Promise<number> {
  return shell().service<number>("choose", { text, ...options });
}

/** Tells the shell that closing the window asks the page first ("close-requested"). */
export async function watchClose(): Promise<void> {
  await shell().service<unknown>("watch_close", {});
}

/** Closes the window, after the page has made sure nothing unsaved is lost. */
export async function closeWindow(): Promise<void> {
  await shell().service<unknown>("close_window", {});
}

/** Opens a web address in the user's browser. */
export async function openUrl(url: string): Promise<void> {
  await shell().service<unknown>("open_url", { url });
}

/** Opens a file with its default application. */
export async function openPath(path: string): Promise<void> {
  await shell().service<unknown>("open_path", { path });
}

/** Shows a file in the system's file manager. */
export async function showInFolder(path: string): Promise<void> {
  await shell().service<unknown>("show_in_folder", { path });
}

/** Sets the window's title. */
export async function setTitle(title: string): Promise<void> {
  await shell().service<unknown>("set_title", { title });
}

/** The movie the program was started with (its one command-line argument), or null. */
export function startupPath(): Promise<string | null> {
  return shell().service<string | null>("startup_path", {});
}
