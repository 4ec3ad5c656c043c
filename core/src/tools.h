// Finding ffmpeg, ffprobe and mkvmerge, and reporting which ones this machine has.
//
// The search runs anew for every command (no cache), so a tool installed or a setting
// changed while the program runs is picked up by the next command.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app_state.h"
#include "json_read.h"
#include "platform.h"
#include "result.h"

namespace reelcard {

// The resolved programs of one command (or render).
struct Tools {
    std::filesystem::path ffmpeg;
    std::filesystem::path ffprobe;
    std::optional<std::filesystem::path> mkvmerge;  // absent when it was not found
};

struct ToolStatus {
    std::optional<std::string> ffmpeg, ffprobe, mkvmerge;  // found paths
    std::optional<std::string> ffmpeg_version;             // first line of "ffmpeg -version"
    std::optional<std::string> mkvmerge_version;           // all of "mkvmerge --version"
};
ordered_json tool_status_to_json(const ToolStatus& status);

// "ffmpeg.exe" on Windows, "ffmpeg" elsewhere.
std::string tool_file_name(Platform platform, const std::string& tool);

// A PATH-style list split by the platform's rules: ";" on Windows, where a double-quoted
// entry may hold ";" and loses its quotes; ":" elsewhere. Empty entries are left out.
std::vector<std::string> split_path_list(Platform platform, const std::string& list);

// The folders searched, in order: PATH, then the platform's usual install places (on
// Windows the MKVToolNix, ffmpeg and WinGet folders under ProgramFiles, ProgramFiles(x86)
// and LOCALAPPDATA, then C:\ffmpeg\bin and C:\Program Files\MKVToolNix).
std::vector<std::filesystem::path> tool_search_folders(Platform platform, const EnvLookup& env);

// Where `tool` is: the setting (trimmed) when it names the program file or a folder holding
// it, else the first folder of the search that holds it. A wrong setting is not an error.
std::optional<std::filesystem::path> find_tool(const std::string& tool, const std::optional<std::string>& setting,
                                               Platform platform = this_platform,
                                               const EnvLookup& env = system_environment());

// Finds the three tools with the settings held locked. Fails when ffmpeg or ffprobe is
// missing (ffmpeg's message first); a missing mkvmerge leaves Tools::mkvmerge empty.
Result<Tools> resolve_tools(const AppState& state);

inline constexpr const char* ffmpeg_missing_message = "ffmpeg was not found. Install it or set its location in Settings.";
inline constexpr const char* ffprobe_missing_message = "ffprobe was not found. It ships with ffmpeg; set its location in Settings.";
inline constexpr const char* mkvmerge_missing_message =
    "mkvmerge (part of MKVToolNix) was not found. Install MKVToolNix or set its location in Settings.";

// mkvmerge's path, or the message that it is missing.
Result<std::filesystem::path> require_mkvmerge(const Tools& tools);

// The tools found with the current settings and their versions, asked one after the other.
ToolStatus tool_status(const AppState& state);

}  // namespace reelcard
