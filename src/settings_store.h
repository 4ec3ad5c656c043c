// The settings file, and the commands get_settings and save_settings.
#pragma once

#include <filesystem>

#include "commands.h"
#include "settings.h"

namespace reelcard {

// Reads the settings file. Never fails: a missing, unreadable, malformed or incomplete file
// gives the defaults, silently, and is left as it is until the next save replaces it.
Settings load_settings(const std::filesystem::path& settings_path);

// Reads settings text by the file's rules (one JSON object, no duplicate keys).
Result<Settings> parse_settings_text(std::string_view text);

// Creates the file's folder with its parents and writes the settings there, in place.
// Fails with the system's error text.
Status write_settings_file(const std::filesystem::path& settings_path, const Settings& settings);

// Registers get_settings and save_settings.
void add_settings_commands(CommandTable& table);

}  // namespace reelcard
