/*
 * Checks how ffmpeg, ffprobe and mkvmerge are found, how their version lines are read and which
 * versions are refused as too old. The search tests pass in a made-up environment or change PATH
 * for a while, and use small scripts as the tools. A tool's path comes from its setting first and
 * from the search folders after that; tool_status then asks the program for its version, and
 * too_old_message turns the readings into one sentence for the user. The status test builds on its
 * own earlier steps, so their order matters.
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

// Gives a lookup over a fixed map in place of the real environment. The lambda holds its own copy
// of the map, so it stays valid after the call, and a name that is not in the map gives nothing,
// which differs from a variable set to "".
EnvLookup env_of(std::map<std::string, std::string> values) {
    return [values](const std::string& name) -> std::optional<std::string> {
        auto found = values.find(name);
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
}

// Stand-in programs that answer the version queries.
void make_tool(const std::filesystem::path& folder, const std::string& tool, const std::string& version_output = "") {
    // Succeeds when the folder is already there, so calling make_tool again for the same tool
    // replaces its script.
    std::filesystem::create_directories(folder);
    // The text becomes the format of the shell's printf between single quotes. A \n written in it
    // turns into a line end when the script runs, and a single quote has to be given as \047,
    // because a bare one would end the quoting.
    write_script(folder / tool, version_output.empty() ? "exit 0\n" : "printf '" + version_output + "'\n");
}

}  // namespace

TEST(ToolSearch, WindowsPathListAndFolders) {
    using V = std::vector<std::string>;
    // On Windows, quotes protect a semicolon inside a folder's name and are removed from the
    // result. Empty entries are dropped on both platforms; a POSIX shell would take them for the
    // current folder.
    EXPECT_EQ(split_path_list(Platform::Windows, R"(C:\a;"C:\b;c";;D:\d)"), (V{R"(C:\a)", R"(C:\b;c)", R"(D:\d)"}));
    EXPECT_EQ(split_path_list(Platform::Posix, "/a::/b:"), (V{"/a", "/b"}));
    EXPECT_EQ(tool_file_name(Platform::Windows, "ffprobe"), "ffprobe.exe");
    EXPECT_EQ(tool_file_name(Platform::Posix, "ffprobe"), "ffprobe");

    auto folders = tool_search_folders(Platform::Windows, env_of({{"PATH", R"(C:\tools)"}, {"LOCALAPPDATA", R"(C:\L)"}, {"ProgramFiles", R"(C:\P)"}}));
    // The order is part of the check: the folders on PATH come first, then three places under
    // ProgramFiles, the same three under LOCALAPPDATA, and the fixed folders last.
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
    // The three fixed folders come after PATH, so a program the user put on PATH wins over them.
    EXPECT_EQ(posix, (std::vector<std::filesystem::path>{"/x", "/y", "/usr/local/bin", "/opt/homebrew/bin", "/opt/local/bin"}));
}

TEST(ToolSearch, SettingsAndSearchOnRealFolders) {
    TempDir dir;
    make_tool(dir / "chosen", "ffmpeg");
    make_tool(dir / "onpath", "ffmpeg");
    std::filesystem::create_directories(dir / "decoy" / "ffmpeg");  // a folder with the program's name
    // The decoy comes first, so a search that accepted a mere name match would return the folder
    // and not the program behind it.
    const std::string path_list = (dir / "decoy").string() + ":" + (dir / "onpath").string();
    const auto env = env_of({{"PATH", path_list}});

    // A setting may name the program or the folder that holds it, and blanks around it are cut
    // off. A setting that leads nowhere, or is empty, is treated like no setting: the search
    // decides, and the user gets no error.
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
    for (const Case& c : cases) EXPECT_EQ(find_tool("ffmpeg", c.setting, Platform::Posix, env), c.found) << c.why;

    EXPECT_EQ(find_tool("mkvmerge", std::nullopt, Platform::Posix, env), std::nullopt);
}

TEST(ToolSearch, ResolveToolsAndStatus) {
    TempDir dir;
    // PATH now holds a single folder that does not have its tools yet. The steps below add them
    // one at a time and look again after each.
    ScopedEnv path("PATH", (dir / "bin").string());
    make_tool(dir / "bin", "ffmpeg", "ffmpeg version 9.9 test build\\nconfiguration: none\\n");

    AppState state(Settings{}, dir / "settings.json");

    // ffmpeg present, ffprobe missing.
    auto tools = resolve_tools(state);
    ASSERT_FALSE(tools.ok());
    EXPECT_EQ(tools.error(), "ffprobe was not found. It ships with ffmpeg; set its location in Settings.");
    ToolStatus status = tool_status(state);
    EXPECT_EQ(status.ffmpeg, (dir / "bin" / "ffmpeg").string());
    // Only the first line of the script's output is kept; the configuration line is left out.
    EXPECT_EQ(status.ffmpeg_version, "ffmpeg version 9.9 test build");
    EXPECT_EQ(status.ffprobe, std::nullopt);

    // Both missing: the ffmpeg message wins.
    {
        // Hides the tools for this block alone. The outer PATH is back at its end, and the next
        // step needs it to find ffprobe.
        ScopedEnv empty_path("PATH", (dir / "nothing").string());
        EXPECT_EQ(resolve_tools(state).error(), "ffmpeg was not found. Install it or set its location in Settings.");
    }

    // ffmpeg and ffprobe present, mkvmerge missing: resolving works, the render's check fails.
    make_tool(dir / "bin", "ffprobe");
    tools = resolve_tools(state);
    ASSERT_TRUE(tools.ok()) << tools.error();
    EXPECT_EQ(tools->ffprobe, dir / "bin" / "ffprobe");
    // A missing mkvmerge is not an error when resolving; the field stays empty, and
    // require_mkvmerge turns that into a message when the program is needed.
    EXPECT_EQ(tools->mkvmerge, std::nullopt);
    EXPECT_EQ(require_mkvmerge(*tools).error(),
              "mkvmerge (part of MKVToolNix) was not found. Install MKVToolNix or set its location in Settings.");
    status = tool_status(state);
    EXPECT_EQ(status.mkvmerge, std::nullopt);
    EXPECT_EQ(status.mkvmerge_version, std::nullopt);

    // mkvmerge through its setting; a version query that prints nothing gives "", not null.
    make_tool(dir / "mkv", "mkvmerge");
    Settings settings;
    settings.tools.mkvmerge = (dir / "mkv").string();
    // The setting names the folder, and the status below must show the program inside it. From
    // here on mkvmerge is found without being on PATH.
    state.replace_settings(settings);
    status = tool_status(state);
    EXPECT_EQ(status.mkvmerge, (dir / "mkv" / "mkvmerge").string());
    EXPECT_EQ(status.mkvmerge_version, "");

    // A tool that fails its version query still shows its path.
    write_script(dir / "bin" / "ffmpeg", "echo broken >&2; exit 3\n");
    status = tool_status(state);
    EXPECT_EQ(status.ffmpeg, (dir / "bin" / "ffmpeg").string());
    // The query failed, so the version is null and the error text is not shown in its place.
    EXPECT_EQ(status.ffmpeg_version, std::nullopt);
    // Null and "" mean different things here: ffmpeg's query failed, while ffprobe and mkvmerge
    // answered with nothing. A version that cannot be read is no ground for a versionProblem.
    EXPECT_EQ(tool_status_to_json(status).dump(),
              R"({"ffmpeg":")" + (dir / "bin" / "ffmpeg").string() + R"(","ffprobe":")" + (dir / "bin" / "ffprobe").string() +
                  R"(","mkvmerge":")" + (dir / "mkv" / "mkvmerge").string() +
                  R"(","ffmpegVersion":null,"ffprobeVersion":"","mkvmergeVersion":"","versionProblem":null})");

    // Each tool's version, and the tools too old for a render named as the render would.
    make_tool(dir / "bin", "ffmpeg", "ffmpeg version 4.4.2-0ubuntu0.22.04.1 Copyright (c) 2000-2021 the FFmpeg developers\\n");
    make_tool(dir / "bin", "ffprobe", "ffprobe version 7.1.5-0+deb13u1 Copyright (c) 2007-2026 the FFmpeg developers\\n");
    // The shell's printf turns \047 into a single quote, so the script prints the name in quotes
    // as mkvmerge does.
    make_tool(dir / "mkv", "mkvmerge", "mkvmerge v92.0 (\\047Everglow\\047) 64-bit\\n");
    status = tool_status(state);
    EXPECT_EQ(status.ffmpeg_version, "ffmpeg version 4.4.2-0ubuntu0.22.04.1 Copyright (c) 2000-2021 the FFmpeg developers");
    EXPECT_EQ(status.ffprobe_version, "ffprobe version 7.1.5-0+deb13u1 Copyright (c) 2007-2026 the FFmpeg developers");
    EXPECT_EQ(status.mkvmerge_version, "mkvmerge v92.0 ('Everglow') 64-bit");
    // Just ffmpeg is named, as 7.1.5 and 92.0 are new enough. The path in the message tells the
    // user which copy was found, in case there are several.
    EXPECT_EQ(status.version_problem, "ffmpeg 4.4.2-0ubuntu0.22.04.1 at " + (dir / "bin" / "ffmpeg").string() +
                                          " is older than 5.1, the oldest version Reelcard works with. Install a newer ffmpeg or set its "
                                          "location in Settings.");
}

// Version lines as builds print them: Linux distributions', the Windows builds of gyan.dev
// and BtbN (releases and daily builds of the development tree), static builds, MKVToolNix's.
TEST(ToolVersions, ReadAsBuildsPrintThem) {
    // Name is the version word as printed, while the numbers are what gets compared. A leading "n"
    // or "v" is skipped for the numbers, and anything after them, such as "-0+deb12u1", is
    // ignored.
    struct Case {
        const char* text;
        bool mkvmerge;
        std::optional<std::string> name;  // nothing: the line cannot be read
        // A part that is not printed counts as 0, so "5.1" reads as 5, 1, 0. Rows that cannot be
        // read also hold zeros, but those are not compared.
        int major, minor, patch;
        // Builds named by a date or a commit have no release number. Their zeros would sort below
        // any release, so this mark is needed to keep them from being called too old.
        bool development;
        bool too_old;
    } cases[] = {
        {"ffmpeg version 5.1.6-0+deb12u1 Copyright (c) 2000-2024 the FFmpeg developers", false, "5.1.6-0+deb12u1", 5, 1, 6, false, false},
        {"ffmpeg version 7.1.5-0+deb13u1 Copyright (c) 2000-2026 the FFmpeg developers\nbuilt with gcc 14", false, "7.1.5-0+deb13u1", 7, 1, 5, false, false},
        {"ffprobe version 4.4.2-0ubuntu0.22.04.1 Copyright (c) 2007-2021 the FFmpeg developers", false, "4.4.2-0ubuntu0.22.04.1", 4, 4, 2, false, true},
        {"ffmpeg version 5.0.1 Copyright (c) 2000-2022 the FFmpeg developers", false, "5.0.1", 5, 0, 1, false, true},
        {"ffmpeg version 5.1 Copyright (c) 2000-2022 the FFmpeg developers", false, "5.1", 5, 1, 0, false, false},
        {"ffmpeg version 10.0 Copyright", false, "10.0", 10, 0, 0, false, false},
        {"ffmpeg version 7.0.1-full_build-www.gyan.dev Copyright (c) 2000-2024 the FFmpeg developers", false, "7.0.1-full_build-www.gyan.dev", 7, 0, 1, false, false},
        {"ffmpeg version 2024-05-01-git-ab12cd34ef-full_build-www.gyan.dev Copyright (c) 2000-2024", false, "2024-05-01-git-ab12cd34ef-full_build-www.gyan.dev", 0, 0, 0, true, false},
        {"ffmpeg version N-113456-g1234abcd Copyright (c) 2000-2024 the FFmpeg developers", false, "N-113456-g1234abcd", 0, 0, 0, true, false},
        {"ffprobe version N-118315-g4f3c9f2f03-20250130 Copyright (c) 2007-2025", false, "N-118315-g4f3c9f2f03-20250130", 0, 0, 0, true, false},
        {"ffmpeg version n7.1-7-g63f5c007a7-20241231 Copyright (c) 2000-2024", false, "n7.1-7-g63f5c007a7-20241231", 7, 1, 0, false, false},
        {"ffmpeg version n4.4.1 Copyright (c) 2000-2021", false, "n4.4.1", 4, 4, 1, false, true},
        {"ffmpeg version 6.0-static https://johnvansickle.com/ffmpeg/  Copyright (c) 2000-2023", false, "6.0-static", 6, 0, 0, false, false},
        {"ffmpeg version git-2020-08-31-4a11a6f Copyright (c) 2000-2020", false, "git-2020-08-31-4a11a6f", 0, 0, 0, true, false},
        {"ffmpeg version UNKNOWN Copyright (c) 2000-2024", false, std::nullopt, 0, 0, 0, false, false},
        {"", false, std::nullopt, 0, 0, 0, false, false},
        {"usage: ffmpeg [options]", false, std::nullopt, 0, 0, 0, false, false},
        {"mkvmerge v92.0 ('Everglow') 64-bit", true, "92.0", 92, 0, 0, false, false},
        {"mkvmerge v74.0.0 ('You Oughta Know') 64-bit\n", true, "74.0.0", 74, 0, 0, false, false},
        {"mkvmerge v57.0.0 ('Till The End') 64-bit", true, "57.0.0", 57, 0, 0, false, false},
        {"mkvmerge v56.1.0 ('My Tenants') 64-bit", true, "56.1.0", 56, 1, 0, false, true},
        {"mkvmerge v9.8.0 ('Kuglblids') 64bit", true, "9.8.0", 9, 8, 0, false, true},
        {"mkvmerge v92.0-12-gabc1234 ('Everglow') 64-bit", true, "92.0-12-gabc1234", 92, 0, 0, false, false},
        {"mkvmerge vX ('Everglow') 64-bit", true, std::nullopt, 0, 0, 0, false, false},
        {"", true, std::nullopt, 0, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // ffprobe's lines go through the ffmpeg reader too, as they have the same form.
        const auto version = c.mkvmerge ? read_mkvmerge_version(c.text) : read_ffmpeg_version(c.text);
        ASSERT_EQ(version.has_value(), c.name.has_value());
        // With no version read there are no fields to compare, and the ASSERT above has already
        // checked that this was expected.
        if (!version) continue;
        EXPECT_EQ(version->name, *c.name);
        EXPECT_EQ(version->major, c.major);
        EXPECT_EQ(version->minor, c.minor);
        EXPECT_EQ(version->patch, c.patch);
        EXPECT_EQ(version->development, c.development);
        // The parts are compared as numbers: 9.8.0 is older than 57.0 although "9" sorts after "5"
        // as text, and ffmpeg 10.0 is newer than 5.1. The limit itself is allowed, so 5.1 and
        // 57.0.0 pass, while 5.0.1 fails on its minor number.
        EXPECT_EQ(is_older_than(*version, c.mkvmerge ? oldest_mkvmerge : oldest_ffmpeg), c.too_old);
    }
}

TEST(ToolVersions, TooOldToolsAreNamedTogether) {
    const auto old_ffmpeg = read_ffmpeg_version("ffmpeg version 4.4.2 Copyright");
    const auto old_ffprobe = read_ffmpeg_version("ffprobe version 4.4.2 Copyright");
    const auto new_ffmpeg = read_ffmpeg_version("ffmpeg version 7.1 Copyright");
    const auto old_mkvmerge = read_mkvmerge_version("mkvmerge v51.0.0 ('I Wish') 64-bit");
    // The sentence for one tool, with the closing blank that lets the next sentence follow it
    // directly. The version is shown as read, 51.0.0 in mkvmerge's case, next to a limit written
    // as 57.0.
    const std::string ffmpeg_old = "ffmpeg 4.4.2 at /f is older than 5.1, the oldest version Reelcard works with. ";
    const std::string ffprobe_old = "ffprobe 4.4.2 at /p is older than 5.1, the oldest version Reelcard works with. ";
    const std::string mkvmerge_old = "mkvmerge 51.0.0 at /m is older than 57.0, the oldest version Reelcard works with. ";
    // Each entry joins the oldest version allowed, the path and the version read. The version
    // holds just "4.4.2", so the tool's name in the message has to come from the first part.
    struct Case {
        std::vector<FoundVersion> found;
        std::optional<std::string> message;
    } cases[] = {
        {{{oldest_ffmpeg, "/f", new_ffmpeg}, {oldest_ffprobe, "/p", new_ffmpeg}}, std::nullopt},
        // A version that cannot be read is not held against its tool.
        {{{oldest_ffmpeg, "/f", std::nullopt}, {oldest_mkvmerge, "/m", std::nullopt}}, std::nullopt},
        {{{oldest_ffmpeg, "/f", old_ffmpeg}, {oldest_ffprobe, "/p", new_ffmpeg}},
         ffmpeg_old + "Install a newer ffmpeg or set its location in Settings."},
        {{{oldest_ffmpeg, "/f", old_ffmpeg}, {oldest_ffprobe, "/p", old_ffprobe}},
         ffmpeg_old + ffprobe_old + "Install a newer ffmpeg or set their locations in Settings."},
        {{{oldest_ffmpeg, "/f", new_ffmpeg}, {oldest_mkvmerge, "/m", old_mkvmerge}},
         mkvmerge_old + "Install a newer MKVToolNix or set its location in Settings."},
        {{{oldest_ffprobe, "/p", old_ffprobe}, {oldest_mkvmerge, "/m", old_mkvmerge}},
         ffprobe_old + mkvmerge_old + "Install newer versions of ffmpeg and MKVToolNix or set their locations in Settings."},
    };
    // The closing advice goes by product and not by tool. ffmpeg and ffprobe come together, so two
    // old tools still ask for one newer ffmpeg but speak of "their locations"; with mkvmerge among
    // them, both products are named. Nothing too old gives no message at all.
    for (const Case& c : cases) EXPECT_EQ(too_old_message(c.found), c.message);
}
