// The command table: every command the editor may call, by name, with how it runs.
//
// A command takes one JSON object of arguments and answers one JSON value or fails with one
// message text. Blocking commands run to completion on the thread that owns the window;
// task commands run on the dispatcher's thread pool.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app_state.h"
#include "json_read.h"
#include "result.h"

namespace reelcard {

// Sends a named event ("render-progress", "render-log") to whoever watches: the window's
// page, or the CLI's error output. May be called from any thread; failures are ignored.
using EventSink = std::function<void(const std::string& event, const ordered_json& payload)>;

// The arguments of one call, read with the shell's message on failure:
// "invalid args `{key}` for command `{command}`: {reason}".
class CommandArgs {
public:
    CommandArgs(std::string command, json object, std::map<std::string, std::string> duplicates = {});

    template <class T>
    Result<T> get(std::string_view key, Result<T> (*reader)(const json&)) const {
        auto member = find(key);
        if (!member) return member.failure();
        auto value = reader(**member);
        if (!value) return fail(message(key, value.error()));
        return value;
    }

    // Like get(), but a missing key or null reads as nullopt.
    template <class T>
    Result<std::optional<T>> get_optional(std::string_view key, Result<T> (*reader)(const json&)) const {
        auto found = object_.find(std::string(key));
        if (found == object_.end() || found->is_null()) return std::optional<T>{};
        auto value = get(key, reader);
        if (!value) return value.failure();
        return std::optional<T>{std::move(*value)};
    }

    const std::string& command() const { return command_; }

    // The message for an argument that could not be read.
    std::string message(std::string_view key, std::string_view reason) const;

private:
    Result<const json*> find(std::string_view key) const;

    std::string command_;
    json object_;
    std::map<std::string, std::string> duplicates_;
};

struct CommandContext {
    AppState& state;
    EventSink send_event;
};

enum class RunsAs { Blocking, Task };

using CommandHandler = std::function<Result<ordered_json>(const CommandArgs& args, CommandContext& context)>;

struct Command {
    std::string name;
    RunsAs runs_as;
    CommandHandler handler;
};

class CommandTable {
public:
    void add(std::string name, RunsAs runs_as, CommandHandler handler);
    // The command with exactly this name (case-sensitive), or nullptr.
    const Command* find(std::string_view name) const;
    std::vector<std::string> names() const;

private:
    std::vector<Command> commands_;
};

// Every command of the program, in one table shared by the window and the CLI.
CommandTable make_command_table();

// The shell's own answer for a name that is not in the table.
std::string unknown_command_message(std::string_view name);

// The answer as JSON text; text that is not UTF-8 is shown with U+FFFD.
std::string answer_text(const ordered_json& answer, int indent = -1);

}  // namespace reelcard
