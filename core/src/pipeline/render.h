// The render pipeline: from the source movie and an edit list to the edited movie, by
// stream copy, with only the cards and the silence encoded.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "edits.h"
#include "result.h"
#include "tool_runs.h"

namespace reelcard {

// Runs every stage of one render in order, each tool run finishing before the next starts.
// Intermediate files go into `work_folder`; with keepTemp false each is deleted as soon as
// no later stage reads it. The finished file is written into the work folder and moved to
// the request's output only when it is complete, so a failed or stopped render leaves
// whatever was there before untouched. Warnings are appended to `warnings` as they arise.
Result<RenderResult> render_movie(RenderContext& context, const RenderRequest& request,
                                  const std::filesystem::path& work_folder, std::vector<std::string>& warnings);

}  // namespace reelcard
