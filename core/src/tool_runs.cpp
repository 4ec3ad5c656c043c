#include "tool_runs.h"

#include <algorithm>
#include <charconv>
#include <deque>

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

void begin_stage(RenderContext& context, std::string stage, double base, double span, const std::string& message) {
    context.stage = std::move(stage);
    context.base = base;
    context.span = span;
    report(context, 0, message);
}

void report(const RenderContext& context, double fraction, const std::string& message) {
    const double f = std::clamp(fraction, 0.0, 1.0);
    context.progress(RenderProgress{context.stage, (context.base + f * context.span) * 100, message});
}

Status check_cancelled(const RenderContext& context) {
    if (context.cancel_requested->load()) return fail("Cancelled");
    return {};
}

namespace {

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
    const auto bits = static_cast<std::uint32_t>(code);
    if (bits & 0x80000000u) {
        char hex[16];
        auto end = std::to_chars(hex, hex + sizeof hex, bits, 16).ptr;
        return "exit code: 0x" + std::string(hex, end);
    }
    return "exit code: " + std::to_string(code);
}

std::string quote_for_log(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& arg : args) {
        if (!line.empty()) line += ' ';
        const bool quote = arg.find(' ') != std::string::npos ||
                           (arg.find(':') != std::string::npos && arg.find('\\') != std::string::npos);
        line += quote ? "\"" + arg + "\"" : arg;
    }
    return line;
}

std::string last_lines(std::string_view text, std::size_t count) {
    std::deque<std::string_view> kept;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        kept.push_back(line);
        if (kept.size() > count) kept.pop_front();
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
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
    return QFile::decodeName(QByteArray::fromStdString(absolute.native()));
#endif
}

std::string file_name_of(const std::filesystem::path& program) { return path_to_utf8(program.filename()); }

// The system's error text for a child that could not be started. QProcess gives the text
// of the failed call ("execve: No such file or directory"); the error number is looked up
// from that text, since it is not handed out.
std::string start_error_text(const QProcess& process) {
    const std::string text = process.errorString().toStdString();
    const std::string description = text.substr(text.rfind(": ") == std::string::npos ? 0 : text.rfind(": ") + 2);
#ifndef _WIN32
    for (int number = 1; number < 134; ++number)
        if (description == std::error_code(number, std::generic_category()).message()) return system_error_text(number);
#endif
    return description;
}

// A started child that is killed, with everything it started, if its run is abandoned.
class ChildProcess {
public:
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args) {
        process_.setProgram(native_program(program));
        QStringList arguments;
        for (const std::string& arg : args) arguments << QString::fromStdString(arg);
        process_.setArguments(arguments);
        process_.setStandardInputFile(QProcess::nullDevice());
        process_.setProcessChannelMode(QProcess::SeparateChannels);
#ifdef _WIN32
        process_.setCreateProcessArgumentsModifier(
            [](QProcess::CreateProcessArguments* create) { create->flags |= CREATE_NO_WINDOW; });
#else
        process_.setChildProcessModifier([] { ::setpgid(0, 0); });
#endif
    }

    ~ChildProcess() {
        if (process_.state() != QProcess::NotRunning) {
            kill_process_tree(pid());
            process_.waitForFinished(-1);
        }
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool start() {
        process_.start(QIODevice::ReadOnly);
        return process_.waitForStarted(-1);
    }

    std::uint32_t pid() const { return static_cast<std::uint32_t>(std::max<qint64>(process_.processId(), 0)); }
    bool succeeded(std::initializer_list<int> success_codes) const {
        return process_.exitStatus() == QProcess::NormalExit &&
               std::find(success_codes.begin(), success_codes.end(), process_.exitCode()) != success_codes.end();
    }
    std::string status_text() const {
        return exit_status_text(process_.exitCode(), process_.exitStatus() == QProcess::CrashExit);
    }

    QProcess& process() { return process_; }

private:
    QProcess process_;
};

Result<std::string> run_once(const std::filesystem::path& program, const std::vector<std::string>& args, bool as_text) {
    ChildProcess child(program, args);
    if (!child.start())
        return fail("could not start " + path_to_utf8(program) + ": " + start_error_text(child.process()));
    // QProcess keeps reading both pipes while it waits, so neither can fill up.
    if (!child.process().waitForFinished(-1))
        return fail("could not start " + path_to_utf8(program) + ": " + start_error_text(child.process()));

    const QByteArray output = child.process().readAllStandardOutput();
    if (child.succeeded({0})) {
        std::string_view bytes(output.constData(), static_cast<std::size_t>(output.size()));
        return as_text ? to_lossy_utf8(bytes) : std::string(bytes);
    }
    const QByteArray errors = child.process().readAllStandardError();
    const std::string tail = last_lines(to_lossy_utf8(std::string_view(errors.constData(), errors.size())), 12);
    if (as_text) return fail(file_name_of(program) + " exited with " + child.status_text() + ":\n" + tail);
    return fail(path_to_utf8(program) + " failed:\n" + tail);
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

using LineHandler = std::function<void(std::string_view)>;

Status run_with_progress(RenderContext& context, const std::filesystem::path& program, const std::string& tool_name,
                         const std::vector<std::string>& args, std::initializer_list<int> success_codes,
                         const LineHandler& handle_line) {
    context.log("> " + tool_name + " " + quote_for_log(args));

    ChildProcess child(program, args);
    if (!child.start())
        return fail("could not start " + path_to_utf8(program) + ": " + start_error_text(child.process()));
    context.child_pid->exchange(child.pid());

    // Standard output line by line as it arrives; the error output gathers meanwhile.
    QProcess& process = child.process();
    process.setReadChannel(QProcess::StandardOutput);
    std::string pending;
    std::vector<std::string> told;
    bool reading = true;
    auto take_lines = [&](bool at_end) {
        std::size_t start = 0;
        for (std::size_t end; reading && (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string_view line(pending.data() + start, end - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (!is_valid_utf8(line)) {
                reading = false;  // the rest of the output is not ours to read
            } else {
                // mkvmerge tells why it failed on standard output, among its progress lines.
                if (starts_with(line, "Error") && told.size() < 15) told.emplace_back(line);
                handle_line(line);
            }
        }
        pending.erase(0, start);
        if (at_end && reading && !pending.empty() && is_valid_utf8(pending)) handle_line(pending);
    };
    char buffer[8192];
    for (;;) {
        qint64 got = process.read(buffer, sizeof buffer);
        if (got > 0) {
            if (reading) {
                pending.append(buffer, static_cast<std::size_t>(got));
                take_lines(false);
            }
            continue;
        }
        if (got < 0) break;
        if (!process.waitForReadyRead(-1)) {
            // The child has ended; whatever it wrote last is still buffered.
            if (reading) pending += process.readAllStandardOutput().toStdString();
            break;
        }
    }
    take_lines(true);

    if (process.state() != QProcess::NotRunning && !process.waitForFinished(-1)) {
        context.child_pid->exchange(0);
        return fail(start_error_text(process));
    }

    const QByteArray error_bytes = process.readAllStandardError();
    std::string errors = to_lossy_utf8(std::string_view(error_bytes.constData(), error_bytes.size()));
    std::replace(errors.begin(), errors.end(), '\r', '\n');
    std::deque<std::string> kept;
    for (std::size_t start = 0; start <= errors.size();) {
        std::size_t end = std::min(errors.find('\n', start), errors.size());
        std::string piece = errors.substr(start, end - start);
        if (!trim(piece).empty()) {
            handle_line(piece);
            kept.push_back(piece);
            if (kept.size() > 15) kept.pop_front();
        }
        start = end + 1;
    }

    context.child_pid->exchange(0);
    if (child.succeeded(success_codes)) return check_cancelled(context);

    std::string message = file_name_of(program) + " exited with " + child.status_text() + "\n";
    for (const std::string& line : told) message += line + "\n";
    for (std::size_t i = 0; i < kept.size(); ++i) message += (i ? "\n" : "") + kept[i];
    if (kept.empty() && !told.empty()) message.pop_back();
    return fail(message);
}

}  // namespace

std::string path_argument(const std::string& path) { return !path.empty() && path[0] == '-' ? "./" + path : path; }

std::string path_argument(const std::filesystem::path& path) { return path_argument(path_to_utf8(path)); }

Result<std::string> run_tool(const std::filesystem::path& program, const std::vector<std::string>& args) {
    return run_once(program, args, true);
}

Result<std::string> run_tool_bytes(const std::filesystem::path& program, const std::vector<std::string>& args) {
    return run_once(program, args, false);
}

void handle_ffmpeg_line(const RenderContext& context, std::string_view line, std::optional<std::int64_t> total_frames) {
    if (starts_with(line, "frame=")) {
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

void handle_mkvmerge_line(const RenderContext& context, std::string_view line, double share) {
    if (line.size() >= 10 && starts_with(line, "Progress: ")) {
        std::string_view rest = line.substr(10);
        while (!rest.empty() && rest.back() == '%') rest.remove_suffix(1);
        if (auto percent = parse_f64(trim(rest)))
            context.progress(RenderProgress{context.stage, (context.base + *percent / 100 * context.span * share) * 100, ""});
        return;
    }
    if (line.find("Error") == std::string_view::npos && line.find("Warning") == std::string_view::npos) return;
    if (line.find("codec's private data does not match") != std::string_view::npos) return;
    context.log(std::string(line));
}

Status run_ffmpeg(RenderContext& context, const std::vector<std::string>& args, std::optional<std::int64_t> total_frames) {
    if (auto cancelled = check_cancelled(context); !cancelled) return cancelled;
    return run_with_progress(context, context.tools.ffmpeg, "ffmpeg", args, {0},
                             [&](std::string_view line) { handle_ffmpeg_line(context, line, total_frames); });
}

Status run_mkvmerge(RenderContext& context, const std::vector<std::string>& args, double share) {
    if (auto cancelled = check_cancelled(context); !cancelled) return cancelled;
    auto mkvmerge = require_mkvmerge(context.tools);
    if (!mkvmerge) return mkvmerge.failure();
    return run_with_progress(context, *mkvmerge, "mkvmerge", args, {0, 1},
                             [&](std::string_view line) { handle_mkvmerge_line(context, line, share); });
}

}  // namespace reelcard
