#include "render.h"

#include <algorithm>
#include <future>
#include <map>
#include <optional>
#include <system_error>

#include "card_sound.h"
#include "cards.h"
#include "codecs.h"
#include "cut.h"
#include "finish.h"
#include "matroska_spans.h"
#include "mute.h"
#include "one_pass.h"
#include "output_check.h"
#include "overlay.h"
#include "pieces.h"
#include "plan.h"
#include "platform.h"
#include "probe.h"
#include "remux.h"
#include "stage_setting.h"
#include "stages.h"
#include "text.h"
#include "timeline.h"
#include "tools.h"

namespace reelcard {

namespace {

namespace fs = std::filesystem;

bool same_file(const std::string& a, const std::string& b) {
    std::error_code error;
    if (fs::equivalent(path_from_utf8(a), path_from_utf8(b), error)) return true;
    return fs::absolute(path_from_utf8(a), error).lexically_normal() == fs::absolute(path_from_utf8(b), error).lexically_normal();
}

// The refusal for a file at the output that the user did not agree to replace; asked at the
// start, so that no work is wasted, and again before the finished file is moved there.
std::optional<std::string> refusal_to_replace(const RenderRequest& request) {
    std::error_code error;
    if (request.overwrite || !fs::exists(path_from_utf8(request.output), error)) return std::nullopt;
    return "There is already a file at " + request.output + ". It was left as it is; choose another name for the edited movie.";
}

// Stage::Probe (begun where its run starts): the user's file, as the stages read it unless it
// is remuxed.
Result<SourceMovie> probe_stage(const std::string& path, Result<MediaInfo> probed) {
    if (!probed) return probed.failure();
    if (!probed->video) return fail("The file has no video stream.");
    SourceMovie source;
    source.video = *probed->video;
    source.frame_rate = source.video.frame_rate();
    source.media = std::move(*probed);
    // Some runs start in the work folder; an absolute name reaches the source from there too.
    std::error_code ignored;
    source.path = path_to_utf8(fs::absolute(path_from_utf8(path), ignored));
    return source;
}

struct SubtitlesRead {
    SubtitleTracks tracks;
    std::vector<std::string> warnings;
};

struct Muted {
    std::vector<fs::path> sound;  // every sound track, rebuilt (see MutedSound); nothing for a movie without sound
    StageReport report;
};

// Stage::Mute: the sound of the movie made again with silence in the muted stretches, in one
// file when `one_file`.
Result<Muted> mute_stage(const StageSetting& setting, const SourceMovie& source, const std::vector<PlannedEdit>& mutes,
                         bool one_file) {
    Muted muted;
    if (source.media.audio.empty()) {
        muted.report.warnings.push_back("Mute edits were ignored because the file has no audio.");
        return muted;
    }
    begin_stage(setting.context, Stage::Mute);
    MuteJob job{source.path, source.media.audio, source.media.duration, source.sound_priming_ms, {}, setting.folder,
                setting.keep_temp, setting.mkvmerge, one_file};
    for (const PlannedEdit& m : mutes) job.mutes.push_back(SplitPart{m.actual_start, m.actual_end});
    auto sound = mute_sound(setting.context, job);
    if (!sound) return sound.failure();
    muted.sound = sound->files;
    muted.report.encoded.push_back(sound->seconds_encoded);
    muted.report.warnings = std::move(sound->warnings);
    for (const PlannedEdit& m : mutes) muted.report.applied.push_back(applied_from(m, std::nullopt));
    return muted;
}

// Stage::Done: the finished file moved to the output, once it is known to be complete; the
// edits reported in the user's file's times.
Result<RenderResult> done_stage(RenderContext& context, const RenderRequest& request, const fs::path& finished,
                                double remux_offset, RenderResult result) {
    for (AppliedEdit& applied : result.applied) {
        applied.actual_start = std::max(applied.actual_start - remux_offset, 0.0);
        applied.actual_end = std::min(applied.actual_end - remux_offset, result.original_duration);
    }
    // A Matroska file's length is in its head (a tenth of what starting ffprobe costs).
    std::optional<double> length = read_matroska_duration(finished);
    if (!length) {
        auto probed = probe_file(context.tools.ffprobe, path_to_utf8(finished));
        if (!probed) return probed.failure();
        length = probed->duration;
    }
    // Only a complete file replaces what was at the output before.
    if (auto refusal = refusal_to_replace(request)) return fail(*refusal);
    std::error_code error;
    fs::rename(finished, path_from_utf8(request.output), error);
    if (error) return fail(request.output + ": " + system_error_text(error));
    begin_stage(context, Stage::Done);
    result.output = request.output;
    result.duration = *length;
    return result;
}

// The stages in the order of the stages table, each handed what the ones before it made.
Result<RenderResult> run(RenderContext& context, const RenderRequest& request, const fs::path& work_folder,
                         std::vector<std::string>& warnings) {
    if (same_file(request.path, request.output))
        return fail("The edited movie cannot be written over its source. Choose another name for it.");
    if (auto refusal = refusal_to_replace(request)) return fail(*refusal);
    // ffmpeg would refuse a colour it cannot read only once the first card is drawn.
    const bool draws_cards = std::any_of(request.edits.begin(), request.edits.end(), [](const Edit& edit) {
        return edit.enabled && (edit.kind == EditKind::Replace || edit.kind == EditKind::TextOverVideo);
    });
    if (draws_cards)
        if (auto colors = check_card_colors(request.style); !colors) return colors.failure();
    auto mkvmerge = require_mkvmerge(context.tools);
    if (!mkvmerge) return mkvmerge.failure();
    const StageSetting setting{context, work_folder, request.keep_temp, *mkvmerge};
    RenderResult result;
    result.snap = request.snap;
    std::vector<double> encoded;
    auto take = [&](const StageReport& report) {
        result.applied.insert(result.applied.end(), report.applied.begin(), report.applied.end());
        encoded.insert(encoded.end(), report.encoded.begin(), report.encoded.end());
        warnings.insert(warnings.end(), report.warnings.begin(), report.warnings.end());
    };

    // The probe starts first, since everything waits for it; the keyframes around the cuts
    // are read meanwhile, and the ffprobes that read the packets around the joins of a cut
    // written in one pass load.
    begin_stage(context, Stage::Probe);
    std::future<Result<MediaInfo>> probing =
        std::async(std::launch::async, [ffprobe = context.tools.ffprobe, path = request.path] { return probe_file(ffprobe, path); });
    // Tools too old for what the render asks of them are named before anything is made,
    // not by the first that fails on the way; their versions are asked during the probe.
    std::future<Status> versions = std::async(std::launch::async, [tools = context.tools] { return require_tool_versions(tools); });
    EarlyKeyframes early = read_keyframes_early(context.tools.ffprobe, request.path, request.edits);
    std::optional<JoinReaders> join_readers;
    auto edits_of = [&](EditKind kind) {
        return static_cast<std::size_t>(std::count_if(request.edits.begin(), request.edits.end(), [&](const Edit& edit) { return edit.kind == kind; }));
    };
    const std::size_t cuts = edits_of(EditKind::Remove) + edits_of(EditKind::Replace);
    if (cuts > 0) join_readers = start_join_readers(context.tools.ffprobe, work_folder, edits_of(EditKind::Replace) > 0, cuts);
    if (auto checked = versions.get(); !checked) return checked.failure();
    auto probed = probe_stage(request.path, probing.get());
    if (!probed) return probed.failure();
    SourceMovie source = std::move(*probed);
    result.original_duration = source.media.duration;
    // What the container cannot hold is refused before anything is made, in the words the
    // editor shows; every render writes Matroska on the way, an MP4 too. (A Matroska movie's
    // tracks are held by Matroska already: its trial would cost a tenth of a second of every
    // render of it.)
    const bool matroska_source = source.media.container.rfind("matroska", 0) == 0;
    for (const char* container : {"mp4", "mkv"}) {
        if (std::string(container) == "mp4" && !request.wants_mp4()) continue;
        if (std::string(container) == "mkv" && matroska_source) continue;
        auto refusal = container_refusal(context.tools.ffmpeg, request.path, source.media, container);
        if (!refusal) return refusal.failure();
        if (*refusal) return fail(**refusal);
    }
    auto sorted = plan_edits(request.edits, source.media.duration);
    if (!sorted) return sorted.failure();
    const RemuxNeed remux = remux_need(source.media, *sorted);
    // An MP4's sound priming is for mkvmerge, which splits the movie and rebuilds its muted
    // sound; the one pass (ffmpeg reading the movie) needs none. It is read meanwhile, and
    // waited for only where mkvmerge is to read the movie (a tenth of a second of every MP4).
    std::future<std::map<int, long long>> priming =
        std::async(std::launch::async, [&setting, path = request.path, media = source.media, remux] {
            return read_sound_priming(setting, path, media, remux);
        });
    if (remux.needed()) {
        auto remuxed = remux_stage(setting, request.path, source, remux);
        if (!remuxed) return remuxed.failure();
        source = std::move(*remuxed);
    }
    // A cut retimes the text subtitles: they are read (a run through the whole movie for each
    // track) while the cuts are snapped and planned and the joins are read.
    std::future<SubtitlesRead> early_subtitles;
    const bool has_text = std::any_of(source.media.subtitles.begin(), source.media.subtitles.end(),
                                      [](const SubtitleStream& stream) { return stream.text; });
    if (cuts > 0 && has_text && !remux.needed())
        early_subtitles = std::async(std::launch::async, [ffmpeg = context.tools.ffmpeg, path = source.path, media = source.media] {
            SubtitlesRead read;
            read.tracks = extract_subtitle_tracks(ffmpeg, path, media, read.warnings);
            return read;
        });
    // `warned_at`: where their warnings go among the render's, as though they were read then.
    auto subtitles_of_cut = [&](std::size_t warned_at) {
        SubtitlesRead read;
        if (early_subtitles.valid()) read = early_subtitles.get();
        else read.tracks = extract_subtitle_tracks(context.tools.ffmpeg, source.path, source.media, read.warnings);
        warnings.insert(warnings.begin() + static_cast<std::ptrdiff_t>(warned_at), read.warnings.begin(), read.warnings.end());
        return std::move(read.tracks);
    };
    // ffmpeg's seek to a stretch loses the packets after its keyframe of a laced block that
    // begins before it (mkvmerge laces Opus so, its codec delay putting the block that begins
    // at the keyframe before it), and without its parsers leaves the later packets of a laced
    // block of Opus or Vorbis untimed, so a Matroska movie with such blocks is split and joined.
    const fs::path source_file = path_from_utf8(source.path);
    const bool matroska = source.media.container.rfind("matroska", 0) == 0;
    const bool movie_for_one_pass = cuts > 0 && movie_suits_one_pass(source, remux) && (!matroska || matroska_laced_untimed(source_file) == false);
    // With removes alone, the pass's command does not hang on where the cuts fall: its ffmpeg
    // loads while they are snapped and the joins are read.
    std::optional<PrimedRun> pass_ahead;
    if (movie_for_one_pass && edits_of(EditKind::Remove) == request.edits.size()) {
        RetimedMuxArgs retimed_ahead;
        retimed_ahead.subtitle_files = retimed_subtitle_files(source.media, work_folder);
        pass_ahead = start_removes_pass_ahead(setting, source, retimed_ahead, request.wants_mp4());
    }
    auto snapped = snap_stage(setting, request.path, std::move(source), *sorted, request.snap, &early);
    if (!snapped) return snapped.failure();
    source = std::move(snapped->source);
    const EditLists& lists = snapped->lists;

    CardCommands cards(context.tools.ffmpeg, source.video, request.style, work_folder);
    const bool cut = !lists.cut.empty();
    const bool one_pass_cut = cut && movie_for_one_pass && suits_one_pass(source, lists, remux);
    if (!one_pass_cut) source.sound_priming_ms = priming.get();
    RebuiltTracks rebuilt;
    // A card's silence cannot be appended to a track that takes no other encoder's silence
    // (Vorbis): such a track is encoded again whole, as a mute does it, and the card's silence
    // is encoded with the same settings, which give the same codebooks.
    const bool replaces = std::any_of(lists.cut.begin(), lists.cut.end(), [](const PlannedEdit& e) { return e.edit.kind == EditKind::Replace; });
    const bool sound_for_cards_encoded_whole = replaces && !sound_encoded_whole(source.media).empty();
    if (!lists.mute.empty() || sound_for_cards_encoded_whole) {
        // A split reads the sound from one file; the final write and the one pass take the
        // tracks side by side.
        auto muted = mute_stage(setting, source, lists.mute, cut && !one_pass_cut);
        if (!muted) return muted.failure();
        if (muted->sound.size() == 1) rebuilt.sound = muted->sound[0];
        else rebuilt.sound_per_track = muted->sound;
        take(muted->report);
    }
    if (!lists.overlay.empty()) {
        auto covered = overlay_stage(setting, cards, source, lists.overlay);
        if (!covered) return covered.failure();
        rebuilt.video = covered->file;
        take(covered->report);
    }

    if (replaces) {
        auto core_rates = he_aac_core_rates(setting.mkvmerge, source.path, source.media.audio);
        if (!core_rates) return core_rates.failure();
        source.sound_core_rates = std::move(*core_rates);
    }

    const bool as_text = subtitles_as_text(source, cut);
    // Words written as *** need the text tracks written again, also where they would go in
    // from the source as they are.
    const WordMatcher masked_words(request.mask_words);
    const bool texts_alone = !masked_words.empty() && has_text && !as_text;

    Timeline timeline = Timeline::whole(source.media.duration);
    std::optional<SubtitleTracks> subtitles;
    std::vector<JoinPiece> pieces;
    // Removes and cards from a Matroska movie are written in one pass at the final write: the
    // split plans the stretches, the cards are made, the join reads what strays across the
    // joins.
    std::optional<OnePassCut> one_pass;
    if (one_pass_cut) {
        auto planned = one_pass_split_stage(setting, source, lists);
        if (!planned) return planned.failure();
        // The subtitles are taken once the joins are known, their warnings after the split's.
        const std::size_t subtitles_warned_at = warnings.size();
        // H.264 cards number their headers apart from the movie's: a decoder keeps both, and
        // the movie's need not be written again before each of its keyframes.
        std::optional<int> card_header_id;
        // (An MP4's avcC is the same record as Matroska's codec private data; ffprobe reads it.)
        if (source.video.codec == "h264") {
            auto avcc = matroska ? read_matroska_codec_private(path_from_utf8(source.path), static_cast<int>(source.video.index))
                                 : read_codec_private(context.tools.ffprobe, source.path, source.video.index);
            if (avcc) card_header_id = free_h264_header_id(*avcc);
        }
        if (card_header_id) cards.number_headers(*card_header_id);
        // The pass's ffmpeg loads while the cards are made and the joins are read.
        RetimedMuxArgs retimed_ahead;
        if (as_text || texts_alone)
            retimed_ahead.subtitle_files = retimed_subtitle_files(source.media, work_folder);
        // (With mutes the sound comes from another file, and the pass has another command.)
        const std::vector<fs::path> muted_sound =
            rebuilt.sound ? std::vector<fs::path>{*rebuilt.sound} : rebuilt.sound_per_track;
        if (!pass_ahead && muted_sound.empty())
            pass_ahead = start_pass_ahead(setting, source, *planned, lists.cut, card_header_id.has_value(), retimed_ahead, request.wants_mp4());
        if (join_readers) read_stretches_early(*join_readers, source, *planned, lists.cut);
        auto made = one_pass_cards_stage(setting, cards, source, lists.cut, *planned);
        if (!made) return made.failure();
        take(made->report);
        auto joined = one_pass_join_stage(setting, source, *planned, made->cards, join_readers ? &*join_readers : nullptr, muted_sound);
        if (!joined) return joined.failure();
        one_pass = std::move(*joined);
        subtitles = subtitles_of_cut(subtitles_warned_at);
        one_pass->movie_headers_in_band = movie_headers_in_band(card_header_id.has_value(), one_pass->entries);
        timeline = one_pass->timeline;
    } else if (cut) {
        join_readers.reset();
        auto split = split_stage(setting, source, rebuilt, lists);
        if (!split) return split.failure();
        // The subtitle texts are read now, so that the source copy and the rebuilt picture and
        // sound can go before the join writes another copy of the movie.
        subtitles = subtitles_of_cut(warnings.size());
        discard_tracks(setting, source, rebuilt);
        auto made = cards_stage(setting, cards, source, lists.cut, *split);
        if (!made) return made.failure();
        take(made->report);
        timeline = std::move(made->timeline);
        pieces = std::move(made->pieces);
        // The pieces are joined by the same mkvmerge run that writes the finished file (in the
        // mux stage), so that the kept movie is written once more, not twice.
        begin_stage(context, Stage::Join);
    }
    if (!masked_words.empty() && !has_text)
        warnings.push_back("No words were written as *** because the movie has no text subtitles.");
    auto retimed = subs_stage(setting, source, as_text, std::move(subtitles), timeline, warnings, {&masked_words, texts_alone});
    if (!retimed) return retimed.failure();
    FinalMux mux{setting.work("final.mkv"), std::move(pieces), cut ? RebuiltTracks{} : rebuilt, std::move(*retimed), as_text || texts_alone,
                 std::nullopt};
    if (texts_alone) {
        // MP4 holds no picture subtitles: they stay out, and the text tracks are the first ones.
        mux.source_beside_texts.emplace();
        if (!request.wants_mp4())
            for (const SubtitleStream& stream : source.media.subtitles)
                if (!stream.text) mux.source_beside_texts->push_back(stream.index);
    }
    auto finished = one_pass ? one_pass_mux_stage(setting, source, *one_pass, mux.retimed, request.wants_mp4(), std::move(pass_ahead)) : mux_stage(setting, source, mux);
    if (finished && !remux.flac_positions.empty()) finished = restore_flac(setting, *finished, remux.flac_positions);
    if (finished)
        if (auto turned = keep_rotation(setting, *finished, source.video.rotation, warnings); !turned) finished = turned.failure();
    // (The one pass may have written the MP4 itself.)
    if (finished && request.wants_mp4()) {
        if (finished->extension() == ".mp4") begin_stage(context, Stage::Mp4);
        else finished = mp4_stage(setting, *finished, source, cut || texts_alone, remux.flac_positions);
    }
    if (!finished) return finished.failure();

    result.warnings = warnings;
    for (double seconds : encoded) result.seconds_encoded += seconds;
    return done_stage(context, request, *finished, source.remux_offset, std::move(result));
}

}  // namespace

Result<RenderResult> render_movie(RenderContext& context, const RenderRequest& request, const fs::path& work_folder,
                                  std::vector<std::string>& warnings) {
    auto result = run(context, request, work_folder, warnings);
    if (result) return result;
    // A tool's failure is told by what could not be done first, and the tool's own words after
    // it (the window shows the first and folds the rest away). After Stop, the tool that was
    // stopped says so itself.
    const Failure failure = result.failure();
    const StageInfo* stage = stage_named(context.stage);
    if (!failure.from_tool || !stage || context.cancel_requested->load()) return failure;
    return fail(with_details(std::string(stage->failure), failure.message));
}

}  // namespace reelcard
