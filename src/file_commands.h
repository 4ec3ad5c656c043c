// The editor's few file operations, and the command that stops a running render.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "commands.h"

namespace reelcard {

// The whole file as UTF-8 text; fails with "{path}: {system error text}", or
// "{path}: stream did not contain valid UTF-8".
Result<std::string> read_text_file(const std::string& path);

// Creates or empties the file and writes the text; the folder must exist.
// Fails with "{path}: {system error text}".
Status write_text_file(const std::string& path, const std::string& contents);

// True when the path's metadata can be read (links followed), file or folder.
bool path_exists(const std::string& path);

// Sets the cancel flag, then kills the process tree of the child the render waits for.
void cancel_render(AppState& state);

// Registers read_text_file, write_text_file, path_exists, default_font and cancel_render.
void add_file_commands(CommandTable& table);

}  // namespace reelcard
