/*
 * Runs ffmpeg, mkvmerge and other programs as child processes and turns their output into results,
 * log lines and progress events. ChildProcess wraps one QProcess; finish_run waits for it and
 * answers its whole output, while follow_with_progress cuts the output into lines with
 * LineSplitter and passes them to a handler for the tool. PrimedRun separates the start from the
 * input, then joins one of those two paths. Runs that report progress put their process id in the
 * context's child_pid while they last, where a canceller finds it. begin_stage has to come before
 * progress is reported, since percents are computed from its base and span.
 */
#include "tool_runs.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace reelcard {

ordered_json render_progress_to_json(const RenderProgress& progress) {
    ordered_json out = ordered_json::object();
    out["stage"] = progress.stage;
    out["percent"] = progress.percent;
    out["message"] = progress.message;
    return out;
}

// Works on copies of `context`, so stage, base and span are those set at the time of the call,
// while the cancel flag stays the one shared cell. `context` has to outlive the call only, as the
// threads are waited for here.
void run_side_by_side(RenderContext& context, std::size_t count, const std::function<void(std::size_t, RenderContext&)>& work,
                      std::size_t at_once) {
    std::mutex lock;
    // One context for each thread: count 5 with at_once 3 makes three, at_once 0 is taken as 1,
    // and count 0 makes none, so that nothing runs.
    std::vector<RenderContext> contexts(std::min(count, std::max<std::size_t>(at_once, 1)), context);
    for (RenderContext& own : contexts) {
        // The copied pointer would lead to the caller's cell, where children running at the same
        // time would overwrite each other's process id.
        own.child_pid = std::make_shared<std::atomic<std::uint32_t>>(0);
        // The lock also guards context.furthest_percent, which context.progress reads and writes,
        // so the bar keeps to the furthest point that any of the threads has reached.
        own.progress_sink = [&](const RenderProgress& event) {
            std::lock_guard guard(lock);
            context.progress(event);
        };
        own.log_sink = [&](const std::string& line) {
            std::lock_guard guard(lock);
            context.log(line);
        };
    }
    // Each thread takes the next piece of work as it finishes one.
    std::atomic<std::size_t> next{0};
    // Declared after the lock, the contexts and the counter, so it is destroyed before them. A
    // future from std::async waits for its thread when destroyed, so the threads have ended before
    // what they refer to goes, even when get throws below.
    std::vector<std::future<void>> running;
    for (RenderContext& own : contexts)
        running.push_back(std::async(std::launch::async, [&] {
            // next++ is one atomic step, so no two threads get the same i. With count 2 the values
            // 0 and 1 are worked on, and a thread that draws 2 or more ends.
            for (std::size_t i; (i = next++) < count;) work(i, own);
        }));
    for (std::future<void>& one : running) {
        // The kills are repeated every 50 ms while this thread is unfinished, because a piece of
        // work may start another tool after the first round, or may not have stored its process id
        // yet.
        while (one.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
            if (context.cancel_requested->load())
                for (const RenderContext& own : contexts) kill_process_tree(own.child_pid->load());
        // An exception thrown by the work comes out here, in the caller's thread.
        one.get();
    }
}

// The three fields are set before report reads them: with base 0.2 and span 0.5 the stage opens at
// 20 percent.
void begin_stage(RenderContext& context, std::string stage, double base, double span, const std::string& message) {
    context.stage = std::move(stage);
    context.base = base;
    context.span = span;
    report(context, 0, message);
}

void report(const RenderContext& context, double fraction, const std::string& message) {
    const double f = std::clamp(fraction, 0.0, 1.0);
    // With base 0.2 and span 0.5, a fraction of 0.5 gives (0.2 + 0.25) × 100 = 45, and 1.7 is held
    // at 1 and gives 70, the end of the stage.
    context.progress(RenderProgress{context.stage, (context.base + f * context.span) * 100, message});
}

Status check_cancelled(const RenderContext& context) {
    // The flag is read and not cleared, so later checks fail as well while it stays set.
    if (context.cancel_requested->load()) return fail("Cancelled");
    return {};
}

namespace {

// The numbering is Linux's on x86 and ARM, where 7 is SIGBUS and 10 is SIGUSR1. The names are
// plain text rather than macros from the signal header, so the function also compiles on Windows.
const char* signal_name(std::int64_t number) {
    switch (number) {
        case 1: return "SIGHUP";
        case 2: return "SIGINT";
        case 3: return "SIGQUIT";
        case 4: return "SIGILL";
        case 5: return "SIGTRAP";
        case 6: return "SIGABRT";
        case 7: return "SIGBUS";
        case 8: return "SIGFPE";
        case 9: return "SIGKILL";
        case 10: return "SIGUSR1";
        case 11: return "SIGSEGV";
        case 12: return "SIGUSR2";
        case 13: return "SIGPIPE";
        case 14: return "SIGALRM";
        case 15: return "SIGTERM";
        default: return "unknown signal";
    }
}

}  // namespace

std::string exit_status_text(std::int64_t code, bool killed_by_signal) {
    if (killed_by_signal) return "signal: " + std::to_string(code) + " (" + signal_name(code) + ")";
    // A Windows status such as 0xc0000005 arrives from QProcess as a negative int, -1073741819.
    // Cut to 32 unsigned bits it has its usual form again, and its highest bit selects the
    // hexadecimal text.
    const auto bits = static_cast<std::uint32_t>(code);
    if (bits & 0x80000000u) {
        char hex[16];
        // to_chars writes no closing zero, so the string is built up to the returned end; 32 bits
        // need at most eight digits of the buffer.
        auto end = std::to_chars(hex, hex + sizeof hex, bits, 16).ptr;
        return "exit code: 0x" + std::string(hex, end);
    }
    return "exit code: " + std::to_string(code);
}

std::string quote_for_log(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& arg : args) {
        if (!line.empty()) line += ' ';
        // The quotes are for the reader of the log; the child gets its arguments as a list.
        // "C:\a.mkv" has both characters and is quoted, while a stream choice such as "0:v" has
        // only the colon and stays bare.
        const bool quote = arg.find(' ') != std::string::npos ||
                           (arg.find(':') != std::string::npos && arg.find('\\') != std::string::npos);
        line += quote ? "\"" + arg + "\"" : arg;
    }
    return line;
}

// Text without a line end stays in pending_ between calls. Feeding "a\r" answers "a"; feeding
// "\nb" next skips the line feed, answers nothing and keeps "b" waiting.
std::vector<std::string> LineSplitter::feed(std::string_view chunk) {
    std::vector<std::string> lines;
    // An empty chunk has to leave before after_cr_ is reset, or a line feed in the chunk after it
    // would count as a second line end. It also has no front to look at.
    if (chunk.empty()) return lines;
    std::size_t start = after_cr_ && chunk.front() == '\n' ? 1 : 0;
    after_cr_ = false;
    for (;;) {
        const std::size_t end = chunk.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            pending_.append(chunk.substr(start));
            return lines;
        }
        pending_.append(chunk.substr(start, end - start));
        lines.push_back(std::move(pending_));
        // A string that was moved from may hold anything, so it is emptied before the next line is
        // gathered.
        pending_.clear();
        start = end + 1;
        if (chunk[end] == '\r') {
            // Whether a line feed follows cannot be known at the end of the chunk, so the question
            // is left to the next call.
            if (start == chunk.size()) after_cr_ = true;
            else if (chunk[start] == '\n') ++start;
        }
    }
}

// Output that closes with a line end leaves pending_ empty and gives nullopt, not an extra blank
// line. Both fields are reset, so the splitter can start on another output.
std::optional<std::string> LineSplitter::finish() {
    after_cr_ = false;
    if (pending_.empty()) return std::nullopt;
    std::string last = std::move(pending_);
    pending_.clear();
    return last;
}

namespace {

// Every line of a whole output, the unfinished last one included.
std::vector<std::string> split_lines(std::string_view text) {
    LineSplitter splitter;
    std::vector<std::string> lines = splitter.feed(text);
    if (auto last = splitter.finish()) lines.push_back(std::move(*last));
    return lines;
}

}  // namespace

std::string last_lines(std::string_view text, std::size_t count) {
    std::vector<std::string> lines = split_lines(text);
    std::deque<std::string> kept;
    for (std::string& line : lines) {
        kept.push_back(std::move(line));
        // Drops the oldest line as soon as there is one too many: "a\nb\nc" with count 2 gives
        // "b\nc", and count 0 gives an empty text.
        if (kept.size() > count) kept.pop_front();
    }
    std::string joined;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i) joined += '\n';
        joined += kept[i];
    }
    return joined;
}

namespace {

QString native_program(const std::filesystem::path& program) {
    // A relative path names a file in the current folder, never one found through PATH.
    std::error_code ignored;
    const std::filesystem::path absolute = program.is_absolute() ? program : std::filesystem::absolute(program, ignored);
#ifdef _WIN32
    return QString::fromStdWString(absolute.native());
#else
    // POSIX paths are bytes, so they go through Qt's file name decoding, the counterpart of the
    // encoding Qt applies when it hands a name to the system.
    return QFile::decodeName(QByteArray::fromStdString(absolute.native()));
#endif
}

std::string file_name_of(const std::filesystem::path& program) { return path_to_utf8(program.filename()); }

// The system's error text for a child that could not be started. QProcess gives the text
// of the failed call ("execve: No such file or directory"); the error number is looked up
// from that text, since it is not handed out.
std::string start_error_text(const QProcess& process) {
    const std::string text = process.errorString().toStdString();
    // Cuts off the name of the failed call by taking what follows the last ": "; a text without
    // one is used whole.
    const std::string description = text.substr(text.rfind(": ") == std::string::npos ? 0 : text.rfind(": ") + 2);
#ifndef _WIN32
    // Compares the description with the system's own message for each number: "No such file or
    // directory" matches 2, and system_error_text(2) is answered. When nothing matches, the
    // description itself is returned.
    for (int number = 1; number < 134; ++number)
        if (description == std::error_code(number, std::generic_category()).message()) return system_error_text(number);
#endif
    return description;
}

// A started child that is killed, with everything it started, if its run is abandoned.
class ChildProcess {
public:
    // `folder`, when not empty, is where the child starts instead of our own current folder.
    // With `input`, its standard input is a pipe that write_input fills; otherwise it is empty.
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::filesystem::path& folder = {}, bool input = false)
        : input_(input) {
        process_.setProgram(native_program(program));
        // native_program has already made the program's path absolute against our own current
        // folder, so `folder` changes where the child works but not which program is started.
        if (!folder.empty()) process_.setWorkingDirectory(QString::fromStdString(path_to_utf8(folder)));
        QStringList arguments;
        for (const std::string& arg : args) arguments << QString::fromStdString(arg);
        process_.setArguments(arguments);
        // Without this the child would get an open pipe, and a tool that reads its standard input
        // could wait on it for ever; the null device gives it an immediate end.
        if (!input) process_.setStandardInputFile(QProcess::nullDevice());
        process_.setProcessChannelMode(QProcess::SeparateChannels);
#ifdef _WIN32
        process_.setCreateProcessArgumentsModifier(
            [](QProcess::CreateProcessArguments* create) { create->flags |= CREATE_NO_WINDOW; });
#else
        // Runs in the child between fork and exec, where only async-signal-safe calls such as
        // setpgid are allowed. The two zeros make the child the leader of a new group whose id is
        // its own process id.
        process_.setChildProcessModifier([] { ::setpgid(0, 0); });
#endif
    }

    // Every early return that abandons a running child relies on this. QProcess's own destructor
    // would kill the child alone and leave the processes it started; the wait then collects the
    // ended child.
    ~ChildProcess() {
        if (process_.state() != QProcess::NotRunning) {
            kill_process_tree(pid());
            process_.waitForFinished(-1);
        }
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool start() {
        process_.start(input_ ? QIODevice::ReadWrite : QIODevice::ReadOnly);
        // A wait of -1 has no time limit, so false means that the start failed, not that it was
        // slow.
        return process_.waitForStarted(-1);
    }

    // Hands the child all of its input and ends it; the waits that follow write it out.
    void write_input(const std::string& bytes) {
        // write only puts the bytes into QProcess's buffer; the loop below sends them and stops
        // early if the child no longer takes them.
        process_.write(bytes.data(), static_cast<qint64>(bytes.size()));
        // Written now, not at the next wait: the child works on it meanwhile.
        while (process_.bytesToWrite() > 0 && process_.waitForBytesWritten(-1)) {
        }
        // The child sees the end of its input only once the channel is closed; without this a
        // program that reads to the end would never finish.
        process_.closeWriteChannel();
    }

    std::uint32_t pid() const { return static_cast<std::uint32_t>(std::max<qint64>(process_.processId(), 0)); }
    bool succeeded(std::initializer_list<int> success_codes) const {
        // The exit code counts only after a normal end. On POSIX a killed child carries its signal
        // number there, so signal 1 would otherwise pass as mkvmerge's accepted code 1.
        return process_.exitStatus() == QProcess::NormalExit &&
               std::find(success_codes.begin(), success_codes.end(), process_.exitCode()) != success_codes.end();
    }
    std::string status_text() const {
        return exit_status_text(process_.exitCode(), process_.exitStatus() == QProcess::CrashExit);
    }

    QProcess& process() { return process_; }

private:
    QProcess process_;
    bool input_ = false;
};

// Waits for a started child's end and answers its standard output as run_tool and
// run_tool_bytes do.
Result<std::string> finish_run(ChildProcess& child, const std::filesystem::path& program, bool as_text,
                               const StopAsking& stop = {}) {
    // QProcess keeps reading both pipes while it waits, so neither can fill up. A run that may
    // be stopped looks up now and then; leaving kills the child (ChildProcess).
    constexpr int look_every_ms = 20;
    // With a `stop`, false usually means just that 20 ms have passed, so it is asked about fifty
    // times a second; without one the wait has no limit.
    while (!child.process().waitForFinished(stop ? look_every_ms : -1)) {
        if (child.process().state() == QProcess::NotRunning)
            return tool_failure("could not start " + path_to_utf8(program) + ": " + start_error_text(child.process()));
        if (stop && stop()) return tool_failure(file_name_of(program) + " was stopped: its answer is no longer wanted");
    }

    const QByteArray output = child.process().readAllStandardOutput();
    if (child.succeeded({0})) {
        std::string_view bytes(output.constData(), static_cast<std::size_t>(output.size()));
        return as_text ? to_lossy_utf8(bytes) : std::string(bytes);
    }
    const QByteArray errors = child.process().readAllStandardError();
    const std::string tail = last_lines(to_lossy_utf8(std::string_view(errors.constData(), errors.size())), 12);
    if (as_text) return tool_failure(file_name_of(program) + " exited with " + child.status_text() + ":\n" + tail);
    return tool_failure(path_to_utf8(program) + " failed:\n" + tail);
}

Result<std::string> run_once(const std::filesystem::path& program, const std::vector<std::string>& args, bool as_text,
                             const StopAsking& stop = {}) {
    ChildProcess child(program, args);
    if (!child.start())
        return tool_failure("could not start " + path_to_utf8(program) + ": " + start_error_text(child.process()));
    return finish_run(child, program, as_text, stop);
}

// substr shortens the range when the text is shorter than the prefix, so such a text compares
// unequal and nothing throws.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Handles one line of a tool's output; answers it when it tells why the tool failed.
using LineHandler = std::function<std::optional<std::string>(std::string_view)>;

// Follows a started child to its end, its output lines handed to `handle_line` as they come.
Status follow_with_progress(RenderContext& context, ChildProcess& child, const std::filesystem::path& program,
                            std::initializer_list<int> success_codes, const LineHandler& handle_line) {
    context.child_pid->exchange(child.pid());

    // Standard output line by line as it arrives; the error output gathers meanwhile.
    QProcess& process = child.process();
    // The reads below then take standard output only, while QProcess keeps the error output in a
    // buffer of its own until the end.
    process.setReadChannel(QProcess::StandardOutput);
    LineSplitter splitter;
    std::vector<std::string> told;  // mkvmerge tells why it failed on standard output
    bool reading = true;
    auto take = [&](const std::string& line) {
        if (!reading) return;
        if (!is_valid_utf8(line)) {
            reading = false;  // the rest of the output is not ours to read
            return;
        }
        // The handler runs even when 15 reasons are held, since it also sends the progress and log
        // lines. These are the first 15 reasons, whereas the error output below keeps its last 15
        // lines.
        if (auto reason = handle_line(line); reason && told.size() < 15) told.push_back(std::move(*reason));
    };
    auto take_chunk = [&](std::string_view chunk) {
        // After invalid text the loop below still draws the output off, so the child does not
        // block on a full pipe; the bytes are just dropped.
        if (!reading) return;
        for (const std::string& line : splitter.feed(chunk)) take(line);
    };
    char buffer[8192];
    for (;;) {
        // What is buffered is read out before the next wait: a positive count goes round again, 0
        // means nothing has come yet, and a negative one that nothing more will.
        qint64 got = process.read(buffer, sizeof buffer);
        if (got > 0) {
            take_chunk(std::string_view(buffer, static_cast<std::size_t>(got)));
            continue;
        }
        if (got < 0) break;
        if (!process.waitForReadyRead(-1)) {
            // The child has ended; whatever it wrote last is still buffered.
            take_chunk(process.readAllStandardOutput().toStdString());
            break;
        }
    }
    if (auto last = splitter.finish()) take(*last);

    // A child can close its output before it ends, and its exit status is known only afterwards.
    // The state is tested first because waitForFinished also answers false for a process that has
    // already ended.
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(-1)) {
        context.child_pid->exchange(0);
        return tool_failure(start_error_text(process));
    }

    const QByteArray error_bytes = process.readAllStandardError();
    std::deque<std::string> kept;
    for (std::string& piece : split_lines(to_lossy_utf8(std::string_view(error_bytes.constData(), error_bytes.size())))) {
        if (trim(piece).empty()) continue;
        // Called for its logging alone: the answered reason is dropped because the line itself
        // goes into `kept`. The error output thus reaches the log after the tool has ended, not
        // while it runs.
        handle_line(piece);
        kept.push_back(std::move(piece));
        if (kept.size() > 15) kept.pop_front();
    }

    // Cleared once the child has ended, because the system may give its id to another process,
    // which a later cancel would then hit.
    context.child_pid->exchange(0);
    // A tool that finished well after the flag was set still answers "Cancelled", so the caller
    // does not go on to its next step.
    if (child.succeeded(success_codes)) return check_cancelled(context);

    std::string message = file_name_of(program) + " exited with " + child.status_text() + "\n";
    for (const std::string& line : told) message += line + "\n";
    for (std::size_t i = 0; i < kept.size(); ++i) message += (i ? "\n" : "") + kept[i];
    // Each told line brought a line feed to part it from what follows; with no error output after
    // it, the last one is taken off again.
    if (kept.empty() && !told.empty()) message.pop_back();
    return tool_failure(message);
}

Status run_with_progress(RenderContext& context, const std::filesystem::path& program, const std::string& tool_name,
                         const std::vector<std::string>& args, std::initializer_list<int> success_codes,
                         const LineHandler& handle_line, const std::filesystem::path& folder = {}) {
    // Logged before the start, so the command line is in the log even when the program cannot be
    // started.
    context.log("> " + tool_name + " " + quote_for_log(args));
    ChildProcess child(program, args, folder);
    if (!child.start())
        return tool_failure("could not start " + path_to_utf8(program) + ": " + start_error_text(child.process()));
    return follow_with_progress(context, child, program, success_codes, handle_line);
}

LineHandler ffmpeg_line_handler(const RenderContext& context, std::optional<std::int64_t> total_frames) {
    // Holds `context` by reference, so the handler must not outlive it; the callers here use it
    // only within their own run.
    return [&context, total_frames](std::string_view line) {
        handle_ffmpeg_line(context, line, total_frames);
        return std::optional<std::string>();  // its reasons come on the error output
    };
}

}  // namespace

std::string path_argument(const std::string& path, Platform platform) {
    if (path.empty()) return path;
    const bool windows = platform == Platform::Windows;
    auto separator = [windows](char c) { return c == '/' || (windows && c == '\\'); };
    if (separator(path[0])) return path;  // absolute, or the root of the current drive
    // Covers "C:\a.mkv" and also "C:a.mkv", whose colon belongs to the drive. On other platforms
    // "C:a.mkv" goes on to the colon check and becomes "./C:a.mkv".
    const bool drive = windows && path.size() >= 2 && path[1] == ':' &&
                       ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    if (drive) return path;
    if (std::string_view("-+=@()[]").find(path[0]) != std::string_view::npos) return "./" + path;
    // Only a colon before the first separator matters: "a:b/c" becomes "./a:b/c", while "a/b:c"
    // stays as it is.
    for (char c : path) {
        if (separator(c)) break;
        if (c == ':') return "./" + path;
    }
    return path;
}

std::string path_argument(const std::string& path) { return path_argument(path, this_platform); }

std::string path_argument(const std::filesystem::path& path) { return path_argument(path_to_utf8(path)); }

// `process` has to stay declared before `started`: members are initialised in that order, and the
// second one's value comes from starting the first.
struct PrimedRun::Child {
    Child(const std::filesystem::path& program, const std::vector<std::string>& args)
        : process(program, args, {}, true), started(process.start()) {}
    ChildProcess process;
    bool started;
};

// The program starts here, but a failed start is not reported yet; it is kept in `started` until
// claim turns it into a message.
PrimedRun::PrimedRun(const std::filesystem::path& program, const std::vector<std::string>& args)
    : program_(program), args_(args), child_(std::make_unique<Child>(program, args)) {}

// Defaulted here and not in the header, because destroying the unique_ptr needs the whole of
// Child, which the header only declares.
PrimedRun::~PrimedRun() = default;
PrimedRun::PrimedRun(PrimedRun&&) noexcept = default;
// The child held until now is destroyed, and so killed if it still runs. The object moved from has
// no child left: its give answers false and its claim fails.
PrimedRun& PrimedRun::operator=(PrimedRun&&) noexcept = default;

bool PrimedRun::give(const std::string& input) {
    if (!child_ || given_ || !child_->started) return false;
    child_->process.write_input(input);
    given_ = true;
    return true;
}

std::unique_ptr<PrimedRun::Child> PrimedRun::claim(std::string& why) {
    if (!child_) {
        why = file_name_of(program_) + " was already run";
        return nullptr;
    }
    // Moved out even when the start failed, so a second claim always reports "was already run".
    // The caller now owns the child, and letting go of it ends it.
    std::unique_ptr<Child> child = std::move(child_);
    if (!child->started) {
        why = "could not start " + path_to_utf8(program_) + ": " + start_error_text(child->process.process());
        return nullptr;
    }
    return child;
}

Result<std::string> PrimedRun::take() {
    std::string why;
    const std::unique_ptr<Child> child = claim(why);
    if (!child) return tool_failure(why);
    // Without input the program could wait for ever, so the run is refused. The claim has been
    // made by then, so the child is killed on return and cannot be taken again.
    if (!given_) return tool_failure(file_name_of(program_) + " was given nothing to read");
    return finish_run(child->process, program_, true);
}

Result<std::string> PrimedRun::finish(const std::string& input) {
    // The answer of give can be ignored, since take reports a failed start or a child already
    // taken. Input given earlier stands, and the new input is then not written.
    give(input);
    return take();
}

std::size_t readers_side_by_side() {
    const std::size_t cores = std::thread::hardware_concurrency();
    // 8 cores give 4 and 16 give 6. hardware_concurrency answers 0 when it cannot tell, which
    // gives 1.
    return cores < 4 ? 1 : std::min<std::size_t>(cores / 2, 6);
}

void run_side_by_side(std::size_t count, const std::function<void(std::size_t)>& job) {
    std::atomic<std::size_t> next{0};
    auto take_next = [&] {
        for (std::size_t k; (k = next++) < count;) job(k);
    };
    std::vector<std::jthread> others;
    // Counts from 1 because the calling thread works too: a limit of 4 starts three threads. They
    // join when `others` is destroyed, before the counter they share. `job` must not throw, as an
    // exception leaving one of these threads ends the program.
    for (std::size_t k = 1; k < std::min(readers_side_by_side(), count); ++k) others.emplace_back(take_next);
    take_next();
}

Result<std::string> run_tool(const std::filesystem::path& program, const std::vector<std::string>& args) {
    return run_once(program, args, true);
}

Result<std::string> run_tool_bytes(const std::filesystem::path& program, const std::vector<std::string>& args,
                                   const StopAsking& stop) {
    return run_once(program, args, false, stop);
}

void handle_ffmpeg_line(const RenderContext& context, std::string_view line, std::optional<std::int64_t> total_frames) {
    if (starts_with(line, "frame=")) {
        // parse_i64 takes no blanks, and ffmpeg may pad the number after "frame=". With base 0.2,
        // span 0.5 and 50 of 200 frames, the event carries (0.2 + 0.25 × 0.5) × 100 = 32.5
        // percent.
        auto frames = parse_i64(trim(line.substr(6)));
        if (frames && total_frames && *total_frames > 0)
            context.progress(RenderProgress{
                context.stage,
                (context.base + static_cast<double>(*frames) / static_cast<double>(*total_frames) * context.span) * 100, ""});
        return;
    }
    // The other keys of ffmpeg's progress blocks; everything else it prints at "-loglevel
    // error" is an error and goes to the log.
    for (std::string_view key : {"out_time", "bitrate", "total_size", "speed", "fps", "stream_", "dup_", "drop_", "progress"})
        if (starts_with(line, key)) return;
    context.log(std::string(line));
}

std::optional<std::string> handle_mkvmerge_line(const RenderContext& context, std::string_view line, double share) {
    // The GUI mode marks progress, errors and warnings the same in every language; the
    // plain forms are read as well.
    std::optional<std::string_view> progress;
    if (starts_with(line, "#GUI#progress ")) progress = line.substr(14);
    else if (starts_with(line, "Progress: ")) progress = line.substr(10);
    if (progress) {
        std::string_view rest = *progress;
        while (!rest.empty() && rest.back() == '%') rest.remove_suffix(1);
        // At "50%" with base 0.2, span 0.4 and share 0.5 this sends (0.2 + 0.5 × 0.4 × 0.5) × 100
        // = 30. A number that cannot be read moves nothing, and the line is still used up.
        if (auto percent = parse_f64(trim(rest)))
            context.progress(RenderProgress{context.stage, (context.base + *percent / 100 * context.span * share) * 100, ""});
        return std::nullopt;
    }
    std::string text;
    if (starts_with(line, "#GUI#error ")) text = "Error: " + std::string(trim(line.substr(11)));
    else if (starts_with(line, "#GUI#warning ")) text = "Warning: " + std::string(trim(line.substr(13)));
    else if (starts_with(line, "#GUI#")) return std::nullopt;  // the GUI's other signals
    else text = line;
    // Lines from the two GUI forms pass because of the word put before them; a plain line passes
    // only if it holds one of the words itself.
    if (text.find("Error") == std::string::npos && text.find("Warning") == std::string::npos) return std::nullopt;
    if (text.find("codec's private data does not match") != std::string::npos) return std::nullopt;
    context.log(text);
    // Warnings are logged but are no reason for a failure, in line with exit code 1 counting as
    // success.
    if (starts_with(text, "Error")) return text;
    return std::nullopt;
}

Status run_ffmpeg(RenderContext& context, const std::vector<std::string>& args, std::optional<std::int64_t> total_frames) {
    if (auto cancelled = check_cancelled(context); !cancelled) return cancelled;
    return run_with_progress(context, context.tools.ffmpeg, "ffmpeg", args, {0}, ffmpeg_line_handler(context, total_frames));
}

Status run_ffmpeg(RenderContext& context, PrimedRun& primed, const std::string& input, std::optional<std::int64_t> total_frames) {
    // A cancelled render returns before the claim, so the primed program keeps waiting until its
    // PrimedRun is destroyed.
    if (auto cancelled = check_cancelled(context); !cancelled) return cancelled;
    context.log("> ffmpeg " + quote_for_log(primed.args_));
    std::string why;
    const std::unique_ptr<PrimedRun::Child> child = primed.claim(why);
    if (!child) return tool_failure(why);
    if (primed.given_) return tool_failure("ffmpeg was given its input before");
    // PrimedRun::give cannot be used at this point: the claim has emptied child_, so it would
    // answer false. The input is written directly and given_ is set by hand.
    child->process.write_input(input);
    primed.given_ = true;
    return follow_with_progress(context, child->process, primed.program_, {0}, ffmpeg_line_handler(context, total_frames));
}

Status run_mkvmerge(RenderContext& context, const std::vector<std::string>& args, double share,
                    const std::filesystem::path& folder) {
    if (auto cancelled = check_cancelled(context); !cancelled) return cancelled;
    auto mkvmerge = require_mkvmerge(context.tools);
    if (!mkvmerge) return mkvmerge.failure();
    // The GUI mode puts each progress update on a line of its own and marks errors and
    // warnings in words that do not change with the user's language. Without lacing every
    // audio frame keeps its own time: mkvmerge laces PCM whose frames it cannot time (after
    // an append), and ffmpeg then reads eight frames at one time.
    std::vector<std::string> gui_args{"--gui-mode", "--disable-lacing"};
    gui_args.insert(gui_args.end(), args.begin(), args.end());
    return run_with_progress(context, *mkvmerge, "mkvmerge", gui_args, {0, 1},
                             [&](std::string_view line) { return handle_mkvmerge_line(context, line, share); }, folder);
}

}  // namespace reelcard
