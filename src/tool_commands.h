// tool_status, and how a command's events reach the page while tools run for a render.
#pragma once

#include "commands.h"
#include "tool_runs.h"

namespace reelcard {

// A render context wired to the app state's shared cells and to the command's events:
// progress as "render-progress", log lines as "render-log".
RenderContext make_render_context(CommandContext& command, Tools tools);

// Registers tool_status.
void add_tool_commands(CommandTable& table);

}  // namespace reelcard
