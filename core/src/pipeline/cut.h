// Where the movie is cut: every edit moved onto keyframes, and the split of the movie into
// the pieces it keeps, by stream copy.
#pragma once

#include <filesystem>
#include <future>
#include <map>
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
    // How much later than in the source the split put each sound track (by its index in the
    // pieces), in seconds; the join takes it off again.
    std::map<int, double> sound_late;
};

// mkvmerge's split leaves a sound packet out of the piece after a cut when its time less its
// track's codec delay falls before the cut's keyframe. Delays are seldom whole milliseconds
// (AAC's 1024 samples are 21.333 ms at 48 kHz, AC-3's 256 are 5.333 ms) and the times are
// stored rounded to the file's millisecond, so a frame that begins with the keyframe can read
// up to half a millisecond before it, and every piece after a cut lost its first frame of
// such a track (the sound paused 48 ms after a card). The split reads every sound track with
// a codec delay this much later, which keeps such a frame and moves no other across a cut
// but one that begins within a millisecond before it.
constexpr int DELAYED_SOUND_LATE_MS = 1;

// mkvmerge's arguments for the split of the movie into `parts`, written in the work folder by
// the name of `pattern`: the picture from the rebuilt picture or the source, the sound from
// the rebuilt sound or the source; the sound tracks of `delayed` (mkvmerge's ids in the file
// the sound is read from) are read DELAYED_SOUND_LATE_MS later.
std::vector<std::string> split_command(const std::filesystem::path& pattern, const std::vector<SplitPart>& parts,
                                       const SourceMovie& source, const RebuiltTracks& rebuilt, const std::vector<int>& delayed = {});

// Stage::Split: the movie, as `rebuilt` and the source hold it, cut for `lists.cut`.
Result<SplitMovie> split_stage(const StageSetting& setting, const SourceMovie& source, const RebuiltTracks& rebuilt,
                               const EditLists& lists);

}  // namespace reelcard
