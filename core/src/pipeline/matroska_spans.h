// The track spans of a Matroska file the render wrote, read from the file itself: where each
// track's packets begin and end, as ffprobe's packet listing gives them, without starting a
// tool (whose start-up costs far more than reading the few clusters that matter).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "stage_tools.h"

namespace reelcard {

// The spans of every track by its place among the file's tracks (mkvmerge's track id), read
// from the first seconds of clusters and, through the cues, the last ones. Nothing when the
// file holds what this reader leaves to ffprobe: laced blocks, a packet whose length neither
// its block nor its track gives, sizes not written, no cues in a long file, or no picture.
std::optional<FileSpans> read_matroska_spans(const std::filesystem::path& file);

// One packet as ffprobe lists it: where it starts and how long it is, in seconds, and the
// nanoseconds at its end that the decoder is told to drop.
struct PacketTimes {
    double pts = 0;
    double duration = 0;
    std::int64_t discard_ns = 0;
};
// Every packet of each track, by the track's place among the file's tracks, in the file's order.
using TrackPackets = std::map<int, std::vector<PacketTimes>>;

// Every packet of a whole file, timed as ffprobe times them: a track's codec delay (Opus,
// and ffmpeg 7's AAC, AC-3, E-AC-3 and MP3) taken off its blocks' times. Nothing when the
// file holds what this reader leaves to ffprobe (as above).
std::optional<TrackPackets> read_matroska_packets(const std::filesystem::path& file);
// The same for the clusters that begin within the file's first `seconds` only.
std::optional<TrackPackets> read_matroska_first_packets(const std::filesystem::path& file, double seconds);

// How much earlier than its blocks' times ffprobe and ffmpeg time each track with a codec
// delay, in seconds, by the track's place among the file's tracks (tracks without one are
// left out). mkvmerge splits and appends by the blocks' times. Nothing when the head cannot
// be read.
std::optional<std::map<int, double>> read_matroska_codec_delays(const std::filesystem::path& file);
// The same delays as the track headers give them, to the nanosecond (as mkvmerge's
// identification reports them), by the track's place among the file's tracks.
std::optional<std::map<int, double>> read_matroska_header_codec_delays(const std::filesystem::path& file);

// The codec's private data of the track at `index` among the file's tracks (empty when it has
// none); nothing when the head cannot be read or has no such track.
std::optional<std::string> read_matroska_codec_private(const std::filesystem::path& file, int index);

// The length of the file's segment, as ffprobe gives a Matroska file's duration, read from its
// head; nothing when the head cannot be read or gives none.
std::optional<double> read_matroska_duration(const std::filesystem::path& file);

// The file's timestamp scale, in nanoseconds (1000000, a millisecond, unless its writer chose
// another); nothing when the head cannot be read.
std::optional<std::uint64_t> read_matroska_timestamp_scale(const std::filesystem::path& file);

// Whether the first seconds of clusters hold laced blocks (several packets in one, as mkvmerge
// writes Opus, MP2, AAC and AC-3) that ffmpeg cannot seek and read as they are stored: blocks
// of a track whose packets after a block's first are not timed by a default length (Opus,
// Vorbis), and blocks whose packets begin on both sides of a cluster's start, as ffmpeg times
// them (less the track's codec delay). A seek to a keyframe reads from its cluster on, and
// skips a block there that begins before it: the packets of such a block from the keyframe on
// are lost (mkvmerge's copy of a WebM ends a block of Opus that begins 6.5 ms before a
// keyframe three packets past it, 60 ms). mkvmerge ends the blocks of AAC and AC-3 before a
// cluster with the last packet that begins before it, codec delay or not, and those are fine.
// Nothing when the file cannot be read so far.
std::optional<bool> matroska_laced_untimed(const std::filesystem::path& file);

}  // namespace reelcard
