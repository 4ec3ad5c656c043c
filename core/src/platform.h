// The few places where Windows and the POSIX systems differ.
//
// Each rule is a pure function that takes the platform as a value, so both forms are tested
// on every machine; only the thin calls into the running system are compiled per platform.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace reelcard {

enum class Platform { Windows, Posix };

#ifdef _WIN32
inline constexpr Platform this_platform = Platform::Windows;
#else
inline constexpr Platform this_platform = Platform::Posix;
#endif

// Looks up an environment variable; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;
EnvLookup system_environment();

// UTF-8 text to a path and back. Paths travel as UTF-8 text everywhere outside the core;
// characters a path cannot show as UTF-8 come back as U+FFFD.
std::filesystem::path path_from_utf8(const std::string& text);
std::string path_to_utf8(const std::filesystem::path& path);

// The system's description of an error followed by " (os error N)".
std::string system_error_text(const std::error_code& error);
std::string system_error_text(int errno_value);

// The id that names the per-user settings folder.
inline constexpr const char* application_id = "org.reelcard.Reelcard";

// The folder that holds "settings.json": the user's configuration folder joined with the
// application id. Windows: the roaming application-data folder (given by the caller, which
// asks the system for it); elsewhere $XDG_CONFIG_HOME, else ~/.config. Nullopt when the
// user's folder cannot be determined.
std::optional<std::filesystem::path> settings_folder(Platform platform, const EnvLookup& env,
                                                      const std::optional<std::filesystem::path>& roaming_app_data);

// The full path of the settings file for this process: the folder above, or "settings.json"
// in the current folder when it cannot be determined.
std::filesystem::path settings_file_path();

// Font files tried, in order, when a card names no font.
std::vector<std::filesystem::path> default_font_candidates(Platform platform);

// The first default font candidate that is an existing regular file.
std::optional<std::filesystem::path> default_font_path();

// True when the path's metadata can be read, following links, and it is not a folder.
bool is_existing_regular_file(const std::filesystem::path& path);

// Ends a process and every process it started, without asking them, and waits for that to
// be done. Windows runs "taskkill /PID n /T /F"; elsewhere every child of ours leads its own
// process group, which receives SIGKILL. Failures (a process that already ended) are ignored.
void kill_process_tree(std::uint32_t pid);

}  // namespace reelcard
