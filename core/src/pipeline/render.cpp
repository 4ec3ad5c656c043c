#include "render.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <map>
#include <system_error>

#include "cards.h"
#include "codecs.h"
#include "mute.h"
#include "plan.h"
#include "platform.h"
#include "probe.h"
#include "retime.h"
#include "stages.h"
#include "stage_tools.h"
#include "text.h"
#include "timeline.h"

namespace reelcard {

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

void append(Args& args, std::initializer_list<std::string> more) { args.insert(args.end(), more); }

std::string yes_no(bool value) { return value ? "yes" : "no"; }

// mkvmerge numbers the files of a split at the first "%d" (or "%03d" …) anywhere in the
// output's path, a folder's name included. A split therefore runs in the work folder, is
// given its output's name alone, and reads its inputs by their full paths.
std::string split_output(const fs::path& pattern) { return path_argument(pattern.filename()); }
std::string split_input(const std::string& file) {
    std::error_code error;
    const fs::path full = fs::absolute(path_from_utf8(file), error);
    return path_argument(error ? file : path_to_utf8(full));
}

// The PCM codec that holds a FLAC stream's samples without loss, for the stretch of the
// render in which mkvmerge must split and join the sound (it cannot do that with FLAC).
std::string lossless_pcm_for(const AudioStream& stream) {
    const std::string format = stream.sample_format.value_or("s32");
    if (format.rfind("s16", 0) == 0) return "pcm_s16le";
    if (stream.bits_per_sample && *stream.bits_per_sample > 0 && *stream.bits_per_sample <= 24) return "pcm_s24le";
    return "pcm_s32le";
}

bool same_file(const std::string& a, const std::string& b) {
    std::error_code error;
    if (fs::equivalent(path_from_utf8(a), path_from_utf8(b), error)) return true;
    return fs::absolute(path_from_utf8(a), error).lexically_normal() == fs::absolute(path_from_utf8(b), error).lexically_normal();
}

class Render {
public:
    Render(RenderContext& context, const RenderRequest& request, fs::path work_folder, std::vector<std::string>& warnings)
        : context_(context), request_(request), work_(std::move(work_folder)), warnings_(warnings) {}

    Result<RenderResult> run();

private:
    Status probe_stage();
    bool needs_remux(const std::vector<Edit>& sorted);
    void find_sound_priming();
    Args sound_alone(const std::string& file, std::optional<int> track = std::nullopt) const;
    Status remux_stage();
    struct PictureStart {
        double time = 0;        // of the first picture
        double file_start = 0;  // the container's start time
    };
    Result<PictureStart> first_picture(const std::string& file) const;
    Status snap_stage(const std::vector<Edit>& sorted);
    Status mute_stage();
    Status overlay_stage();
    Status split_stage();
    Status cards_stage();
    Result<fs::path> fit_card_sound(const fs::path& card, double seconds);
    Status join_stage();
    Status subs_stage();
    Status mux_stage();
    void append_audio_properties(Args& args, std::size_t first) const;
    Status restore_flac_stage();
    Status mp4_stage();
    Result<RenderResult> done_stage();

    fs::path work(const std::string& name) const { return work_ / name; }
    // Deletes an intermediate file that no later stage reads, unless the user keeps them.
    void discard(const fs::path& file) const;
    void discard(const std::vector<fs::path>& files) const {
        for (const fs::path& file : files) discard(file);
    }
    KeyframeFinder keyframes_in(const std::string& file) const;
    // `cards`: the text over video already in `video_file`.
    PiecePlanner planner(const std::string& video_file, const std::vector<PlannedEdit>& cards = {}) const {
        PiecePlanner planner{media_.duration, frame_rate_, video_.codec, keyframes_in(video_file), picture_start(video_file), {}};
        for (const PlannedEdit& card : cards) planner.cards_in_video.emplace_back(card.actual_start, card.actual_end);
        return planner;
    }
    double picture_start(const std::string& video_file) const;
    Result<fs::path> in_band(const fs::path& file) { return make_in_band(context_, video_.codec, file); }
    Result<std::vector<std::string>> card_arguments(std::vector<AudioStream> audio, const std::string& text,
                                                    const fs::path& output, std::int64_t frames);
    Result<double> measured(const fs::path& file) const { return mkvmerge_duration(mkvmerge_, file); }
    // Whether mkvmerge finds the sound track of a file it wrote.
    bool readable_by_mkvmerge(const fs::path& file) const {
        auto ids = mkvmerge_track_ids(mkvmerge_, file, "audio");
        return ids && !ids->empty();
    }
    Result<FileSpans> spans_of(const fs::path& file) const {
        auto identification = run_tool(mkvmerge_, {"-J", path_argument(file)});
        if (!identification) return identification.failure();
        auto length = parse_mkvmerge_duration(*identification);
        if (!length) return length.failure();
        return packet_spans(context_.tools.ffprobe, file, *length, parse_mkvmerge_codec_delays(*identification));
    }
    static double picture_length(const FileSpans& spans) { return spans.at(0).end - spans.at(0).first; }
    // The subtitles and chapters go into the final file from their texts, retimed, rather
    // than from the source: after cuts, from MP4 and other files whose timed text mkvmerge
    // does not read, and from a remux whose packets moved while its chapters stayed.
    bool subtitles_as_text() const {
        return !lists_.cut.empty() || (!media_.subtitles.empty() && media_.container.find("matroska") == std::string::npos) ||
               (remux_offset_ != 0 && (!media_.subtitles.empty() || !media_.chapters.empty()));
    }
    bool source_is_ours() const { return path_from_utf8(source_path_).parent_path() == work_; }

    RenderContext& context_;
    const RenderRequest& request_;
    const fs::path work_;
    std::vector<std::string>& warnings_;
    fs::path mkvmerge_;

    MediaInfo media_;        // of source_path_; replaced after a remux
    VideoStream video_;      // of the first probe
    double frame_rate_ = 24;  // of the first probe
    double first_duration_ = 0;
    std::string source_path_;
    std::optional<fs::path> audio_source_, video_source_, finished_;
    EditLists lists_;
    std::vector<AppliedEdit> applied_;
    double seconds_encoded_ = 0;
    Timeline timeline_;
    PiecePlan split_plan_;
    std::vector<fs::path> split_outputs_;
    std::vector<JoinPiece> join_pieces_;
    std::vector<std::optional<SubtitleText>> subtitle_tracks_;
    RetimedMuxArgs retimed_;
    std::vector<std::size_t> flac_positions_;  // audio streams carried as PCM through the render
    std::optional<bool> drawtext_aligns_;
    std::optional<bool> libass_;
    double remux_offset_ = 0;  // a time of the source is this much later in the remux
    std::map<int, long long> sound_priming_ms_;  // by mkvmerge track id: sound of an MP4 source before its picture
};

void Render::discard(const fs::path& file) const {
    if (request_.keep_temp) return;
    std::error_code ignored;
    fs::remove(file, ignored);
}

KeyframeFinder Render::keyframes_in(const std::string& file) const {
    const fs::path ffprobe = context_.tools.ffprobe;
    const double duration = media_.duration;
    return [ffprobe, file, duration](double time) { return find_nearest_keyframe(ffprobe, file, time, duration); };
}

double Render::picture_start(const std::string& video_file) const {
    auto first = keyframes_between(context_.tools.ffprobe, video_file, 0, 1.0);
    return first && !first->empty() ? first->front() : 0.0;
}

// The refusal for a file at the output that the user did not agree to replace; asked at the
// start, so that no work is wasted, and again before the finished file is moved there.
std::optional<std::string> refusal_to_replace(const RenderRequest& request) {
    std::error_code error;
    if (request.overwrite || !fs::exists(path_from_utf8(request.output), error)) return std::nullopt;
    return "There is already a file at " + request.output + ". It was left as it is; choose another name for the edited movie.";
}

AppliedEdit applied_from(const PlannedEdit& planned, std::optional<double> card_seconds) {
    return AppliedEdit{planned.edit.id,     planned.edit.kind,     planned.edit.start, planned.edit.end,
                       planned.actual_start, planned.actual_end, card_seconds};
}

Result<RenderResult> Render::run() {
    if (same_file(request_.path, request_.output))
        return fail("The edited movie cannot be written over its source. Choose another name for it.");
    if (auto refusal = refusal_to_replace(request_)) return fail(*refusal);
    auto mkvmerge = require_mkvmerge(context_.tools);
    if (!mkvmerge) return mkvmerge.failure();
    mkvmerge_ = *mkvmerge;

    if (auto probed = probe_stage(); !probed) return probed.failure();
    if (request_.wants_mp4())
        for (const AudioStream& stream : media_.audio)
            if (stream.codec.rfind("pcm_", 0) == 0)
                return fail("MP4 cannot hold this movie's uncompressed sound (" + stream.codec +
                            "). Choose Matroska for the edited movie; every edit works there.");
    auto sorted = plan_edits(request_.edits, media_.duration);
    if (!sorted) return sorted.failure();
    if (needs_remux(*sorted))
        if (auto remuxed = remux_stage(); !remuxed) return remuxed.failure();
    if (auto snapped = snap_stage(*sorted); !snapped) return snapped.failure();
    if (!lists_.mute.empty())
        if (auto muted = mute_stage(); !muted) return muted.failure();
    if (!lists_.overlay.empty())
        if (auto covered = overlay_stage(); !covered) return covered.failure();
    timeline_ = Timeline::whole(media_.duration);
    if (!lists_.cut.empty()) {
        for (auto stage : {&Render::split_stage, &Render::cards_stage, &Render::join_stage})
            if (auto ran = (this->*stage)(); !ran) return ran.failure();
    }
    for (auto stage : {&Render::subs_stage, &Render::mux_stage, &Render::restore_flac_stage})
        if (auto ran = (this->*stage)(); !ran) return ran.failure();
    if (request_.wants_mp4())
        if (auto repackaged = mp4_stage(); !repackaged) return repackaged.failure();
    return done_stage();
}

Status Render::probe_stage() {
    begin_stage(context_, Stage::Probe);
    auto probed = probe_file(context_.tools.ffprobe, request_.path);
    if (!probed) return probed.failure();
    if (!probed->video) return fail("The file has no video stream.");
    media_ = std::move(*probed);
    video_ = *media_.video;
    frame_rate_ = video_.frame_rate();
    first_duration_ = media_.duration;
    // Some runs start in the work folder; an absolute name reaches the source from there too.
    std::error_code ignored;
    source_path_ = path_to_utf8(fs::absolute(path_from_utf8(request_.path), ignored));
    return {};
}

bool Render::needs_remux(const std::vector<Edit>& sorted) {
    bool cuts_sound = false, has_cards = false;
    for (const Edit& edit : sorted) {
        cuts_sound |= edit.kind != EditKind::TextOverVideo;
        has_cards |= edit.kind == EditKind::Replace || edit.kind == EditKind::TextOverVideo;
    }
    // mkvmerge can neither split nor append FLAC: carry it as PCM while the sound is cut.
    if (cuts_sound)
        for (std::size_t i = 0; i < media_.audio.size(); ++i)
            if (media_.audio[i].codec == "flac") flac_positions_.push_back(i);

    bool remux = !reads_directly(media_.container) || std::abs(media_.start_time) > 0.01;
    // mkvmerge reads AVI video in a compatibility mode that a card cannot be appended to, and
    // a cover picture stored as a video track would not match the cards' single video track.
    if (media_.container == "avi" && has_cards) remux = true;
    if (!media_.attached_pictures.empty()) remux = true;
    if (!remux && (media_.container.find("mp4") != std::string::npos || media_.container.find("mov") != std::string::npos))
        find_sound_priming();
    return remux || !flac_positions_.empty();
}

// An MP4 says with an edit list that a sound track's first samples (AAC's priming) come
// before the picture and are not heard. mkvmerge reads the sound from its first sample and,
// where it reads picture and sound together, moves the picture later by as much, a few
// milliseconds that Matroska's whole milliseconds and B-frames turn into picture times that
// ffmpeg reads out of order. So the source's picture and sound are read apart, the sound
// moved earlier by its priming: mkvmerge leaves out what falls before 0, as a player would.
void Render::find_sound_priming() {
    auto listing = run_tool(context_.tools.ffprobe, {"-v", "error", "-read_intervals", "%+2", "-show_entries",
                                                     "packet=stream_index,pts_time,duration_time:stream=index", "-of", "json",
                                                     path_argument(request_.path)});
    auto ids = mkvmerge_track_ids(mkvmerge_, path_from_utf8(request_.path), "audio");
    if (!listing || !ids || ids->size() != media_.audio.size()) return;
    const FileSpans spans = parse_packet_spans(*listing);
    auto picture = spans.find(static_cast<int>(video_.index));
    if (picture == spans.end()) return;
    for (std::size_t k = 0; k < media_.audio.size(); ++k) {
        auto sound = spans.find(static_cast<int>(media_.audio[k].index));
        if (sound == spans.end()) continue;
        const double early = picture->second.first - sound->second.first;
        if (early > 0.0005) sound_priming_ms_[(*ids)[k]] = std::llround(early * 1000);
    }
}

// mkvmerge's arguments for a read of one file's sound without its picture; for the source,
// with its priming taken off (all sound tracks, or only `track`).
Args Render::sound_alone(const std::string& file, std::optional<int> track) const {
    Args args;
    if (file == source_path_)
        for (const auto& [id, ms] : sound_priming_ms_)
            if (!track || *track == id) append(args, {"--sync", std::to_string(id) + ":-" + std::to_string(ms)});
    args.push_back(split_input(file));
    return args;
}

Status Render::remux_stage() {
    begin_stage(context_, Stage::Remux);
    const fs::path target = work("source.mkv");
    Args args = ffmpeg_prefix();
    append(args, {path_argument(request_.path), "-map", "0", "-map", "-0:d", "-map", "-0:t"});
    for (std::uint64_t index : media_.attached_pictures) append(args, {"-map", "-0:" + std::to_string(index)});
    append(args, {"-c", "copy"});
    // Matroska has no MP4 timed text; the same cues go in as SRT.
    for (std::size_t position = 0; position < media_.subtitles.size(); ++position)
        if (media_.subtitles[position].codec == "mov_text") append(args, {"-c:s:" + std::to_string(position), "subrip"});
    // The PCM comes in packets of 1024 samples like the silence that ffmpeg makes for cards
    // and mute edits; mkvmerge times appended PCM by the first piece's packet size.
    for (std::size_t position : flac_positions_)
        append(args, {"-c:a:" + std::to_string(position), lossless_pcm_for(media_.audio[position]),
                      "-filter:a:" + std::to_string(position), "asetnsamples=n=1024:p=0"});
    append(args, {"-avoid_negative_ts", "make_zero", path_argument(target)});
    if (auto ran = run_ffmpeg(context_, args, video_.nb_frames); !ran) return ran.failure();

    source_path_ = path_to_utf8(target);
    auto probed = probe_file(context_.tools.ffprobe, source_path_);
    if (!probed) return probed.failure();
    media_ = std::move(*probed);
    return {};
}

// Where a file's first picture is, by the file's own times, and where the file starts: the
// editor counts its times from that start.
Result<Render::PictureStart> Render::first_picture(const std::string& file) const {
    auto listing = run_tool(context_.tools.ffprobe, {"-v", "error", "-select_streams", "V:0", "-read_intervals", "%+3",
                                                     "-show_entries", "packet=pts_time:format=start_time", "-of", "csv=p=0",
                                                     path_argument(file)});
    if (!listing) return listing.failure();
    std::optional<double> first, start;
    for (std::string_view rest = *listing; !rest.empty();) {
        const auto end = rest.find('\n');
        std::string_view line = trim(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        while (!line.empty() && line.back() == ',') line.remove_suffix(1);
        auto value = parse_f64(line);
        if (!value) continue;
        // The packets come first, the format's start time last.
        if (start) first = first ? std::min(*first, *start) : *start;
        start = value;
    }
    if (!first || !start) return fail("ffprobe found no picture in " + path_to_utf8(path_from_utf8(file).filename()));
    return PictureStart{*first, *start};
}

Status Render::snap_stage(const std::vector<Edit>& sorted) {
    begin_stage(context_, Stage::Snap);
    // A remux may move every time (ffmpeg moves a stream whose first packets would be
    // decoded before 0 later, by the B-frame delay; a transport stream starts at 0). The
    // edits are found in the remux by its own times and reported in the source's.
    if (source_is_ours()) {
        auto in_source = first_picture(request_.path);
        if (!in_source) return in_source.failure();
        auto in_remux = first_picture(source_path_);
        if (!in_remux) return in_remux.failure();
        remux_offset_ = in_remux->time - (in_source->time - in_source->file_start);
        if (std::abs(remux_offset_) < 0.0005) remux_offset_ = 0;
        // ffmpeg moves the packets but not the chapters.
        for (Chapter& chapter : media_.chapters) {
            chapter.start += remux_offset_;
            chapter.end += remux_offset_;
        }
    }
    std::vector<Edit> moved = sorted;
    for (Edit& edit : moved) {
        edit.start += remux_offset_;
        edit.end += remux_offset_;
    }
    // Every cut point's keyframes are read in one run; a time they do not settle (a keyframe
    // more than 3 s away) is looked up on its own.
    std::vector<double> cut_points;
    for (const Edit& edit : moved)
        if (edit.kind != EditKind::Mute) cut_points.insert(cut_points.end(), {edit.start, std::min(edit.end, media_.duration)});
    auto ahead = read_keyframes_ahead(context_.tools.ffprobe, source_path_, windows_around(cut_points, 3.0, media_.duration));
    if (!ahead) return ahead.failure();
    const KeyframeFinder one_by_one = keyframes_in(source_path_);
    const double duration = media_.duration;
    const KeyframeFinder nearest = [&](double time) -> Result<double> {
        if (time > 0.05)
            if (auto found = nearest_keyframe_ahead(*ahead, time, duration)) return *found;
        return one_by_one(time);
    };
    auto planned = snap_edits(moved, media_.duration, frame_rate_, nearest);
    if (!planned) return planned.failure();
    for (std::size_t i = 0; i < planned->size(); ++i) {
        (*planned)[i].edit.start = sorted[i].start;
        (*planned)[i].edit.end = sorted[i].end;
    }
    lists_ = split_edit_lists(*planned);
    return {};
}

Result<std::vector<std::string>> Render::card_arguments(std::vector<AudioStream> audio, const std::string& text,
                                                        const fs::path& output, std::int64_t frames) {
    if (!libass_) libass_ = ffmpeg_has_libass(context_.tools.ffmpeg);
    // drawtext is asked about only when it is what draws the text.
    if (!drawtext_aligns_) drawtext_aligns_ = !*libass_ && drawtext_supports_text_align(context_.tools.ffmpeg);
    return card_command(CardJob{video_, std::move(audio), text, request_.style, output, work_, frames, *drawtext_aligns_, *libass_});
}

Status Render::mute_stage() {
    if (media_.audio.empty()) {
        warnings_.push_back("Mute edits were ignored because the file has no audio.");
        return {};
    }
    begin_stage(context_, Stage::Mute);
    MuteJob job{source_path_, media_.audio, media_.duration, sound_priming_ms_, {}, work_, request_.keep_temp, mkvmerge_};
    for (const PlannedEdit& m : lists_.mute) job.mutes.push_back(SplitPart{m.actual_start, m.actual_end});
    auto muted = mute_sound(context_, job);
    if (!muted) return muted.failure();
    audio_source_ = muted->file;
    seconds_encoded_ += muted->seconds_encoded;
    warnings_.insert(warnings_.end(), muted->warnings.begin(), muted->warnings.end());
    for (const PlannedEdit& m : lists_.mute) applied_.push_back(applied_from(m, std::nullopt));
    return {};
}

Status Render::overlay_stage() {
    begin_stage(context_, Stage::Overlay);
    auto plan = planner(source_path_).plan(lists_.overlay, PieceStage::Overlay);
    if (!plan) return plan.failure();
    for (const PlannedEdit& e : lists_.overlay) applied_.push_back(applied_from(e, e.actual_end - e.actual_start));

    const fs::path pattern = work("vid.mkv");
    if (auto ran = run_mkvmerge(context_,
                                {"-o", split_output(pattern), "--no-audio", "--no-subtitles", "--no-chapters", "--no-global-tags",
                                 "--split", parts_argument(plan->parts), split_input(source_path_)},
                                0.4, work_);
        !ran)
        return ran.failure();
    const std::vector<fs::path> outputs = settle_split_outputs(pattern, plan->parts.size());

    std::vector<fs::path> pieces;
    std::size_t cursor = 0;
    for (const Piece& piece : plan->pieces) {
        if (piece.kind == Piece::Kind::Keep) {
            const fs::path& file = outputs[piece.index];
            cursor = piece.index + 1;
            auto kept = piece.in_band ? in_band(file) : Result<fs::path>(file);
            if (!kept) return kept.failure();
            pieces.push_back(*kept);
            continue;
        }
        const PlannedEdit& e = lists_.overlay[piece.index];
        const fs::path covered = outputs[cursor++];
        auto counted = run_tool(context_.tools.ffprobe, {"-v", "error", "-select_streams", "v:0", "-count_packets",
                                                         "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0",
                                                         path_argument(covered)});
        if (!counted) return counted.failure();
        std::string_view count_text = trim(*counted);
        while (!count_text.empty() && count_text.back() == ',') count_text.remove_suffix(1);
        auto frames = parse_i64(count_text);
        if (!frames) return fail("could not count frames in " + path_to_utf8(covered));

        const fs::path target = work("overlay-" + std::to_string(piece.index) + ".mkv");
        auto args = card_arguments({}, e.edit.text, target, *frames);
        if (!args) return args.failure();
        if (auto ran = run_ffmpeg(context_, *args, *frames); !ran) return ran.failure();
        seconds_encoded_ += static_cast<double>(*frames) / frame_rate_;
        auto card = in_band(target);
        if (!card) return card.failure();
        pieces.push_back(*card);
    }

    const fs::path rebuilt = work("video.mkv");
    if (auto ran = run_mkvmerge(context_, append_arguments(rebuilt, pieces), 0.3); !ran) return ran.failure();
    video_source_ = rebuilt;
    discard(outputs);
    discard(pieces);
    return {};
}

Status Render::split_stage() {
    begin_stage(context_, Stage::Split);
    const PiecePlanner pieces =
        video_source_ ? planner(path_to_utf8(*video_source_), lists_.overlay) : planner(source_path_);
    auto plan = pieces.plan(lists_.cut, PieceStage::Split);
    if (!plan) return plan.failure();
    if (plan->parts.empty()) return fail("Everything would be removed; nothing left to write.");
    // A first piece from the first picture is split from 0: mkvmerge leaves out the sound
    // that comes before a first part's start, even where it sits a few microseconds before
    // the first picture.
    std::vector<SplitPart> split_parts = plan->parts;
    if (split_parts.front().start <= pieces.picture_start + 0.0005) split_parts.front().start = 0;

    const fs::path pattern = work("seg.mkv");
    // mkvmerge's track options hold for the one input they stand before, so each input
    // carries its own.
    Args args = {"-o", split_output(pattern), "--no-subtitles", "--no-chapters", "--no-global-tags"};
    if (video_source_ || audio_source_ || !sound_priming_ms_.empty()) {
        append(args, {"--no-audio", split_input(video_source_ ? path_to_utf8(*video_source_) : source_path_)});
        if (!media_.audio.empty()) {
            append(args, {"--no-subtitles", "--no-chapters", "--no-global-tags", "--no-video"});
            const Args sound = sound_alone(audio_source_ ? path_to_utf8(*audio_source_) : source_path_);
            args.insert(args.end(), sound.begin(), sound.end());
        }
    } else {
        args.push_back(split_input(source_path_));
    }
    append(args, {"--split", parts_argument(split_parts)});
    if (auto ran = run_mkvmerge(context_, args, 1.0, work_); !ran) return ran.failure();
    split_outputs_ = settle_split_outputs(pattern, plan->parts.size());
    split_plan_ = std::move(*plan);

    // The subtitle texts are read now, so that the source copy and the rebuilt picture and
    // sound can go before the join writes another copy of the movie.
    subtitle_tracks_ = extract_subtitle_tracks(context_.tools.ffmpeg, source_path_, media_, warnings_);
    if (video_source_) discard(*video_source_);
    if (audio_source_) discard(*audio_source_);
    if (source_is_ours()) discard(path_from_utf8(source_path_));
    return {};
}

Status Render::cards_stage() {
    begin_stage(context_, Stage::Cards);
    std::size_t total = 0;
    for (const Piece& piece : split_plan_.pieces) total += piece.kind == Piece::Kind::Card;
    total = std::max<std::size_t>(total, 1);
    std::size_t done = 0;

    // The files to join, in order; their packets are read afterwards, all at once.
    std::vector<fs::path> files;
    for (const Piece& piece : split_plan_.pieces) {
        if (piece.kind == Piece::Kind::Card) {
            const PlannedEdit& e = lists_.cut[piece.index];
            const std::int64_t frames = replace_card_frames(e, frame_rate_);
            const fs::path card = work("card-" + std::to_string(piece.index) + ".mkv");
            auto args = card_arguments(media_.audio, e.edit.text, card, frames);
            if (!args) return args.failure();
            if (auto ran = run_ffmpeg(context_, *args, frames); !ran) return ran.failure();
            report(context_, static_cast<double>(++done) / static_cast<double>(total), "Rendering title cards");
            const double seconds = static_cast<double>(frames) / frame_rate_;
            seconds_encoded_ += seconds;
            auto fitted = fit_card_sound(card, seconds);
            if (!fitted) return fitted.failure();
            auto joined = in_band(*fitted);
            if (!joined) return joined.failure();
            files.push_back(*joined);
            if (*joined != card) discard(card);
            if (*fitted != card && *joined != *fitted) discard(*fitted);
            applied_.push_back(applied_from(e, seconds));
            continue;
        }
        fs::path file = split_outputs_[piece.index];
        if (piece.in_band) {
            auto rewritten = in_band(file);
            if (!rewritten) return rewritten.failure();
            if (*rewritten != file) discard(file);
            file = *rewritten;
        }
        files.push_back(file);
    }

    // Reading a file's packets is mostly the tools starting up, so the files are read side by side.
    std::vector<std::future<Result<FileSpans>>> reads;
    for (const fs::path& file : files) reads.push_back(std::async(std::launch::async, [this, file] { return spans_of(file); }));
    std::vector<TimelineEntry> entries;
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto spans = reads[i].get();
        if (!spans) return spans.failure();
        const Piece& piece = split_plan_.pieces[i];
        if (piece.kind == Piece::Kind::Card) {
            entries.push_back(TimelineEntry{TimelineEntry::Kind::Card, 0, 0, picture_length(*spans)});
        } else {
            const SplitPart& part = split_plan_.parts[piece.index];
            entries.push_back(TimelineEntry{TimelineEntry::Kind::Keep, part.start, part.end.value_or(media_.duration), picture_length(*spans)});
        }
        join_pieces_.push_back(JoinPiece{files[i], std::move(*spans), piece.kind == Piece::Kind::Card});
    }
    for (const PlannedEdit& e : lists_.cut)
        if (e.edit.kind == EditKind::Remove) applied_.push_back(applied_from(e, std::nullopt));
    // The joined movie's picture begins where the first piece's does.
    timeline_ = Timeline(std::move(entries), plan_join(work("va.mkv"), join_pieces_).origin);
    return {};
}

// Encoders prime and pad their sound, so a card's silence runs on past its picture by up to
// a frame or two, and the sound after the card would have to wait for it. Where it runs on by
// more than half a frame, the silence is made again that much shorter (the picture is copied).
Result<fs::path> Render::fit_card_sound(const fs::path& card, double seconds) {
    if (media_.audio.empty()) return card;
    auto spans = spans_of(card);
    if (!spans) return spans.failure();
    const PacketSpan picture = spans->at(0);
    std::vector<double> lengths;
    bool refit = false;
    for (std::size_t k = 0; k < media_.audio.size(); ++k) {
        auto found = spans->find(static_cast<int>(k + 1));
        if (found == spans->end()) return card;
        const PacketSpan& sound = found->second;
        const double over = (sound.end - sound.first) - (picture.end - picture.first);
        const double frame = sound.end - sound.last_start;
        lengths.push_back(std::max(seconds - std::max(over, 0.0), 0.001));
        refit |= over > frame / 2;
    }
    if (!refit) return card;
    const fs::path fitted = work(path_to_utf8(card.stem()) + "-fit.mkv");
    Args args = ffmpeg_prefix();
    args.push_back(path_argument(card));
    for (std::size_t k = 0; k < media_.audio.size(); ++k)
        append(args, {"-f", "lavfi", "-t", fixed(lengths[k], 6), "-i",
                      "anullsrc=r=" + std::to_string(media_.audio[k].sample_rate) + ":cl=" + channel_layout_name(media_.audio[k])});
    append(args, {"-map", "0:v", "-c:v", "copy"});
    for (std::size_t k = 0; k < media_.audio.size(); ++k) append(args, {"-map", std::to_string(k + 1) + ":a"});
    for (std::size_t k = 0; k < media_.audio.size(); ++k) {
        auto silent = silent_audio_args(media_.audio[k], k);
        if (!silent) return silent.failure();
        args.insert(args.end(), silent->begin(), silent->end());
    }
    args.push_back(path_argument(fitted));
    if (auto ran = run_ffmpeg(context_, args); !ran) return ran.failure();
    return fitted;
}

// The pieces are joined by the same mkvmerge run that writes the finished file (in the mux
// stage), so that the kept movie is written once more, not twice.
Status Render::join_stage() {
    begin_stage(context_, Stage::Join);
    return {};
}

Status Render::subs_stage() {
    begin_stage(context_, Stage::Subs);
    if (!subtitles_as_text()) return {};
    if (lists_.cut.empty()) subtitle_tracks_ = extract_subtitle_tracks(context_.tools.ffmpeg, source_path_, media_, warnings_);
    auto retimed = write_retimed_files(media_, subtitle_tracks_, timeline_, work_);
    if (!retimed) return retimed.failure();
    retimed_ = std::move(*retimed);
    return {};
}

// Track properties of the audio as the source has them, for the input that follows; `first`
// is the number of that input's first audio track.
void Render::append_audio_properties(Args& args, std::size_t first) const {
    for (std::size_t k = 0; k < media_.audio.size(); ++k) {
        const AudioStream& stream = media_.audio[k];
        const std::string track = std::to_string(first + k);
        append(args, {"--language", track + ":" + stream.language.value_or("und")});
        if (stream.title) append(args, {"--track-name", track + ":" + *stream.title});
        append(args, {"--default-track-flag", track + ":" + yes_no(stream.is_default)});
    }
}

Status Render::mux_stage() {
    begin_stage(context_, Stage::Mux);
    const fs::path target = work("final.mkv");
    Args args;
    if (!join_pieces_.empty()) {
        // The join's own arguments, the first piece's audio track properties before it.
        const JoinPlan join = plan_join(target, join_pieces_);
        args = join.args;
        Args properties;
        append_audio_properties(properties, 1);
        args.insert(args.begin() + static_cast<std::ptrdiff_t>(join.first_piece), properties.begin(), properties.end());
    } else {
        args = {"-o", path_argument(target)};
    }
    if (media_.title) append(args, {"--title", *media_.title});
    args.insert(args.end(), retimed_.chapters.begin(), retimed_.chapters.end());

    if (join_pieces_.empty()) {
        append(args, {"--no-audio", "--no-subtitles", "--no-chapters", "--no-global-tags",
                      path_argument(video_source_ ? path_to_utf8(*video_source_) : source_path_)});
        if (!media_.audio.empty()) {
            // A rebuilt sound that starts with silence would take that piece's track
            // properties; give it the source's.
            if (audio_source_) append_audio_properties(args, 0);
            append(args, {"--no-video", "--no-subtitles", "--no-chapters", "--no-global-tags"});
            const Args sound = sound_alone(audio_source_ ? path_to_utf8(*audio_source_) : source_path_);
            args.insert(args.end(), sound.begin(), sound.end());
        }
    }
    if (subtitles_as_text())
        args.insert(args.end(), retimed_.subtitles.begin(), retimed_.subtitles.end());
    else if (!media_.subtitles.empty() || !media_.chapters.empty())
        append(args, {"--no-video", "--no-audio", "--no-global-tags", path_argument(source_path_)});

    if (auto ran = run_mkvmerge(context_, args, 1.0); !ran) return ran.failure();
    finished_ = target;
    for (const JoinPiece& piece : join_pieces_) discard(piece.file);
    discard(split_outputs_);
    if (video_source_) discard(*video_source_);
    if (audio_source_) discard(*audio_source_);
    if (source_is_ours()) discard(path_from_utf8(source_path_));
    return {};
}

Status Render::restore_flac_stage() {
    if (flac_positions_.empty()) return {};
    const fs::path target = work("final-flac.mkv");
    Args args = ffmpeg_prefix();
    append(args, {path_argument(*finished_), "-map", "0", "-c", "copy"});
    for (std::size_t position : flac_positions_) append(args, {"-c:a:" + std::to_string(position), "flac"});
    args.push_back(path_argument(target));
    if (auto ran = run_ffmpeg(context_, args); !ran) return ran.failure();
    discard(*finished_);
    finished_ = target;
    return {};
}

Status Render::mp4_stage() {
    begin_stage(context_, Stage::Mp4);
    const fs::path target = work("final.mp4");
    Args args = ffmpeg_prefix();
    append(args, {path_argument(*finished_), "-map", "0:v", "-map", "0:a?"});
    // Text tracks become MP4 timed text; picture tracks have no MP4 form and stay behind.
    const bool cut = !lists_.cut.empty();
    std::vector<std::size_t> text_tracks;
    std::size_t position = 0;
    for (const SubtitleStream& stream : media_.subtitles) {
        if (cut && !stream.text) continue;  // not in the final file
        if (stream.text) text_tracks.push_back(position);
        ++position;
    }
    if (!text_tracks.empty()) {
        if (text_tracks.size() == position) {
            append(args, {"-map", "0:s?"});
        } else {
            for (std::size_t track : text_tracks) append(args, {"-map", "0:s:" + std::to_string(track) + "?"});
        }
        append(args, {"-c:s", "mov_text"});
    }
    append(args, {"-c:v", "copy", "-c:a", "copy"});
    if (const VideoCodec codec = video_codec(video_.codec); !codec.mp4_tag.empty()) append(args, {"-tag:v", std::string(codec.mp4_tag)});
    // MP4 holds some codecs (FLAC, TrueHD) only as ffmpeg's experimental mappings.
    bool experimental = !flac_positions_.empty();
    for (const AudioStream& stream : media_.audio) {
        const SoundCodec* known = sound_codec(stream.codec);
        experimental |= known && known->experimental_in_mp4;
    }
    if (experimental) append(args, {"-strict", "-2"});
    append(args, {"-movflags", "+faststart", path_argument(target)});
    if (auto ran = run_ffmpeg(context_, args); !ran) return ran.failure();
    discard(*finished_);
    finished_ = target;
    return {};
}

Result<RenderResult> Render::done_stage() {
    for (AppliedEdit& applied : applied_) {
        applied.actual_start = std::max(applied.actual_start - remux_offset_, 0.0);
        applied.actual_end = std::min(applied.actual_end - remux_offset_, first_duration_);
    }
    auto finished = probe_file(context_.tools.ffprobe, path_to_utf8(*finished_));
    if (!finished) return finished.failure();
    // Only a complete file replaces what was at the output before.
    if (auto refusal = refusal_to_replace(request_)) return fail(*refusal);
    std::error_code error;
    fs::rename(*finished_, path_from_utf8(request_.output), error);
    if (error) return fail(request_.output + ": " + system_error_text(error));
    begin_stage(context_, Stage::Done);
    return RenderResult{request_.output, finished->duration, first_duration_, warnings_, applied_, seconds_encoded_};
}

}  // namespace

Result<RenderResult> render_movie(RenderContext& context, const RenderRequest& request, const fs::path& work_folder,
                                  std::vector<std::string>& warnings) {
    Render render(context, request, work_folder, warnings);
    return render.run();
}

}  // namespace reelcard
