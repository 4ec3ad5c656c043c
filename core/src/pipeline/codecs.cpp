/*
 * Answers what the render asks about a codec's name, from one constant table for sound and a short
 * chain of comparisons for video. A sound lookup hands back a pointer into that table, good for
 * the whole run, or nullptr; a video lookup builds a small value and cannot fail.
 */
#include "codecs.h"

#include <array>

namespace reelcard {

namespace {

// Rows are filled by position, so they must follow the field order of SoundCodec: swapping two
// bool fields there would still compile and change every row's meaning.
constexpr std::array<SoundCodec, 15> sound_codecs = {{
    // name     encoder       exp.   lossless exact   1 frame  splices mp4 exp.
    {"aac", "aac", false, false, ".mp4", false, true, false},
    {"ac3", "ac3", false, false, ".mp4", true, true, false},
    {"eac3", "eac3", false, false, ".mp4", true, true, false},
    {"dts", "dca", true, false, ".mp4", true, true, false},
    {"mp2", "mp2", false, false, ".mp4", false, true, false},
    {"mp3", "libmp3lame", false, false, ".mp4", false, true, false},
    {"opus", "libopus", false, false, ".mp4", false, true, false},
    {"vorbis", "libvorbis", false, false, ".mkv", false, false, false},
    {"flac", "flac", false, true, ".mkv", false, true, true},
    {"alac", "alac", false, true, ".mkv", false, true, false},
    {"truehd", "truehd", true, true, ".mkv", false, true, true},
    {"mlp", "mlp", true, true, ".mkv", false, true, true},
    {"wmav1", "wmav1", false, false, ".mkv", false, true, false},
    {"wmav2", "wmav2", false, false, ".mkv", false, true, false},
    {"pcm_", "", false, true, ".mov", false, true, false},
}};

}  // namespace

const SoundCodec* sound_codec(std::string_view codec) {
    for (const SoundCodec& entry : sound_codecs) {
        // "pcm_s16le" matches the "pcm_" row by its first four characters; other names must match
        // whole.
        if (entry.name == "pcm_" ? codec.substr(0, 4) == "pcm_" : codec == entry.name) return &entry;
    }
    return nullptr;
}

VideoCodec video_codec(std::string_view codec) {
    if (codec == "h264") return {"h264", "h264_mp4toannexb", ""};
    if (codec == "hevc") return {"hevc", "hevc_mp4toannexb", "hvc1"};
    // The name still points at the caller's characters, so they must outlive the returned entry.
    return {codec, "", ""};
}

}  // namespace reelcard
