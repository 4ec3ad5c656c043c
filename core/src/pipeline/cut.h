// Where the movie is cut: every edit moved onto keyframes, and the split of the movie into
// the pieces it keeps, by stream copy.
#pragma once

#include <filesystem>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "edits.h"
#include "probe.h"
#include "plan.h"
#include "result.h"
#include "stage_setting.h"

namespace reelcard {

struct Snapped {
    SourceMovie source;  // with the remux's offset, and its chapters at the remux's times
    EditLists lists;
};

// The keyframes the snap reads, read while the movie is probed: around the times of the cuts
// among `edits` (as the user gave them) and over the movie's first seconds, from `path`.
struct EarlyKeyframes {
    std::string path;
    std::vector<std::pair<double, double>> windows;  // what was asked for, before the movie's length was known
    std::future<Result<KeyframesAhead>> read;
};
EarlyKeyframes read_keyframes_early(const std::filesystem::path& ffprobe, const std::string& path, const std::vector<Edit>& edits);

// Stage::Snap: every cut of `sorted` (from plan_edits) moved onto keyframes of the movie the
// stages read, by `rule` (see snap_edits); `path` is the user's file, as the user named it.
// The keyframes read `early` serve where they are of the file the stages read and reach over
// every window the snap needs; else it reads them itself.
Result<Snapped> snap_stage(const StageSetting& setting, const std::string& path, SourceMovie source,
                           const std::vector<Edit>& sorted, SnapRule rule, EarlyKeyframes* early = nullptr);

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
