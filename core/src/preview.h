// Preview stills and clips for the editor, made by one ffmpeg run each and handed back as
// Base64 text; nothing is written to disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "result.h"
#include "picture_asks.h"
#include "tool_runs.h"

namespace reelcard {

struct FrameRequest {
    std::string path;
    double time = 0;         // seconds; below 0 becomes 0
    std::int64_t width = 0;  // pixels; at least 64
    bool accurate = false;   // false: the nearest keyframe at or before the time, decoded cheaply
    // The length of a frame of the movie; with it an accurate picture is the frame whose
    // time span holds `time`, without it the first frame that starts at or after it.
    double frame_seconds = 0;
};

struct ClipRequest {
    std::string path;
    double start = 0;                         // seconds; below 0 becomes 0
    double duration = 0;                      // seconds; at least 0.5
    std::int64_t height = 0;                  // pixels; at least 144
    std::optional<std::int64_t> audio_index;  // absolute stream index; none: a silent clip
};

std::vector<std::string> frame_arguments(const FrameRequest& request);
std::vector<std::string> clip_arguments(const ClipRequest& request);

// One JPEG picture as Base64. Fails with run_tool_bytes' messages (among them a run that
// `stop` ended), or "ffmpeg produced no frame at that position" when ffmpeg wrote nothing (a
// time at or past the end).
Result<std::string> grab_frame(const std::filesystem::path& ffmpeg, const FrameRequest& request, const StopAsking& stop = {});

// One fragmented MP4 (H.264, AAC stereo) as Base64, starting exactly at the asked time.
Result<std::string> make_preview_clip(const std::filesystem::path& ffmpeg, const ClipRequest& request);

// Standard Base64 (with "+" and "/", padded, no line breaks).
std::string to_base64(const std::string& bytes);

}  // namespace reelcard
