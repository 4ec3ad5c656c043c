/*
 * Turns a command name and JSON text into a handler call. An unknown name, unreadable JSON or a
 * value that is not an object ends the call through done before a handler runs. Handlers share one
 * AppState, and tasks may use it from several threads at once.
 */
#include "dispatcher.h"

#include <QMetaObject>

#include "file_commands.h"

namespace reelcard {

Dispatcher::Dispatcher(AppState& state, CommandTable table, EventSink events, QObject* parent)
    : QObject(parent), state_(state), table_(std::move(table)), events_(std::move(events)) {
    // Previews keep answering while a render and its error-output reader hold two threads.
    pool_.setMaxThreadCount(16);
}

Dispatcher::~Dispatcher() { shut_down(); }

// Runs when the application quits and again from the destructor, so it has to bear repeating. The
// cancelling comes before the wait, which has no time limit and would otherwise last as long as
// the render.
void Dispatcher::shut_down() {
    if (state_.render_busy.load()) cancel_render(state_);
    state_.keyframes.stop();
    pool_.waitForDone();
}

void Dispatcher::dispatch(const std::string& command_name, const std::string& args_json, Done done) {
    const Command* command = table_.find(command_name);
    if (!command) return done(fail(unknown_command_message(command_name)));

    auto parsed = parse_json(args_json.empty() ? std::string_view("{}") : std::string_view(args_json));
    if (!parsed) return done(fail("invalid args for command `" + command_name + "`: " + parsed.error()));
    if (!parsed->value.is_object())
        return done(fail("invalid args for command `" + command_name + "`: " + invalid_type(parsed->value, "a map")));

    CommandArgs args(command_name, std::move(parsed->value), std::move(parsed->duplicates));
    if (command->runs_as == RunsAs::Blocking) {
        CommandContext context{state_, events_};
        return done(command->handler(args, context));
    }

    CommandHandler handler = command->handler;
    pool_.start([this, handler, args = std::move(args), done = std::move(done)]() mutable {
        CommandContext context{state_, events_};
        Result<ordered_json> answer = handler(args, context);
        // Queued to the dispatcher's thread, since done may reach objects such as the bridge that
        // belong to it.
        QMetaObject::invokeMethod(
            this, [done = std::move(done), answer = std::move(answer)]() { done(answer); }, Qt::QueuedConnection);
    });
}

}  // namespace reelcard
