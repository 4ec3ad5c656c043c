// reelcard-cli: runs Reelcard's commands from a terminal, with the same core, command table
// and settings file as the window.
#include <algorithm>
#include <cmath>
#include <csignal>
#include <functional>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include <QCoreApplication>
#include <QTimer>

#include "commands.h"
#include "edit_list.h"
#include "file_commands.h"
#include "render_options.h"
#include "dispatcher.h"
#include "platform.h"
#include "probe.h"
#include "settings_store.h"
#include "subs.h"
#include "tools.h"

#ifndef _WIN32
#include <unistd.h>
#endif

using namespace reelcard;

namespace {

const char* usage_text =
    "Usage:\n"
    "  reelcard-cli render MOVIE [EDITLIST] [-o OUTPUT] [--mp4 | --mkv] [--snap RULE] [--keep-temp] [--mute-words FILE [--subtitle-track N] [--mask-words]]\n"
    "      Makes the edited movie from an edit list, as the editor's \"Make the edited movie\"\n"
    "      does. EDITLIST is a list saved by Reelcard, a Kodi or MPlayer EDL (.edl) or a Movie\n"
    "      Content Filter (.mcf); it defaults to the one beside the movie: movie-name.csv,\n"
    "      else movie-name.edl, else movie-name.mcf. The edited movie goes beside the movie\n"
    "      as \"movie-name (edited).mkv\" (or .mp4 for MP4, M4V and MOV movies) unless -o\n"
    "      names it; the container follows the -o name's extension (.mp4, .m4v, .mov or .mkv)\n"
    "      unless --mp4 / --mkv choose it; --keep-temp keeps the work folder. Cuts fall on\n"
    "      keyframes: --snap nearest moves each cut point to the nearest one, --snap outward\n"
    "      moves a start back and an end on to one, so that nothing marked stays in (default:\n"
    "      outward when the setting \"Cover everything I marked\" is on, else nearest). Shows\n"
    "      progress, then where each cut landed.\n"
    "      --mute-words FILE also mutes where the subtitles say a word or phrase of FILE (one\n"
    "      a line, lines that begin with # skipped; * stands for any letters, as in damn*):\n"
    "      each cue of the first English text subtitle track (else of the first text track;\n"
    "      --subtitle-track N searches stream N, numbered as ffprobe numbers the streams)\n"
    "      that says one gets a mute edit, merged with the list's mute edits it touches.\n"
    "      Without a list beside the movie, those mutes alone are made. --mask-words writes\n"
    "      the words as *** in the edited movie's text subtitles too.\n"
    "      Exit status 0 on success, 1 when the render fails, 2 on bad usage. Ctrl+C stops\n"
    "      the render and leaves nothing behind.\n"
    "  reelcard-cli invoke COMMAND [JSON]\n"
    "      Runs one of Reelcard's commands with its arguments as a JSON object (default {}).\n"
    "      Prints the answer as one line of JSON and exits 0; on failure prints the message\n"
    "      on standard error and exits 1. While a render runs, its progress and log events\n"
    "      are printed to standard error, one JSON line each. Ctrl+C stops a running render.\n"
    "  reelcard-cli --help\n"
    "      Shows this text.\n"
    "  reelcard-cli --version\n"
    "      Shows the version.\n";

// Reached from the signal handler, which may only touch lock-free atomics.
AppState* interrupt_target = nullptr;

// While a render is busy, the handler asks it to stop and returns, so the process lives on until
// the render ends and its answer is printed. With no target set or no render running, it falls
// back to the system's default action for the signal.
extern "C" void on_interrupt(int signal_number) {
    AppState* state = interrupt_target;
    // The pointer is copied once, so the null test and the later uses see the same value.
    if (state && state->render_busy.load()) {
        // Stop the render the way the window's Stop button does; it then ends with its message.
        state->cancel_requested->store(true);
        // The flag goes up before the kill, so that it is already set when the end of the outside
        // program is noticed.
        kill_process_tree(state->child_pid->load());
        return;
    }
    // The default action must be back in place before the raise, or the signal would come straight
    // back to this handler. Raising it again lets the process end as killed by the signal, which
    // is what a shell expects to see.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// Returns the exit status for bad usage, so that a caller can print the message and leave with one
// return statement.
int usage_error(const std::string& message) {
    std::cerr << message << "\n\n" << usage_text;
    return 2;
}

bool stderr_is_terminal() {
#ifdef _WIN32
    // Answering false picks the plain progress lines, so no escape sequences are written here.
    return false;
#else
    return ::isatty(2) == 1;
#endif
}

// Runs one command through the dispatcher and the event loop; `done` gets its answer.
void run_command(QCoreApplication& app, Dispatcher& dispatcher, const std::string& command, const std::string& args,
                 std::function<void(const Result<ordered_json>&)> done) {
    // The zero timer holds the dispatch back until the event loop runs. An answer that came before
    // exec() would call quit() on a loop not yet started, which has no effect, and the program
    // would then wait forever.
    QTimer::singleShot(0, &app, [&app, &dispatcher, command, args, done] {
        dispatcher.dispatch(command, args, [&app, done](const Result<ordered_json>& answer) {
            done(answer);
            app.quit();
        });
    });
    // Blocks until the answer has called quit(), so whatever `done` captured by reference in the
    // caller's frame is still alive when it is used.
    app.exec();
}

int render_movie_from_list(QCoreApplication& app, const std::vector<std::string>& words) {
    auto options = parse_render_options(words);
    if (!options) return usage_error(options.error());

    const std::filesystem::path settings_path = settings_file_path();
    AppState state(load_settings(settings_path), settings_path);
    // One copy of the settings serves the whole function, so the card length, suffix and snap rule
    // all come from the same state.
    const Settings settings = state.settings();

    // The movie as ffprobe sees it, probed once when something needs it.
    std::optional<Result<MediaInfo>> probed;
    // The result is kept whether it succeeded or failed, so a second caller gets the same answer
    // without another run of ffprobe. The reference returned points into `probed`, which lives
    // until the function ends.
    auto probe_movie = [&]() -> const Result<MediaInfo>& {
        if (!probed) {
            auto tools = resolve_tools(state);
            // When the tools are not found, that failure becomes the probe's result, and callers
            // have a single error to test.
            probed = tools ? probe_file(tools->ffprobe, options->movie) : Result<MediaInfo>(tools.failure());
        }
        return *probed;
    };

    std::string list_path;  // empty: no list, only the cues that say the words are muted
    if (options->edit_list) {
        list_path = *options->edit_list;
        // A list named on the command line must exist. A missing list beside the movie is accepted
        // below when --mute-words gives the render something else to do.
        if (!path_exists(list_path)) return usage_error("reelcard-cli render: there is no edit list at " + list_path + ". Check its name and folder.");
    } else {
        const std::vector<std::string> candidates = edit_list_candidates(options->movie, settings.csv_extension);
        const auto found = std::find_if(candidates.begin(), candidates.end(), [](const std::string& path) { return path_exists(path); });
        if (found != candidates.end())
            list_path = *found;
        else if (!options->mute_words)
            return usage_error("reelcard-cli render: there is no edit list at " + candidates.front() +
                               ". Save one from the editor, put a Kodi or MPlayer list (" + base_name_of(options->movie) +
                               ".edl) or a Movie Content Filter (" + base_name_of(options->movie) +
                               ".mcf) beside the movie, or name a list on the command line.");
    }
    EditListRead list;
    if (!list_path.empty()) {
        auto text = read_text_file(list_path);
        if (!text) {
            std::cerr << text.error() << std::endl;
            return 1;
        }
        // Frame numbers of an EDL and the bounds of an MCF file are read against the movie.
        MovieFacts movie;
        // A CSV list is read without the movie's facts, so it causes no probe at this point.
        if (edit_list_format(list_path, *text) != EditListFormat::Csv) {
            const Result<MediaInfo>& info = probe_movie();
            if (!info) {
                std::cerr << info.error() << std::endl;
                return 1;
            }
            movie.length = info->duration;
            // Both numbers become doubles before the division, so that 24000/1001 gives about
            // 23.976 and not 23. For a movie without video the frame rate keeps its default.
            if (info->video) movie.frame_rate = static_cast<double>(info->video->fps_num) / static_cast<double>(info->video->fps_den);
        }
        list = read_edit_list_file(list_path, *text, movie, settings.default_card_seconds);
        // Errors in the list are shown but do not stop the render by themselves; it goes on with
        // the edits that could be read and gives up below when there are none.
        for (const std::string& error : list.errors) std::cerr << list_path << ": " << error << std::endl;
        if (list.edits.empty()) {
            std::cerr << "Nothing could be loaded from " << list_path << "." << std::endl;
            return 1;
        }
    }

    // The list's edits, and mute edits over the cues that say the words.
    std::vector<Edit> edits_to_make = list.edits;
    // Stays empty unless --mask-words is given along with --mute-words, and an empty list leaves
    // "maskWords" out of the request.
    std::vector<std::string> masked_words;
    if (options->mute_words) {
        auto words_text = read_text_file(*options->mute_words);
        // An unreadable word list counts as bad usage and exits 2, while an edit list that exists
        // but cannot be read exits 1.
        if (!words_text) return usage_error("reelcard-cli render: the word list cannot be read: " + words_text.error());
        const std::vector<std::string> entries = word_list_entries(*words_text);
        const WordMatcher matcher(entries);
        if (matcher.empty())
            return usage_error("reelcard-cli render: " + *options->mute_words +
                               " holds no words to find. Write one word or phrase a line; lines that begin with # are skipped.");
        const Result<MediaInfo>& info = probe_movie();
        if (!info) {
            std::cerr << info.error() << std::endl;
            return 1;
        }
        auto track = text_track_for_words(*info, options->subtitle_track, options->movie);
        if (!track) {
            // Tells two failures apart. If the movie has text tracks, the stream number given was
            // wrong, which is bad usage (2). If it has none, no other option would help, and the
            // status is 1.
            const bool has_text = std::any_of(info->subtitles.begin(), info->subtitles.end(), [](const SubtitleStream& s) { return s.text; });
            if (has_text) return usage_error(track.error());
            std::cerr << track.error() << std::endl;
            return 1;
        }
        auto tools = resolve_tools(state);
        auto subtitle = tools ? extract_subtitle(tools->ffmpeg, options->movie, *track) : Result<SubtitleText>(tools.failure());
        if (!subtitle) {
            std::cerr << subtitle.error() << std::endl;
            return 1;
        }
        std::vector<Stretch> stretches;
        // A cue gives one stretch over its full length however many of the words it says, so
        // stretches.size() is also the number of matching cues reported below.
        for (const SubtitleCue& cue : subtitle_cues(*subtitle))
            if (!matcher.find(cue.text).empty()) stretches.push_back({cue.start, cue.end});
        // The list's edits go in along with the stretches, and the result replaces them as a
        // whole. From here on edits_to_make is the list that gets numbered, rendered and shown in
        // the table.
        const MutedList muted = mute_stretches(edits_to_make, stretches, info->duration, settings.default_card_seconds);
        std::cerr << words_muted_line(*track, stretches.size(), muted) << std::endl;
        edits_to_make = muted.edits;
        if (options->mask_words) masked_words = entries;
    }
    // A list that was loaded holds at least one edit, so this is the case of a render without a
    // list whose word search found nothing to mute.
    if (edits_to_make.empty()) {
        std::cerr << "There is nothing to make: no edit list, and no cue says the words." << std::endl;
        return 1;
    }

    // The container is settled before the output name, because the default name takes it as its
    // extension. --mp4 or --mkv beats the -o name, which beats the movie: film.mov with neither
    // gives "mp4", and with the suffix " (edited)" the name "film (edited).mp4".
    const std::string container = options->container.value_or(default_container(options->movie, options->output));
    const std::string output = options->output.value_or(default_output(options->movie, settings.output_suffix, container));
    // The whole list, disabled edits too, so that the core's messages number the edits as
    // they stand in the list.
    ordered_json edits = ordered_json::array();
    for (const Edit& edit : edits_to_make) edits.push_back(edit_to_json(edit));
    ordered_json request = {{"path", options->movie}, {"edits", edits}, {"output", output}, {"container", container},
                            {"style", card_style_to_json(settings.card)}, {"keepTemp", options->keep_temp},
                            {"snap", snap_rule_name(options->snap.value_or(settings.snap))},
                            // The command line is the user's own word: an output named there, or the
                            // default one, is replaced as it always was.
                            {"overwrite", true}};
    if (!masked_words.empty()) request["maskWords"] = masked_words;

    // Progress: a bar redrawn in place on a terminal, plain lines otherwise.
    const bool terminal = stderr_is_terminal();
    // Held by both the progress sink and the answer, so that their text cannot mix on the terminal
    // if they come from different threads.
    std::mutex output_lock;
    std::string message;
    // Starts outside 0 to 100, so that a first event at 0% is printed even when it has no message.
    int last_percent = -1;
    EventSink show = [&](const std::string& event, const ordered_json& payload) {
        if (event != "render-progress") return;
        std::lock_guard lock(output_lock);
        // An event with an empty message moves the percentage alone, and the last message that
        // said something stays on show.
        if (!payload["message"].get<std::string>().empty()) message = payload["message"].get<std::string>();
        const double percent = payload["percent"].get<double>();
        const int rounded = static_cast<int>(std::lround(percent));
        if (terminal) {
            // Goes back to the start of the line and erases it before drawing, so that a shorter
            // message leaves no tail of a longer one.
            std::cerr << "\r\033[K" << progress_text(percent, message, 30) << std::flush;
        } else if (rounded != last_percent || !payload["message"].get<std::string>().empty()) {
            // Plain output gets a line when the whole percentage changes or a message arrives.
            // Events at 12.2 and 12.4 without a message both round to 12, so the second prints
            // nothing.
            std::cerr << progress_text(percent, message, 0) << std::endl;
        }
        last_percent = rounded;
    };

    Dispatcher dispatcher(state, make_command_table(), show);
    // The target is set before the handlers are installed; a signal handled without it would take
    // the default path and end the process in place of stopping the render.
    interrupt_target = &state;
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
    // Failure is assumed, and the one place that sets 0 is the end of the answer's success path.
    int status = 1;
    run_command(app, dispatcher, "render", ordered_json{{"request", request}}.dump(), [&](const Result<ordered_json>& answer) {
        std::lock_guard lock(output_lock);
        // Wipes the progress bar, so that the error or the table starts on a clean line.
        if (terminal) std::cerr << "\r\033[K";
        if (!answer) {
            std::cerr << answer.error() << std::endl;
            return;
        }
        const ordered_json& result = *answer;
        std::vector<AppliedEdit> applied;
        for (const auto& entry : result["applied"]) {
            AppliedEdit row;
            row.id = entry["id"].get<std::string>();
            // The edit parser is borrowed to turn the kind's name into its enum value. The empty
            // id and the zero times are there to make up a complete edit, and just the kind is
            // taken from it.
            row.kind = edit_from_json(json{{"id", ""}, {"kind", entry["kind"]}, {"start", 0}, {"end", 0}})->kind;
            row.requested_start = entry["requestedStart"].get<double>();
            row.requested_end = entry["requestedEnd"].get<double>();
            row.actual_start = entry["actualStart"].get<double>();
            row.actual_end = entry["actualEnd"].get<double>();
            // A null means that no card length applies, and the unset field shows as a dash in the
            // table.
            if (!entry["cardSeconds"].is_null()) row.card_seconds = entry["cardSeconds"].get<double>();
            applied.push_back(row);
        }
        // The table gets the same list that was sent to the core, so its row numbers agree with
        // the edit numbers in the core's messages.
        for (const std::string& line : applied_table(applied, edits_to_make)) std::cout << line << "\n";
        for (const auto& warning : result["warnings"]) std::cout << "Warning: " << warning.get<std::string>() << "\n";
        // The rule is read from the answer, so the line describes the rule the render reports and
        // not the one asked for.
        const std::string snapped = snap_line(result["snap"] == "outward" ? SnapRule::Outward : SnapRule::Nearest, applied);
        if (!snapped.empty()) std::cout << snapped << "\n";
        std::cout << "The edited movie is " << format_time(result["duration"].get<double>(), false) << " long: "
                  << result["output"].get<std::string>() << std::endl;
        status = 0;
    });
    // `state` is about to go out of scope, and a signal after that must not reach it through the
    // pointer.
    interrupt_target = nullptr;
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Built before the words are copied, because Qt takes the options it knows out of argc and
    // argv.
    QCoreApplication app(argc, argv);
    std::vector<std::string> words(argv + 1, argv + argc);

    if (words.empty()) return usage_error("reelcard-cli: a subcommand is needed.");
    if (words[0] == "--help" || words[0] == "-h" || words[0] == "help") {
        std::cout << usage_text;
        return 0;
    }
    if (words[0] == "--version") {
        std::cout << "reelcard-cli " REELCARD_VERSION "\n";
        return 0;
    }
    if (words[0] == "render") return render_movie_from_list(app, std::vector<std::string>(words.begin() + 1, words.end()));
    if (words[0] != "invoke") return usage_error("reelcard-cli: unknown subcommand \"" + words[0] + "\".");
    // The count includes "invoke" itself, so two words are a command alone and three are a command
    // with its JSON.
    if (words.size() < 2 || words.size() > 3) return usage_error("reelcard-cli invoke: give a command and at most one JSON argument.");

    const std::filesystem::path settings_path = settings_file_path();
    AppState state(load_settings(settings_path), settings_path);

    std::mutex output_lock;
    // Events go to standard error, which leaves standard output to the answer alone, so that a
    // script can parse it. The line is put together before the lock is taken.
    EventSink print_event = [&output_lock](const std::string& event, const ordered_json& payload) {
        ordered_json line = {{"event", event}, {"payload", payload}};
        std::lock_guard lock(output_lock);
        std::cerr << answer_text(line) << std::endl;
    };

    Dispatcher dispatcher(state, make_command_table(), print_event);
    interrupt_target = &state;
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);

    int exit_status = 1;
    // Deferred for the same reason as in run_command: the answer's quit() needs a running loop.
    // Capturing by reference is sound because main stays in exec() until then.
    QTimer::singleShot(0, &app, [&] {
        // The JSON goes on as raw text, so a mistake in it comes back as the command's error and
        // not as bad usage.
        dispatcher.dispatch(words[1], words.size() == 3 ? words[2] : "{}", [&](const Result<ordered_json>& answer) {
            std::lock_guard lock(output_lock);
            if (answer) {
                std::cout << answer_text(*answer) << std::endl;
                exit_status = 0;
            } else {
                std::cerr << answer.error() << std::endl;
                exit_status = 1;
            }
            app.quit();
        });
    });
    app.exec();
    interrupt_target = nullptr;
    return exit_status;
}
