/*
 * Runs external programs and checks what comes of their output: progress events, log lines, error
 * messages and the state left behind after a stop. The text helpers are checked from tables, while
 * the run tests use shell scripts written under a tool's name into a temporary folder, or the real
 * ffmpeg and mkvmerge. A Recorder makes the context that a run reports to, and the test reads the
 * recorded events once the run has returned. In the stop tests the run blocks the test's thread,
 * so a second thread waits for the child processes to appear and then asks for the stop; it must
 * be joined before what it wrote is read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>

#include "file_commands.h"
#include "media_support.h"
#include "test_support.h"
#include "tool_runs.h"

using namespace reelcard;
namespace fs = std::filesystem;
using reelcard::testing::TempDir;
using reelcard::testing::tool_path;
using reelcard::testing::live_processes_in_group;
using reelcard::testing::system_tools;
using reelcard::testing::test_media;
using reelcard::testing::write_script;

namespace {

// A context whose sinks record what they were sent.
struct Recorder {
    // Guards both vectors, because runs side by side can call the sinks from different threads.
    // The tests read the vectors without the lock, which is sound since they do so after the run
    // has returned.
    std::mutex lock;
    std::vector<RenderProgress> progress;
    std::vector<std::string> log;

    // The sinks capture this, so the Recorder has to outlive the contexts made from it. The base
    // and span keep their defaults here; a test that expects a certain percentage either sets them
    // or counts on a bar from 0 to 100.
    RenderContext context(Tools tools = {}) {
        RenderContext context;
        context.tools = std::move(tools);
        context.stage = "test";
        context.progress_sink = [this](const RenderProgress& p) {
            std::lock_guard guard(lock);
            progress.push_back(p);
        };
        context.log_sink = [this](const std::string& line) {
            std::lock_guard guard(lock);
            log.push_back(line);
        };
        return context;
    }
    // The same, stopped by cancel_render(state) as a render is.
    RenderContext stoppable_context(Tools tools, const AppState& state) {
        // child_pid is a pointer, so after the copy the context and the state look at one atomic:
        // the run stores its process id there and cancel_render(state) finds it. A context
        // straight from context() is not tied to any state and cannot be stopped this way.
        RenderContext stoppable = context(std::move(tools));
        stoppable.cancel_requested = state.cancel_requested;
        stoppable.child_pid = state.child_pid;
        return stoppable;
    }
};

std::string numbered_lines(int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + (i < to ? "\n" : "");
    return text;
}

}  // namespace

// Small codes read best in decimal, while Windows status codes are known by their hexadecimal
// form. The same 32 bits may arrive signed or unsigned: -1073741819 + 4294967296 = 3221225477,
// which is 0xC0000005, so both must give one text.
TEST(ToolRuns, ExitStatusAndLogQuoting) {
    EXPECT_EQ(exit_status_text(1), "exit code: 1");
    EXPECT_EQ(exit_status_text(-1073741819), "exit code: 0xc0000005");  // as Windows hands it over
    EXPECT_EQ(exit_status_text(0xC0000005), "exit code: 0xc0000005");
    // The second argument says that the number is a signal and not an exit code; 9 alone could be
    // either.
    EXPECT_EQ(exit_status_text(9, true), "signal: 9 (SIGKILL)");

    // An argument is quoted when it holds a space or a backslash, so D:\x is quoted without having
    // a space, and a:b stays bare. Backslashes are not doubled: the text is for reading in the
    // log, not for pasting into a C string.
    EXPECT_EQ(quote_for_log({"-i", "C:\\My Movies\\a.mkv", "D:\\x", "a:b", "-o", "a b"}),
              "-i \"C:\\My Movies\\a.mkv\" \"D:\\x\" a:b -o \"a b\"");
}

TEST(ToolRuns, LastLines) {
    // Fewer lines than the limit are all kept. CR LF becomes a single line feed, the blank line in
    // the middle counts as a line, and the line end after "c" goes.
    EXPECT_EQ(last_lines("a\r\nb\n\nc\n", 12), "a\nb\n\nc");
    EXPECT_EQ(last_lines(numbered_lines(1, 14), 12), numbered_lines(3, 14));
    EXPECT_EQ(last_lines("", 12), "");
    // Progress that rewrites its own line ends each update with a carriage return only.
    EXPECT_EQ(last_lines("size=1\rsize=2\rdisk full\n", 2), "size=2\ndisk full");
    // Only a CR directly followed by LF makes one line end. Here the second CR stands alone, so
    // there are two ends with an empty line between them.
    EXPECT_EQ(last_lines("a\r\rb", 12), "a\n\nb");
}

// feed() hands out the lines completed by a chunk and finish() hands out what is left without a
// line end. The chunks stand for reads from a pipe, which can cut the text anywhere, even between
// CR and LF.
TEST(ToolRuns, LineSplitterKeepsTheUnfinishedTail) {
    using Lines = std::vector<std::string>;
    // The hard rows are those with a CR at the end of a chunk. The splitter has to remember it
    // over the next call, so that a leading LF is swallowed but a leading "b" is kept, and an
    // empty chunk in between must not make it forget. In "a\n\n\r\r\nb\n" the ends after "a" are
    // LF, CR and CR LF, which gives three blank lines.
    struct Case {
        const char* why;
        std::vector<std::string> chunks;
        Lines lines;                      // every line handed out, in order
        std::optional<std::string> tail;  // what finish() hands out
    } cases[] = {
        {"line feeds", {"a\nb\n"}, {"a", "b"}, std::nullopt},
        {"carriage returns between progress updates", {"Progress: 1%\rProgress: 2%\rError: full\n"},
         {"Progress: 1%", "Progress: 2%", "Error: full"}, std::nullopt},
        {"CR LF is one end", {"a\r\nb\r\n"}, {"a", "b"}, std::nullopt},
        {"CR LF split between chunks", {"a\r", "\nb\r", "\n"}, {"a", "b"}, std::nullopt},
        {"a CR at a chunk's end, then a new line", {"a\r", "b\n"}, {"a", "b"}, std::nullopt},
        {"blank lines stay", {"a\n\n\r\r\nb\n"}, {"a", "", "", "", "b"}, std::nullopt},
        {"a line in three pieces", {"Prog", "ress: 5", "0%\r"}, {"Progress: 50%"}, std::nullopt},
        {"the tail waits for the end", {"a\nhalf", " a line"}, {"a"}, "half a line"},
        {"empty chunks change nothing", {"a\r", "", "\n"}, {"a"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        LineSplitter splitter;
        Lines lines;
        // All chunks of a row go through the same splitter, since the state carried between calls
        // is what is being tested.
        for (const std::string& chunk : c.chunks)
            for (std::string& line : splitter.feed(chunk)) lines.push_back(std::move(line));
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(splitter.finish(), c.tail);
        // The tail is given out once. A second call has nothing left, so a caller that finishes
        // twice does not log the last line twice.
        EXPECT_EQ(splitter.finish(), std::nullopt);
    }
}

// A relative name gets "./" in front when the tools would take its start for something else: an
// option, a special mark of mkvmerge or a protocol such as concat:. The file meant stays the same,
// but the argument no longer begins with the special character.
TEST(ToolRuns, PathArguments) {
    // What counts is the part before the first separator: "folder/a:b.mkv" is left alone because
    // the colon comes after a slash. The platform decides the rest. On Windows a drive letter and
    // a backslash make a path plain, while on POSIX "C:\movie.mkv" is an ordinary name with a
    // colon and needs the prefix. An empty path stays empty and does not become "./".
    struct Case {
        const char* path;
        Platform platform;
        const char* argument;
    } cases[] = {
        {"movie.mkv", Platform::Posix, "movie.mkv"},
        {"-movie.mkv", Platform::Posix, "./-movie.mkv"},
        {"+movie.mkv", Platform::Posix, "./+movie.mkv"},  // mkvmerge: append
        {"@options.json", Platform::Posix, "./@options.json"},  // mkvmerge: option file
        {"=movie.vob", Platform::Posix, "./=movie.vob"},  // mkvmerge: no file sequence
        {"(1) movie.mkv", Platform::Posix, "./(1) movie.mkv"},  // mkvmerge: file lists
        {"[x].mkv", Platform::Posix, "./[x].mkv"},
        {")x.mkv", Platform::Posix, "./)x.mkv"},
        {"]x.mkv", Platform::Posix, "./]x.mkv"},
        {"concat:a.mkv", Platform::Posix, "./concat:a.mkv"},  // ffmpeg: a protocol
        {"film: the cut.mkv", Platform::Posix, "./film: the cut.mkv"},
        {"C:\\movie.mkv", Platform::Posix, "./C:\\movie.mkv"},  // a file name on POSIX
        {"folder/a:b.mkv", Platform::Posix, "folder/a:b.mkv"},
        {"folder/-a.mkv", Platform::Posix, "folder/-a.mkv"},
        {"/abs/-a:b.mkv", Platform::Posix, "/abs/-a:b.mkv"},
        {"", Platform::Posix, ""},
        {"C:\\Movies\\a:b.mkv", Platform::Windows, "C:\\Movies\\a:b.mkv"},
        {"d:/movie.mkv", Platform::Windows, "d:/movie.mkv"},
        {"\\\\server\\share\\-a.mkv", Platform::Windows, "\\\\server\\share\\-a.mkv"},
        {"folder\\a:b.mkv", Platform::Windows, "folder\\a:b.mkv"},
        {"concat:a.mkv", Platform::Windows, "./concat:a.mkv"},
        {"+a.mkv", Platform::Windows, "./+a.mkv"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(path_argument(c.path, c.platform), c.argument) << c.path;
    // The same rule must hold when a filesystem path is passed and no platform is named.
    EXPECT_EQ(path_argument(std::filesystem::path("-a.mkv")), "./-a.mkv");
}

// Covers the two ways to run a program for its answer: run_tool gives text, run_tool_bytes gives
// the output untouched. They also word their failures differently, which the checks below pin
// down.
TEST(ToolRuns, OneShotRuns) {
    TempDir dir;
    // Writes "out" to standard output and fourteen lines to the error output, so the failure
    // message can show that it is built from the error output alone and cut to its last lines.
    auto failing = write_script(dir / "ffprobe.exe", "echo out; i=1; while [ $i -le 14 ]; do echo \"line $i\" >&2; i=$((i+1)); done; exit 1\n");
    auto bytes = write_script(dir / "bytes", "printf 'A\\000\\377B'\n");
    auto failing_bytes = write_script(dir / "pictures", "printf 'no\\r\\nway\\n' >&2; exit 4\n");
    // $$ is the shell's own process id, so the script ends by a signal and has no exit code.
    auto killed = write_script(dir / "killed", "kill -9 $$\n");

    auto failed = run_tool(failing, {});
    ASSERT_FALSE(failed.ok());
    // The message names the program by its file name without the folder, and of the fourteen error
    // lines the last twelve, 3 to 14, remain.
    EXPECT_EQ(failed.error(), "ffprobe.exe exited with exit code: 1:\n" + numbered_lines(3, 14));

    auto text = run_tool(bytes, {});
    ASSERT_TRUE(text.ok());
    // The single byte 0xFF is not valid UTF-8 and becomes the three bytes of U+FFFD, so 4 bytes
    // turn into 1 + 1 + 3 + 1 = 6. The length is passed because the NUL would otherwise end the
    // string, and the literal is split before "B" because B is a hex digit and would be read as
    // part of the escape.
    EXPECT_EQ(*text, std::string("A\0\xEF\xBF\xBD" "B", 6));  // text: invalid bytes replaced
    auto raw = run_tool_bytes(bytes, {});
    ASSERT_TRUE(raw.ok());
    EXPECT_EQ(*raw, std::string("A\0\xFF" "B", 4));  // bytes: unchanged

    // Here the program is named by its whole path and the exit code is left out. The CR LF ends
    // are still turned into line feeds and the last one is dropped.
    EXPECT_EQ(run_tool_bytes(failing_bytes, {}).error(), failing_bytes.string() + " failed:\nno\nway");
    // A program that printed no errors still gets the colon and line feed, with nothing after
    // them.
    EXPECT_EQ(run_tool(killed, {}).error(), "killed exited with signal: 9 (SIGKILL):\n");

    const auto missing = dir / "no-such-program";
    // A program that cannot be started gives an error result like any other failure, with the
    // system's reason and its number.
    EXPECT_EQ(run_tool(missing, {"-version"}).error(),
              "could not start " + missing.string() + ": No such file or directory (os error 2)");

    // Arguments travel as they are, one item each, never through a shell.
    auto echo = write_script(dir / "args", "for a in \"$@\"; do echo \"[$a]\"; done\n");
    // The brackets make the item borders visible: a split "a b" would print two lines, an expanded
    // * would print file names, and a dropped empty argument would lose the "[]" line.
    EXPECT_EQ(run_tool(echo, {"a b", "$(rm -rf /)", "*", ""}).value(), "[a b]\n[$(rm -rf /)]\n[*]\n[]\n");
}

// Sorts ffmpeg's output lines into three kinds: a frame count becomes a progress event, other
// key=value lines of the -progress report are dropped, and everything else in the table goes to
// the log.
TEST(ToolRuns, FfmpegLineHandler) {
    // A frame line without a usable total sends nothing, and a total of 0 counts as unusable since
    // it cannot be divided by. A fraction and a number too large for 64 bits are ignored too, and
    // neither reaches the log, as they still have the form of a progress line.
    struct Case {
        const char* line;
        std::optional<std::int64_t> total;
        std::optional<double> percent;  // the progress event sent, if any
        bool logged;
    } cases[] = {
        {"frame=  250", 1000, 68.0, false},
        {"frame=+250", 1000, 68.0, false},
        {"frame=250", std::nullopt, std::nullopt, false},
        {"frame=250", 0, std::nullopt, false},
        {"frame=12.5", 1000, std::nullopt, false},
        {"frame=99999999999999999999", 1000, std::nullopt, false},
        {"out_time_us=1000", 1000, std::nullopt, false},
        {"progress=continue", 1000, std::nullopt, false},
        {"stream_0_0_q=28.0", 1000, std::nullopt, false},
        {"Error while decoding stream #0:0", 1000, std::nullopt, true},
        {"ab", 1000, std::nullopt, true},
    };
    for (const Case& c : cases) {
        Recorder recorder;
        RenderContext context = recorder.context();
        // With this base and span, frame 250 of 1000 is a quarter of the stage: 0.65 + 0.12 * 0.25
        // = 0.68, sent as 68.0.
        context.base = 0.65;
        context.span = 0.12;
        handle_ffmpeg_line(context, c.line, c.total);
        // An ASSERT, because the checks below read the first event and must not run on an empty
        // vector.
        ASSERT_EQ(recorder.progress.size(), c.percent ? 1u : 0u) << c.line;
        if (c.percent) {
            EXPECT_NEAR(recorder.progress[0].percent, *c.percent, 1e-9) << c.line;
            EXPECT_EQ(recorder.progress[0].message, "");
            EXPECT_EQ(recorder.progress[0].stage, "test");
        }
        EXPECT_EQ(recorder.log.size(), c.logged ? 1u : 0u) << c.line;
    }
}

// mkvmerge's lines are read in two forms, the "#GUI#" one and the plain one, and both must give
// the same events and log text. Errors are logged and also returned as the reason; warnings are
// logged but return nothing.
TEST(ToolRuns, MkvmergeLineHandler) {
    const std::optional<std::string> none;
    // The warning about the codec's private data is dropped in both forms, while other warnings
    // pass. Matching is case-sensitive, so "warning in lower case" is not taken for a warning.
    struct Case {
        const char* line;
        // The part of the stage that this one run fills, for a stage made up of several runs.
        double share;
        std::optional<double> percent;
        std::optional<std::string> logged;  // the line sent to the log
        bool reason;                        // the logged line also tells why a run failed
    } cases[] = {
        {"#GUI#progress 50%", 1.0, 52.5, none, false},
        {"#GUI#progress 50%", 0.5, 46.25, none, false},
        {"#GUI#progress x%", 1.0, std::nullopt, none, false},
        {"#GUI#error The drive may be full. No space left to write to", 1.0, std::nullopt,
         "Error: The drive may be full. No space left to write to", true},
        {"#GUI#warning Track 2 has odd timestamps.", 1.0, std::nullopt, "Warning: Track 2 has odd timestamps.", false},
        {"#GUI#warning The codec's private data does not match. Both have the same length (47)", 1.0, std::nullopt, none, false},
        {"#GUI#begin_scanning_playlists", 1.0, std::nullopt, none, false},
        // The plain forms, as mkvmerge prints them without its GUI mode.
        {"Progress: 50%", 1.0, 52.5, none, false},
        {"Progress: 50", 0.5, 46.25, none, false},
        {"Progress: 12.5%%", 1.0, 43.125, none, false},
        {"Progress: x%", 1.0, std::nullopt, none, false},
        {"Warning: the file is odd.", 1.0, std::nullopt, "Warning: the file is odd.", false},
        {"Error: no space left", 1.0, std::nullopt, "Error: no space left", true},
        {"Warning: The codec's private data does not match. Both have the same length", 1.0, std::nullopt, none, false},
        {"The file 'x' has been opened for writing.", 1.0, std::nullopt, none, false},
        {"warning in lower case", 1.0, std::nullopt, none, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Recorder recorder;
        RenderContext context = recorder.context();
        // Worked through for 50%: with share 1 it is 0.40 + 0.25 * 0.5 = 52.5%, and with share 0.5
        // it is 0.40 + 0.25 * 0.5 * 0.5 = 46.25%. The 12.5% row gives 0.40 + 0.25 * 0.125 =
        // 43.125%.
        context.base = 0.40;
        context.span = 0.25;
        const std::optional<std::string> reason = handle_mkvmerge_line(context, c.line, c.share);
        ASSERT_EQ(recorder.progress.size(), c.percent ? 1u : 0u);
        if (c.percent) {
            EXPECT_NEAR(recorder.progress[0].percent, *c.percent, 1e-9);
        }
        EXPECT_EQ(recorder.log, c.logged ? std::vector<std::string>{*c.logged} : std::vector<std::string>{});
        EXPECT_EQ(reason, c.reason ? c.logged : none);
    }
}

TEST(ToolRuns, StagesAndReports) {
    Recorder recorder;
    RenderContext context = recorder.context();
    // Sets the stage's name, its start at 0.2 and its length of 0.5, and sends an event of its
    // own, which is why two events are expected after a single report.
    begin_stage(context, "split", 0.2, 0.5, "Splitting the movie");
    report(context, 2.0, "");  // clamped to the stage's end
    ASSERT_EQ(recorder.progress.size(), 2u);
    EXPECT_EQ(render_progress_to_json(recorder.progress[0]).dump(), R"({"stage":"split","percent":20.0,"message":"Splitting the movie"})");
    // A share of 2.0 counts as 1.0, so the bar stops at 0.2 + 0.5 = 70% and does not run into the
    // next stage.
    EXPECT_NEAR(recorder.progress[1].percent, 70.0, 1e-9);
}

TEST(ToolRuns, RealFfmpegReportsProgressAndLogsOnlyItsCommandAndErrors) {
    Recorder recorder;
    Tools tools{tool_path("ffmpeg"), tool_path("ffprobe"), std::nullopt};
    RenderContext context = recorder.context(tools);
    context.base = 0.5;
    context.span = 0.5;
    // Four seconds at 25 frames a second are 100 frames, the total passed last. The stage runs
    // from 0.5 to 1.0, so the final frame has to land on 100%.
    auto done = run_ffmpeg(context,
                           {"-hide_banner", "-loglevel", "error", "-y", "-progress", "pipe:1", "-nostats", "-f", "lavfi", "-i",
                            "testsrc=size=160x120:rate=25:duration=4", "-f", "null", "-"},
                           100);
    ASSERT_TRUE(done.ok()) << done.error();
    ASSERT_FALSE(recorder.progress.empty());
    EXPECT_NEAR(recorder.progress.back().percent, 100.0, 1e-9);
    for (std::size_t i = 1; i < recorder.progress.size(); ++i)
        EXPECT_GE(recorder.progress[i].percent, recorder.progress[i - 1].percent);
    // The one line is the command. The -progress report arrives on standard output and must be
    // turned into events without filling the log.
    ASSERT_EQ(recorder.log.size(), 1u);
    EXPECT_EQ(recorder.log[0].rfind("> ffmpeg -hide_banner -loglevel error -y -progress pipe:1", 0), 0u) << recorder.log[0];
    // The process id goes back to 0 once the run is over, so that a later stop does not signal a
    // process that is gone.
    EXPECT_EQ(context.child_pid->load(), 0u);

    // Without a frame count there is no progress; each line of the error output is logged once
    // (ffmpeg 5 gives one, ffmpeg 7 four), and the reason ends the message.
    Recorder failing;
    RenderContext failing_context = failing.context(tools);
    auto failed = run_ffmpeg(failing_context, {"-hide_banner", "-loglevel", "error", "-y", "-progress", "pipe:1", "-nostats",
                                               "-f", "lavfi", "-i", "testsrc=duration=1", "-c:v", "no-such-encoder", "-f", "null", "-"});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().rfind("ffmpeg exited with exit code: ", 0), 0u) << failed.error();
    EXPECT_NE(failed.error().find("no-such-encoder"), std::string::npos) << failed.error();
    EXPECT_TRUE(failing.progress.empty());
    ASSERT_GE(failing.log.size(), 2u);
    EXPECT_EQ(failing.log[0].rfind("> ffmpeg ", 0), 0u) << failing.log[0];
    // Skips the command line, leaving what ffmpeg itself wrote.
    const std::vector<std::string> errors(failing.log.begin() + 1, failing.log.end());
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const std::string& line) { return line.find("no-such-encoder") != std::string::npos; }));
    for (const std::string& line : errors) {
        // A line found twice would mean that it was logged both as it came in and again with the
        // failure.
        EXPECT_EQ(std::count(errors.begin(), errors.end(), line), 1) << line;
        EXPECT_NE(failed.error().find(line), std::string::npos) << line;
    }
    EXPECT_EQ(failing_context.child_pid->load(), 0u);
}

// An ffmpeg started ahead reads what it is given once it is given it, and reports its progress
// as any other run; one that has already ended, its arguments refused, fails with its own
// reason when it is given its input (writing to it stops nothing), and a run is run once.
TEST(ToolRuns, AnFfmpegStartedAheadRunsOnTheInputItIsGiven) {
    TempDir dir;
    Tools tools{tool_path("ffmpeg"), tool_path("ffprobe"), std::nullopt};
    // The list comes in through the pipe and names a file, so both protocols have to be on the
    // whitelist, and -safe 0 lets the list use an absolute path.
    const std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-y", "-progress", "pipe:1", "-nostats",
                                           "-f", "concat", "-safe", "0", "-protocol_whitelist", "file,pipe", "-i", "pipe:0",
                                           "-c", "copy", "-f", "matroska", (dir / "out.mkv").string()};
    Recorder recorder;
    RenderContext context = recorder.context(tools);
    // The process starts here, before any input exists, and waits on its standard input. The
    // context is not involved yet, so the command line is logged later, when run_ffmpeg takes the
    // run over.
    PrimedRun ahead(tools.ffmpeg, args);
    EXPECT_FALSE(fs::exists(dir / "out.mkv"));  // nothing is opened before the list is read
    // The outpoint ends the input after 4 seconds, about 100 pictures, which is the total given to
    // the run.
    const std::string list = "ffconcat version 1.0\nfile 'file:" + test_media("long.mkv").string() + "'\noutpoint 4\n";
    auto ran = run_ffmpeg(context, ahead, list, 100);
    ASSERT_TRUE(ran.ok()) << ran.error();
    EXPECT_TRUE(fs::exists(dir / "out.mkv"));
    ASSERT_FALSE(recorder.progress.empty());
    EXPECT_GT(recorder.progress.back().percent, 90.0);  // 4 s of 25 pictures a second, and what is read past
    ASSERT_FALSE(recorder.log.empty());
    EXPECT_EQ(recorder.log[0], "> ffmpeg " + quote_for_log(args));
    EXPECT_EQ(context.child_pid->load(), 0u);
    // The process has been used up, so a second call must fail with a clear message and neither
    // start another one nor wait for it.
    auto again = run_ffmpeg(context, ahead, list, 100);
    EXPECT_EQ(again.ok() ? "" : again.error(), "ffmpeg was already run");

    Recorder failing;
    RenderContext failing_context = failing.context(tools);
    PrimedRun refused(tools.ffmpeg, {"-hide_banner", "-loglevel", "error", "-no-such-option", "-i", "pipe:0", "-f", "null", "-"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // it has ended by now
    // One MiB is more than a pipe usually holds, so the write cannot simply vanish into the
    // buffer. It meets a closed pipe, and that must neither end the test process nor hide ffmpeg's
    // own reason.
    auto failed = run_ffmpeg(failing_context, refused, std::string(1 << 20, 'x'));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().rfind("ffmpeg exited with exit code: ", 0), 0u) << failed.error();
    EXPECT_NE(failed.error().find("no-such-option"), std::string::npos) << failed.error();
}

// Stand-ins print what mkvmerge prints in its GUI mode: one line per progress update, errors
// and warnings marked with "#GUI#".
TEST(ToolRuns, MkvmergeWarningsAreSuccessAndFailuresKeepTheirLastLines) {
    TempDir dir;
    // Exit code 1 is how mkvmerge says that it finished with warnings, so this run has to count as
    // a success.
    auto warns = write_script(dir / "mkvmerge", "echo \"The file 'out file.mkv' has been opened for writing.\"\n"
                                                "echo '#GUI#progress 3%'\n"
                                                "echo \"#GUI#warning Track 2 has odd timestamps.\"\n"
                                                "echo \"#GUI#warning The codec's private data does not match.\"\n"
                                                "echo '#GUI#progress 100%'\n"
                                                "echo 'Multiplexing took 0 seconds.'\n"
                                                "exit 1\n");
    Recorder recorder;
    RenderContext context = recorder.context(Tools{"ffmpeg", "ffprobe", warns});
    // The context's bar runs from 0 to 100 and this run has half of it: 3% becomes 1.5 and 100%
    // becomes 50.
    auto done = run_mkvmerge(context, {"-o", "out file.mkv"}, 0.5);
    ASSERT_TRUE(done.ok()) << done.error();
    // The command line names the GUI mode first; the caller's arguments come last.
    ASSERT_EQ(recorder.log.size(), 2u);
    EXPECT_EQ(recorder.log[0].rfind("> mkvmerge --gui-mode ", 0), 0u) << recorder.log[0];
    EXPECT_TRUE(recorder.log[0].ends_with(" -o \"out file.mkv\"")) << recorder.log[0];
    EXPECT_EQ(recorder.log[1], "Warning: Track 2 has odd timestamps.");
    ASSERT_EQ(recorder.progress.size(), 2u);
    EXPECT_NEAR(recorder.progress[0].percent, 1.5, 1e-9);
    EXPECT_NEAR(recorder.progress[1].percent, 50.0, 1e-9);

    // Replaces the script under the same path, so the context made above now runs this one. Its
    // lines end in CR alone and go to the error output; of the twenty, the last fifteen are kept,
    // which is why the expected text starts at 6.
    auto fails = write_script(dir / "mkvmerge", "i=1; while [ $i -le 20 ]; do printf 'Error %s\\r' $i >&2; i=$((i+1)); done; exit 2\n");
    std::string expected = "mkvmerge exited with exit code: 2\n";
    for (int i = 6; i <= 20; ++i) expected += "Error " + std::to_string(i) + (i < 20 ? "\n" : "");
    EXPECT_EQ(run_mkvmerge(context, {}).error(), expected);

    // mkvmerge's own reasons come on standard output, the last line not always ended.
    auto refuses = write_script(dir / "mkvmerge", "echo '#GUI#progress 10%'\n"
                                                  "printf \"#GUI#error The file 'a.mkv' cannot be appended to 'b.mkv'.\"\n"
                                                  "exit 2\n");
    RenderContext refusing = recorder.context(Tools{"ffmpeg", "ffprobe", refuses});
    // The printf leaves its line unended, so the reason is lost unless the unfinished tail is
    // handled after the output closes. The "#GUI#error" mark turns into "Error:" in the message.
    EXPECT_EQ(run_mkvmerge(refusing, {}).error(),
              "mkvmerge exited with exit code: 2\nError: The file 'a.mkv' cannot be appended to 'b.mkv'.");

    // mkvmerge is optional among the tools, so its absence shows up here as an error that tells
    // the user what to do.
    RenderContext without = recorder.context(Tools{"ffmpeg", "ffprobe", std::nullopt});
    EXPECT_EQ(run_mkvmerge(without, {}).error(),
              "mkvmerge (part of MKVToolNix) was not found. Install MKVToolNix or set its location in Settings.");
}

TEST(ToolRuns, RealMkvmergeReportsProgressAndItsReasons) {
    TempDir dir;
    Recorder recorder;
    RenderContext context = recorder.context(system_tools());
    context.base = 0.2;
    context.span = 0.5;
    auto done = run_mkvmerge(context, {"-o", (dir / "copy.mkv").string(), test_media("long.mkv").string()});
    ASSERT_TRUE(done.ok()) << done.error();
    ASSERT_FALSE(recorder.progress.empty());
    // The end of the stage: 0.2 + 0.5 of the bar.
    EXPECT_NEAR(recorder.progress.back().percent, 70.0, 1e-9);
    for (const RenderProgress& event : recorder.progress) {
        // Strictly above the stage's start: an event for 0% would sit at exactly 20.0.
        EXPECT_GT(event.percent, 20.0);
        EXPECT_EQ(event.message, "");
    }
    EXPECT_EQ(recorder.log.size(), 1u);  // its command line only

    Recorder failing;
    RenderContext failing_context = failing.context(system_tools());
    const std::string missing = (dir / "missing.mkv").string();
    auto failed = run_mkvmerge(failing_context, {"-o", (dir / "out.mkv").string(), missing});
    ASSERT_FALSE(failed.ok());
    const std::string reason = "Error: The file '" + missing + "' could not be opened for reading";
    // Compared by its beginning, since the real program may add more after these words.
    EXPECT_EQ(failed.error().rfind("mkvmerge exited with exit code: 2\n" + reason, 0), 0u) << failed.error();
    ASSERT_EQ(failing.log.size(), 2u);
    EXPECT_EQ(failing.log[1].rfind(reason, 0), 0u) << failing.log[1];
    EXPECT_EQ(failing_context.child_pid->load(), 0u);
}

TEST(ToolRuns, LoudErrorOutputNeverStallsTheChild) {
    TempDir dir;
    // About 8 MB on the error output while progress lines keep coming on standard output.
    auto loud = write_script(dir / "ffmpeg", "i=0; while [ $i -lt 20 ]; do echo frame=$i; head -c 400000 /dev/zero | tr '\\0' 'x' >&2; "
                                             "echo >&2; i=$((i+1)); done; echo frame=20\n");
    Recorder recorder;
    RenderContext context = recorder.context(Tools{loud, "ffprobe", std::nullopt});
    auto done = run_ffmpeg(context, {}, 20);
    ASSERT_TRUE(done.ok()) << done.error();
    // Frames 0 to 19 from the loop and the closing frame 20, so nothing was lost between the loud
    // lines.
    EXPECT_EQ(recorder.progress.size(), 21u);
    EXPECT_EQ(recorder.log.size(), 21u);  // the command line and twenty long error lines
}

TEST(ToolRuns, StoppingARunKillsItsWholeTree) {
    TempDir dir;
    // A stand-in that starts two helpers of its own and then works for a long time.
    auto busy = write_script(dir / "ffmpeg", "sleep 300 & sleep 300 & echo frame=1; echo 'about to wait' >&2; wait\n");
    Recorder recorder;
    AppState state(Settings{}, dir / "settings.json");
    RenderContext context = recorder.stoppable_context(Tools{busy, "ffprobe", std::nullopt}, state);

    // Written by the stopper thread and read here after the join, so it needs no lock.
    std::uint32_t seen_pid = 0;
    std::thread stopper([&] {
        // Waits until the process id is known and all three processes are alive. A stop sent
        // sooner could come before the helpers exist and would prove nothing about them. The id
        // also serves as the group's number, as the child leads a group of its own.
        while ((seen_pid = state.child_pid->load()) == 0 || live_processes_in_group(static_cast<int>(seen_pid)) < 3)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        cancel_render(state);
    });
    auto started = std::chrono::steady_clock::now();
    auto stopped = run_ffmpeg(context, {}, 10);
    stopper.join();

    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    // What the tool wrote before it was killed is still read and put into the message.
    EXPECT_EQ(stopped.error(), "ffmpeg exited with signal: 9 (SIGKILL)\nabout to wait");
    EXPECT_EQ(state.child_pid->load(), 0u);
    // Killed processes can stay visible for a moment, so this waits up to 100 times 20 ms before
    // the final check.
    for (int i = 0; i < 100 && live_processes_in_group(static_cast<int>(seen_pid)) > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(live_processes_in_group(static_cast<int>(seen_pid)), 0);

    // Between runs the flag alone stops the next one before it starts.
    recorder.log.clear();
    // The request made by cancel_render is still set, so the run gives up before it logs its
    // command line.
    EXPECT_EQ(run_ffmpeg(context, {}).error(), "Cancelled");
    EXPECT_TRUE(recorder.log.empty());
}

// Runs side by side each have a tool of their own, which the one stop kills, with what it
// started; their command lines and progress come through, and the bar never goes back.
TEST(ToolRuns, RunsSideBySideAreStoppedTogether) {
    TempDir dir;
    const auto groups_file = dir / "groups";
    // Each script adds its process id to the shared file named by $1 and reports the frame given
    // by $2. With its one sleep, a group has two processes.
    auto busy = write_script(dir / "ffmpeg", "echo $$ >> \"$1\"; sleep 300 & echo frame=$2; wait\n");
    Recorder recorder;
    AppState state(Settings{}, dir / "settings.json");
    RenderContext context = recorder.stoppable_context(Tools{busy, "ffprobe", std::nullopt}, state);
    // The process ids written so far, or none while the file does not exist. The shared child_pid
    // is not enough here, since two groups have to be watched.
    auto groups = [&] {
        std::vector<int> found;
        std::istringstream lines(std::filesystem::exists(groups_file) ? reelcard::testing::read_file(groups_file) : "");
        for (int group; lines >> group;) found.push_back(group);
        return found;
    };

    std::thread stopper([&] {
        for (;;) {
            const std::vector<int> started = groups();
            if (started.size() == 2 && std::all_of(started.begin(), started.end(), [](int g) { return live_processes_in_group(g) == 2; }))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        cancel_render(state);
    });
    // One slot for each run, written by its own index, so the runs do not touch each other's
    // result.
    std::vector<Status> ended(2);
    auto started = std::chrono::steady_clock::now();
    run_side_by_side(context, 2, [&](std::size_t i, RenderContext& own) { ended[i] = run_ffmpeg(own, {groups_file.string(), i ? "5" : "2"}, 10); });
    stopper.join();

    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    for (const Status& one : ended) EXPECT_EQ(one.error().rfind("ffmpeg exited with signal: 9 (SIGKILL)", 0), 0u) << one.error();
    for (int group : groups()) {
        for (int i = 0; i < 100 && live_processes_in_group(group) > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(live_processes_in_group(group), 0);
    }
    EXPECT_EQ(recorder.log.size(), 2u);
    ASSERT_EQ(recorder.progress.size(), 2u);
    // The runs report frames 2 and 5 of 10, in either order. If 5 comes first, the later 20% is
    // held at the 50% already shown; if 2 comes first, the bar rises from 20 to 50. The second
    // event is 50 both ways.
    EXPECT_NEAR(recorder.progress[1].percent, 50.0, 1e-9) << "the bar went back";
    EXPECT_EQ(state.child_pid->load(), 0u);

    // At most so many at a time; each one is done once.
    std::atomic<int> running{0}, most{0};
    std::vector<int> runs(7, 0);
    run_side_by_side(context, runs.size(), [&](std::size_t i, RenderContext&) {
        const int now = ++running;
        // Raises the maximum without a lock: a failed exchange loads the current value into seen,
        // and the loop ends once that value is no smaller than now.
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        // Keeps a job busy long enough for another to overlap it; without the pause the maximum
        // might stay at 1.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ++runs[i];
        --running;
    }, 2);
    // Exactly 2, so the limit was kept and the jobs did run in parallel.
    EXPECT_EQ(most.load(), 2);
    EXPECT_EQ(runs, std::vector<int>(7, 1));
}

// A run asked whether to stop: it ends, with what it started, as soon as the answer is yes,
// and runs to its end while the answer is no.
TEST(ToolRuns, OneShotRunsStopWhenAsked) {
    TempDir dir;
    auto busy = write_script(dir / "ffmpeg", "echo $$ > \"$1\"; sleep 300 & wait\n");
    const auto pid_file = dir / "pid";
    // The stand-in's process group: its own process id, once it has written it down.
    auto group_of = [&] {
        // The line feed shows that the number is complete; before that the file may exist but
        // still be empty, and stoi would throw.
        const std::string text = std::filesystem::exists(pid_file) ? reelcard::testing::read_file(pid_file) : "";
        return text.find('\n') == std::string::npos ? 0 : std::stoi(text);
    };
    std::atomic<bool> stop_now{false};
    std::thread stopper([&] {
        while (group_of() == 0 || live_processes_in_group(group_of()) < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop_now = true;
    });
    // The callback is asked again and again while the program runs, from a different thread than
    // the one that sets the flag, hence the atomic.
    auto stopped = run_tool_bytes(busy, {pid_file.string()}, [&] { return stop_now.load(); });
    stopper.join();
    EXPECT_EQ(stopped.error(), "ffmpeg was stopped: its answer is no longer wanted");
    const int group = group_of();
    for (int i = 0; i < 100 && live_processes_in_group(group) > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(live_processes_in_group(group), 0);

    // The short sleep keeps the program alive long enough to be asked about at least once.
    auto bytes = write_script(dir / "bytes", "sleep 0.2; printf 'A\\000B'\n");
    int asked = 0;
    // The count goes up from 0 and so is not below 0: the answer is no each time, and the number
    // of questions is kept for the check below.
    auto whole = run_tool_bytes(bytes, {}, [&] { return ++asked < 0; });
    ASSERT_TRUE(whole.ok()) << whole.error();
    EXPECT_EQ(*whole, std::string("A\0B", 3));
    EXPECT_GT(asked, 0);
}

TEST(ToolRuns, StoppingARealFfmpeg) {
    Recorder recorder;
    AppState state(Settings{}, "settings.json");
    RenderContext context = recorder.stoppable_context(Tools{tool_path("ffmpeg"), tool_path("ffprobe"), std::nullopt}, state);
    std::thread stopper([&] {
        while (state.child_pid->load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel_render(state);
    });
    // -re reads the source at its own speed, so these 600 seconds of video would take about ten
    // minutes and the run cannot end by itself before the stop. The total is 600 * 25 = 15000
    // frames.
    auto stopped = run_ffmpeg(context, {"-hide_banner", "-loglevel", "error", "-y", "-progress", "pipe:1", "-nostats", "-re",
                                        "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=600", "-f", "null", "-"},
                              15000);
    stopper.join();
    EXPECT_EQ(stopped.error().rfind("ffmpeg exited with signal: 9 (SIGKILL)\n", 0), 0u) << stopped.error();
    EXPECT_EQ(state.child_pid->load(), 0u);
}
