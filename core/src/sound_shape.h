// The shape of a sound track: its loudest sample in every hundredth of a second, made by one
// ffmpeg decode at a low rate and kept in the cache folder beside the keyframe pictures, so
// that the editor can draw it under the scrub bar and a mute can be put on one word.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keyframes.h"
#include "result.h"

namespace reelcard {

struct SoundShape {
    static constexpr int steps_per_second = 100;
    std::string peaks;  // one byte per step: the loudest sample of the step, 0 (silence) to 255 (full scale)
};

// ffmpeg's arguments: stream `stream_index` (absolute) of the movie, mixed to one channel at
// 8000 samples per second, as signed 16-bit samples on standard output.
std::vector<std::string> sound_shape_arguments(const std::string& path, std::int64_t stream_index);
constexpr int sound_shape_sample_rate = 8000;
// The peaks of such samples, one per step of `samples_per_step`; a last, shorter step counts too.
std::string sound_peaks(std::string_view samples, int samples_per_step);

// The cache file: a JSON line (the movie's stamp and the stream), then the peaks.
std::string sound_shape_file_bytes(const MovieStamp& stamp, std::int64_t stream_index, const SoundShape& shape);
std::optional<SoundShape> read_sound_shape_file_bytes(std::string_view bytes, const MovieStamp& expected, std::int64_t stream_index);

// The shape of the stream, from the cache when it is there, else decoded at low priority (and
// cached). Fails with ffmpeg's reason.
Result<SoundShape> sound_shape_of(const std::filesystem::path& ffmpeg, const std::string& path, std::int64_t stream_index,
                                  const KeyframeCache& cache);

}  // namespace reelcard
