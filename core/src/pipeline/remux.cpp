#include "remux.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "platform.h"
#include "stages.h"
#include "text.h"

namespace reelcard {

namespace {

using Args = std::vector<std::string>;

void append(Args& args, std::initializer_list<std::string> more) { args.insert(args.end(), more); }

bool is_mp4_or_mov(const MediaInfo& media) {
    return media.container.find("mp4") != std::string::npos || media.container.find("mov") != std::string::npos;
}

// Whether a start before 0 is only the codec delay that ffprobe takes off a sound track's
// times (ffmpeg 7 writes one for MP3, AAC and AC-3 into Matroska: a movie with MP3 starts at
// -0.022): the picture and the stored times are where they were, and mkvmerge and ffmpeg read
// the movie as it is.
bool start_is_codec_delay(const MediaInfo& media) {
    if (media.start_time >= 0 || (media.video && media.video->start_time < -0.01)) return false;
    bool found = false;
    for (const AudioStream& audio : media.audio) {
        const double delay = audio.sample_rate > 0 ? static_cast<double>(audio.initial_padding) / static_cast<double>(audio.sample_rate) : 0;
        if (audio.start_time < -0.01 && audio.start_time < -delay - 0.001) return false;
        found |= std::abs(audio.start_time - media.start_time) < 0.001;
    }
    return found;
}

}  // namespace

RemuxNeed remux_need(const MediaInfo& media, const std::vector<Edit>& sorted) {
    RemuxNeed need;
    bool cuts_sound = false, has_cards = false;
    for (const Edit& edit : sorted) {
        cuts_sound |= edit.kind != EditKind::TextOverVideo;
        has_cards |= edit.kind == EditKind::Replace || edit.kind == EditKind::TextOverVideo;
    }
    // mkvmerge can neither split nor append FLAC: carry it as PCM while the sound is cut.
    if (cuts_sound)
        for (std::size_t i = 0; i < media.audio.size(); ++i)
            if (media.audio[i].codec == "flac") need.flac_positions.push_back(i);

    need.container = !reads_directly(media.container) || (std::abs(media.start_time) > 0.01 && !start_is_codec_delay(media));
    // mkvmerge reads the picture of an MP4 from 0 where an edit list starts it later (by 3 ms,
    // say): it would split at other keyframes than ffprobe's.
    if (is_mp4_or_mov(media) && media.video && std::abs(media.video->start_time) > 0.0005) need.container = true;
    // mkvmerge reads AVI video in a compatibility mode that a card cannot be appended to, and
    // a cover picture stored as a video track would not match the cards' single video track.
    if (media.container == "avi" && has_cards) need.container = true;
    if (!media.attached_pictures.empty()) need.container = true;
    // (ffprobe's names of the transport and the program stream demuxers.)
    need.of_mpeg = need.container && (media.container == "mpegts" || media.container == "mpeg");
    return need;
}

std::map<int, long long> sound_priming(const FileSpans& spans, const std::vector<int>& audio_ids, const MediaInfo& media) {
    std::map<int, long long> priming;
    if (!media.video || audio_ids.size() != media.audio.size()) return priming;
    auto picture = spans.find(static_cast<int>(media.video->index));
    if (picture == spans.end()) return priming;
    for (std::size_t k = 0; k < media.audio.size(); ++k) {
        auto sound = spans.find(static_cast<int>(media.audio[k].index));
        if (sound == spans.end()) continue;
        const double early = picture->second.first - sound->second.first;
        if (early > 0.0005) priming[audio_ids[k]] = std::llround(early * 1000);
    }
    return priming;
}

// An MP4 says with an edit list that a sound track's first samples (AAC's priming) come
// before the picture and are not heard. mkvmerge reads the sound from its first sample and,
// where it reads picture and sound together, moves the picture later by as much, a few
// milliseconds that Matroska's whole milliseconds and B-frames turn into picture times that
// ffmpeg reads out of order. So the source's picture and sound are read apart, the sound
// moved earlier by its priming: mkvmerge leaves out what falls before 0, as a player would.
std::map<int, long long> read_sound_priming(const StageSetting& setting, const std::string& path, const MediaInfo& media,
                                            const RemuxNeed& need) {
    if (need.container || !is_mp4_or_mov(media)) return {};
    auto listing = run_tool(setting.context.tools.ffprobe, {"-v", "error", "-read_intervals", "%+2", "-show_entries",
                                                            "packet=stream_index,pts_time,duration_time:stream=index", "-of",
                                                            "json", path_argument(path)});
    auto ids = mkvmerge_track_ids(setting.mkvmerge, path_from_utf8(path), "audio");
    if (!listing || !ids) return {};
    return sound_priming(parse_packet_spans(*listing), *ids, media);
}

// The PCM codec that holds a FLAC stream's samples without loss, for the stretch of the
// render in which mkvmerge must split and join the sound (it cannot do that with FLAC).
std::string lossless_pcm_for(const AudioStream& stream) {
    const std::string format = stream.sample_format.value_or("s32");
    if (format.rfind("s16", 0) == 0) return "pcm_s16le";
    if (stream.bits_per_sample && *stream.bits_per_sample > 0 && *stream.bits_per_sample <= 24) return "pcm_s24le";
    return "pcm_s32le";
}

bool picture_times_from_mkvmerge(const MediaInfo& media) {
    if (media.container != "avi" || !media.video || media.video->reorder_depth <= 0) return false;
    const std::string& codec = media.video->codec;
    return codec == "h264" || codec == "mpeg4";
}

Args picture_copy_command(const std::string& source, const std::filesystem::path& target) {
    // "native_mpeg4" stores MPEG-4 part 2 one picture to a block with its presentation time
    // (unpacking packed B-frames) where mkvmerge would otherwise keep AVI's compatibility mode.
    return {"-o",          path_argument(target), "--engage",  "native_mpeg4",    "--no-audio",    "--no-subtitles",
            "--no-chapters", "--no-global-tags",  "--no-attachments", "--no-buttons", "--no-track-tags", path_argument(source)};
}

Args remux_command(const std::string& source, const MediaInfo& media, const std::vector<std::size_t>& flac_positions,
                   const std::filesystem::path& target, const std::filesystem::path& picture) {
    Args args = ffmpeg_prefix();
    append(args, {path_argument(source)});
    if (!picture.empty() && media.video) {
        // The picture first, where the source has it in AVI, then everything else but it.
        append(args, {"-i", path_argument(picture), "-map", "1:v:0", "-map", "0", "-map", "-0:" + std::to_string(media.video->index)});
    } else {
        append(args, {"-map", "0"});
    }
    append(args, {"-map", "-0:d", "-map", "-0:t"});
    for (std::uint64_t index : media.attached_pictures) append(args, {"-map", "-0:" + std::to_string(index)});
    append(args, {"-c", "copy"});
    // Matroska has no MP4 timed text; the same cues go in as SRT.
    for (std::size_t position = 0; position < media.subtitles.size(); ++position)
        if (media.subtitles[position].codec == "mov_text") append(args, {"-c:s:" + std::to_string(position), "subrip"});
    // The PCM comes in packets of 1024 samples like the silence that ffmpeg makes for cards
    // and mute edits; mkvmerge times appended PCM by the first piece's packet size.
    for (std::size_t position : flac_positions)
        append(args, {"-c:a:" + std::to_string(position), lossless_pcm_for(media.audio[position]),
                      "-filter:a:" + std::to_string(position), "asetnsamples=n=1024:p=0"});
    append(args, {"-avoid_negative_ts", "make_zero", path_argument(target)});
    return args;
}

Result<SourceMovie> remux_stage(const StageSetting& setting, const std::string& path, const SourceMovie& source,
                                const RemuxNeed& need) {
    begin_stage(setting.context, Stage::Remux);
    const std::filesystem::path target = setting.work("source.mkv");
    std::filesystem::path picture;
    if (picture_times_from_mkvmerge(source.media)) {
        picture = setting.work("picture.mkv");
        if (auto ran = run_mkvmerge(setting.context, picture_copy_command(path, picture), 0); !ran) return ran.failure();
    }
    if (auto ran = run_ffmpeg(setting.context, remux_command(path, source.media, need.flac_positions, target, picture),
                              source.video.nb_frames);
        !ran)
        return ran.failure();

    SourceMovie remuxed = source;
    remuxed.original_duration = source.media.duration;
    remuxed.path = path_to_utf8(target);
    auto probed = probe_file(setting.context.tools.ffprobe, remuxed.path);
    if (!probed) return probed.failure();
    remuxed.media = std::move(*probed);
    // The picture's times are counted as the copy counts them (a transport stream's 1/90000 s
    // become Matroska's milliseconds): the one pass finds its packets and writes its cards so.
    if (remuxed.media.video) {
        remuxed.video.time_base_num = remuxed.media.video->time_base_num;
        remuxed.video.time_base_den = remuxed.media.video->time_base_den;
    }
    remuxed.remuxed = true;
    return remuxed;
}

std::optional<PictureStart> parse_first_picture(const std::string& listing) {
    std::optional<double> first, start;
    for (std::string_view rest = listing; !rest.empty();) {
        const auto end = rest.find('\n');
        std::string_view line = trim(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // A packet's presentation time, else (AVI keeps no other) its decoding time.
        const auto comma = line.find(',');
        auto value = parse_f64(trim(line.substr(0, comma)));
        if (!value && comma != std::string_view::npos) value = parse_f64(trim(line.substr(comma + 1)));
        if (!value) continue;
        // The packets come first, the format's start time last.
        if (start) first = first ? std::min(*first, *start) : *start;
        start = value;
    }
    if (!first || !start) return std::nullopt;
    return PictureStart{*first, *start};
}

namespace {

// Where a file's first picture is, by the file's own times, and where the file starts: the
// editor counts its times from that start.
Result<PictureStart> first_picture(const std::filesystem::path& ffprobe, const std::string& file) {
    auto listing = run_tool(ffprobe, {"-v", "error", "-select_streams", "V:0", "-read_intervals", "%+3", "-show_entries",
                                      "packet=pts_time,dts_time:format=start_time", "-of", "csv=p=0", path_argument(file)});
    if (!listing) return listing.failure();
    auto found = parse_first_picture(*listing);
    if (!found) return tool_failure("ffprobe found no picture in " + path_to_utf8(path_from_utf8(file).filename()));
    return *found;
}

}  // namespace

// A remux may move every time (ffmpeg moves a stream whose first packets would be decoded
// before 0 later, by the B-frame delay; a transport stream starts at 0). The edits are found
// in the remux by its own times and reported in the source's.
Result<double> remux_offset(const std::filesystem::path& ffprobe, const std::string& original, const std::string& remux) {
    auto in_source = first_picture(ffprobe, original);
    if (!in_source) return in_source.failure();
    auto in_remux = first_picture(ffprobe, remux);
    if (!in_remux) return in_remux.failure();
    const double offset = in_remux->time - (in_source->time - in_source->file_start);
    return std::abs(offset) < 0.0005 ? 0.0 : offset;
}

}  // namespace reelcard
