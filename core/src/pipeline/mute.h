// Muting: each sound track rebuilt from its kept pieces and silences encoded to fit the muted
// stretches, so that everything after a silence plays at its own time in the movie.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "matroska_spans.h"
#include "plan.h"
#include "probe.h"
#include "result.h"
#include "tool_runs.h"

namespace reelcard {

// The parts a sound track is cut into, from the start to the end of the movie, each muted or
// kept. `mutes` are the muted stretches in order; none and no kept stretch between them is
// shorter than `least` (a shorter mute silences a little more, mutes closer than that become
// one), since mkvmerge cannot read back a piece of some codecs that short.
struct MuteParts {
    std::vector<SplitPart> parts;
    std::vector<bool> muted;
};
MuteParts mute_parts(const std::vector<SplitPart>& mutes, double duration, double least);

// One packet of a sound track, by the times mkvmerge writes: its start, its length, and the
// samples at its end that the decoder is told to drop, in seconds.
struct SoundPacket {
    double pts = 0;
    double duration = 0;
    double dropped = 0;
};

// A run of whole packets of a track: where it starts and how long it plays.
struct SoundPiece {
    std::size_t first = 0;  // index of its first packet
    std::size_t count = 0;  // its packets
    double start = 0;
    double length = 0;
};

// A track cut into `parts` at packet boundaries: mkvmerge is asked to split halfway between
// two packets, so that which packet goes where never depends on how it rounds. Every part
// holds at least one packet; parts that begin after the last packet are left out.
struct TrackCut {
    std::vector<SplitPart> split;  // the parts as mkvmerge is asked for them
    std::vector<SoundPiece> pieces;
    std::vector<bool> muted;
};
TrackCut cut_at_packets(const std::vector<SoundPacket>& packets, const MuteParts& parts);

// Reads ffprobe's CSV listing of packets ("stream_index,pts_time,duration_time[,discard_padding]")
// into the packets of each stream, in the listing's order. `sample_rates` (by stream index)
// turn the dropped samples into seconds.
std::map<int, std::vector<SoundPacket>> parse_sound_packets(const std::string& listing, const std::map<int, std::int64_t>& sample_rates);

// The same packets as read from a Matroska file by the render's own reader.
std::map<int, std::vector<SoundPacket>> sound_packets_of(const TrackPackets& read, const std::map<int, std::int64_t>& sample_rates);

// What the encoder gives for a silence: asked for `asked` seconds, it made `frames` whole
// frames of `frame` seconds and dropped nothing. Whole frames more or less asked give that
// many frames more or less.
struct SilenceFit {
    double asked = 0;
    std::int64_t frames = 0;
    double frame = 0;
    double length() const { return static_cast<double>(frames) * frame; }
};
// The length to ask for a silence as near `wanted` as whole frames allow, and how long it
// will be; nothing when it would be shorter than two frames, which is for the encoder to say.
struct SilenceAsk {
    double asked = 0;
    double length = 0;
};
std::optional<SilenceAsk> ask_for_silence(const SilenceFit& fit, double wanted);
// The fit of a silence encoder whose frames and priming are known (see SoundCodec), for sound
// at `sample_rate`; nothing for the others, whose first silence is made to measure.
std::optional<SilenceFit> known_silence_fit(const std::string& codec, std::int64_t sample_rate);

struct MuteJob {
    std::string source;                   // the file whose sound is muted
    std::vector<AudioStream> audio;       // its sound tracks
    double duration = 0;
    std::map<int, long long> priming_ms;  // by mkvmerge track id: an MP4's sound before its picture
    std::vector<SplitPart> mutes;         // the muted stretches, in order
    std::filesystem::path work;           // the work folder
    bool keep_temp = false;
    std::filesystem::path mkvmerge;
    bool one_file = true;  // the rebuilt tracks merged into one file, as a split reads them
};
struct MutedSound {
    // Every sound track, in order: one file holding them all, or one file each when the job
    // does not ask for one file.
    std::vector<std::filesystem::path> files;
    double seconds_encoded = 0;
    std::vector<std::string> warnings;
};
Result<MutedSound> mute_sound(RenderContext& context, const MuteJob& job);

}  // namespace reelcard
