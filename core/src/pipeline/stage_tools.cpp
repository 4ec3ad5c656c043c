#include "stage_tools.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "codecs.h"
#include "matroska_spans.h"
#include "platform.h"
#include "text.h"

namespace reelcard {

std::vector<std::string> ffmpeg_prefix() {
    // Some containers stamp a time only on some packets (an MPEG program stream, on the first
    // frame that starts in each of its packs); ffmpeg cannot write a packet without one into
    // Matroska or MP4, and makes the missing ones from the decoding times when asked. Where
    // every packet has its time the flag changes nothing.
    return {"-hide_banner", "-loglevel", "error", "-y", "-progress", "pipe:1", "-nostats", "-fflags", "+genpts", "-i"};
}

// A container name can be a list, such as ffprobe's "mov,mp4,m4a,3gp,3g2,mj2", so Matroska and
// WebM match at the front and MP4 and MOV anywhere in it. AVI must match exactly.
bool reads_directly(const std::string& container) {
    return container.rfind("matroska", 0) == 0 || container.rfind("webm", 0) == 0 ||
           container.find("mp4") != std::string::npos || container.find("mov") != std::string::npos || container == "avi";
}

std::string split_output(const std::filesystem::path& pattern) { return path_argument(pattern.filename()); }

std::string split_input(const std::string& file) {
    // With the error code, absolute() reports a failure here instead of throwing, and the path is
    // then passed on as it was given.
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(path_from_utf8(file), error);
    return path_argument(error ? file : path_to_utf8(full));
}

std::vector<std::string> sound_alone(const std::string& file, const std::string& source,
                                     const std::map<int, long long>& priming_ms) {
    std::vector<std::string> args;
    // The comparison is of the path text, so `file` must be spelled just like `source` to get the
    // shifts. A priming of 21 ms on track 1 gives "--sync 1:-21". mkvmerge applies such options to
    // the next file named, so they go before the path.
    if (file == source)
        for (const auto& [id, ms] : priming_ms) args.insert(args.end(), {"--sync", std::to_string(id) + ":-" + std::to_string(ms)});
    args.push_back(split_input(file));
    return args;
}

std::string parts_argument(const std::vector<SplitPart>& parts) {
    // A time of 1 ms or less becomes 0, so taking off the half millisecond cannot give a negative
    // time.
    auto early = [](double t) { return fixed(t > 0.001 ? t - 0.0005 : 0.0, 4) + "s"; };
    std::string value = "parts:";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) value += ",";
        value += early(parts[i].start) + "-";
        // A part without an end stops at the dash, which mkvmerge reads as running to the end of
        // the file.
        if (parts[i].end) value += early(*parts[i].end);
    }
    return value;
}

std::vector<std::filesystem::path> split_output_names(const std::filesystem::path& pattern, std::size_t count) {
    const std::string stem = path_to_utf8(pattern.stem());
    std::string extension = path_to_utf8(pattern.extension());
    // The path's extension carries its dot, which is dropped here because the dot is put back when
    // the name is built. A pattern without an extension gets "mkv".
    extension = extension.empty() ? "mkv" : extension.substr(1);
    std::vector<std::filesystem::path> names;
    for (std::size_t i = 1; i <= count; ++i) {
        char number[16];
        // Numbers start at 1 and are padded to three digits: "part.mkv" with a count of 2 gives
        // "part-001.mkv" and "part-002.mkv".
        std::snprintf(number, sizeof number, "%03zu", i);
        names.push_back(pattern.parent_path() / path_from_utf8(stem + "-" + number + "." + extension));
    }
    return names;
}

std::vector<std::filesystem::path> settle_split_outputs(const std::filesystem::path& pattern, std::size_t count) {
    std::vector<std::filesystem::path> outputs = split_output_names(pattern, count);
    std::error_code error;
    // The rename happens only if the numbered file is absent and the plain one is there, so a
    // second call changes nothing. Errors are not reported, so a returned name does not prove that
    // its file exists.
    if (count == 1 && !std::filesystem::exists(outputs[0], error) && std::filesystem::exists(pattern, error))
        std::filesystem::rename(pattern, outputs[0], error);
    return outputs;
}

std::vector<std::string> append_arguments(const std::filesystem::path& output, const std::vector<std::filesystem::path>& inputs) {
    std::vector<std::string> args = {"-o", path_argument(output)};
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // Without the "+", mkvmerge would add the next file's tracks beside the first one's
        // instead of appending them.
        if (i) args.push_back("+");
        args.push_back(path_argument(inputs[i]));
    }
    return args;
}

FileSpans parse_packet_spans(const std::string& listing) {
    FileSpans spans;
    const json root = json::parse(listing, nullptr, false);
    if (!root.is_object()) return spans;
    auto number = [](const json& node, const char* key) -> std::optional<double> {
        if (!node.contains(key)) return std::nullopt;
        const json& value = node[key];
        if (value.is_number()) return value.get<double>();
        if (value.is_string()) return parse_f64(value.get<std::string>());
        return std::nullopt;
    };
    std::map<int, double> sample_rates;
    for (const json& stream : root.value("streams", json::array()))
        if (stream.is_object())
            if (auto index = number(stream, "index"), rate = number(stream, "sample_rate"); index && rate && *rate > 0)
                sample_rates[static_cast<int>(*index)] = *rate;
    for (const json& packet : root.value("packets", json::array())) {
        if (!packet.is_object()) continue;
        const auto index = number(packet, "stream_index");
        const auto pts = number(packet, "pts_time");
        if (!index || !pts) continue;
        const int stream = static_cast<int>(*index);
        const double length = number(packet, "duration_time").value_or(0);
        double dropped = 0;
        for (const json& side : packet.value("side_data_list", json::array()))
            if (side.is_object() && sample_rates.count(stream))
                dropped += number(side, "discard_padding").value_or(0) / sample_rates[stream];
        const double end = *pts + length - dropped;
        auto found = spans.find(stream);
        if (found == spans.end()) {
            spans[stream] = PacketSpan{*pts, end, *pts};
        } else {
            found->second.first = std::min(found->second.first, *pts);
            // A last packet nearly all padding can end a hair before the one before it, in the
            // file's whole milliseconds: it is still the last.
            if (end >= found->second.end || (*pts > found->second.last_start && end > found->second.end - 0.0005)) {
                found->second.end = std::max(end, found->second.end);
                found->second.last_start = *pts;
            }
        }
    }
    return spans;
}

Result<FileSpans> packet_spans(const std::filesystem::path& ffprobe, const std::filesystem::path& file, double duration,
                               const std::map<int, double>& codec_delays) {
    std::vector<std::string> args = {"-v", "error", "-show_entries",
                                     "packet=stream_index,pts_time,duration_time:packet_side_data=discard_padding:stream=index,sample_rate",
                                     "-of", "json"};
    // Every track begins within the first seconds and ends within the last ones; a seek to
    // the tail lands on the keyframe before it, so reading from there sees every last packet.
    // The tail is read to a day past where it starts, not to the end: ffprobe 7 lists nothing
    // of an interval left open after a seek when packet side data is asked for.
    if (duration > 20) args.insert(args.end(), {"-read_intervals", "%+6," + fixed(duration - 8, 3) + "%+86400"});
    args.push_back(path_argument(file));
    auto listing = run_tool(ffprobe, args);
    if (!listing) return listing.failure();
    FileSpans spans = parse_packet_spans(*listing);
    // ffprobe moves a track earlier by its codec delay, in the file's whole milliseconds.
    for (auto& [track, span] : spans) {
        auto delay = codec_delays.find(track);
        if (delay == codec_delays.end()) continue;
        const double moved = std::round(delay->second * 1000) / 1000;
        span.first += moved;
        span.end += moved;
        span.last_start += moved;
    }
    if (spans.find(0) == spans.end()) return tool_failure("ffprobe found no picture in " + path_to_utf8(file.filename()));
    return spans;
}

JoinPlan plan_join(const std::filesystem::path& output, const std::vector<JoinPiece>& pieces) {
    JoinPlan plan;
    plan.args = {"-o", path_argument(output), "--append-mode", "track"};
    plan.first_piece = plan.args.size();
    if (pieces.empty()) return plan;
    // mkvmerge appends a track where the same track of the piece before ends (the first
    // piece at 0), plus the track's own first time in its piece, plus the --sync of that
    // track in whole milliseconds. A movie that begins with a card shows it from 0.
    std::map<int, double> reached;
    std::map<int, double> last_start;  // of the last packet appended to each track
    // The joined track takes the first piece's codec delay and plays that much earlier than
    // its stored times; a later piece's own delay is not taken off (nor its first samples
    // dropped), so its packets are stored the difference later to play where they did.
    const std::map<int, double>& joined_delays = pieces.front().codec_delays;
    auto delay_of = [](const std::map<int, double>& delays, int track) {
        auto found = delays.find(track);
        return found == delays.end() ? 0.0 : found->second;
    };
    double picture = pieces.front().card ? 0.0 : pieces.front().spans.at(0).first;
    plan.origin = picture;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const JoinPiece& piece = pieces[k];
        const PacketSpan& own_picture = piece.spans.at(0);
        if (k) plan.args.push_back("+");
        // An appended file's times count from its earliest one, of any track: a piece whose
        // picture was rewritten without its first pictures begins later than 0.
        double file_start = 0;
        if (k) {
            file_start = own_picture.first;
            for (const auto& [track, span] : piece.spans) file_start = std::min(file_start, span.first);
        }
        for (const auto& [track, stored] : piece.spans) {
            PacketSpan span = stored;
            span.first -= file_start, span.end -= file_start, span.last_start -= file_start;
            double target = picture;
            if (track != 0) {
                // (The spans are stored times.)
                if (!piece.card) {
                    target += stored.first - own_picture.first;
                    if (auto late = piece.sound_late.find(track); late != piece.sound_late.end()) target -= late->second;
                    if (k) target += delay_of(joined_delays, track) - delay_of(piece.codec_delays, track);
                } else if (k) {
                    // A card's sound is silence from its first packet on, priming and all: it
                    // plays from its picture on when that packet does. A card that begins the
                    // movie has its priming dropped as the joined track's delay, and plays from
                    // its picture on where it is stored there.
                    target += delay_of(joined_delays, track);
                }
                // Not before the middle of the last packet: the times in the files are whole
                // milliseconds, and the packet is a frame of sound.
                if (last_start.count(track))
                    target = std::max(target, last_start[track] + std::max((reached[track] - last_start[track]) / 2, 0.002));
                target = std::max(target, 0.0);
            }
            const double shift = std::round((target - reached[track] - span.first) * 1000);
            if (shift != 0) plan.args.insert(plan.args.end(), {"--sync", std::to_string(track) + ":" + fixed(shift, 0)});
            const double start = reached[track] + span.first + shift / 1000;
            reached[track] = start + span.end - span.first;
            last_start[track] = start + span.last_start - span.first;
        }
        plan.args.push_back(path_argument(piece.file));
        plan.picture_lengths.push_back(own_picture.end - own_picture.first);
        picture += own_picture.end - own_picture.first;
    }
    return plan;
}

std::map<int, double> parse_mkvmerge_codec_delays(const std::string& identification) {
    std::map<int, double> delays;
    json root = json::parse(identification, nullptr, false);
    // Anything unexpected in the text is passed over, so an empty map can mean no delays or no
    // usable identification.
    if (!root.is_object() || !root.contains("tracks") || !root["tracks"].is_array()) return delays;
    for (const json& track : root["tracks"]) {
        if (!track.is_object() || !track.contains("id") || !track["id"].is_number_integer()) continue;
        const json properties = track.value("properties", json::object());
        // mkvmerge gives the delay in nanoseconds: 6500000 becomes 0.0065 s.
        if (properties.is_object() && properties.contains("codec_delay") && properties["codec_delay"].is_number())
            delays[track["id"].get<int>()] = properties["codec_delay"].get<double>() / 1'000'000'000.0;
    }
    return delays;
}

Result<double> parse_mkvmerge_duration(const std::string& identification) {
    json root;
    try {
        root = json::parse(identification);
    } catch (const json::exception& error) {
        return tool_failure(json_error_text(error));
    }
    const json* node = &root;
    for (const char* key : {"container", "properties", "duration"}) {
        if (!node->is_object() || !node->contains(key)) return tool_failure("mkvmerge did not report a duration");
        node = &(*node)[key];
    }
    if (!node->is_number()) return tool_failure("mkvmerge did not report a duration");
    return node->get<double>() / 1'000'000'000.0;
}

Result<double> mkvmerge_duration(const std::filesystem::path& mkvmerge, const std::filesystem::path& file) {
    auto identification = run_tool(mkvmerge, {"-J", path_argument(file)});
    if (!identification) return identification.failure();
    return parse_mkvmerge_duration(*identification);
}

Result<std::vector<int>> parse_mkvmerge_track_ids(const std::string& identification, const std::string& type) {
    json root;
    try {
        root = json::parse(identification);
    } catch (const json::exception& error) {
        return tool_failure(json_error_text(error));
    }
    if (!root.is_object() || !root.contains("tracks") || !root["tracks"].is_array()) return tool_failure("mkvmerge did not list the tracks");
    std::vector<int> ids;
    for (const json& track : root["tracks"]) {
        if (!track.is_object() || !track.contains("type") || !track.contains("id") || !track["id"].is_number_integer())
            return tool_failure("mkvmerge did not list the tracks");
        if (track["type"] == type) ids.push_back(track["id"].get<int>());
    }
    return ids;
}

std::vector<std::int64_t> parse_mkvmerge_sampling_frequencies(const std::string& identification) {
    const json root = json::parse(identification, nullptr, false);
    std::vector<std::int64_t> rates;
    if (!root.is_object() || !root.contains("tracks") || !root["tracks"].is_array()) return rates;
    for (const json& track : root["tracks"]) {
        if (!track.is_object() || track.value("type", "") != "audio") continue;
        const json properties = track.value("properties", json::object());
        const json rate = properties.is_object() ? properties.value("audio_sampling_frequency", json()) : json();
        rates.push_back(rate.is_number_integer() ? rate.get<std::int64_t>() : 0);
    }
    return rates;
}

Result<std::vector<int>> mkvmerge_track_ids(const std::filesystem::path& mkvmerge, const std::filesystem::path& file,
                                            const std::string& type) {
    auto identification = run_tool(mkvmerge, {"-J", path_argument(file)});
    if (!identification) return identification.failure();
    return parse_mkvmerge_track_ids(*identification, type);
}

Result<std::filesystem::path> make_in_band(RenderContext& context, const std::string& video_codec_name,
                                           const std::filesystem::path& file) {
    const VideoCodec codec = video_codec(video_codec_name);
    if (codec.in_band_filter.empty()) return file;
    const std::filesystem::path output = file.parent_path() / path_from_utf8(path_to_utf8(file.stem()) + "-ib.mkv");
    std::vector<std::string> args = ffmpeg_prefix();
    // All streams are copied and only the video passes through the bitstream filter, so nothing is
    // encoded again. The input stays on disk beside the output.
    args.insert(args.end(), {path_argument(file), "-map", "0", "-c", "copy", "-bsf:v",
                             std::string(codec.in_band_filter), path_argument(output)});
    if (auto ran = run_ffmpeg(context, args); !ran) return ran.failure();
    return output;
}

std::optional<double> leading_pictures_end(const std::vector<double>& picture) {
    if (picture.empty()) return std::nullopt;
    const double keyframe = picture.front();
    // (Times in the files are whole milliseconds.)
    if (std::none_of(picture.begin() + 1, picture.end(), [&](double pts) { return pts < keyframe - 0.0005; })) return std::nullopt;
    return keyframe;
}

std::map<int, double> sound_past_picture(const FileSpans& spans, const std::map<int, double>& codec_delays) {
    std::map<int, double> from;
    auto picture = spans.find(0);
    if (picture == spans.end()) return from;
    for (const auto& [track, span] : spans) {
        // Where its packets play: a codec delay plays them that much before their stored times.
        auto delay = codec_delays.find(track);
        const double played = span.last_start - (delay == codec_delays.end() ? 0.0 : delay->second);
        if (track == 0 || played < picture->second.end - 0.0005) continue;
        from[track] = picture->second.end;
    }
    return from;
}

std::vector<std::string> without_leading_pictures_command(const std::filesystem::path& file, std::optional<double> keyframe,
                                                          std::string_view in_band_filter, const std::filesystem::path& output,
                                                          const std::map<int, double>& sound_from) {
    // The filters see each packet's time as it is read (-copyts: ffmpeg would otherwise move
    // the piece to begin at its first picture, which may be gone), half a millisecond early:
    // the times in the files are whole milliseconds, and the keyframe itself stays.
    std::string filters;
    if (keyframe) filters = "noise=drop=lt(pts*tb\\," + fixed(std::max(*keyframe - 0.0005, 0.0), 4) + ")";
    if (!in_band_filter.empty()) filters += (filters.empty() ? "" : ",") + std::string(in_band_filter);
    std::vector<std::string> args = ffmpeg_prefix();
    args.insert(args.end(), {path_argument(file), "-copyts", "-map", "0", "-c", "copy"});
    if (!filters.empty()) args.insert(args.end(), {"-bsf:v", filters});
    // (Track k of the files the render splits is its (k-1)-th sound track.)
    for (const auto& [track, from] : sound_from)
        args.insert(args.end(), {"-bsf:a:" + std::to_string(track - 1), "noise=drop=gte(pts*tb\\," + fixed(from - 0.0005, 4) + ")"});
    args.push_back(path_argument(output));
    return args;
}

Result<std::filesystem::path> ready_kept_piece(RenderContext& context, const std::string& video_codec_name,
                                               const std::filesystem::path& file, bool in_band, bool joined_on) {
    // The leading pictures follow their keyframe within a few frames; the first seconds are
    // read. (Track 0 is the picture in the files the render splits.)
    std::vector<double> picture;
    if (std::optional<TrackPackets> packets = read_matroska_first_packets(file, 3)) {
        if (auto found = packets->find(0); found != packets->end())
            for (const PacketTimes& packet : found->second) picture.push_back(packet.pts);
    } else {
        auto listing = run_tool(context.tools.ffprobe, {"-v", "error", "-select_streams", "v:0", "-read_intervals", "%+3",
                                                        "-show_entries", "packet=pts_time", "-of", "csv=p=0", path_argument(file)});
        if (!listing) return listing.failure();
        for (std::size_t from = 0, to; from < listing->size(); from = to + 1) {
            to = std::min(listing->find('\n', from), listing->size());
            if (auto pts = parse_f64(trim(std::string_view(*listing).substr(from, to - from)))) picture.push_back(*pts);
        }
    }
    const std::optional<double> keyframe = leading_pictures_end(picture);
    // The split outputs are read as stored; where they cannot be, their sound is left as it is.
    std::map<int, double> sound_from;
    if (joined_on)
        if (std::optional<FileSpans> spans = read_matroska_spans(file))
            sound_from = sound_past_picture(*spans, read_matroska_codec_delays(file).value_or(std::map<int, double>{}));
    if (!keyframe && sound_from.empty()) return in_band ? make_in_band(context, video_codec_name, file) : Result<std::filesystem::path>(file);
    const VideoCodec codec = video_codec(video_codec_name);
    const std::filesystem::path output = file.parent_path() / path_from_utf8(path_to_utf8(file.stem()) + (in_band ? "-ib.mkv" : "-led.mkv"));
    auto args = without_leading_pictures_command(file, keyframe, in_band ? codec.in_band_filter : std::string_view(), output, sound_from);
    if (auto ran = run_ffmpeg(context, args); !ran) return ran.failure();
    return output;
}

}  // namespace reelcard
