/*
 * Connects a render to the command that started it, so that its progress and log lines leave as
 * events, and answers tool_status.
 */
#include "tool_commands.h"

namespace reelcard {

RenderContext make_render_context(CommandContext& command, Tools tools) {
    RenderContext context;
    context.tools = std::move(tools);
    context.cancel_requested = command.state.cancel_requested;
    context.child_pid = command.state.child_pid;
    // Copied into both sinks, so neither refers to `command`; with no event sink set, progress and
    // log lines are dropped.
    EventSink events = command.send_event;
    context.progress_sink = [events](const RenderProgress& progress) {
        if (events) events("render-progress", render_progress_to_json(progress));
    };
    context.log_sink = [events](const std::string& line) {
        if (events) events("render-log", ordered_json(line));
    };
    return context;
}

void add_tool_commands(CommandTable& table) {
    table.add("tool_status", RunsAs::Task, [](const CommandArgs&, CommandContext& context) -> Result<ordered_json> {
        return tool_status_to_json(tool_status(context.state));
    });
}

}  // namespace reelcard
