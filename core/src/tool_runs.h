// Running the outside programs. This is the one place in the core where a child process
// is started.
//
// Every child is started directly (no shell) with an argument list, with empty standard
// input and both outputs piped, opens no console window on Windows, leads its own process
// group elsewhere (so it can be stopped with everything it started), and is killed if its
// run is abandoned.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_state.h"
#include "picture_asks.h"
#include "json_read.h"
#include "platform.h"
#include "result.h"
#include "tools.h"

namespace reelcard {

// Payload of the "render-progress" event.
struct RenderProgress {
    std::string stage;
    double percent = 0;   // of the whole render, 0..100
    std::string message;  // "" when the event only moves the bar
};
ordered_json render_progress_to_json(const RenderProgress& progress);

// What a render carries through its stages and into every progress-reporting run.
// Used from the render's own task only; the two shared cells are how other threads see it.
struct RenderContext {
    Tools tools;
    std::string stage;
    CancelFlag cancel_requested = std::make_shared<std::atomic<bool>>(false);
    ChildPidCell child_pid = std::make_shared<std::atomic<std::uint32_t>>(0);
    std::function<void(const RenderProgress&)> progress_sink;  // sends "render-progress"
    std::function<void(const std::string&)> log_sink;          // sends "render-log"
    double base = 0;   // where the current stage starts, as a fraction of the whole render
    double span = 1;   // the current stage's share of the whole render

    void log(const std::string& line) const {
        if (log_sink) log_sink(line);
    }
    // The bar never goes back: a stage that runs a tool several times reports each run
    // from the stage's start, and the user sees only the furthest point.
    void progress(RenderProgress event) const {
        event.percent = std::max(event.percent, furthest_percent);
        furthest_percent = event.percent;
        if (progress_sink) progress_sink(event);
    }
    mutable double furthest_percent = 0;
};

// Runs work(i, context) for every i below `count`, at most `at_once` of them at a time, each
// on a thread with a context of its own: their progress and log lines reach `context` one at a
// time, and once the cancel flag is set the tool each of them is running is killed, as
// cancel_render kills the one tool of `context`. Returns when every one has returned.
void run_side_by_side(RenderContext& context, std::size_t count, const std::function<void(std::size_t, RenderContext&)>& work,
                      std::size_t at_once = SIZE_MAX);

// Sets the stage, its base and span, and reports fraction 0 with the message.
void begin_stage(RenderContext& context, std::string stage, double base, double span, const std::string& message);

// Sends percent = (base + clamp(fraction, 0, 1) × span) × 100 with the message.
void report(const RenderContext& context, double fraction, const std::string& message);

// "Cancelled" once the cancel flag is set.
Status check_cancelled(const RenderContext& context);

// How a child ended, as the messages show it: "exit code: 1", "exit code: 0xc0000005" for
// codes with the highest bit set, or on POSIX "signal: 9 (SIGKILL)" for a killed child.
std::string exit_status_text(std::int64_t code, bool killed_by_signal = false);

// The argument list for the log line: an argument holding a blank, or both ":" and "\",
// is wrapped in double quotes; nothing is escaped.
std::string quote_for_log(const std::vector<std::string>& args);

// A file path as an argument of ffmpeg, ffprobe or mkvmerge, written so that no tool reads it
// as anything but a file. A relative path goes as "./…" when its first character means
// something else to a tool ("-" an option; "+" append, "=" no file sequence, "@" an option
// file, "(" ")" "[" "]" a file list to mkvmerge), or when a ":" comes before its first folder
// separator (ffmpeg would take "name:" for a protocol; a Windows drive letter is not that).
// Absolute paths and the empty path go unchanged.
std::string path_argument(const std::string& path, Platform platform);
std::string path_argument(const std::string& path);
std::string path_argument(const std::filesystem::path& path);

// Runs the program to its end and answers its standard output as text (invalid UTF-8
// replaced). Fails with "could not start {path}: {system text}", or, for a non-zero exit,
// "{file name} exited with {status}:\n{last 12 lines of error output}".
Result<std::string> run_tool(const std::filesystem::path& program, const std::vector<std::string>& args);

// A program started before what it is to read is known, so that it loads while other work
// goes on: ffprobe and ffmpeg take 60-90 ms to start, most of it in linking their many
// libraries. It reads its input from its standard input once it is given it; one never run
// to its end is killed with everything it started.
class PrimedRun {
public:
    PrimedRun(const std::filesystem::path& program, const std::vector<std::string>& args);
    ~PrimedRun();
    PrimedRun(PrimedRun&&) noexcept;
    PrimedRun& operator=(PrimedRun&&) noexcept;

    // Writes `input` to the program and ends its input; false when it was not started or
    // was given its input before.
    bool give(const std::string& input);
    // Waits for the end of a program given its input; answers as run_tool does.
    Result<std::string> take();
    // give, then take.
    Result<std::string> finish(const std::string& input);
    const std::vector<std::string>& arguments() const { return args_; }

private:
    friend Status run_ffmpeg(RenderContext&, PrimedRun&, const std::string&, std::optional<std::int64_t>);
    struct Child;
    // The started child, taken out for its one run to the end; nothing, and `why`, when it was
    // taken before or never started.
    std::unique_ptr<Child> claim(std::string& why);
    std::filesystem::path program_;
    std::vector<std::string> args_;
    std::unique_ptr<Child> child_;
    bool given_ = false;
};

// How many programs a read can be shared out between side by side: one with fewer than four
// cores, where a second program's start (mostly linking its libraries, a tenth of a second)
// takes a core from the runs the render waits for; else half the cores, at most six (past
// that, each share is a region or two and the start-up is all that is left).
std::size_t readers_side_by_side();

// Runs job(0) … job(count - 1), as many at once as readers_side_by_side allows, and returns
// once all have ended.
void run_side_by_side(std::size_t count, const std::function<void(std::size_t)>& job);

// As run_tool, but answers the raw bytes; a non-zero exit fails with
// "{path} failed:\n{last 12 lines of error output}". When `stop` answers true the program is
// ended with everything it started, and the run fails with "{file name} was stopped: …".
Result<std::string> run_tool_bytes(const std::filesystem::path& program, const std::vector<std::string>& args,
                                   const StopAsking& stop = {});

// Runs the context's ffmpeg, logging its command line and errors and turning its "frame="
// progress lines into progress events when `total_frames` is given and above 0. Registers
// the child in child_pid for cancel_render while it runs. Fails with "Cancelled", "could not
// start …" or "ffmpeg exited with {status}\n{last 15 error lines}".
Status run_ffmpeg(RenderContext& context, const std::vector<std::string>& args,
                  std::optional<std::int64_t> total_frames = std::nullopt);
// The same for an ffmpeg started ahead (a PrimedRun of the context's ffmpeg), given `input` now.
Status run_ffmpeg(RenderContext& context, PrimedRun& primed, const std::string& input,
                  std::optional<std::int64_t> total_frames = std::nullopt);

// Runs the context's mkvmerge likewise, in its GUI mode ("--gui-mode" goes first), whose
// "#GUI#progress N%" lines cover `share` of the stage's span and whose "#GUI#error" and
// "#GUI#warning" lines are logged as "Error: …" and "Warning: …". Exit code 1 (finished with
// warnings) counts as success; any other failure is "mkvmerge exited with {status}\n" followed
// by mkvmerge's errors and the last 15 lines of its error output. With a `folder`, mkvmerge
// starts in that folder, and reads the relative paths among `args` from there.
Status run_mkvmerge(RenderContext& context, const std::vector<std::string>& args, double share = 1.0,
                    const std::filesystem::path& folder = {});

// The line handlers of the progress-reporting runs, exposed for tests. The mkvmerge handler
// answers the line as a reason for a failure ("Error: …") when it is one.
void handle_ffmpeg_line(const RenderContext& context, std::string_view line, std::optional<std::int64_t> total_frames);
std::optional<std::string> handle_mkvmerge_line(const RenderContext& context, std::string_view line, double share);

// Cuts a program's output into lines as it arrives. A line ends at a line feed, at a carriage
// return (progress that rewrites its own line) or at the pair CR LF, which ends one line even
// when it is split between two chunks; the text after the last end waits for more.
class LineSplitter {
public:
    // The lines that `chunk` completes, without their ends.
    std::vector<std::string> feed(std::string_view chunk);
    // The unfinished last line, once the output has ended; nullopt when there is none.
    std::optional<std::string> finish();

private:
    std::string pending_;
    bool after_cr_ = false;  // the last chunk ended a line with a CR; a LF next belongs to it
};

// The last `count` lines of `text` (ended as LineSplitter ends them), blank lines kept,
// joined by line feeds.
std::string last_lines(std::string_view text, std::size_t count);

}  // namespace reelcard
