// What the stages of a render share: where they report and write, the movie they read, and
// what each gives back for the render's report.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "edits.h"
#include "plan.h"
#include "probe.h"
#include "tool_runs.h"

namespace reelcard {

struct StageSetting {
    RenderContext& context;
    std::filesystem::path folder;  // the work folder
    bool keep_temp = false;
    std::filesystem::path mkvmerge;

    std::filesystem::path work(const std::string& name) const { return folder / name; }
    // Deletes an intermediate file that no later stage reads, unless the user keeps them.
    void discard(const std::filesystem::path& file) const {
        if (keep_temp) return;
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }
    void discard(const std::vector<std::filesystem::path>& files) const {
        for (const std::filesystem::path& file : files) discard(file);
    }
};

// The movie the stages read: the user's file, or its remux in the work folder.
struct SourceMovie {
    std::string path;  // absolute: some runs start in the work folder
    MediaInfo media;   // of `path`
    // The user's file's picture and its frame rate, which the cards are made like; a remux
    // keeps them.
    VideoStream video;
    double frame_rate = 24;
    bool remuxed = false;  // `path` is the remux in the work folder
    double remux_offset = 0;  // a time of the user's file is this much later in the remux
    // The user's file's length, to which the editor's times run; the remux's own may be longer
    // (ffmpeg 7 writes it out to the end of the sound moved later with the picture).
    double original_duration = 0;
    std::map<int, long long> sound_priming_ms;  // by mkvmerge track id: sound of an MP4 source before its picture
    std::optional<double> first_picture;        // where the picture of `path` begins, once the snap has read it
    // For each sound track, the rate mkvmerge reads it at where that is half the rate it
    // plays at (HE-AAC), else 0; empty when no track is HE-AAC or no card is made. Read before
    // the cards, which may be made once `path` is gone.
    std::vector<std::int64_t> sound_core_rates;
};

// The movie's picture and sound where muting and text over video made them again in the work
// folder; what is not here is read from the source.
struct RebuiltTracks {
    std::optional<std::filesystem::path> video, sound;
    // Or the rebuilt sound tracks one file each, in order, which the final write takes side by
    // side without merging them first (a split reads `sound`).
    std::vector<std::filesystem::path> sound_per_track;
};

// Deletes the files that the stages read the movie's tracks from: the rebuilt picture and
// sound, and the remux.
inline void discard_tracks(const StageSetting& setting, const SourceMovie& source, const RebuiltTracks& rebuilt) {
    if (rebuilt.video) setting.discard(*rebuilt.video);
    if (rebuilt.sound) setting.discard(*rebuilt.sound);
    for (const std::filesystem::path& track : rebuilt.sound_per_track) setting.discard(track);
    if (source.remuxed) setting.discard(path_from_utf8(source.path));
}

// What a stage adds to the render's report.
struct StageReport {
    std::vector<AppliedEdit> applied;  // in the order the stage applied them
    // Seconds of each card and silence encoded, in the order made: the render adds them up
    // one by one.
    std::vector<double> encoded;
    std::vector<std::string> warnings;
};

inline AppliedEdit applied_from(const PlannedEdit& planned, std::optional<double> card_seconds) {
    return AppliedEdit{planned.edit.id,     planned.edit.kind,     planned.edit.start, planned.edit.end,
                       planned.actual_start, planned.actual_end, card_seconds};
}

}  // namespace reelcard
