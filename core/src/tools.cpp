/*
 * Finds the outside tools on disk and reports which are there. find_tool tries the user's setting,
 * then the folders from tool_search_folders in order, and the first existing file wins.
 * resolve_tools uses it to build the Tools a run needs and fails without ffmpeg or ffprobe, while
 * tool_status reports what it finds and leaves the rest empty. No result is kept here, so each
 * call looks at the disk afresh.
 */
#include "tools.h"

#include "tool_runs.h"
#include "text.h"

namespace reelcard {

ordered_json tool_status_to_json(const ToolStatus& status) {
    auto text_or_null = [](const std::optional<std::string>& text) { return text ? ordered_json(*text) : ordered_json(nullptr); };
    ordered_json out = ordered_json::object();
    out["ffmpeg"] = text_or_null(status.ffmpeg);
    out["ffprobe"] = text_or_null(status.ffprobe);
    out["mkvmerge"] = text_or_null(status.mkvmerge);
    out["ffmpegVersion"] = text_or_null(status.ffmpeg_version);
    out["mkvmergeVersion"] = text_or_null(status.mkvmerge_version);
    return out;
}

std::string tool_file_name(Platform platform, const std::string& tool) {
    return platform == Platform::Windows ? tool + ".exe" : tool;
}

// Empty entries are dropped on both platforms. On Windows double quotes are removed and a
// semicolon between them does not split: "C:\a;b";C:\c gives C:\a;b and C:\c.
std::vector<std::string> split_path_list(Platform platform, const std::string& list) {
    std::vector<std::string> entries;
    std::string entry;
    if (platform == Platform::Windows) {
        bool quoted = false;
        for (char c : list) {
            if (c == '"') {
                quoted = !quoted;
            } else if (c == ';' && !quoted) {
                if (!entry.empty()) entries.push_back(entry);
                entry.clear();
            } else {
                entry += c;
            }
        }
    } else {
        for (char c : list) {
            if (c == ':') {
                if (!entry.empty()) entries.push_back(entry);
                entry.clear();
            } else {
                entry += c;
            }
        }
    }
    if (!entry.empty()) entries.push_back(entry);
    return entries;
}

// The order is the precedence: a tool in a PATH folder wins over the usual install places. Folders
// are listed without checking that they exist; find_tool tests the file itself.
std::vector<std::filesystem::path> tool_search_folders(Platform platform, const EnvLookup& env) {
    std::vector<std::filesystem::path> folders;
    if (auto path = env("PATH"))
        for (const std::string& entry : split_path_list(platform, *path)) folders.push_back(path_from_utf8(entry));

    if (platform == Platform::Windows) {
        for (const char* variable : {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA"}) {
            auto value = env(variable);
            if (!value) continue;
            const std::filesystem::path base = path_from_utf8(*value);
            folders.push_back(base / "MKVToolNix");
            folders.push_back(base / "ffmpeg" / "bin");
            folders.push_back(base / "Microsoft" / "WinGet" / "Links");
        }
        folders.emplace_back("C:\\ffmpeg\\bin");
        folders.emplace_back("C:\\Program Files\\MKVToolNix");
    } else {
        // PATH already names /usr/bin; these hold what package managers outside the system put.
        folders.emplace_back("/usr/local/bin");
        folders.emplace_back("/opt/homebrew/bin");
        folders.emplace_back("/opt/local/bin");
    }
    return folders;
}

std::optional<std::filesystem::path> find_tool(const std::string& tool, const std::optional<std::string>& setting,
                                               Platform platform, const EnvLookup& env) {
    const std::string file_name = tool_file_name(platform, tool);
    // The setting may name the program itself or the folder that holds it. One that is blank or
    // fits neither is passed over without a message, and the search below goes on.
    if (setting) {
        const std::string trimmed(trim(*setting));
        if (!trimmed.empty()) {
            const std::filesystem::path named = path_from_utf8(trimmed);
            if (is_existing_regular_file(named)) return named;
            if (is_existing_regular_file(named / file_name)) return named / file_name;
        }
    }
    for (const auto& folder : tool_search_folders(platform, env)) {
        auto candidate = folder / file_name;
        if (is_existing_regular_file(candidate)) return candidate;
    }
    return std::nullopt;
}

Result<Tools> resolve_tools(const AppState& state) {
    // ffmpeg is checked first, so its message is the one given when both are missing. A missing
    // mkvmerge is no failure here: it stays empty until require_mkvmerge is asked.
    return state.with_settings([](const Settings& settings) -> Result<Tools> {
        auto ffmpeg = find_tool("ffmpeg", settings.tools.ffmpeg);
        if (!ffmpeg) return fail(ffmpeg_missing_message);
        auto ffprobe = find_tool("ffprobe", settings.tools.ffprobe);
        if (!ffprobe) return fail(ffprobe_missing_message);
        return Tools{*ffmpeg, *ffprobe, find_tool("mkvmerge", settings.tools.mkvmerge)};
    });
}

Result<std::filesystem::path> require_mkvmerge(const Tools& tools) {
    if (!tools.mkvmerge) return fail(mkvmerge_missing_message);
    return *tools.mkvmerge;
}

// Waits for up to two child processes, one for each version. A tool that is found but fails to run
// keeps its path and has no version, which becomes null in the JSON.
ToolStatus tool_status(const AppState& state) {
    const ToolPaths settings = state.settings().tools;
    auto ffmpeg = find_tool("ffmpeg", settings.ffmpeg);
    auto ffprobe = find_tool("ffprobe", settings.ffprobe);
    auto mkvmerge = find_tool("mkvmerge", settings.mkvmerge);

    ToolStatus status;
    if (ffmpeg) {
        status.ffmpeg = path_to_utf8(*ffmpeg);
        if (auto version = run_tool(*ffmpeg, {"-version"})) {
            std::string_view output = *version;
            // Only the first line is kept; without a line feed, find gives npos and substr takes
            // the whole output. trim also removes the carriage return of a Windows line end.
            status.ffmpeg_version = std::string(trim(output.substr(0, output.find('\n'))));
        }
    }
    if (ffprobe) status.ffprobe = path_to_utf8(*ffprobe);
    if (mkvmerge) {
        status.mkvmerge = path_to_utf8(*mkvmerge);
        if (auto version = run_tool(*mkvmerge, {"--version"})) status.mkvmerge_version = std::string(trim(*version));
    }
    return status;
}

}  // namespace reelcard
