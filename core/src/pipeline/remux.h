// The remux: the source copied into Matroska before the other stages, where mkvmerge cannot
// read it as it is or cannot cut its sound; and how far the copy moved the movie's times.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "edits.h"
#include "probe.h"
#include "result.h"
#include "stage_setting.h"
#include "stage_tools.h"

namespace reelcard {

struct RemuxNeed {
    bool container = false;                   // mkvmerge cannot read the source as it is for these edits
    std::vector<std::size_t> flac_positions;  // audio streams carried as PCM through the render
    // The copy is ffmpeg's of an MPEG transport or program stream: a Matroska file like the
    // ones it writes, which the one pass reads as it is.
    bool of_mpeg = false;
    bool needed() const { return container || !flac_positions.empty(); }
};
RemuxNeed remux_need(const MediaInfo& media, const std::vector<Edit>& sorted);

// The sound priming of each track of an MP4 or MOV source that is read as it is, by mkvmerge
// track id, from ffprobe's JSON packet listing of its first seconds (`spans`) and mkvmerge's
// ids of its audio tracks; tracks that start with their picture are not listed.
std::map<int, long long> sound_priming(const FileSpans& spans, const std::vector<int>& audio_ids, const MediaInfo& media);
// Reads it from `path` when `need` leaves the source as it is; nothing for other sources, or
// where ffprobe and mkvmerge do not agree on the sound tracks.
std::map<int, long long> read_sound_priming(const StageSetting& setting, const std::string& path, const MediaInfo& media,
                                            const RemuxNeed& need);

// The PCM codec that holds a FLAC stream's samples without loss; the remux carries FLAC so.
std::string lossless_pcm_for(const AudioStream& stream);

// AVI keeps decoding times alone. ffmpeg makes up presentation times for pictures in decoding
// order, and so gives reordered pictures (H.264, MPEG-4 part 2 with B-frames, packed as
// DivX and Xvid write them or not) times out of order, or none that Matroska takes. mkvmerge
// works them out from the pictures themselves: the remux reads the picture from its copy.
bool picture_times_from_mkvmerge(const MediaInfo& media);
// mkvmerge's arguments for that copy of the source's picture alone into `target`.
std::vector<std::string> picture_copy_command(const std::string& source, const std::filesystem::path& target);

// ffmpeg's arguments for the copy of `source` (as the user named it) into `target`; with a
// `picture` copy, the source's picture is taken from that instead.
std::vector<std::string> remux_command(const std::string& source, const MediaInfo& media,
                                       const std::vector<std::size_t>& flac_positions, const std::filesystem::path& target,
                                       const std::filesystem::path& picture = {});

// Stage::Remux: `source` copied into "source.mkv" in the work folder; `path` is the source as
// the user named it. The remux keeps the source's picture facts and its sound priming.
Result<SourceMovie> remux_stage(const StageSetting& setting, const std::string& path, const SourceMovie& source,
                                const RemuxNeed& need);

// Where a file's first picture is, by the file's own times, and where the file starts.
struct PictureStart {
    double time = 0;        // of the first picture
    double file_start = 0;  // the container's start time
};
// From ffprobe's CSV listing of the first video packets' times followed by the format's start
// time; nothing when either is missing.
std::optional<PictureStart> parse_first_picture(const std::string& listing);

// How much later a time of `original` is in its remux `remux`; 0 within half a millisecond.
Result<double> remux_offset(const std::filesystem::path& ffprobe, const std::string& original, const std::string& remux);

}  // namespace reelcard
