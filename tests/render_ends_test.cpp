// How a real render ends when its last steps go wrong, and how its bar moves while mkvmerge
// copies a large movie.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/mount.h>

#include "file_commands.h"
#include "media_support.h"
#include "render_command.h"
#include "render_support.h"

using namespace reelcard;
using namespace reelcard::testing;
namespace fs = std::filesystem;

namespace {

// A movie of `seconds` whose every frame is noise, stored without loss: large for its length,
// quick to make, with a keyframe every second, and a tone when `with_sound`.
Status make_noise_movie(const fs::path& file, int seconds, const std::string& size, bool with_sound = false) {
    std::vector<std::string> args = {"-v", "error", "-y", "-f", "lavfi", "-i", "color=gray:size=" + size + ":rate=25,noise=alls=100:allf=t"};
    if (with_sound) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-c:a", "aac"});
    args.insert(args.end(), {"-t", std::to_string(seconds), "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-g", "25",
                             file.string()});
    auto made = run_tool(tool_path("ffmpeg"), args);
    if (!made) return made.failure();
    return {};
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

// A small file system of its own at `folder`, unmounted when the guard ends.
class SmallDisk {
public:
    SmallDisk(const fs::path& folder, const std::string& size, unsigned long flags = 0) : folder_(folder) {
        mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", flags, ("size=" + size).c_str()) == 0;
        if (!mounted_) why_not_ = std::strerror(errno);
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why_not() const { return why_not_; }

private:
    fs::path folder_;
    bool mounted_ = false;
    std::string why_not_;
};

// The progress events of `stage` that the tools sent strictly inside the stage's band: above
// where the stage began and below the furthest point its tools reached.
std::vector<double> moves_inside(const std::vector<RenderProgress>& events, const std::string& stage) {
    std::optional<double> begin;
    double end = 0;
    for (const RenderProgress& event : events)
        if (event.stage == stage && !event.message.empty() && !begin) begin = event.percent;
        else if (event.stage == stage && event.message.empty()) end = std::max(end, event.percent);
    std::vector<double> inside;
    if (!begin) return inside;
    for (const RenderProgress& event : events)
        if (event.stage == stage && event.message.empty() && event.percent > *begin && event.percent < end)
            inside.push_back(event.percent);
    return inside;
}

}  // namespace

TEST(RenderEnds, AFullDiskFailsWithItsReasonAndLeavesNothing) {
    TempDir dir;
    // The sound's small pieces fit; the final file, with its large frames, fills the disk while
    // mkvmerge writes it.
    ASSERT_TRUE(make_noise_movie(dir / "movie.mkv", 2, "640x360", true).ok());
    ASSERT_GT(fs::file_size(dir / "movie.mkv"), 9'000'000u);  // three times what the disk holds, and more
    fs::create_directories(dir / "disk");
    SmallDisk disk(dir / "disk", "3m");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small disk here: " << disk.why_not();

    RenderRun run;
    auto result = run.render(request_for(dir / "movie.mkv", R"([{"id":"a","kind":"mute","start":0.5,"end":1.5}])",
                                         dir / "disk" / "out.mkv"));
    ASSERT_FALSE(result.ok());
    // mkvmerge says "The drive may be full … No space left to write to", ffmpeg "No space left on device".
    EXPECT_NE(result.error().find("No space left"), std::string::npos) << result.error();
    EXPECT_EQ(names_in(dir / "disk"), std::vector<std::string>{});
    EXPECT_EQ(run.state.child_pid->load(), 0u);
}

// A folder the edited movie cannot be written in is named in the user's words, with the
// system's reason below (as root a read-only disk stands in for a folder without the right).
TEST(RenderEnds, AFolderThatCannotBeWrittenInIsNamed) {
    TempDir dir;
    fs::create_directories(dir / "disk");
    SmallDisk disk(dir / "disk", "1m", MS_RDONLY);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a read-only disk here: " << disk.why_not();

    RenderRun run;
    auto result = run.render(request_for(test_media("noaudio.mkv"), R"([{"id":"a","kind":"remove","start":1,"end":2}])",
                                         dir / "disk" / "out.mkv"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Reelcard cannot write in the folder \u201c" + (dir / "disk").string() +
                                  "\u201d: the disk is read-only. Choose another folder.\n\n"
                                  "cannot create work folder: Read-only file system (os error 30)");
}

TEST(RenderEnds, TheBarMovesWhileTheMovieIsWritten) {
    // mkvmerge and ffmpeg tell their progress every half second, so each of their runs must
    // last a few seconds: a few hundred megabytes (a noisy two-second clip, appended to
    // itself), copied by tools that are held stopped most of the time, as on a slow disk.
    // From the page cache a fast machine copies the movie in a third of a second, and its only
    // progress lines are 0% and 100%. ffmpeg's one pass reads only what it keeps, and reads it
    // faster than mkvmerge copies: it is held stopped nine tenths of the time, mkvmerge four
    // fifths.
    TempDir dir;
    ASSERT_TRUE(make_noise_movie(dir / "clip.mkv", 2, "640x360").ok());
    std::vector<std::string> append = {"-q", "-o", (dir / "movie.mkv").string(), (dir / "clip.mkv").string()};
    for (int i = 1; i < 18; ++i) append.insert(append.end(), {"+", (dir / "clip.mkv").string()});
    auto appended = run_tool(tool_path("mkvmerge"), append);
    ASSERT_TRUE(appended.ok()) << appended.error();
    fs::remove(dir / "clip.mkv");
    fs::create_directories(dir / "slow");
    Settings slow_tools;
    for (const auto& [tool, stopped] : {std::pair{"ffmpeg", "0.45"}, std::pair{"mkvmerge", "0.2"}})
        // (A command put in the background reads nothing unless its input is handed on.)
        write_script(dir / "slow" / tool, "exec 3<&0\n" + tool_path(tool) +
                                              " \"$@\" <&3 3<&- &\n"
                                              "pid=$!\n"
                                              "while kill -0 $pid 2>/dev/null; do\n"
                                              "  sleep 0.05; kill -STOP $pid 2>/dev/null; sleep " + stopped + "; kill -CONT $pid 2>/dev/null\n"
                                              "done\n"
                                              "wait $pid\n");
    slow_tools.tools.ffmpeg = (dir / "slow" / "ffmpeg").string();
    slow_tools.tools.mkvmerge = (dir / "slow" / "mkvmerge").string();

    // Removes, with or without mutes, are written in one pass, by ffmpeg, when the finished
    // file is written. With a card beside a mute mkvmerge splits the movie, and the pieces are
    // joined by the run that writes the finished file.
    struct Case {
        const char* edits;
        std::vector<std::string> writing_stages;
    } cases[] = {
        {R"([{"id":"a","kind":"remove","start":10,"end":12}])", {"mux"}},
        {R"([{"id":"a","kind":"remove","start":10,"end":12},{"id":"m","kind":"mute","start":20,"end":21}])", {"mux"}},
        {R"([{"id":"a","kind":"replace","start":10,"end":12,"text":"Card","duration":1},{"id":"m","kind":"mute","start":20,"end":21}])",
         {"split", "mux"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edits);
        RenderRun run;
        run.state.replace_settings(slow_tools);
        auto result = run.render(request_for(dir / "movie.mkv", c.edits, dir / "out.mkv"));
        ASSERT_TRUE(result.ok()) << result.error();
        for (const std::string& stage : c.writing_stages) {
            const std::vector<double> inside = moves_inside(run.progress, stage);
            EXPECT_GE(inside.size(), 2u) << stage;
            EXPECT_TRUE(std::is_sorted(inside.begin(), inside.end())) << stage;
        }
    }
}

// mkvmerge splits only where it sees keyframes itself: where it made fewer pieces than the
// cuts need, the render went on and failed on the missing piece with no reason ("mkvmerge
// exited with exit code: 2:"). A stand-in mkvmerge leaves the last piece of a split out.
TEST(RenderEnds, ASplitInFewerPiecesThanTheCutsNeedSaysSo) {
    TempDir dir;
    fs::create_directories(dir / "tools");
    write_script(dir / "tools" / "mkvmerge", tool_path("mkvmerge") + " \"$@\" || exit $?\n"
                                             "case \"$*\" in *--split*) rm -f \"$(ls seg-*.mkv | tail -n 1)\" ;; esac\n");
    Settings tools;
    tools.tools.mkvmerge = (dir / "tools" / "mkvmerge").string();
    RenderRun run;
    run.state.replace_settings(tools);
    // A card beside a mute: the movie is split by mkvmerge.
    auto result = run.render(request_for(
        test_media("kinds-h264.mkv"),
        R"([{"id":"a","kind":"replace","start":3.9,"end":6.1,"text":"Card","duration":1},{"id":"m","kind":"mute","start":8,"end":9}])",
        dir / "out.mkv"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(),
              "mkvmerge split the movie into 1 piece where the cuts need 2: it did not find keyframes at some of the cut points where "
              "ffprobe shows them, so the movie cannot be cut there.");
    EXPECT_FALSE(fs::exists(dir / "out.mkv"));
}

TEST(RenderEnds, AFinalNameThatCannotBeTakenFailsTheRender) {
    TempDir dir;
    fs::create_directories(dir / "out.mkv");
    write_file(dir / "out.mkv" / "inside.txt", "kept");

    RenderRun run;
    const fs::path output = dir / "out.mkv";
    auto result = run.render(request_for(test_media("noaudio.mkv"), R"([{"id":"a","kind":"remove","start":1.9,"end":4.1}])", output));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), output.string() + ": Is a directory (os error 21)");
    EXPECT_EQ(names_in(output), std::vector<std::string>{"inside.txt"});
    EXPECT_EQ(read_file(output / "inside.txt"), "kept");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.mkv"});
}

TEST(RenderEnds, AStopWhileTheLastToolFinishesStillCancels) {
    TempDir dir;
    write_file(dir / "out.mkv", "an earlier good result");
    AppState state(Settings{}, dir / "unused-settings.json");
    // Stop is pressed while the final mux runs: at its first progress line. mkvmerge is not
    // killed for it here and ends normally; the render must still end as stopped.
    std::vector<std::string> stages_seen;
    CommandContext context{state, [&](const std::string& event, const ordered_json& payload) {
                               if (event != "render-progress") return;
                               if (payload["message"] != "") stages_seen.push_back(payload["stage"]);
                               if (payload["stage"] == "mux" && payload["message"] == "") state.cancel_requested->store(true);
                           }};
    auto result = run_render(context, request_for(test_media("noaudio.mkv"), R"([{"id":"a","kind":"remove","start":1.9,"end":4.1}])",
                                                  dir / "out.mkv"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Cancelled");
    ASSERT_FALSE(stages_seen.empty());
    EXPECT_EQ(stages_seen.back(), "mux");  // the mux was the last step that ran
    EXPECT_EQ(read_file(dir / "out.mkv"), "an earlier good result");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.mkv"});
    EXPECT_EQ(state.child_pid->load(), 0u);
}

// A tool that fails in a stage is told by what could not be done, in the user's words, and
// what the tool said below it. The tools here are the real ones, but for one stand-in that
// fails where its command holds a given word, as a tool fails on a movie it cannot handle.
TEST(RenderEnds, AToolsFailureSaysFirstWhatCouldNotBeDone) {
    const char* const remove = R"([{"id":"a","kind":"remove","start":3.9,"end":6.1}])";
    const char* const remove_and_mute = R"([{"id":"a","kind":"remove","start":3.9,"end":6.1},{"id":"m","kind":"mute","start":8,"end":9}])";
    const char* const mute = R"([{"id":"m","kind":"mute","start":8,"end":9}])";
    const char* const replace = R"([{"id":"r","kind":"replace","start":3.9,"end":6.1,"text":"A card","duration":1}])";
    const char* const text = R"([{"id":"t","kind":"textOverVideo","start":3.9,"end":6.1,"text":"Over the picture"}])";
    struct Case {
        const char* tool;
        const char* when;  // a word of the failing run's command
        const char* movie;
        const char* edits;
        const char* container;
        std::string message;
    } cases[] = {
        {"ffmpeg", "source.mkv", "kinds-mpeg2.ts", remove, "mkv",
         "The movie could not be copied into Matroska for editing.\n\nffmpeg exited with exit code: 1\nThe stand-in's reason"},
        {"ffprobe", "packet=pts_time,dts_time,flags", "kinds-h264.mkv", remove_and_mute, "mkv",
         "The keyframes near the cut points could not be read.\n\nffprobe exited with exit code: 1:\nThe stand-in's reason"},
        {"ffmpeg", "anullsrc", "kinds-h264.mkv", mute, "mkv",
         "The sound could not be muted.\n\nffmpeg exited with exit code: 1\nThe stand-in's reason"},
        {"ffmpeg", "lavfi", "kinds-h264.mkv", text, "mkv",
         "The cards over the picture could not be made.\n\nffmpeg exited with exit code: 1\nThe stand-in's reason"},
        {"mkvmerge", "--split", "kinds-mpeg4.avi", remove, "mkv",
         "The movie could not be split at the cut points.\n\nmkvmerge exited with exit code: 2\nError: The stand-in's reason"},
        {"ffmpeg", "card-0.mkv", "kinds-h264.mkv", replace, "mkv",
         "The title cards could not be made.\n\nffmpeg exited with exit code: 1\nThe stand-in's reason"},
        // The final write: by mkvmerge, and by ffmpeg's one pass.
        {"mkvmerge", "final.mkv", "kinds-h264.mkv", mute, "mkv",
         "The edited movie could not be written.\n\nmkvmerge exited with exit code: 2\nError: The stand-in's reason"},
        {"ffmpeg", "concat", "kinds-h264.mkv", remove, "mkv",
         "The edited movie could not be written.\n\nffmpeg exited with exit code: 1\nThe stand-in's reason"},
        {"ffmpeg", "final.mp4", "kinds-h264.mkv", mute, "mp4",
         "The edited movie could not be written as MP4.\n\nffmpeg exited with exit code: 1\nThe stand-in's reason"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " failing on " + c.when);
        TempDir dir;
        fs::create_directories(dir / "tools");
        // mkvmerge tells its errors on standard output, marked as in its GUI mode.
        const std::string reason = std::string(c.tool) == "mkvmerge" ? "echo \"#GUI#error The stand-in's reason\"; exit 2"
                                                                      : "echo \"The stand-in's reason\" >&2; exit 1";
        write_script(dir / "tools" / c.tool,
                     std::string("case \" $* \" in *") + c.when + "*) " + reason + " ;; esac\nexec " + tool_path(c.tool) + " \"$@\"\n");
        Settings tools;
        if (std::string(c.tool) == "ffmpeg") tools.tools.ffmpeg = (dir / "tools" / c.tool).string();
        if (std::string(c.tool) == "ffprobe") tools.tools.ffprobe = (dir / "tools" / c.tool).string();
        if (std::string(c.tool) == "mkvmerge") tools.tools.mkvmerge = (dir / "tools" / c.tool).string();
        RenderRun run;
        run.state.replace_settings(tools);
        const fs::path output = dir / (std::string("out.") + c.container);
        auto result = run.render(request_for(test_media(c.movie), c.edits, output, c.container));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.message);
        EXPECT_FALSE(fs::exists(output));
    }
}

// A tool that cannot be started at all is named the same way.
TEST(RenderEnds, AToolThatCannotStartSaysFirstWhatCouldNotBeDone) {
    TempDir dir;
    write_file(dir / "ffprobe", "not a program");  // a file, found, but not one that runs
    Settings tools;
    tools.tools.ffprobe = (dir / "ffprobe").string();
    RenderRun run;
    run.state.replace_settings(tools);
    auto result = run.render(request_for(test_media("noaudio.mkv"), R"([{"id":"a","kind":"remove","start":1.9,"end":4.1}])", dir / "out.mkv"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Reelcard could not read the movie.\n\ncould not start " + (dir / "ffprobe").string() +
                                  ": Permission denied (os error 13)");
}

// A tool older than the render works with is named before anything is made; a version that
// cannot be read, or a build of the development tree, is not held against its tool.
TEST(RenderEnds, ToolsTooOldAreNamedBeforeTheRenderStarts) {
    const std::string ffmpeg_advice = ", the oldest version Reelcard works with. Install a newer ffmpeg or set its location in Settings.";
    struct Case {
        const char* tool;
        const char* version;  // what the stand-in prints for its version query
        std::string refusal;  // with the stand-in's path after the first word; empty: the render goes ahead
    } cases[] = {
        {"ffmpeg", "ffmpeg version 4.4.2-0ubuntu0.22.04.1 Copyright (c) 2000-2021 the FFmpeg developers",
         "ffmpeg 4.4.2-0ubuntu0.22.04.1| is older than 5.1" + ffmpeg_advice},
        {"ffprobe", "ffprobe version 5.0.1 Copyright (c) 2007-2022 the FFmpeg developers", "ffprobe 5.0.1| is older than 5.1" + ffmpeg_advice},
        {"mkvmerge", "mkvmerge v51.0.0 ('I Wish') 64-bit",
         "mkvmerge 51.0.0| is older than 57.0, the oldest version Reelcard works with. Install a newer MKVToolNix or set its location in "
         "Settings."},
        {"ffmpeg", "ffmpeg version UNKNOWN Copyright (c) 2000-2024 the FFmpeg developers", ""},
        {"ffprobe", "ffprobe version N-113456-g1234abcd Copyright (c) 2007-2024 the FFmpeg developers", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        TempDir dir;
        fs::create_directories(dir / "tools");
        const fs::path stand_in = dir / "tools" / c.tool;
        write_script(stand_in, std::string("case \"$1\" in -version|--version) printf '%s\\n' \"") + c.version + "\"; exit 0 ;; esac\n"
                                   "exec " + tool_path(c.tool) + " \"$@\"\n");
        Settings tools;
        if (std::string(c.tool) == "ffmpeg") tools.tools.ffmpeg = stand_in.string();
        if (std::string(c.tool) == "ffprobe") tools.tools.ffprobe = stand_in.string();
        if (std::string(c.tool) == "mkvmerge") tools.tools.mkvmerge = stand_in.string();
        RenderRun run;
        run.state.replace_settings(tools);
        const fs::path output = dir / "out.mkv";
        auto result = run.render(request_for(test_media("noaudio.mkv"), R"([{"id":"a","kind":"remove","start":1.9,"end":4.1}])", output));
        if (c.refusal.empty()) {
            EXPECT_TRUE(result.ok()) << result.error();
            continue;
        }
        ASSERT_FALSE(result.ok());
        std::string refusal = c.refusal;
        refusal.replace(refusal.find('|'), 1, " at " + stand_in.string());
        EXPECT_EQ(result.error(), refusal);
        EXPECT_EQ(run.stages(), std::vector<std::string>{"probe"});
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"tools"});
    }
}
