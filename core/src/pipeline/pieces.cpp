#include "pieces.h"

#include <algorithm>
#include <atomic>
#include <future>

#include "card_sound.h"
#include "matroska_spans.h"
#include "platform.h"
#include "stages.h"
#include "text.h"

namespace reelcard {

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

void append(Args& args, std::initializer_list<std::string> more) { args.insert(args.end(), more); }

// Encoders prime and pad their sound, so a card's silence runs on past its picture by up to
// a frame or two, and the sound after the card would have to wait for it. Where it runs on by
// more than half a frame, the silence is made again that much shorter (the picture is copied).
Result<fs::path> fit_card_sound(const StageSetting& setting, const std::vector<AudioStream>& audio, const fs::path& card,
                                double seconds, std::vector<double> sound_after, bool begins_movie) {
    if (audio.empty()) return card;
    auto spans = spans_of(setting.mkvmerge, setting.context.tools.ffprobe, card);
    if (!spans) return spans.failure();
    // The joined movie takes the codec delay of a card that begins it and drops that much of
    // its silence (its priming); elsewhere a card's silence plays whole.
    if (begins_movie) {
        sound_after.resize(audio.size(), 0.0);
        for (const auto& [track, delay] : read_matroska_header_codec_delays(card).value_or(std::map<int, double>{}))
            if (track >= 1 && static_cast<std::size_t>(track) <= audio.size()) sound_after[static_cast<std::size_t>(track - 1)] += delay;
    }
    const std::optional<std::vector<double>> lengths = card_sound_lengths(*spans, audio.size(), seconds, sound_after);
    if (!lengths) return card;
    const fs::path fitted = setting.work(path_to_utf8(card.stem()) + "-fit.mkv");
    auto args = fit_card_sound_command(card, audio, *lengths, fitted);
    if (!args) return args.failure();
    if (auto ran = run_ffmpeg(setting.context, *args); !ran) return ran.failure();
    return fitted;
}

}  // namespace

// The spans of every track of a file the render wrote, as mkvmerge will append them: read
// from the file where it can be (mkvmerge's pieces), else from ffprobe's listing.
Result<FileSpans> spans_of(const fs::path& mkvmerge, const fs::path& ffprobe, const fs::path& file) {
    if (std::optional<FileSpans> read = read_matroska_spans(file)) return std::move(*read);
    // mkvmerge's identification supplies the length and the codec delays that packet_spans is
    // given. If it fails, or its length cannot be read, the whole lookup fails.
    auto identification = run_tool(mkvmerge, {"-J", path_argument(file)});
    if (!identification) return identification.failure();
    auto length = parse_mkvmerge_duration(*identification);
    if (!length) return length.failure();
    return packet_spans(ffprobe, file, *length, parse_mkvmerge_codec_delays(*identification));
}

// The file must have a track 0, since `at` throws without one. Measuring from the first packet
// keeps a late start out of the length.
double picture_length(const FileSpans& spans) { return spans.at(0).end - spans.at(0).first; }

// How much longer than its picture a card's sound is made when the joins trim it to the picture.
constexpr double SOUND_PAST_PICTURE = 0.25;

Result<MadeCard> make_card(const StageSetting& setting, CardCommands& cards, const SourceMovie& source, const PlannedEdit& edit,
                           std::size_t number, CardSound sound, const std::vector<double>& sound_after, bool begins_movie) {
    RenderContext& context = setting.context;
    const std::vector<AudioStream>& audio = source.media.audio;
    const std::int64_t frames = replace_card_frames(edit, source.frame_rate);
    const fs::path card = setting.work("card-" + std::to_string(number) + ".mkv");
    // Silences that outlast the picture are made so at once; ones that end with it are fitted
    // to it after, by what the encoder made.
    const double past = sound == CardSound::OutlastsPicture ? SOUND_PAST_PICTURE : 0.0;
    auto args = cards.arguments(audio, edit.edit.text, card, frames, past);
    if (!args) return args.failure();
    if (auto ran = run_ffmpeg(context, *args, frames); !ran) return ran.failure();
    const double seconds = static_cast<double>(frames) / source.frame_rate;
    Result<fs::path> fitted = card;
    if (sound == CardSound::EndsWithPicture) fitted = fit_card_sound(setting, audio, card, seconds, sound_after, begins_movie);
    if (!fitted) return fitted.failure();
    // (Its encoder wrote its stream headers before each keyframe.)
    if (*fitted != card) setting.discard(card);
    auto with_he_aac = with_he_aac_silences(setting, *fitted, audio, source.sound_core_rates, seconds + past);
    if (!with_he_aac) return with_he_aac.failure();
    if (*with_he_aac != *fitted) setting.discard(*fitted);
    return MadeCard{*with_he_aac, seconds};
}

FileSpans as_played(FileSpans spans, const std::map<int, double>& codec_delays) {
    for (const auto& [track, delay] : codec_delays) {
        auto found = spans.find(track);
        if (found == spans.end()) continue;
        found->second.first -= delay;
        found->second.last_start -= delay;
        found->second.end -= delay;
    }
    return spans;
}

std::vector<double> sound_past_card(const FileSpans* before, const FileSpans* after, std::size_t tracks) {
    std::vector<double> past(tracks, 0.0);
    auto sound_of = [](const FileSpans* spans, std::size_t k) -> const PacketSpan* {
        if (!spans || spans->find(0) == spans->end()) return nullptr;
        auto found = spans->find(static_cast<int>(k + 1));
        return found == spans->end() ? nullptr : &found->second;
    };
    for (std::size_t k = 0; k < tracks; ++k) {
        // The sound after the card keeps its distance from its picture...
        if (const PacketSpan* sound = sound_of(after, k)) past[k] += sound->first - after->at(0).first;
        // ...and the card's own sound begins no earlier than the middle of the last packet
        // of the piece before, which the join places beside that piece's picture too.
        if (const PacketSpan* sound = sound_of(before, k)) {
            const double last_start = sound->last_start - before->at(0).end;
            past[k] -= std::max(last_start + std::max((sound->end - sound->last_start) / 2, 0.002), 0.0);
        }
    }
    return past;
}

std::optional<std::vector<double>> card_sound_lengths(const FileSpans& spans, std::size_t tracks, double seconds,
                                                      const std::vector<double>& sound_after) {
    auto picture = spans.find(0);
    if (picture == spans.end()) return std::nullopt;
    std::vector<double> lengths;
    bool refit = false;
    for (std::size_t k = 0; k < tracks; ++k) {
        auto found = spans.find(static_cast<int>(k + 1));
        if (found == spans.end()) return std::nullopt;
        const PacketSpan& sound = found->second;
        // Where the sound after the card begins: a silence that ends short of it leaves a
        // pause, one that ends past it has the next sound wait.
        const double wanted = picture->second.end - picture->second.first + (k < sound_after.size() ? sound_after[k] : 0.0);
        const double over = (sound.end - sound.first) - wanted;
        const double frame = sound.end - sound.last_start;
        lengths.push_back(std::max(seconds - over, 0.001));
        refit |= std::abs(over) > frame / 2;
    }
    if (!refit) return std::nullopt;
    return lengths;
}

Result<Args> fit_card_sound_command(const fs::path& card, const std::vector<AudioStream>& audio, const std::vector<double>& lengths,
                                    const fs::path& fitted) {
    Args args = ffmpeg_prefix();
    args.push_back(path_argument(card));
    // The card is input 0, so the silence for track k becomes input k + 1, as the maps below
    // expect. The -t stands before its -i because anullsrc has no end of its own.
    for (std::size_t k = 0; k < audio.size(); ++k)
        append(args, {"-f", "lavfi", "-t", fixed(lengths[k], 6), "-i",
                      "anullsrc=r=" + std::to_string(audio[k].sample_rate) + ":cl=" + channel_layout_name(audio[k])});
    append(args, {"-map", "0:v", "-c:v", "copy"});
    for (std::size_t k = 0; k < audio.size(); ++k) append(args, {"-map", std::to_string(k + 1) + ":a"});
    // ffmpeg applies output options to the next file named, so these must all come before the
    // target.
    for (std::size_t k = 0; k < audio.size(); ++k) {
        auto silent = silent_audio_args(audio[k], k);
        if (!silent) return silent.failure();
        args.insert(args.end(), silent->begin(), silent->end());
    }
    args.push_back(path_argument(fitted));
    return args;
}

Result<CutPieces> cards_stage(const StageSetting& setting, CardCommands& cards, const SourceMovie& source,
                              const std::vector<PlannedEdit>& cuts, const SplitMovie& split) {
    RenderContext& context = setting.context;
    begin_stage(context, Stage::Cards);
    CutPieces made;
    std::size_t total = 0;
    for (const Piece& piece : split.plan.pieces) total += piece.kind == Piece::Kind::Card;
    if (total > 0) cards.ask_ffmpeg();
    total = std::max<std::size_t>(total, 1);
    std::atomic<std::size_t> done{0};

    // The files to join, in order, made CARDS_AT_ONCE at a time; their packets are read
    // afterwards, all at once.
    const std::vector<Piece>& pieces = split.plan.pieces;
    std::vector<Result<fs::path>> made_files(pieces.size(), fail(""));
    std::vector<double> seconds(pieces.size(), 0);
    // A card's silences end where the sound of the kept piece after it begins, read from its
    // split output before that may be rewritten (and the output let go).
    std::vector<std::vector<double>> sound_after(pieces.size());
    // The spans are stored times, and a track with a codec delay plays that much earlier: the
    // join places the pieces' sound where it plays, beside the picture.
    auto kept_spans = [&](std::size_t i) -> Result<std::optional<FileSpans>> {
        if (i >= pieces.size() || pieces[i].kind != Piece::Kind::Keep) return std::optional<FileSpans>();
        const fs::path& file = split.outputs[pieces[i].index];
        auto spans = spans_of(setting.mkvmerge, context.tools.ffprobe, file);
        if (!spans) return spans.failure();
        return std::optional<FileSpans>(as_played(std::move(*spans), read_matroska_header_codec_delays(file).value_or(std::map<int, double>{})));
    };
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i].kind != Piece::Kind::Card) continue;
        auto before = i > 0 ? kept_spans(i - 1) : Result<std::optional<FileSpans>>(std::optional<FileSpans>());
        if (!before) return before.failure();
        auto after = kept_spans(i + 1);
        if (!after) return after.failure();
        sound_after[i] = sound_past_card(*before ? &**before : nullptr, *after ? &**after : nullptr, source.media.audio.size());
    }
    run_side_by_side(context, pieces.size(), [&](std::size_t i, RenderContext& own) {
        const StageSetting piece_setting{own, setting.folder, setting.keep_temp, setting.mkvmerge};
        const Piece& piece = pieces[i];
        if (piece.kind == Piece::Kind::Card) {
            auto card = make_card(piece_setting, cards, source, cuts[piece.index], piece.index, CardSound::EndsWithPicture,
                                  sound_after[i], i == 0);
            if (!card) {
                made_files[i] = card.failure();
                return;
            }
            report(own, static_cast<double>(++done) / static_cast<double>(total), "Rendering title cards");
            seconds[i] = card->seconds;
            made_files[i] = card->file;
            return;
        }
        fs::path file = split.outputs[piece.index];
        auto rewritten = ready_kept_piece(own, source.video.codec, file, piece.in_band, i + 1 < pieces.size());
        if (!rewritten) {
            made_files[i] = rewritten.failure();
            return;
        }
        if (*rewritten != file) piece_setting.discard(file);
        made_files[i] = *rewritten;
    }, CARDS_AT_ONCE);
    std::vector<fs::path> files;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (!made_files[i]) return made_files[i].failure();
        files.push_back(*made_files[i]);
        if (pieces[i].kind != Piece::Kind::Card) continue;
        made.report.encoded.push_back(seconds[i]);
        made.report.applied.push_back(applied_from(cuts[pieces[i].index], seconds[i]));
    }

    // Reading a file's packets is mostly the tools starting up, so the files are read side by side.
    std::vector<std::future<Result<FileSpans>>> reads;
    for (std::size_t i = 0; i < files.size(); ++i) {
        reads.push_back(std::async(std::launch::async, [mkvmerge = setting.mkvmerge, ffprobe = context.tools.ffprobe, file = files[i]] {
            return spans_of(mkvmerge, ffprobe, file);
        }));
    }
    std::vector<TimelineEntry> entries;
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto spans = reads[i].get();
        if (!spans) return spans.failure();
        const Piece& piece = split.plan.pieces[i];
        if (piece.kind == Piece::Kind::Card) {
            entries.push_back(TimelineEntry{TimelineEntry::Kind::Card, 0, 0, picture_length(*spans)});
        } else {
            const SplitPart& part = split.plan.parts[piece.index];
            entries.push_back(
                TimelineEntry{TimelineEntry::Kind::Keep, part.start, part.end.value_or(source.media.duration), picture_length(*spans)});
        }
        const bool card = piece.kind == Piece::Kind::Card;
        made.pieces.push_back(JoinPiece{files[i], std::move(*spans), card, card ? std::map<int, double>{} : split.sound_late,
                                        read_matroska_header_codec_delays(files[i]).value_or(std::map<int, double>{})});
    }
    for (const PlannedEdit& e : cuts)
        if (e.edit.kind == EditKind::Remove) made.report.applied.push_back(applied_from(e, std::nullopt));
    // The joined movie's picture begins where the first piece's does.
    made.timeline = Timeline(std::move(entries), plan_join(setting.work("va.mkv"), made.pieces).origin);
    return made;
}

}  // namespace reelcard
