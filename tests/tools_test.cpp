/*
 * Checks where the outside programs are looked for and what is reported about them. Pure tests
 * pass a made-up environment through env_of, while the others place small scripts in temporary
 * folders and, for the state-based calls, change the process's real PATH. The data runs from the
 * path list to the search folders, then to find_tool, which tries a setting first, and ends in
 * resolve_tools and tool_status. The last test builds on its own earlier steps, adding programs
 * one at a time, so their order matters.
 */
#include <gtest/gtest.h>

#include <map>

#include "test_support.h"
#include "tools.h"

using namespace reelcard;
using reelcard::testing::ScopedEnv;
using reelcard::testing::TempDir;
using reelcard::testing::write_script;

namespace {

// The lookup holds its own copy of the map, so it stays valid after the caller's temporary is
// gone. A name that is not in the map gives nullopt, the same as an unset variable.
EnvLookup env_of(std::map<std::string, std::string> values) {
    return [values](const std::string& name) -> std::optional<std::string> {
        auto found = values.find(name);
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
}

// Stand-in programs that answer the version queries.
void make_tool(const std::filesystem::path& folder, const std::string& tool, const std::string& version_output = "") {
    std::filesystem::create_directories(folder);
    // The text becomes printf's format inside single quotes, so "\\n" in a C++ literal prints a
    // line feed, and the text must not hold a percent sign or a single quote. The script is made
    // of shell built-ins, so it still works when PATH names only the test's folder.
    write_script(folder / tool, version_output.empty() ? "exit 0\n" : "printf '" + version_output + "'\n");
}

}  // namespace

TEST(ToolSearch, WindowsPathListAndFolders) {
    using V = std::vector<std::string>;
    // Quotes protect the semicolon inside C:\b;c and are then removed; the empty entry between the
    // two semicolons is dropped.
    EXPECT_EQ(split_path_list(Platform::Windows, R"(C:\a;"C:\b;c";;D:\d)"), (V{R"(C:\a)", R"(C:\b;c)", R"(D:\d)"}));
    EXPECT_EQ(split_path_list(Platform::Posix, "/a::/b:"), (V{"/a", "/b"}));
    EXPECT_EQ(tool_file_name(Platform::Windows, "ffprobe"), "ffprobe.exe");
    EXPECT_EQ(tool_file_name(Platform::Posix, "ffprobe"), "ffprobe");

    // PATH comes first, then the same three subfolders below each known root, with ProgramFiles
    // before LOCALAPPDATA, and the fixed folders last. The order matters because the first match
    // wins.
    auto folders = tool_search_folders(Platform::Windows, env_of({{"PATH", R"(C:\tools)"}, {"LOCALAPPDATA", R"(C:\L)"}, {"ProgramFiles", R"(C:\P)"}}));
    std::vector<std::filesystem::path> expected = {
        R"(C:\tools)",
        std::filesystem::path(R"(C:\P)") / "MKVToolNix", std::filesystem::path(R"(C:\P)") / "ffmpeg" / "bin",
        std::filesystem::path(R"(C:\P)") / "Microsoft" / "WinGet" / "Links",
        std::filesystem::path(R"(C:\L)") / "MKVToolNix", std::filesystem::path(R"(C:\L)") / "ffmpeg" / "bin",
        std::filesystem::path(R"(C:\L)") / "Microsoft" / "WinGet" / "Links",
        R"(C:\ffmpeg\bin)", R"(C:\Program Files\MKVToolNix)",
    };
    EXPECT_EQ(folders, expected);

    auto posix = tool_search_folders(Platform::Posix, env_of({{"PATH", "/x:/y"}}));
    EXPECT_EQ(posix, (std::vector<std::filesystem::path>{"/x", "/y", "/usr/local/bin", "/opt/homebrew/bin", "/opt/local/bin"}));
}

TEST(ToolSearch, SettingsAndSearchOnRealFolders) {
    TempDir dir;
    make_tool(dir / "chosen", "ffmpeg");
    make_tool(dir / "onpath", "ffmpeg");
    std::filesystem::create_directories(dir / "decoy" / "ffmpeg");  // a folder with the program's name
    // The decoy comes first on PATH, so a search that only asked whether the name exists would
    // return the folder instead of the program.
    const std::string path_list = (dir / "decoy").string() + ":" + (dir / "onpath").string();
    const auto env = env_of({{"PATH", path_list}});

    struct Case {
        const char* why;
        std::optional<std::string> setting;
        std::optional<std::filesystem::path> found;
    } cases[] = {
        {"a folder setting with blanks around it", "  " + (dir / "chosen").string() + " \t", dir / "chosen" / "ffmpeg"},
        {"a file setting", (dir / "chosen" / "ffmpeg").string(), dir / "chosen" / "ffmpeg"},
        {"a missing file falls back to the search", (dir / "gone" / "ffmpeg").string(), dir / "onpath" / "ffmpeg"},
        {"an empty setting", "", dir / "onpath" / "ffmpeg"},
        {"a setting of blanks", "   ", dir / "onpath" / "ffmpeg"},
        {"no setting; the folder named ffmpeg on PATH is skipped", std::nullopt, dir / "onpath" / "ffmpeg"},
    };
    // A usable setting wins over PATH, whether it names the program or its folder. A blank or
    // missing one counts as not set, so the search decides.
    for (const Case& c : cases) EXPECT_EQ(find_tool("ffmpeg", c.setting, Platform::Posix, env), c.found) << c.why;

    EXPECT_EQ(find_tool("mkvmerge", std::nullopt, Platform::Posix, env), std::nullopt);
}

TEST(ToolSearch, ResolveToolsAndStatus) {
    TempDir dir;
    // This guard lives to the end of the test, so the search sees the test's bin folder in place
    // of the user's own PATH.
    ScopedEnv path("PATH", (dir / "bin").string());
    make_tool(dir / "bin", "ffmpeg", "ffmpeg version 9.9 test build\\nconfiguration: none\\n");

    AppState state(Settings{}, dir / "settings.json");

    // ffmpeg present, ffprobe missing.
    auto tools = resolve_tools(state);
    ASSERT_FALSE(tools.ok());
    EXPECT_EQ(tools.error(), "ffprobe was not found. It ships with ffmpeg; set its location in Settings.");
    ToolStatus status = tool_status(state);
    EXPECT_EQ(status.ffmpeg, (dir / "bin" / "ffmpeg").string());
    // Only the first line of the version output is kept; the configuration line is left out.
    EXPECT_EQ(status.ffmpeg_version, "ffmpeg version 9.9 test build");
    EXPECT_EQ(status.ffprobe, std::nullopt);

    // Both missing: the ffmpeg message wins.
    {
        // The braces matter: at their end this guard puts back the outer PATH, which the steps
        // below rely on.
        ScopedEnv empty_path("PATH", (dir / "nothing").string());
        EXPECT_EQ(resolve_tools(state).error(), "ffmpeg was not found. Install it or set its location in Settings.");
    }

    // ffmpeg and ffprobe present, mkvmerge missing: resolving works, the render's check fails.
    make_tool(dir / "bin", "ffprobe");
    tools = resolve_tools(state);
    // A missing mkvmerge is not an error here. It stays empty in the result, and require_mkvmerge
    // turns that into one when it is needed.
    ASSERT_TRUE(tools.ok()) << tools.error();
    EXPECT_EQ(tools->ffprobe, dir / "bin" / "ffprobe");
    EXPECT_EQ(tools->mkvmerge, std::nullopt);
    EXPECT_EQ(require_mkvmerge(*tools).error(),
              "mkvmerge (part of MKVToolNix) was not found. Install MKVToolNix or set its location in Settings.");
    status = tool_status(state);
    EXPECT_EQ(status.mkvmerge, std::nullopt);
    EXPECT_EQ(status.mkvmerge_version, std::nullopt);

    // mkvmerge through its setting; a version query that prints nothing gives "", not null.
    make_tool(dir / "mkv", "mkvmerge");
    Settings settings;
    // The setting names a folder, and the status reports the full path of the program inside it.
    settings.tools.mkvmerge = (dir / "mkv").string();
    state.replace_settings(settings);
    status = tool_status(state);
    EXPECT_EQ(status.mkvmerge, (dir / "mkv" / "mkvmerge").string());
    EXPECT_EQ(status.mkvmerge_version, "");

    // A tool that fails its version query still shows its path.
    write_script(dir / "bin" / "ffmpeg", "echo broken >&2; exit 3\n");
    // The version is asked for again on each call, so the replaced script shows at once: its path
    // stays, while the failed query gives no version.
    status = tool_status(state);
    EXPECT_EQ(status.ffmpeg, (dir / "bin" / "ffmpeg").string());
    EXPECT_EQ(status.ffmpeg_version, std::nullopt);
    // The JSON keeps the two cases apart: null for a query that failed, "" for one that succeeded
    // and printed nothing.
    EXPECT_EQ(tool_status_to_json(status).dump(),
              R"({"ffmpeg":")" + (dir / "bin" / "ffmpeg").string() + R"(","ffprobe":")" + (dir / "bin" / "ffprobe").string() +
                  R"(","mkvmerge":")" + (dir / "mkv" / "mkvmerge").string() + R"(","ffmpegVersion":null,"mkvmergeVersion":""})");
}
