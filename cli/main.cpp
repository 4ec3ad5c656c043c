// reelcard-cli: runs Reelcard's commands from a terminal, with the same core, command table
// and settings file as the window.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include <QCoreApplication>
#include <QTimer>

#include "commands.h"
#include "dispatcher.h"
#include "platform.h"
#include "settings_store.h"

#ifndef _WIN32
#include <unistd.h>
#endif

using namespace reelcard;

namespace {

const char* usage_text =
    "Usage:\n"
    "  reelcard-cli invoke COMMAND [JSON]\n"
    "      Runs one of Reelcard's commands with its arguments as a JSON object (default {}).\n"
    "      Prints the answer as one line of JSON and exits 0; on failure prints the message\n"
    "      on standard error and exits 1. While a render runs, its progress and log events\n"
    "      are printed to standard error, one JSON line each. Ctrl+C stops a running render.\n"
    "  reelcard-cli --help\n"
    "      Shows this text.\n";

// Reached from the signal handler, which may only touch lock-free atomics.
AppState* interrupt_target = nullptr;

extern "C" void on_interrupt(int signal_number) {
    AppState* state = interrupt_target;
    if (state && state->render_busy.load()) {
        // Stop the render the way the window's Stop button does; it then ends with its message.
        state->cancel_requested->store(true);
        kill_process_tree(state->child_pid->load());
        return;
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

int usage_error(const std::string& message) {
    std::cerr << message << "\n\n" << usage_text;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<std::string> words(argv + 1, argv + argc);

    if (words.empty()) return usage_error("reelcard-cli: a subcommand is needed.");
    if (words[0] == "--help" || words[0] == "-h" || words[0] == "help") {
        std::cout << usage_text;
        return 0;
    }
    if (words[0] != "invoke") return usage_error("reelcard-cli: unknown subcommand \"" + words[0] + "\".");
    if (words.size() < 2 || words.size() > 3) return usage_error("reelcard-cli invoke: give a command and at most one JSON argument.");

    const std::filesystem::path settings_path = settings_file_path();
    AppState state(load_settings(settings_path), settings_path);

    std::mutex output_lock;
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
    QTimer::singleShot(0, &app, [&] {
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
