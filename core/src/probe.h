// What the core learns about a movie from one ffprobe run, and where its keyframes are.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json_read.h"
#include "result.h"

namespace reelcard {

// Streams are named everywhere by ffprobe's absolute stream index, never by their position
// in the audio or subtitle list.
struct VideoStream {
    std::uint64_t index = 0;
    std::string codec = "unknown";
    std::optional<std::string> profile;
    std::optional<std::int64_t> level;  // h264: 41 for 4.1; hevc: 153 for 5.1
    std::int64_t width = 0, height = 0;
    std::int64_t fps_num = 24, fps_den = 1;
    std::optional<std::string> pix_fmt, color_range, color_space, color_transfer, color_primaries, chroma_location;
    std::optional<std::string> sar, field_order;
    std::optional<std::int64_t> bit_rate;
    std::optional<std::int64_t> nb_frames;
    // How many frames the decoder holds back to reorder (ffprobe's has_b_frames); kept for
    // the render's own use, not sent to the editor.
    std::int64_t reorder_depth = 0;
    // Where the picture begins (ffprobe's start_time of the stream); kept for the render.
    double start_time = 0;
    // The unit of the stream's packet times, in seconds (ffprobe's time_base); kept for the render.
    std::int64_t time_base_num = 1, time_base_den = 1000;
    // The track's language, name and default flag; kept for the render.
    std::optional<std::string> language, title;
    bool is_default = false;
    // How far a player turns the stored picture to show it, in degrees counter-clockwise
    // (ffprobe's display matrix: 90, 180 or -90 for a phone held upright or upside down); 0
    // for none. Kept for the render, which writes it into the edited movie and draws the
    // cards turned the other way so that they show upright.
    int rotation = 0;

    // Frames per second; 24 when the denominator is 0.
    double frame_rate() const { return fps_den == 0 ? 24.0 : static_cast<double>(fps_num) / static_cast<double>(fps_den); }
};

struct AudioStream {
    std::uint64_t index = 0;
    std::string codec = "unknown";
    std::optional<std::string> profile;
    std::int64_t channels = 2;
    std::optional<std::string> channel_layout;
    std::int64_t sample_rate = 48000;
    std::optional<std::int64_t> bit_rate;
    std::optional<std::string> language, title;
    bool is_default = false;
    // Kept for the render's own use, not sent to the editor.
    std::optional<std::string> sample_format;      // "s16", "s32", "fltp" …
    std::optional<std::int64_t> bits_per_sample;   // bits_per_raw_sample, e.g. 24 in s32
    double start_time = 0;                         // ffprobe's start_time of the stream
    std::int64_t initial_padding = 0;              // the codec delay, in samples
    std::int64_t time_base_num = 1, time_base_den = 1000;  // the unit of its packet times (ffprobe's time_base)
};

struct SubtitleStream {
    std::uint64_t index = 0;
    std::string codec = "unknown";
    std::optional<std::string> language, title;
    bool is_default = false;
    bool forced = false;
    bool text = false;  // a text codec (see is_text_subtitle_codec)
};

struct Chapter {
    double start = 0;
    double end = 0;
    std::string title;
};

struct MediaInfo {
    std::string path;       // as it was asked for
    std::string file_name;  // its last component; "" when none
    std::string container;  // ffprobe's format name, e.g. "matroska,webm"
    double duration = 0;    // seconds, > 0
    std::uint64_t size = 0;
    std::optional<std::string> title;
    std::optional<VideoStream> video;  // the first real video stream; cover pictures are skipped
    std::vector<AudioStream> audio;
    std::vector<SubtitleStream> subtitles;
    std::vector<Chapter> chapters;
    // Absolute indexes of the cover pictures that ffprobe lists as video streams; kept for
    // the render, not sent to the editor.
    std::vector<std::uint64_t> attached_pictures;
    // Files attached to a Matroska movie (fonts for its styled subtitles, mostly): each one's
    // absolute index, file name and type; kept for the render.
    struct Attachment {
        std::uint64_t index = 0;
        std::string file_name, mime_type;
    };
    std::vector<Attachment> attachments;
    // Streams the record leaves out (attached files without a name or type, data, a second
    // picture); kept for the render.
    std::size_t other_streams = 0;
    // The container's start time (a transport stream's 1.4 s); kept for the render.
    double start_time = 0;
};

ordered_json media_info_to_json(const MediaInfo& info);

// "srt", "ass", "ssa", "text", "subrip", "webvtt" and "mov_text".
bool is_text_subtitle_codec(const std::string& codec);

// The arguments of the probe run, the file path last.
std::vector<std::string> probe_arguments(const std::string& path);

// Builds the record from ffprobe's JSON output. Fails with "ffprobe output could not be
// parsed: {}" or "Could not determine the duration of this file.".
Result<MediaInfo> parse_probe_output(const std::string& path, const std::string& output);

// Runs ffprobe once on the file and builds the record; a failed run fails with its message.
Result<MediaInfo> probe_file(const std::filesystem::path& ffprobe, const std::string& path);

// Keyframe times of the first video stream within [start, end] (0.0005 s of slack), in
// ascending order without repeats, from one packet scan. An empty window lists nothing
// without running ffprobe.
Result<std::vector<double>> keyframes_between(const std::filesystem::path& ffprobe, const std::string& path, double start,
                                              double end);

// The packet-scan arguments for the window (the scan reads a second past its end, so that a
// keyframe right on the end is listed), and the keyframe times read from its output.
std::vector<std::string> keyframe_scan_arguments(const std::string& path, double start, double end);
std::vector<double> parse_keyframe_listing(const std::string& output, double start, double end);

// The keyframe nearest to `time`, looking 15, then 60, then 300 s around it (capped at
// `duration`); the earlier one wins a tie. Times up to 0.05 s answer 0 without a scan.
// Fails with "No keyframe found near {:.2}s" or the scan's message.
Result<double> find_nearest_keyframe(const std::filesystem::path& ffprobe, const std::string& path, double time,
                                     double duration);

// The same search over any scan of a window [start, end].
using KeyframeScan = std::function<Result<std::vector<double>>(double start, double end)>;
Result<double> find_nearest_keyframe_with(const KeyframeScan& scan, double time, double duration);

// Which keyframe a time moves to. A keyframe within 0.0005 s of the time counts as at it, so
// that a time written to the millisecond still finds the keyframe it names.
enum class KeyframeSide {
    Nearest,     // as find_nearest_keyframe
    AtOrBefore,  // the last keyframe at or before the time; 0 (the movie's start) when none is
    AtOrAfter,   // the first keyframe at or after the time; `duration` (the movie's end) when none is
};

// The keyframe on `side` of `time`, looking 15, then 60, then 300 s that way, then as far as
// the movie's start or end. Times up to 0.05 s answer 0 without a scan. Fails with the scan's
// message, or for AtOrAfter with "No keyframe found near {:.2}s" when `duration` is not known.
Result<double> find_keyframe(const std::filesystem::path& ffprobe, const std::string& path, double time, double duration,
                             KeyframeSide side);
Result<double> find_keyframe_with(const KeyframeScan& scan, double time, double duration, KeyframeSide side);

// Keyframes read ahead around the times a render will ask about, by one ffprobe run over all
// their windows: starting ffprobe and opening the file cost far more than reading a few
// seconds of packets, so one run for every cut point beats one run each.
struct KeyframesAhead {
    std::vector<std::pair<double, double>> windows;  // sorted, apart from each other
    std::vector<double> keyframes;                   // ascending, each in some window
};

// The windows of `reach` seconds either side of each time, clamped to [0, duration], sorted
// and merged where they meet.
std::vector<std::pair<double, double>> windows_around(std::vector<double> times, double reach, double duration);

// One packet scan over all windows (each read a second past its end, as one window is).
Result<KeyframesAhead> read_keyframes_ahead(const std::filesystem::path& ffprobe, const std::string& path,
                                            std::vector<std::pair<double, double>> windows);

// The keyframe nearest to `time` when what was read ahead settles it: a window holds the
// time and the nearest keyframe in it, and reaches at least that far on both sides (or to
// the movie's start or end), so that no keyframe outside it can be nearer. The earlier one
// wins a tie, as in find_nearest_keyframe.
std::optional<double> nearest_keyframe_ahead(const KeyframesAhead& ahead, double time, double duration);

// The keyframe on `side` of `time` when what was read ahead settles it: the window that holds
// the time holds that keyframe too, or reaches the movie's start (AtOrBefore: 0) or its end
// (AtOrAfter: `duration`) without one.
std::optional<double> keyframe_ahead(const KeyframesAhead& ahead, double time, double duration, KeyframeSide side);

}  // namespace reelcard
