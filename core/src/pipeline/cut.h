// Where the movie is cut: every edit moved onto keyframes, and the split of the movie into
// the pieces it keeps, by stream copy.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "edits.h"
#include "plan.h"
#include "result.h"
#include "stage_setting.h"

namespace reelcard {

struct Snapped {
    SourceMovie source;  // with the remux's offset, and its chapters at the remux's times
    EditLists lists;
};

// Stage::Snap: every cut of `sorted` (from plan_edits) moved onto keyframes of the movie the
// stages read, by `rule` (see snap_edits); `path` is the user's file, as the user named it.
Result<Snapped> snap_stage(const StageSetting& setting, const std::string& path, SourceMovie source,
                           const std::vector<Edit>& sorted, SnapRule rule);

// The planner of the pieces that a stage cuts `video_file` (the source's picture, or the
// picture rebuilt from it) into; `cards`: the text over video already in that file.
PiecePlanner piece_planner(const std::filesystem::path& ffprobe, const SourceMovie& source, const std::string& video_file,
                           const std::vector<PlannedEdit>& cards = {});

struct SplitMovie {
    PiecePlan plan;
    std::vector<std::filesystem::path> outputs;  // one for each of the plan's parts, in order
};

// mkvmerge's arguments for the split of the movie into `parts`, written in the work folder by
// the name of `pattern`: the picture from the rebuilt picture or the source, the sound from
// the rebuilt sound or the source.
std::vector<std::string> split_command(const std::filesystem::path& pattern, const std::vector<SplitPart>& parts,
                                       const SourceMovie& source, const RebuiltTracks& rebuilt);

// Stage::Split: the movie, as `rebuilt` and the source hold it, cut for `lists.cut`.
Result<SplitMovie> split_stage(const StageSetting& setting, const SourceMovie& source, const RebuiltTracks& rebuilt,
                               const EditLists& lists);

}  // namespace reelcard
