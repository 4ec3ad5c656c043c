// The render command: one render at a time, in a private work folder next to the output.
#pragma once

#include <filesystem>

#include "commands.h"
#include "edits.h"

namespace reelcard {

// The work folder of a render writing `output`: ".reelcard-work-{pid}" in the output's folder.
std::filesystem::path work_folder_for(const std::string& output, long long process_id);

// Runs one render with the app state's lock, tools and cancel cells; `events` receives its
// progress and log lines.
Result<RenderResult> run_render(CommandContext& context, const RenderRequest& request);

// Registers render.
void add_render_command(CommandTable& table);

}  // namespace reelcard
