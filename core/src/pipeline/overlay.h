// Text over video: the stretches under the text are made again as cards, the rest of the
// picture is copied, and the picture is put back together without its sound, which plays on.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "cards.h"
#include "plan.h"
#include "result.h"
#include "stage_setting.h"

namespace reelcard {

struct CoveredVideo {
    std::filesystem::path file;  // the picture alone, "video.mkv" in the work folder
    StageReport report;
};

// mkvmerge's arguments for the split of the source's picture alone into `parts`, written in
// the work folder by the name of `pattern`.
std::vector<std::string> overlay_split_command(const std::filesystem::path& pattern, const std::vector<SplitPart>& parts,
                                               const std::string& source);

// Stage::Overlay: the source's picture with the text of `overlays` over it.
Result<CoveredVideo> overlay_stage(const StageSetting& setting, CardCommands& cards, const SourceMovie& source,
                                   const std::vector<PlannedEdit>& overlays);

}  // namespace reelcard
