/*
 * Locates ffmpeg, ffprobe and mkvmerge, asks them for their versions and refuses the ones too old
 * to render with. A tool's path comes from its setting or, failing that, from a folder search; the
 * version text it prints is then parsed into numbers and compared with the oldest accepted
 * release. Two callers share these steps: one runs the version queries in parallel and turns an
 * old tool into a failure, the other runs them in turn and reports the same message as a field of
 * a status. Nothing is kept between calls, so each result reflects the settings and disk at that
 * moment.
 */
#include "tools.h"

#include <cctype>
#include <future>

#include "tool_runs.h"
#include "text.h"

namespace reelcard {

// All seven keys are written every time, with null for an absent value, so a reader can tell "not
// found" from a misspelt key.
ordered_json tool_status_to_json(const ToolStatus& status) {
    auto text_or_null = [](const std::optional<std::string>& text) { return text ? ordered_json(*text) : ordered_json(nullptr); };
    ordered_json out = ordered_json::object();
    out["ffmpeg"] = text_or_null(status.ffmpeg);
    out["ffprobe"] = text_or_null(status.ffprobe);
    out["mkvmerge"] = text_or_null(status.mkvmerge);
    out["ffmpegVersion"] = text_or_null(status.ffmpeg_version);
    out["ffprobeVersion"] = text_or_null(status.ffprobe_version);
    out["mkvmergeVersion"] = text_or_null(status.mkvmerge_version);
    out["versionProblem"] = text_or_null(status.version_problem);
    return out;
}

std::string tool_file_name(Platform platform, const std::string& tool) {
    return platform == Platform::Windows ? tool + ".exe" : tool;
}

std::vector<std::string> split_path_list(Platform platform, const std::string& list) {
    std::vector<std::string> entries;
    std::string entry;
    if (platform == Platform::Windows) {
        // A quote flips this flag and is itself dropped: "C:\a;b";C:\c yields C:\a;b and C:\c.
        // With an unclosed quote, the rest of the list becomes one entry.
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
                // Skipping the empty entry of "a::b" matters because it would otherwise become an
                // empty folder path, and the tool name joined to it would be looked up in the
                // current directory.
                if (!entry.empty()) entries.push_back(entry);
                entry.clear();
            } else {
                entry += c;
            }
        }
    }
    // The last entry has no separator after it, so the loops leave it pending here.
    if (!entry.empty()) entries.push_back(entry);
    return entries;
}

// Order is significant, since find_tool takes the first hit: whatever PATH names wins over the
// usual install places. An unset PATH or variable just contributes no folders.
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
    if (setting) {
        const std::string trimmed(trim(*setting));
        if (!trimmed.empty()) {
            const std::filesystem::path named = path_from_utf8(trimmed);
            // A setting that names an existing file is taken whatever that file is called; only
            // the folder form below depends on the tool's own file name. If neither form matches,
            // control falls through to the search.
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
    // The lambda spells out its return type because its returns differ: some give a failure, the
    // last a Tools.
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

namespace {

// Without a line break, find gives npos and substr keeps the whole text, so text already cut to
// one line passes through again unchanged.
std::string first_line(std::string_view text) { return std::string(trim(text.substr(0, text.find('\n')))); }

// The cast is needed because isdigit is undefined for negative values, which bytes of non-ASCII
// text can be where char is signed.
bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// "7.1.5-0+deb13u1" -> 7, 1, 5: the numbers up to the first character that is neither a digit
// nor a point. Fails unless the text begins with a digit.
std::optional<ToolVersion> read_numbers(std::string name, std::string_view numbers) {
    if (numbers.empty() || !is_digit(numbers[0])) return std::nullopt;
    ToolVersion version;
    version.name = std::move(name);
    int* parts[] = {&version.major, &version.minor, &version.patch};
    std::size_t at = 0;
    // Fills major, minor and patch in turn; parts not reached stay 0, so "7.1" gives 7, 1, 0 and
    // "7." gives 7, 0, 0. At most six digits are taken per part, which keeps stoi within int; a
    // seventh digit is not a point, so reading ends there.
    for (int* part : parts) {
        std::size_t end = at;
        while (end < numbers.size() && is_digit(numbers[end]) && end - at < 6) ++end;
        if (end == at) break;
        *part = std::stoi(std::string(numbers.substr(at, end - at)));
        if (end >= numbers.size() || numbers[end] != '.') break;
        at = end + 1;
    }
    return version;
}

// A build of the development tree names itself by its commit ("N-113456-g1234abcd", older
// builds "git-2020-08-31-4a11a6f") or by its day ("2024-05-01-git-ab12cd34ef-full_build-…").
bool names_a_development_build(std::string_view name) {
    if (name.rfind("N-", 0) == 0 || name.rfind("git", 0) == 0) return true;
    // The shortest match, a date plus "-git-", is 10 + 5 = 15 characters; this check also keeps
    // the fixed indexes below in bounds.
    if (name.size() < 15) return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!is_digit(name[i])) return false;
    return name[4] == '-' && name[7] == '-' && name.substr(10, 5) == "-git-";
}

}  // namespace

std::optional<ToolVersion> read_ffmpeg_version(std::string_view text) {
    const std::string line = first_line(text);
    const std::size_t at = line.find(" version ");
    if (at == std::string::npos) return std::nullopt;
    std::string_view name = trim(std::string_view(line).substr(at + 9));
    name = name.substr(0, name.find_first_of(" \t"));
    // Must come before the number reading: a dated build would otherwise pass as major version
    // 2024, and an "N-" name would be unreadable. The numbers stay 0 here, so the development flag
    // is what counts.
    if (names_a_development_build(name)) {
        ToolVersion version;
        version.name = std::string(name);
        version.development = true;
        return version;
    }
    // Release builds from git name their tag: "n7.1", "n6.1.1-3-g1234abcd".
    std::string_view numbers = name;
    // The "n" goes only when a digit follows; the stored name keeps it, so messages show the
    // version as printed.
    if (numbers.size() > 1 && numbers[0] == 'n' && is_digit(numbers[1])) numbers.remove_prefix(1);
    return read_numbers(std::string(name), numbers);
}

std::optional<ToolVersion> read_mkvmerge_version(std::string_view text) {
    const std::string line = first_line(text);
    const std::size_t at = line.find(" v");
    // Text from a program that does not introduce itself as mkvmerge counts as unreadable.
    if (line.rfind("mkvmerge", 0) != 0 || at == std::string::npos) return std::nullopt;
    std::string_view numbers = std::string_view(line).substr(at + 2);
    numbers = numbers.substr(0, numbers.find_first_of(" \t"));
    return read_numbers(std::string(numbers), numbers);
}

bool is_older_than(const ToolVersion& version, const OldestVersion& oldest) {
    if (version.development) return false;
    // Minor decides only when the majors are equal: against 5.1, 5.0 is older but 6.0 is not.
    // Patch is not compared.
    return version.major < oldest.major || (version.major == oldest.major && version.minor < oldest.minor);
}

std::optional<std::string> too_old_message(const std::vector<FoundVersion>& found) {
    std::string message;
    std::size_t old = 0;
    bool ffmpeg_old = false, mkvmerge_old = false;
    for (const FoundVersion& tool : found) {
        if (!tool.version || !is_older_than(*tool.version, tool.oldest)) continue;
        ++old;
        (std::string_view(tool.oldest.tool) == "mkvmerge" ? mkvmerge_old : ffmpeg_old) = true;
        message += std::string(tool.oldest.tool) + " " + tool.version->name + " at " + tool.path + " is older than " +
                   tool.oldest.shown + ", the oldest version Reelcard works with. ";
    }
    if (old == 0) return std::nullopt;
    // ffprobe comes with ffmpeg, mkvmerge with MKVToolNix.
    const std::string where = old == 1 ? "its location" : "their locations";
    if (ffmpeg_old && mkvmerge_old) return message + "Install newer versions of ffmpeg and MKVToolNix or set " + where + " in Settings.";
    return message + "Install a newer " + (mkvmerge_old ? "MKVToolNix" : "ffmpeg") + " or set " + where + " in Settings.";
}

Status require_tool_versions(const Tools& tools) {
    // The path is moved into the closure so each thread owns its copy; option stays a bare
    // pointer, so it must be a string literal or live as long.
    auto ask = [](std::filesystem::path program, const char* option) {
        return std::async(std::launch::async, [program = std::move(program), option] { return run_tool(program, {option}); });
    };
    auto ffmpeg = ask(tools.ffmpeg, "-version");
    auto ffprobe = ask(tools.ffprobe, "-version");
    // Holds no shared state unless mkvmerge was found, so get() may be called only under that same
    // condition, as below.
    std::future<Result<std::string>> mkvmerge;
    if (tools.mkvmerge) mkvmerge = ask(*tools.mkvmerge, "--version");
    std::vector<FoundVersion> found;
    // A tool that fails to run ends up with no version, just like one with unreadable output, and
    // so does not block the render.
    auto answer = [](Result<std::string> text, auto read) { return text ? read(*text) : std::nullopt; };
    found.push_back({oldest_ffmpeg, path_to_utf8(tools.ffmpeg), answer(ffmpeg.get(), read_ffmpeg_version)});
    found.push_back({oldest_ffprobe, path_to_utf8(tools.ffprobe), answer(ffprobe.get(), read_ffmpeg_version)});
    if (tools.mkvmerge) found.push_back({oldest_mkvmerge, path_to_utf8(*tools.mkvmerge), answer(mkvmerge.get(), read_mkvmerge_version)});
    if (auto message = too_old_message(found)) return fail(*message);
    return {};
}

ToolStatus tool_status(const AppState& state) {
    // Works on a copy of the paths, so the program runs below happen outside with_settings, unlike
    // the search in resolve_tools.
    const ToolPaths settings = state.settings().tools;
    auto ffmpeg = find_tool("ffmpeg", settings.ffmpeg);
    auto ffprobe = find_tool("ffprobe", settings.ffprobe);
    auto mkvmerge = find_tool("mkvmerge", settings.mkvmerge);

    ToolStatus status;
    std::vector<FoundVersion> found;
    if (ffmpeg) {
        status.ffmpeg = path_to_utf8(*ffmpeg);
        // If the query fails, the path is still reported and only the version stays empty.
        if (auto version = run_tool(*ffmpeg, {"-version"})) status.ffmpeg_version = first_line(*version);
        found.push_back({oldest_ffmpeg, *status.ffmpeg, status.ffmpeg_version ? read_ffmpeg_version(*status.ffmpeg_version) : std::nullopt});
    }
    if (ffprobe) {
        status.ffprobe = path_to_utf8(*ffprobe);
        if (auto version = run_tool(*ffprobe, {"-version"})) status.ffprobe_version = first_line(*version);
        found.push_back({oldest_ffprobe, *status.ffprobe, status.ffprobe_version ? read_ffmpeg_version(*status.ffprobe_version) : std::nullopt});
    }
    if (mkvmerge) {
        status.mkvmerge = path_to_utf8(*mkvmerge);
        if (auto version = run_tool(*mkvmerge, {"--version"})) status.mkvmerge_version = std::string(trim(*version));
        found.push_back(
            {oldest_mkvmerge, *status.mkvmerge, status.mkvmerge_version ? read_mkvmerge_version(*status.mkvmerge_version) : std::nullopt});
    }
    status.version_problem = too_old_message(found);
    return status;
}

}  // namespace reelcard
