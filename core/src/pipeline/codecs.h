// What the render knows of each codec, in one place.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace reelcard {

struct SoundCodec {
    std::string_view name;               // ffprobe's name; "pcm_" stands for every PCM form
    std::string_view silence_encoder;    // the ffmpeg encoder that makes its silences
    bool experimental_encoder = false;   // that encoder needs "-strict -2"
    bool lossless = false;               // encoded without a bit rate
    // Where a silence is written so that mkvmerge reads every sample's time exactly: MP4 and
    // MOV keep them, Matroska rounds them to whole milliseconds.
    std::string_view exact_time_container = ".mkv";
    bool single_frame_unreadable = false;  // mkvmerge cannot read back a piece of one frame
    // Packets read with the encoder's own codebooks (Vorbis): another encoder's silence cannot
    // be spliced in, so a muted track is encoded again whole.
    bool takes_spliced_silence = true;
    bool experimental_in_mp4 = false;  // MP4 holds it only as ffmpeg's experimental mapping
    // The silence encoder's frame and the samples it primes each silence with, where they are
    // known; a silence is then asked for in whole frames without one made first to measure.
    int frame_samples = 0;
    int priming_samples = 0;
};

// The entry for `codec`, or nullptr for a codec the render cannot make silence for.
const SoundCodec* sound_codec(std::string_view codec);

struct VideoCodec {
    std::string_view name;
    // The bitstream filter that puts the parameter sets (SPS/PPS, VPS) in the stream, for codecs
    // whose decoders take them from there after a card's own; empty for the rest.
    std::string_view in_band_filter;
    std::string_view mp4_tag;  // the sample entry MP4 players expect, where ffmpeg's default is not it
};

// The entry for `codec`; codecs without anything to know get an entry with empty fields.
VideoCodec video_codec(std::string_view codec);

// The lowest number (0 to 31) that none of the stream headers (SPS and PPS) of an H.264
// decoder configuration record (a Matroska or MP4 file's avcC) goes by; nothing when the
// record cannot be read.
std::optional<int> free_h264_header_id(std::string_view avcc);

// The bytes of ffprobe's dump of a stream's codec private data ("-show_data": lines of an
// offset, sixteen bytes in groups of two in hex, and their characters); nothing when the text
// holds no dump.
std::optional<std::string> parse_data_dump(std::string_view text);

// The codec private data (an MP4's avcC, a Matroska track's CodecPrivate) of the stream of
// `path` with ffprobe's `index`, as ffprobe reads it from any container; nothing when it has
// none or ffprobe fails.
std::optional<std::string> read_codec_private(const std::filesystem::path& ffprobe, const std::string& path, std::uint64_t index);

}  // namespace reelcard
