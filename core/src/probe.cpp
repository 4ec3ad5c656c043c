/*
 * Reads a movie's properties from ffprobe's JSON and finds keyframes from its packet listings. For
 * the properties, probe_file runs the tool, parse_probe_output builds a MediaInfo through tolerant
 * field readers, and media_info_to_json turns part of that record into the editor's JSON. Keyframe
 * searches take a scan function, which find_keyframe and find_nearest_keyframe bind to
 * keyframes_between, so the search logic itself starts no process. The read-ahead path makes
 * windows first, scans them in a few parallel runs, then answers from memory, giving nothing where
 * the windows do not settle the answer.
 */
#include "probe.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform.h"
#include "text.h"
#include "tool_runs.h"

namespace reelcard {

namespace {

// The readers of ffprobe's values. Each reads one key of an object and yields nothing for
// anything it does not accept (including a container that is not an object).

const json* member(const json& object, const char* key) {
    // Checked first because the callers pass whatever the JSON holds, such as a null or an array
    // in place of an object. The pointer returned points into `object`, so it is good only as long
    // as that JSON lives unchanged.
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// An empty string and the word "unknown" count as no value, so that callers can fall back with
// value_or and the editor gets null instead of a placeholder.
std::optional<std::string> text_field(const json& object, const char* key) {
    const json* value = member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    std::string text = value->get<std::string>();
    if (text.empty() || text == "unknown") return std::nullopt;
    return text;
}

// Takes JSON integers as well as strings holding one, since ffprobe writes some numbers, such as
// bit_rate and size, as quoted text. A JSON number with a fraction is not accepted.
std::optional<std::int64_t> integer_field(const json& object, const char* key) {
    const json* value = member(object, key);
    if (!value) return std::nullopt;
    // The unsigned case has to come before the general one: the JSON library also calls unsigned
    // values integers, and reading one above INT64_MAX as signed would turn it negative.
    if (value->is_number_unsigned()) {
        auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_string()) return parse_i64(value->get<std::string>());
    return std::nullopt;
}

std::optional<double> number_field(const json& object, const char* key) {
    const json* value = member(object, key);
    if (!value) return std::nullopt;
    if (value->is_number()) return value->get<double>();
    if (value->is_string()) return parse_f64(value->get<std::string>());
    return std::nullopt;
}

// A tag's text; "title" also finds "TITLE", but only when "title" itself is not there.
std::optional<std::string> tag_text(const json& object, const std::string& key) {
    // Unlike text_field, this hands back the text as it stands, so an empty tag or one that says
    // "unknown" is still a value.
    const json* tags = member(object, "tags");
    if (!tags || !tags->is_object()) return std::nullopt;
    auto found = tags->find(key);
    // The capitals are tried only when the exact key is missing. A key that is there but does not
    // hold a string yields nothing, without a second look.
    if (found == tags->end()) {
        std::string upper = key;
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
        found = tags->find(upper);
    }
    if (found == tags->end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// A flag counts as set only when it is the integer 1; a missing disposition object, a missing key
// or another type reads as false.
bool disposition_flag(const json& object, const char* key) {
    const json* disposition = member(object, "disposition");
    if (!disposition) return false;
    const json* flag = member(*disposition, key);
    return flag && flag->is_number_integer() && flag->get<std::int64_t>() == 1;
}

// The default of 0/1 is never used as a rate: callers read the fields only after parse_rate has
// returned true.
struct Rate {
    std::int64_t num = 0, den = 1;
};

// "num/den" with whole numbers on both sides and a denominator other than 0.
bool parse_rate(const std::optional<std::string>& text, Rate& rate) {
    if (!text) return false;
    auto slash = text->find('/');
    if (slash == std::string::npos) return false;
    // "24000/1001" gives 24000 and 1001, while "0/0", which ffprobe writes for an unknown rate, is
    // turned down by the zero denominator. `rate` is left untouched on every failure.
    auto num = parse_i64(std::string_view(*text).substr(0, slash));
    auto den = parse_i64(std::string_view(*text).substr(slash + 1));
    if (!num || !den || *den == 0) return false;
    rate = Rate{*num, *den};
    return true;
}

// A missing or negative index becomes 0, because the field is unsigned and a negative number would
// wrap to a huge one.
std::uint64_t stream_index(const json& stream) {
    return static_cast<std::uint64_t>(std::max<std::int64_t>(integer_field(stream, "index").value_or(0), 0));
}

// The turn of the stream's display matrix, to the nearest quarter (players show nothing but
// quarter turns), as 0, 90, 180 or -90.
int display_rotation(const json& stream) {
    // Uses find on the stream directly, so the stream must be an object; the caller has already
    // read its codec_type, which proves that. The first entry with a readable rotation decides,
    // and later ones are not looked at.
    auto list = stream.find("side_data_list");
    if (list == stream.end() || !list->is_array()) return 0;
    for (const json& entry : *list) {
        if (!entry.is_object()) continue;
        auto rotation = number_field(entry, "rotation");
        if (!rotation) continue;
        const long quarters = std::lround(*rotation / 90.0);
        // % keeps the sign of its left side in C++, hence the added 4. A rotation of -90 gives -1
        // quarter, then 3, then 270, which is returned as -90; -180 gives 2 quarters and so 180.
        const int turn = static_cast<int>(((quarters % 4) + 4) % 4) * 90;
        return turn == 270 ? -90 : turn;
    }
    return 0;
}

// Fields that ffprobe leaves out either stay empty or take a default, so reading a stream never
// fails. `codec` is passed in because the caller has already replaced a missing name by "unknown".
VideoStream read_video(const json& stream, std::string codec) {
    VideoStream video;
    video.index = stream_index(stream);
    video.codec = std::move(codec);
    video.profile = text_field(stream, "profile");
    video.level = integer_field(stream, "level");
    video.width = integer_field(stream, "width").value_or(0);
    video.height = integer_field(stream, "height").value_or(0);

    // The average rate is preferred, and r_frame_rate is asked only when the average is missing,
    // malformed or not above 0. When neither can be read, the record keeps its default of 24/1.
    Rate rate;
    if ((parse_rate(text_field(stream, "avg_frame_rate"), rate) && rate.num > 0) ||
        parse_rate(text_field(stream, "r_frame_rate"), rate)) {
        video.fps_num = rate.num;
        video.fps_den = rate.den;
    }

    video.pix_fmt = text_field(stream, "pix_fmt");
    video.color_range = text_field(stream, "color_range");
    video.color_space = text_field(stream, "color_space");
    video.color_transfer = text_field(stream, "color_transfer");
    video.color_primaries = text_field(stream, "color_primaries");
    video.chroma_location = text_field(stream, "chroma_location");
    video.sar = text_field(stream, "sample_aspect_ratio");
    video.field_order = text_field(stream, "field_order");
    video.bit_rate = integer_field(stream, "bit_rate");
    video.nb_frames = integer_field(stream, "nb_frames");
    video.language = tag_text(stream, "language");
    video.title = tag_text(stream, "title");
    video.is_default = disposition_flag(stream, "default");
    video.reorder_depth = integer_field(stream, "has_b_frames").value_or(0);
    video.start_time = number_field(stream, "start_time").value_or(0);
    // A unit that cannot be read or is not above 0 leaves the record's default of 1/1000 in place.
    if (Rate unit; parse_rate(text_field(stream, "time_base"), unit) && unit.num > 0) {
        video.time_base_num = unit.num;
        video.time_base_den = unit.den;
    }
    video.rotation = display_rotation(stream);
    // Matroska files often carry the frame count only as a statistics tag, so that is the second
    // source. It never overrides a count in the stream itself, and text that is not a whole number
    // leaves the field empty.
    if (!video.nb_frames)
        if (auto tag = tag_text(stream, "NUMBER_OF_FRAMES")) video.nb_frames = parse_i64(*tag);
    return video;
}

// Channels fall back to 2 and the sample rate to 48000, so code that uses them always has a
// number. The profile, layout, bit rate and sample format stay empty when unknown, which the
// record keeps apart from a real value.
AudioStream read_audio(const json& stream, std::string codec) {
    AudioStream audio;
    audio.index = stream_index(stream);
    audio.codec = std::move(codec);
    audio.profile = text_field(stream, "profile");
    audio.channels = integer_field(stream, "channels").value_or(2);
    audio.channel_layout = text_field(stream, "channel_layout");
    audio.sample_rate = integer_field(stream, "sample_rate").value_or(48000);
    audio.bit_rate = integer_field(stream, "bit_rate");
    audio.language = tag_text(stream, "language");
    audio.title = tag_text(stream, "title");
    audio.is_default = disposition_flag(stream, "default");
    audio.sample_format = text_field(stream, "sample_fmt");
    audio.bits_per_sample = integer_field(stream, "bits_per_raw_sample");
    audio.start_time = number_field(stream, "start_time").value_or(0);
    audio.initial_padding = integer_field(stream, "initial_padding").value_or(0);
    if (Rate unit; parse_rate(text_field(stream, "time_base"), unit) && unit.num > 0) {
        audio.time_base_num = unit.num;
        audio.time_base_den = unit.den;
    }
    return audio;
}

SubtitleStream read_subtitle(const json& stream, std::string codec) {
    SubtitleStream subtitle;
    subtitle.index = stream_index(stream);
    // Has to be worked out before the next line, which moves `codec` away and leaves nothing
    // dependable to compare.
    subtitle.text = is_text_subtitle_codec(codec);
    subtitle.codec = std::move(codec);
    subtitle.language = tag_text(stream, "language");
    subtitle.title = tag_text(stream, "title");
    subtitle.is_default = disposition_flag(stream, "default");
    subtitle.forced = disposition_flag(stream, "forced");
    return subtitle;
}

// An empty value becomes JSON null rather than a missing key, so the editor finds the same set of
// keys for each stream of a kind.
template <class T>
ordered_json optional_json(const std::optional<T>& value) {
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

// The keys are a contract with the editor and are written in this order, which ordered_json keeps.
// Rotation, start time, time base, reorder depth, language, title and the default flag are left
// out here, though the record holds them.
ordered_json video_to_json(const VideoStream& v) {
    ordered_json out = ordered_json::object();
    out["index"] = v.index;
    out["codec"] = v.codec;
    out["profile"] = optional_json(v.profile);
    out["level"] = optional_json(v.level);
    out["width"] = v.width;
    out["height"] = v.height;
    out["fpsNum"] = v.fps_num;
    out["fpsDen"] = v.fps_den;
    out["pixFmt"] = optional_json(v.pix_fmt);
    out["colorRange"] = optional_json(v.color_range);
    out["colorSpace"] = optional_json(v.color_space);
    out["colorTransfer"] = optional_json(v.color_transfer);
    out["colorPrimaries"] = optional_json(v.color_primaries);
    out["chromaLocation"] = optional_json(v.chroma_location);
    out["sar"] = optional_json(v.sar);
    out["fieldOrder"] = optional_json(v.field_order);
    out["bitRate"] = optional_json(v.bit_rate);
    out["nbFrames"] = optional_json(v.nb_frames);
    return out;
}

// Sends language, title and the default flag, which the video object does not; the sample format,
// bit depth, start time, padding and time base stay with the core.
ordered_json audio_to_json(const AudioStream& a) {
    ordered_json out = ordered_json::object();
    out["index"] = a.index;
    out["codec"] = a.codec;
    out["profile"] = optional_json(a.profile);
    out["channels"] = a.channels;
    out["channelLayout"] = optional_json(a.channel_layout);
    out["sampleRate"] = a.sample_rate;
    out["bitRate"] = optional_json(a.bit_rate);
    out["language"] = optional_json(a.language);
    out["title"] = optional_json(a.title);
    out["default"] = a.is_default;
    return out;
}

ordered_json subtitle_to_json(const SubtitleStream& s) {
    ordered_json out = ordered_json::object();
    out["index"] = s.index;
    out["codec"] = s.codec;
    out["language"] = optional_json(s.language);
    out["title"] = optional_json(s.title);
    out["default"] = s.is_default;
    out["forced"] = s.forced;
    out["text"] = s.text;
    return out;
}

}  // namespace

// An exact, case-sensitive match against the codec name. A codec outside the list, picture-based
// ones such as "hdmv_pgs_subtitle" included, is not text.
bool is_text_subtitle_codec(const std::string& codec) {
    for (const char* text_codec : {"srt", "ass", "ssa", "text", "subrip", "webvtt", "mov_text"})
        if (codec == text_codec) return true;
    return false;
}

ordered_json media_info_to_json(const MediaInfo& info) {
    ordered_json out = ordered_json::object();
    out["path"] = info.path;
    out["fileName"] = info.file_name;
    out["container"] = info.container;
    out["duration"] = info.duration;
    out["size"] = info.size;
    out["title"] = optional_json(info.title);
    out["video"] = info.video ? video_to_json(*info.video) : ordered_json(nullptr);
    // Each list is made an array before it is filled, so a movie without audio, subtitles or
    // chapters gives [] and not null.
    out["audio"] = ordered_json::array();
    for (const auto& a : info.audio) out["audio"].push_back(audio_to_json(a));
    out["subtitles"] = ordered_json::array();
    for (const auto& s : info.subtitles) out["subtitles"].push_back(subtitle_to_json(s));
    out["chapters"] = ordered_json::array();
    for (const auto& c : info.chapters) {
        ordered_json chapter = ordered_json::object();
        chapter["start"] = c.start;
        chapter["end"] = c.end;
        chapter["title"] = c.title;
        out["chapters"].push_back(std::move(chapter));
    }
    return out;
}

std::vector<std::string> probe_arguments(const std::string& path) {
    return {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", "-show_chapters", path_argument(path)};
}

// Only unparsable JSON and a missing or non-positive duration are failures; any other gap in the
// output is filled by a default or left empty. Streams are sorted into the record in ffprobe's
// order, which decides which video stream counts as the picture.
Result<MediaInfo> parse_probe_output(const std::string& path, const std::string& output) {
    json root;
    try {
        root = json::parse(output);
    } catch (const json::exception& error) {
        return fail("ffprobe output could not be parsed: " + json_error_text(error));
    }

    // A null JSON value that stands in when there is no "format" object. The readers find nothing
    // in it, so the container becomes "" and the duration 0, and the duration check at the end
    // then fails the probe.
    static const json nothing;
    const json* format = member(root, "format");
    const json& format_object = format ? *format : nothing;

    MediaInfo info;
    info.container = text_field(format_object, "format_name").value_or("");
    info.duration = number_field(format_object, "duration").value_or(0);
    info.start_time = number_field(format_object, "start_time").value_or(0);
    // The size is read as signed, so it is raised to at least 0 before the cast; otherwise a
    // negative one would become an enormous unsigned size.
    info.size = static_cast<std::uint64_t>(std::max<std::int64_t>(integer_field(format_object, "size").value_or(0), 0));
    info.title = tag_text(format_object, "title");
    info.path = path;
    info.file_name = path_to_utf8(path_from_utf8(path).filename());

    const json* streams = member(root, "streams");
    if (streams && streams->is_array()) {
        for (const json& stream : *streams) {
            std::string codec = text_field(stream, "codec_name").value_or("unknown");
            auto kind = text_field(stream, "codec_type");
            // Covers an entry that is not an object too, since text_field finds nothing in it.
            // Such streams are counted rather than dropped silently.
            if (!kind) {
                ++info.other_streams;
                continue;
            }
            if (*kind == "subtitle") {
                info.subtitles.push_back(read_subtitle(stream, std::move(codec)));
            } else if (*kind == "audio") {
                info.audio.push_back(read_audio(stream, std::move(codec)));
            } else if (*kind == "video") {
                // Asked before the check for a second picture: a cover listed ahead of the movie's
                // video must not take its place, and one listed after it must not be counted among
                // other_streams.
                if (disposition_flag(stream, "attached_pic")) {
                    info.attached_pictures.push_back(stream_index(stream));
                    continue;
                }
                // The first real video stream is kept, and any further one is only counted.
                if (info.video) {
                    ++info.other_streams;
                    continue;
                }
                info.video = read_video(stream, std::move(codec));
            } else if (*kind == "attachment") {
                auto file_name = tag_text(stream, "filename");
                auto mime_type = tag_text(stream, "mimetype");
                if (file_name && mime_type) info.attachments.push_back({stream_index(stream), *file_name, *mime_type});
                else ++info.other_streams;
            } else {
                ++info.other_streams;
            }
        }
    }

    const json* chapters = member(root, "chapters");
    if (chapters && chapters->is_array()) {
        for (const json& chapter : *chapters) {
            info.chapters.push_back(Chapter{number_field(chapter, "start_time").value_or(0),
                                            number_field(chapter, "end_time").value_or(0),
                                            tag_text(chapter, "title").value_or("")});
        }
    }

    // Written as a negated comparison so that a duration that is not a number fails as well as 0
    // and negative ones. Callers can therefore divide by the duration or clamp to it.
    if (!(info.duration > 0)) return fail("Could not determine the duration of this file.");
    return info;
}

Result<MediaInfo> probe_file(const std::filesystem::path& ffprobe, const std::string& path) {
    auto output = run_tool(ffprobe, probe_arguments(path));
    // What went wrong in the user's words first; what ffprobe said stays below it.
    if (!output) {
        // The error-code form of exists does not throw, so a path the system cannot examine still
        // ends in a returned message.
        std::error_code error;
        if (!std::filesystem::exists(path_from_utf8(path), error))
            return fail(with_details("Reelcard cannot find the file \u201c" + path + "\u201d.", output.error()));
        // A tool that did not start says nothing about the movie, so its message goes back
        // unchanged instead of blaming the file. This rests on the wording at the start of
        // run_tool's message; the two have to change together.
        if (output.error().rfind("could not start", 0) == 0) return output.failure();
        return fail(with_details("This file is not a movie Reelcard can read.", output.error()));
    }
    auto info = parse_probe_output(path, *output);
    if (!info) return fail(with_details("This file is not a movie Reelcard can read.", info.error()));
    return info;
}

std::vector<std::string> keyframe_scan_arguments(const std::string& path, double start, double end) {
    // ffprobe stops at the first packet that lies at or past the end of its read interval, so
    // a keyframe standing right on the window's end would never be listed. The scan reads on a
    // second further, which no reordering of packets reaches across; what lies past the window
    // is dropped when the listing is read. The start needs no such care: ffprobe begins at the
    // seek point at or before it.
    constexpr double overrun = 1.0;
    // "V:0" with a capital V skips attached pictures, matching the video stream that
    // parse_probe_output keeps. The window 85 to 115 is asked for as "85.000%116.000", and csv=p=0
    // leaves out the section name, so each line begins with the packet's time.
    return {"-v", "error", "-select_streams", "V:0", "-show_entries", "packet=pts_time,dts_time,flags",
            "-read_intervals", fixed(start, 3) + "%" + fixed(end + overrun, 3), "-of", "csv=p=0", path_argument(path)};
}

std::vector<double> parse_keyframe_listing(const std::string& output, double start, double end) {
    // Half a millisecond of slack on both ends, as callers may give times rounded to milliseconds:
    // a keyframe at 10.427083 still belongs to a window that ends at 10.427.
    constexpr double tolerance = 0.0005;
    std::vector<double> times;
    std::string_view rest = output;
    while (!rest.empty()) {
        auto line_end = rest.find('\n');
        std::string_view line = rest.substr(0, line_end);
        rest = line_end == std::string_view::npos ? std::string_view() : rest.substr(line_end + 1);
        // Windows tools end lines with "\r\n"; the "\r" would otherwise stay attached to the last
        // field.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        std::vector<std::string_view> fields;
        for (std::size_t from = 0;;) {
            auto comma = line.find(',', from);
            fields.push_back(line.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
            if (comma == std::string_view::npos) break;
            from = comma + 1;
        }
        // The fields are presentation time, decoding time and flags, as in
        // "12.012000,11.970000,K__". A "K" in the third marks a keyframe; shorter lines and other
        // packets are passed over.
        if (fields.size() < 3 || fields[2].find('K') == std::string_view::npos) continue;
        // Some packets have "N/A" as their presentation time, and the decoding time then serves
        // instead. A packet with neither is dropped.
        auto time = parse_f64(fields[0]);
        if (!time) time = parse_f64(fields[1]);
        if (!time) continue;
        if (*time >= start - tolerance && *time <= end + tolerance) times.push_back(*time);
    }
    // Packets come in decoding order and windows read in one run can overlap in their extra
    // second, so times may be out of order or repeated. The searches rely on an ascending list;
    // unique removes only neighbours that are exactly equal, so the sort has to come first.
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    return times;
}

Result<std::vector<double>> keyframes_between(const std::filesystem::path& ffprobe, const std::string& path, double start,
                                              double end) {
    // The searches pass `time - half_width` unclamped, for instance -10 for a time of 5, so the
    // start is raised here before it is compared with the end.
    if (!(start > 0)) start = 0;  // a start below 0, or not a number
    if (end <= start) return std::vector<double>{};
    auto output = run_tool(ffprobe, keyframe_scan_arguments(path, start, end));
    if (!output) return output.failure();
    return parse_keyframe_listing(*output, start, end);
}

Result<double> find_nearest_keyframe_with(const KeyframeScan& scan, double time, double duration) {
    if (time <= 0.05) return 0.0;
    // Each wider window is read only when the narrower one held no keyframe. The window reaches
    // equally far both ways unless the movie ends first, so the nearest keyframe inside it cannot
    // be beaten by one outside. At 95 s of a 100 s movie the first scan covers 80 to 100.
    for (double half_width : {15.0, 60.0, 300.0}) {
        const double end = std::isnan(duration) ? time + half_width : std::min(time + half_width, duration);
        auto keyframes = scan(time - half_width, end);
        // A failed scan ends the search at once; only an empty result leads to a wider window.
        if (!keyframes) return keyframes.failure();
        if (keyframes->empty()) continue;
        // The list is ascending and the comparison strict, so of two keyframes equally far away
        // the earlier one stays.
        double best = keyframes->front();
        for (double keyframe : *keyframes)
            if (std::abs(keyframe - time) < std::abs(best - time)) best = keyframe;
        return best;
    }
    return fail("No keyframe found near " + fixed(time, 2) + "s");
}

Result<double> find_keyframe_with(const KeyframeScan& scan, double time, double duration, KeyframeSide side) {
    if (side == KeyframeSide::Nearest) return find_nearest_keyframe_with(scan, time, duration);
    if (time <= 0.05) return 0.0;
    // The same slack as in the listing, which may return a keyframe just past the asked window;
    // without it here that keyframe would be thrown away again.
    constexpr double slack = 0.0005;
    const bool before = side == KeyframeSide::AtOrBefore;
    // The last reach is the whole way to the start or the end of the movie.
    for (double reach : {15.0, 60.0, 300.0, std::numeric_limits<double>::infinity()}) {
        if (before) {
            // For a time of 200 the scans start at 185, then 140, then 0, and an empty scan from 0
            // answers 0. The unlimited reach therefore matters only for times above 300.
            const double start = std::max(time - reach, 0.0);
            auto keyframes = scan(start, time);
            if (!keyframes) return keyframes.failure();
            for (auto k = keyframes->rbegin(); k != keyframes->rend(); ++k)
                if (*k <= time + slack) return *k;
            if (start <= 0) return 0.0;
        } else {
            // Without a known duration there is no end to read up to, so the unlimited reach is
            // given up and the search fails below.
            if (std::isnan(duration) && std::isinf(reach)) break;
            const double end = std::isnan(duration) ? time + reach : std::min(time + reach, duration);
            auto keyframes = scan(time, end);
            if (!keyframes) return keyframes.failure();
            for (double k : *keyframes)
                if (k >= time - slack) return k;
            // The scan reached the movie's end and found nothing, so the end itself is the answer:
            // at 100 s of a 130 s movie the scans run to 115, then to 130, and 130 is returned.
            // With an unknown duration the comparison is false and the next reach is tried.
            if (end >= duration) return duration;
        }
    }
    return fail("No keyframe found near " + fixed(time, 2) + "s");
}

std::vector<std::pair<double, double>> windows_around(std::vector<double> times, double reach, double duration) {
    // Merging looks only at the last window made, which is enough only when the times come in
    // ascending order.
    std::sort(times.begin(), times.end());
    std::vector<std::pair<double, double>> windows;
    for (double time : times) {
        if (!(time >= 0)) continue;
        const double start = std::max(time - reach, 0.0);
        const double end = std::isnan(duration) ? time + reach : std::min(time + reach, duration);
        // Windows that overlap or just touch become one: times 100 and 110 with a reach of 15 give
        // 85 to 115 and 95 to 125, joined as 85 to 125. What remains is apart and sorted, as
        // read_keyframes_ahead and the lookups expect.
        if (!windows.empty() && start <= windows.back().second)
            windows.back().second = std::max(windows.back().second, end);
        else
            windows.emplace_back(start, end);
    }
    return windows;
}

namespace {

// The keyframes of one ffprobe run over `windows`, each keyframe listed once, in its window.
Result<std::vector<double>> scan_windows(const std::filesystem::path& ffprobe, const std::string& path,
                                         const std::vector<std::pair<double, double>>& windows) {
    std::string intervals;
    // Intervals are joined by commas, each with the same extra second at its end as in
    // keyframe_scan_arguments, for example "85.000%116.000,200.000%231.000".
    for (const auto& [start, end] : windows) intervals += (intervals.empty() ? "" : ",") + fixed(start, 3) + "%" + fixed(end + 1.0, 3);
    auto output = run_tool(ffprobe, {"-v", "error", "-select_streams", "V:0", "-show_entries", "packet=pts_time,dts_time,flags",
                                     "-read_intervals", intervals, "-of", "csv=p=0", path_argument(path)});
    if (!output) return output.failure();
    constexpr double tolerance = 0.0005;
    std::vector<double> keyframes;
    // The listing is first cut to the span from the first start to the last end, so `windows` must
    // be in order and not empty. The inner loop then drops keyframes from the gaps, which the
    // extra seconds bring in, and stops at the first match so that none is added twice.
    for (double keyframe : parse_keyframe_listing(*output, windows.front().first, windows.back().second))
        for (const auto& [start, end] : windows)
            if (keyframe >= start - tolerance && keyframe <= end + tolerance) {
                keyframes.push_back(keyframe);
                break;
            }
    return keyframes;
}

// Each run takes at least this many windows: a window costs a seek and a few seconds of
// packets, a run its start-up, and the runs side by side take about what one would for its share.
constexpr std::size_t WINDOWS_PER_RUN = 2;

}  // namespace

Result<KeyframesAhead> read_keyframes_ahead(const std::filesystem::path& ffprobe, const std::string& path,
                                            std::vector<std::pair<double, double>> windows) {
    KeyframesAhead ahead;
    if (windows.empty()) return ahead;
    // Half as many runs as windows, but at least one and no more than readers_side_by_side allows.
    // There are thus never more runs than windows, and each run gets at least one.
    const std::size_t runs = std::clamp<std::size_t>(windows.size() / WINDOWS_PER_RUN, 1, readers_side_by_side());
    // Sized before the runs start, so that each run writes only its own slot and needs no lock.
    std::vector<std::optional<Result<std::vector<double>>>> reads(runs);
    run_side_by_side(runs, [&](std::size_t k) {
        // Integer division shares the windows out without gaps or overlaps: 7 windows over 3 runs
        // become 0 to 2, 2 to 4 and 4 to 7, each end excluded.
        const auto from = windows.begin() + static_cast<std::ptrdiff_t>(windows.size() * k / runs);
        const auto to = windows.begin() + static_cast<std::ptrdiff_t>(windows.size() * (k + 1) / runs);
        reads[k] = scan_windows(ffprobe, path, std::vector(from, to));
    });
    // The windows are apart and in order, so the keyframes of the runs in turn are too.
    std::optional<Failure> failure;
    // One failed run fails the whole read, since a window without its keyframes would look like a
    // stretch that has none. With several failures, the one earliest in window order is reported,
    // whichever run finished first.
    for (auto& read : reads) {
        if (!*read && !failure) failure = read->failure();
        if (*read) ahead.keyframes.insert(ahead.keyframes.end(), (*read)->begin(), (*read)->end());
    }
    if (failure) return *failure;
    // Moved only now, after the runs are done, because they copy their share out of `windows`.
    ahead.windows = std::move(windows);
    return ahead;
}

std::optional<double> nearest_keyframe_ahead(const KeyframesAhead& ahead, double time, double duration) {
    constexpr double tolerance = 0.0005;
    for (const auto& [start, end] : ahead.windows) {
        // The windows are apart, so the first one that holds the time is the only one that does,
        // and the answer is decided within it.
        if (time < start || time > end) continue;
        std::optional<double> best;
        for (double keyframe : ahead.keyframes)
            if (keyframe >= start - tolerance && keyframe <= end + tolerance && (!best || std::abs(keyframe - time) < std::abs(*best - time)))
                best = keyframe;
        if (!best) return std::nullopt;
        const double reach = std::abs(*best - time);
        // A keyframe at distance `reach` is surely the nearest only if the window covers that
        // distance both ways. In a window of 85 to 115, a time of 110 with its best keyframe at
        // 107 is settled, as 113 lies inside; with the best at 100 it is not, as one at 118 would
        // be nearer and was never listed.
        const bool before_known = start <= 0 || time - reach >= start - tolerance;
        const bool after_known = (!std::isnan(duration) && end >= duration) || time + reach <= end + tolerance;
        if (before_known && after_known) return best;
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<double> keyframe_ahead(const KeyframesAhead& ahead, double time, double duration, KeyframeSide side) {
    if (side == KeyframeSide::Nearest) return nearest_keyframe_ahead(ahead, time, duration);
    constexpr double tolerance = 0.0005;
    for (const auto& [start, end] : ahead.windows) {
        if (time < start || time > end) continue;
        std::optional<double> found;
        for (double keyframe : ahead.keyframes) {
            if (keyframe < start - tolerance || keyframe > end + tolerance) continue;
            // Keyframes are ascending, so for AtOrBefore each match replaces the one before it and
            // the last stays, while for AtOrAfter the first match ends the loop. No check of the
            // reach is needed as for the nearest: the window covers everything between the time
            // and the keyframe found.
            if (side == KeyframeSide::AtOrBefore && keyframe <= time + tolerance) found = keyframe;
            if (side == KeyframeSide::AtOrAfter && keyframe >= time - tolerance) {
                found = keyframe;
                break;
            }
        }
        if (found) return found;
        // With no keyframe on that side, the movie's start or end is the answer only if the window
        // reaches it; otherwise one may lie beyond the window and the question stays open.
        if (side == KeyframeSide::AtOrBefore && start <= 0) return 0.0;
        if (side == KeyframeSide::AtOrAfter && !std::isnan(duration) && end >= duration) return duration;
        return std::nullopt;
    }
    return std::nullopt;
}

Result<double> find_keyframe(const std::filesystem::path& ffprobe, const std::string& path, double time, double duration,
                             KeyframeSide side) {
    // The lambda holds its arguments by reference, which works because the search calls it only
    // before returning.
    return find_keyframe_with([&](double start, double end) { return keyframes_between(ffprobe, path, start, end); }, time,
                              duration, side);
}

Result<double> find_nearest_keyframe(const std::filesystem::path& ffprobe, const std::string& path, double time,
                                     double duration) {
    return find_nearest_keyframe_with(
        [&](double start, double end) { return keyframes_between(ffprobe, path, start, end); }, time, duration);
}

}  // namespace reelcard
