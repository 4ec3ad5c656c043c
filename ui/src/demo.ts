// Canned answers for a plain browser, where no desktop shell is behind the page.
// Lets the editor be opened and looked at with `npm run dev` or `vite preview`.

import { defaultSettings, type ToolStatus } from "./settings";

export const NOT_IN_DEMO = "not available in the demonstration";

const demoTools: ToolStatus = {
  ffmpeg: "/usr/bin/ffmpeg",
  ffprobe: "/usr/bin/ffprobe",
  mkvmerge: "/usr/bin/mkvmerge",
  ffmpegVersion: "ffmpeg version 5.1.6-0+deb12u1 Copyright (c) 2000-2024 the FFmpeg developers",
  mkvmergeVersion: "mkvmerge v74.0.0 ('You Oughta Know') 64-bit",
};

/** Answers a command the way the core would, or rejects with a message text. */
export function demoInvoke(command: string, _args: object): Promise<unknown> {
  switch (command) {
    case "get_settings":
      return Promise.resolve(defaultSettings());
    case "tool_status":
      return Promise.resolve({ ...demoTools });
    case "path_exists":
      return Promise.resolve(false);
    case "default_font":
      return Promise.resolve(null);
    default:
      return Promise.reject(NOT_IN_DEMO);
  }
}

/** Stands in for the shell's services: dialogs are cancelled, questions answered no. */
export function demoService(name: string, args: Record<string, unknown>): Promise<unknown> {
  switch (name) {
    case "open_dialog":
    case "save_dialog":
      return Promise.resolve(null);
    case "ask":
      return Promise.resolve(false);
    case "startup_path":
      return Promise.resolve(null);
    case "message":
      console.info(`[message] ${String(args.text ?? "")}`);
      return Promise.resolve(null);
    case "set_title":
      if (typeof document !== "undefined" && typeof args.title === "string") {
        document.title = args.title;
      }
      return Promise.resolve(null);
    case "open_url":
    case "open_path":
    case "show_in_folder":
      console.info(`[${name}]`, args);
      return Promise.resolve(null);
    default:
      return Promise.reject(NOT_IN_DEMO);
  }
}
