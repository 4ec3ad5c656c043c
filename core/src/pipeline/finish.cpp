/*
 * Builds and runs the commands that turn cut pieces or rebuilt tracks into the finished movie. The
 * subtitles and chapters are first written out retimed, as arguments for mkvmerge, and the mux
 * then puts them together with picture and sound in one run. Restoring FLAC, converting to MP4 and
 * storing the rotation each take a finished file. The command functions only put arguments
 * together; the functions that use them run the tools. Mux, FLAC and MP4 discard intermediate
 * files only after their tool has succeeded, and hand back the path to go on with.
 */
#include "finish.h"

#include "codecs.h"
#include "platform.h"
#include "stages.h"
#include "tools.h"

namespace reelcard {

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

void append(Args& args, std::initializer_list<std::string> more) { args.insert(args.end(), more); }

std::string yes_no(bool value) { return value ? "yes" : "no"; }

// Track properties of the audio as the source has them, for the input that follows; `first`
// is the number of that input's first audio track.
void append_audio_properties(Args& args, const std::vector<AudioStream>& audio, std::size_t first) {
    // With `first` at 1, two sound tracks are numbered 1 and 2, behind the picture at 0; a file
    // that holds sound alone counts from 0.
    for (std::size_t k = 0; k < audio.size(); ++k) {
        const AudioStream& stream = audio[k];
        const std::string track = std::to_string(first + k);
        append(args, {"--language", track + ":" + stream.language.value_or("und")});
        if (stream.title) append(args, {"--track-name", track + ":" + *stream.title});
        // "no" is written out as well, since a Matroska track without this flag counts as a
        // default track.
        append(args, {"--default-track-flag", track + ":" + yes_no(stream.is_default)});
    }
}

}  // namespace

// The subtitles and chapters go into the final file from their texts, retimed, rather
// than from the source: after cuts, from MP4 and other files whose timed text mkvmerge
// does not read, and from a remux whose packets moved while its chapters stayed.
bool subtitles_as_text(const SourceMovie& source, bool cut) {
    const MediaInfo& media = source.media;
    // An uncut MP4 with chapters but no subtitles, and no remux offset, gives false: mkvmerge then
    // takes the chapters from the source itself.
    return cut || (!media.subtitles.empty() && media.container.find("matroska") == std::string::npos) ||
           (source.remux_offset != 0 && (!media.subtitles.empty() || !media.chapters.empty()));
}

Result<RetimedMuxArgs> subs_stage(const StageSetting& setting, const SourceMovie& source, bool as_text,
                                  std::optional<SubtitleTracks> read, const Timeline& timeline, std::vector<std::string>& warnings,
                                  const SubtitleMasking& masking) {
    begin_stage(setting.context, Stage::Subs);
    // `as_text` wins over `texts_alone`: the first rewrites subtitles and chapters, the second
    // only subtitle texts. With neither, the empty arguments leave both to be read from the
    // source.
    const bool texts_alone = !as_text && masking.texts_alone;
    if (!as_text && !texts_alone) return RetimedMuxArgs{};
    if (!read) read = extract_subtitle_tracks(setting.context.tools.ffmpeg, source.path, source.media, warnings, texts_alone);
    // Masking comes before the files are written, so the retimed files already hold the masked
    // words. A track without a text is passed over.
    if (masking.words && !masking.words->empty())
        for (std::optional<SubtitleText>& track : *read)
            if (track) track->text = mask_subtitle_text(*track, *masking.words);
    if (!texts_alone) return write_retimed_files(source.media, *read, timeline, setting.folder);
    // The chapters stay in the source.
    MediaInfo texts = source.media;
    // Cleared in a copy only. final_mux_command reads the source beside these texts without
    // "--no-chapters", so chapters written here would come in a second time.
    texts.chapters.clear();
    return write_retimed_files(texts, *read, timeline, setting.folder);
}

// mkvmerge applies track options to the next input named, so each input's options must stand
// directly before it; a group moved or dropped would change another input.
Args final_mux_command(const SourceMovie& source, const FinalMux& mux) {
    const MediaInfo& media = source.media;
    Args args;
    if (!mux.pieces.empty()) {
        // The join's own arguments, the first piece's audio track properties before it.
        const JoinPlan join = plan_join(mux.target, mux.pieces);
        args = join.args;
        Args properties;
        append_audio_properties(properties, media.audio, 1);
        // `first_piece` is a position in the join's own arguments. The properties go in there
        // because they hold for the input that follows; appended at the end, they would miss the
        // first piece.
        args.insert(args.begin() + static_cast<std::ptrdiff_t>(join.first_piece), properties.begin(), properties.end());
    } else {
        args = {"-o", path_argument(mux.target)};
    }
    if (media.title) append(args, {"--title", *media.title});
    args.insert(args.end(), mux.retimed.chapters.begin(), mux.retimed.chapters.end());

    // Without pieces, picture and sound are separate inputs even when both come from the source,
    // so either can be replaced by its rebuilt file alone.
    if (mux.pieces.empty()) {
        append(args, {"--no-audio", "--no-subtitles", "--no-chapters", "--no-global-tags",
                      path_argument(mux.rebuilt.video ? path_to_utf8(*mux.rebuilt.video) : source.path)});
        if (!mux.rebuilt.sound_per_track.empty()) {
            for (std::size_t k = 0; k < mux.rebuilt.sound_per_track.size(); ++k) {
                Args properties;
                // Each file holds one sound track, so its number is 0 whatever `k` is: the third
                // file takes the properties of the source's third track, written as "0:...". `at`
                // throws if there are more files than source tracks.
                append_audio_properties(properties, {media.audio.at(k)}, 0);
                args.insert(args.end(), properties.begin(), properties.end());
                append(args, {"--no-video", "--no-subtitles", "--no-chapters", "--no-global-tags",
                              split_input(path_to_utf8(mux.rebuilt.sound_per_track[k]))});
            }
        } else if (!media.audio.empty()) {
            // A rebuilt sound that starts with silence would take that piece's track
            // properties; give it the source's.
            if (mux.rebuilt.sound) append_audio_properties(args, media.audio, 0);
            append(args, {"--no-video", "--no-subtitles", "--no-chapters", "--no-global-tags"});
            const Args sound = sound_alone(mux.rebuilt.sound ? path_to_utf8(*mux.rebuilt.sound) : source.path, source.path,
                                           source.sound_priming_ms);
            args.insert(args.end(), sound.begin(), sound.end());
        }
    }
    if (mux.subtitles_as_text) {
        args.insert(args.end(), mux.retimed.subtitles.begin(), mux.retimed.subtitles.end());
        // Ids 3 and 5 become "3,5". An empty list still reads the source, without subtitles, for
        // its chapters; an absent list leaves the source out here.
        if (mux.source_beside_texts) {
            append(args, {"--no-video", "--no-audio", "--no-global-tags"});
            std::string tracks;
            for (std::size_t id : *mux.source_beside_texts) tracks += (tracks.empty() ? "" : ",") + std::to_string(id);
            if (tracks.empty()) append(args, {"--no-subtitles"});
            else append(args, {"--subtitle-tracks", tracks});
            args.push_back(path_argument(source.path));
        }
    } else if (!media.subtitles.empty() || !media.chapters.empty())
        append(args, {"--no-video", "--no-audio", "--no-global-tags", path_argument(source.path)});
    return args;
}

Result<fs::path> mux_stage(const StageSetting& setting, const SourceMovie& source, const FinalMux& mux) {
    begin_stage(setting.context, Stage::Mux);
    if (auto ran = run_mkvmerge(setting.context, final_mux_command(source, mux), 1.0); !ran) return ran.failure();
    for (const JoinPiece& piece : mux.pieces) setting.discard(piece.file);
    // The rebuilt tracks are inputs of this mux only when there are no pieces.
    if (mux.pieces.empty()) discard_tracks(setting, source, mux.rebuilt);
    return mux.target;
}

Args restore_flac_command(const fs::path& finished, const std::vector<std::size_t>& flac_positions, const fs::path& target) {
    Args args = ffmpeg_prefix();
    append(args, {path_argument(finished), "-map", "0", "-c", "copy"});
    // The later, narrower option overrides "-c copy": position 1 encodes the second sound track as
    // FLAC and copies everything else. Positions count sound tracks only, from 0.
    for (std::size_t position : flac_positions) append(args, {"-c:a:" + std::to_string(position), "flac"});
    args.push_back(path_argument(target));
    return args;
}

Result<fs::path> restore_flac(const StageSetting& setting, const fs::path& finished, const std::vector<std::size_t>& flac_positions) {
    const fs::path target = setting.work("final-flac.mkv");
    if (auto ran = run_ffmpeg(setting.context, restore_flac_command(finished, flac_positions, target)); !ran) return ran.failure();
    setting.discard(finished);
    return target;
}

Args mp4_command(const fs::path& finished, const SourceMovie& source, bool cut, const std::vector<std::size_t>& flac_positions,
                 const fs::path& target) {
    Args args = ffmpeg_prefix();
    append(args, {path_argument(finished), "-map", "0:v", "-map", "0:a?"});
    // Text tracks become MP4 timed text; picture tracks have no MP4 form and stay behind.
    std::vector<std::size_t> text_tracks;
    // Counts subtitle tracks as they stand in the finished file. For text, picture, text in an
    // uncut movie, tracks 0 and 2 are mapped one by one; after a cut the picture track is not
    // counted, so both texts are mapped at once.
    std::size_t position = 0;
    for (const SubtitleStream& stream : source.media.subtitles) {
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
    // The sound is copied, so the FLAC positions matter here only as a sign that the file holds
    // FLAC.
    const Args muxing = mp4_muxing_args(source, !flac_positions.empty());
    args.insert(args.end(), muxing.begin(), muxing.end());
    args.push_back(path_argument(target));
    return args;
}

Args mp4_muxing_args(const SourceMovie& source, bool flac) {
    Args args;
    if (const VideoCodec codec = video_codec(source.video.codec); !codec.mp4_tag.empty())
        append(args, {"-tag:v", std::string(codec.mp4_tag)});
    // MP4 holds some codecs (FLAC, TrueHD) only as ffmpeg's experimental mappings.
    bool experimental = flac;
    for (const AudioStream& stream : source.media.audio) {
        // Null for a codec without an entry, which then asks for nothing experimental.
        const SoundCodec* known = sound_codec(stream.codec);
        experimental |= known && known->experimental_in_mp4;
    }
    if (experimental) append(args, {"-strict", "-2"});
    // Moves the index to the front of the file, so playback can start before all of it has loaded.
    append(args, {"-movflags", "+faststart"});
    return args;
}

Result<fs::path> mp4_stage(const StageSetting& setting, const fs::path& finished, const SourceMovie& source, bool cut,
                           const std::vector<std::size_t>& flac_positions) {
    begin_stage(setting.context, Stage::Mp4);
    const fs::path target = setting.work("final.mp4");
    if (auto ran = run_ffmpeg(setting.context, mp4_command(finished, source, cut, flac_positions, target)); !ran)
        return ran.failure();
    setting.discard(finished);
    return target;
}

std::vector<std::string> rotation_command(const fs::path& finished, int rotation) {
    return {path_to_utf8(finished), "--edit", "track:v1", "--set", "projection-type=0", "--set",
            "projection-pose-roll=" + std::to_string(rotation)};
}

Status keep_rotation(const StageSetting& setting, const fs::path& finished, int rotation, std::vector<std::string>& warnings) {
    // The file is edited in place, so there is no new path to return. Other extensions are left
    // alone, as mkvpropedit edits Matroska only.
    if (rotation == 0 || finished.extension() != ".mkv") return {};
    const std::string turn = std::to_string(rotation) + "°";
    const fs::path editor = setting.mkvmerge.parent_path() / tool_file_name(this_platform, "mkvpropedit");
    std::error_code error;
    // A missing tool costs only the turn, so it ends in a warning and success; a tool that runs
    // and fails makes the step fail.
    if (!fs::is_regular_file(editor, error)) {
        warnings.push_back("The picture is shown turned by " + turn + ", which the edited movie could not keep: mkvpropedit (part of MKVToolNix) was not found beside mkvmerge, so it plays as stored.");
        return {};
    }
    const auto args = rotation_command(finished, rotation);
    setting.context.log("> mkvpropedit " + quote_for_log(args));
    if (auto ran = run_tool(editor, args); !ran)
        return fail("The picture's turn (" + turn + ") could not be written into the edited movie: " + ran.error());
    return {};
}

}  // namespace reelcard
