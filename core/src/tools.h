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
    std::optional<std::string> ffprobe_version;            // first line of "ffprobe -version"
    std::optional<std::string> mkvmerge_version;           // all of "mkvmerge --version"
    std::optional<std::string> version_problem;            // the tools too old for a render, as it would say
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

// A tool's version, read from what it prints for its version query.
struct ToolVersion {
    std::string name;  // as printed: "5.1.6-0+deb12u1", "N-113456-g1234abcd", "92.0"
    int major = 0, minor = 0, patch = 0;
    // Built from the development tree rather than a release ("N-113456-g1234abcd",
    // "2024-05-01-git-…"): newer than every numbered release.
    bool development = false;
};

// From the first line of "ffmpeg -version" or "ffprobe -version": "ffmpeg version 7.1.5-0+deb13u1
// Copyright …", "ffmpeg version n7.1", "ffprobe version N-113456-g1234abcd-20240101", "ffmpeg
// version 2024-05-01-git-ab12cd34ef-full_build-www.gyan.dev". Nothing when it cannot be read.
std::optional<ToolVersion> read_ffmpeg_version(std::string_view text);
// From "mkvmerge --version": "mkvmerge v92.0 ('Everglow') 64-bit". Nothing when it cannot be read.
std::optional<ToolVersion> read_mkvmerge_version(std::string_view text);

// The oldest releases the render works with. ffmpeg 5.1 brought the last of what it asks of
// ffmpeg and ffprobe: ffprobe's -o (the listing of the packets around the joins goes to a
// file) and the noise bitstream filter's drop expressions (which drop what the one pass reads
// past a kept stretch); the keyframe gathering's -fps_mode is of the same release. mkvmerge
// 57 named --default-track-flag and --forced-display-flag, which the final write sets.
struct OldestVersion {
    const char* tool;
    int major, minor;
    const char* shown;  // as the messages name it
};
inline constexpr OldestVersion oldest_ffmpeg{"ffmpeg", 5, 1, "5.1"};
inline constexpr OldestVersion oldest_ffprobe{"ffprobe", 5, 1, "5.1"};
inline constexpr OldestVersion oldest_mkvmerge{"mkvmerge", 57, 0, "57.0"};

bool is_older_than(const ToolVersion& version, const OldestVersion& oldest);

// One tool's answer to its version query, where it was found.
struct FoundVersion {
    const OldestVersion& oldest;
    std::string path;
    std::optional<ToolVersion> version;  // nothing when it could not be asked or read
};
// The message that refuses a render for the tools among `found` that are older than the
// oldest release it works with; nothing when none is. A version that cannot be read is never
// held against its tool.
std::optional<std::string> too_old_message(const std::vector<FoundVersion>& found);

// Asks the three tools for their versions, side by side, and refuses them as too_old_message
// does. Meant to run while the render's first reads do.
Status require_tool_versions(const Tools& tools);

}  // namespace reelcard
