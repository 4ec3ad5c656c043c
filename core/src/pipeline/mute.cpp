#include "mute.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "aac_sbr.h"
#include "cards.h"
#include "file_io.h"
#include "codecs.h"
#include "matroska_spans.h"
#include "platform.h"
#include "stage_tools.h"
#include "text.h"

namespace reelcard {

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

void append(Args& args, std::initializer_list<std::string> more) { args.insert(args.end(), more); }

// ffmpeg writes Matroska times in whole milliseconds, and mkvmerge places an appended piece by
// its times, so a silence written there would land up to a millisecond off, a little more with
// every mute edit; some containers keep every sample's time exactly.
std::string exact_time_container(const std::string& codec) {
    const SoundCodec* known = sound_codec(codec);
    return known ? std::string(known->exact_time_container) : ".mkv";
}

bool single_frames_unreadable(const std::string& codec) {
    const SoundCodec* known = sound_codec(codec);
    return known && known->single_frame_unreadable;
}

bool takes_spliced_silence(const std::string& codec) {
    const SoundCodec* known = sound_codec(codec);
    return !known || known->takes_spliced_silence;
}

std::vector<std::string_view> csv_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (std::size_t from = 0;;) {
        const auto comma = line.find(',', from);
        fields.push_back(trim(line.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from)));
        if (comma == std::string_view::npos) return fields;
        from = comma + 1;
    }
}

// The times of every packet of the sound tracks of `file` (which holds no other tracks), read
// from the file itself where the reader can (starting ffprobe costs ten times as much).
Result<std::map<int, std::vector<SoundPacket>>> read_sound_packets(const fs::path& ffprobe, const fs::path& file,
                                                                   const std::map<int, std::int64_t>& sample_rates) {
    if (auto read = read_matroska_packets(file)) return sound_packets_of(*read, sample_rates);
    auto listing = run_tool(ffprobe, {"-v", "error", "-select_streams", "a", "-show_entries",
                                      "packet=stream_index,pts_time,duration_time:packet_side_data=discard_padding", "-of", "csv=p=0",
                                      path_argument(file)});
    if (!listing) return listing.failure();
    return parse_sound_packets(*listing, sample_rates);
}

// Where one file's only sound track begins and ends, by its packets' times, which are what
// mkvmerge goes by when it appends one piece to another.
struct TrackSpan {
    double start = 0;
    double end = 0;              // less the samples the last packet has dropped
    double dropped_seconds = 0;  // at the end of the last packet, when the encoder padded its last frame
    double last_frame = 0;       // the last packet's length
    std::int64_t packets = 0;
    double length() const { return end - start; }
};

// One sound track being rebuilt: what it is, and the tools and folder to do it with.
class TrackRebuild {
public:
    // `core_rate` is the rate mkvmerge reads the track's frames at: half the rate it plays at
    // for HE-AAC, whose silences are then made at that rate and given SBR data of their own
    // (an AAC-LC silence at the full rate cannot be appended to it).
    // `delay`: the track's codec delay, by which its packets play earlier than mkvmerge times
    // them.
    TrackRebuild(RenderContext& context, const MuteJob& job, std::size_t position, std::int64_t core_rate, double delay)
        : context_(context), job_(job), position_(position), stream_(job.audio[position]), silence_(stream_),
          name_("audio" + std::to_string(position)), delay_(delay) {
        sbr_ = stream_.codec == "aac" && core_rate > 0 && core_rate * 2 == stream_.sample_rate;
        if (sbr_) silence_.sample_rate = core_rate;
    }

    // Cuts the track of `sound` (a file of the sound tracks alone, this one with mkvmerge id
    // `track_id`) into `cut`'s pieces and puts the kept ones back with silences between.
    // With `batch`, the silences are sized from what is known of the encoder, or else from the
    // first, and encoded in one run, and the result is checked; without, each is encoded and
    // measured on its own.
    Result<fs::path> rebuild(const fs::path& sound, int track_id, const TrackCut& cut, double share, bool batch);
    // For codecs that cannot take another encoder's silence (Vorbis reads its packets with the
    // encoder's own codebooks, which one track cannot change part way): the track is encoded
    // again whole, silent in the muted stretches.
    Result<fs::path> encode_muted(const MuteParts& parts);
    // The track as it is, out of `sound` (track id `track_id`): when nothing is muted, only
    // the tracks that cannot take spliced silence are encoded again.
    Result<fs::path> copy_out(const fs::path& sound, int track_id) {
        const fs::path output = work(name_ + "-rebuilt.mkv");
        if (auto ran = run_mkvmerge(context_, {"-o", path_argument(output), "--audio-tracks", std::to_string(track_id), path_argument(sound)}, 0);
            !ran)
            return ran.failure();
        return output;
    }

private:
    struct Planned {
        fs::path file;
        double asked = 0;
    };
    Result<TrackSpan> make_silence(const fs::path& target, double wanted, std::optional<SilenceFit>& fit);
    Result<TrackSpan> track_span(const fs::path& file) const;
    // Every file the rebuild reads holds this one sound track.
    Result<std::map<int, std::vector<SoundPacket>>> packets_of(const fs::path& file) const {
        return read_sound_packets(context_.tools.ffprobe, file, {{0, stream_.sample_rate}});
    }
    Status encode_silences(const std::vector<Planned>& silences);
    // Where a silence is encoded: a container that keeps every sample's time, or for HE-AAC an
    // ADTS stream, whose frames the SBR data is added to (mkvmerge times them by their count).
    std::string container() const { return sbr_ ? ".aac" : exact_time_container(stream_.codec); }
    Status add_sbr(const fs::path& file) const;
    bool readable_by_mkvmerge(const fs::path& file) const {
        auto ids = mkvmerge_track_ids(job_.mkvmerge, file, "audio");
        return ids && !ids->empty();
    }
    fs::path work(const std::string& name) const { return job_.work / name; }
    void discard(const fs::path& file) const {
        if (job_.keep_temp) return;
        std::error_code ignored;
        fs::remove(file, ignored);
    }

    RenderContext& context_;
    const MuteJob& job_;
    std::size_t position_;
    const AudioStream& stream_;
    AudioStream silence_;  // what its silences are encoded as
    bool sbr_ = false;
    std::string name_;
    double delay_ = 0;
};

// A split of a track whose packets play `delay` seconds earlier than their blocks' times
// (its codec delay), at times of play: mkvmerge splits by the blocks' times, and would put
// the packets of the `delay` before each split point into the piece after it (a whole AAC or
// MP3 frame as ffmpeg 7 writes them, and a first piece of a few packets left empty).
std::string split_by_play_times(std::vector<SplitPart> parts, double delay) {
    for (SplitPart& part : parts) {
        if (part.start > 0) part.start += delay;
        if (part.end) *part.end += delay;
    }
    return parts_argument(parts);
}

Result<fs::path> TrackRebuild::rebuild(const fs::path& sound, int track_id, const TrackCut& cut, double share, bool batch) {
    const fs::path pattern = work(name_ + ".mkv");
    Args split = {"-o", path_argument(pattern.filename()), "--no-video", "--no-subtitles", "--no-chapters", "--no-global-tags",
                  "--no-track-tags", "--audio-tracks", std::to_string(track_id), "--split", split_by_play_times(cut.split, delay_),
                  path_argument(fs::absolute(sound))};
    if (auto ran = run_mkvmerge(context_, split, 0.6 * share, job_.work); !ran) return ran.failure();
    const std::vector<fs::path> outputs = settle_split_outputs(pattern, cut.pieces.size());

    // The rebuilt sound must play each kept piece at its own time in the source. mkvmerge
    // appends a piece where the one before it ends, so a piece adds the span of its packets,
    // less the samples its last packet tells the decoder to drop. The pieces follow one
    // another without gap or overlap, so a piece's place in the source is the sum of the spans
    // before it. Each silence is sized to fill the track up to where the next kept piece
    // belongs, so that encoder priming, whole audio frames and split points that fall between
    // packets never add up.
    std::vector<fs::path> pieces;
    std::vector<std::size_t> counts;  // the packets of each piece
    std::vector<Planned> batched;
    // Each kept piece after a batched silence: where it must begin, its frame, and its place
    // among the pieces.
    struct KeptAt {
        double at = 0;
        double frame = 0;
        std::size_t piece = 0;
    };
    std::vector<KeptAt> kept_at;
    std::optional<double> source_at;                 // where piece j begins in the source
    std::optional<double> reached;                   // where the rebuilt track has got to
    // Made one at a time, each silence is measured; in one run, they are sized by what is known
    // of the encoder, or else by the first, made to measure.
    std::optional<SilenceFit> fit = batch ? known_silence_fit(silence_.codec, silence_.sample_rate) : std::nullopt;
    const bool exact_silences = container() != ".mkv";
    std::size_t last_muted = cut.muted.rend() - std::find(cut.muted.rbegin(), cut.muted.rend(), true) - 1;
    // A last kept sliver after the last mute is looked at too: it may be a single packet.
    if (last_muted + 2 == outputs.size()) last_muted += 1;
    for (std::size_t j = 0; j <= last_muted; ++j) {
        const SoundPiece& piece = cut.pieces[j];
        if (!source_at) {
            // The first piece keeps its own times; the others begin at 0 in their files.
            auto first = track_span(outputs[j]);
            if (!first) return first.failure();
            source_at = first->start;
        }
        // mkvmerge cannot read back an AC-3 track of a single packet (it needs two frames to
        // recognise one), so such a sliver of kept sound goes silent with the mute beside it.
        if (!cut.muted[j] && (piece.count >= 2 || readable_by_mkvmerge(outputs[j]))) {
            if (!batched.empty())
                kept_at.push_back(KeptAt{reached.value_or(*source_at), cut.pieces[j].length / static_cast<double>(piece.count), pieces.size()});
            pieces.push_back(outputs[j]);
            counts.push_back(piece.count);
            reached = reached.value_or(*source_at) + piece.length;
        } else {
            // A silence that begins the track begins at 0, where ffmpeg starts it, however late
            // the source's sound begins (mkvmerge keeps the first piece's own times).
            const double wanted = std::max(*source_at + piece.length - reached.value_or(0.0), 0.001);
            const std::optional<SilenceAsk> ask = batch && exact_silences && fit && reached ? ask_for_silence(*fit, wanted) : std::nullopt;
            if (ask) {
                const fs::path target = work(name_ + "-silence-" + std::to_string(j) + container());
                batched.push_back(Planned{target, ask->asked});
                reached = *reached + ask->length;
                pieces.push_back(target);
                counts.push_back(static_cast<std::size_t>(std::llround(ask->length / fit->frame)));
            } else {
                const fs::path target = work(name_ + "-silence-" + std::to_string(j) + ".mkv");
                auto silence = make_silence(target, wanted, fit);
                if (!silence) return silence.failure();
                reached = reached.value_or(silence->start) + silence->length();
                pieces.push_back(target);
                counts.push_back(static_cast<std::size_t>(silence->packets));
            }
        }
        *source_at += piece.length;
    }
    for (std::size_t j = last_muted + 1; j < outputs.size(); ++j) {
        pieces.push_back(outputs[j]);
        counts.push_back(cut.pieces[j].count);
    }
    if (!batched.empty())
        if (auto encoded = encode_silences(batched); !encoded) return encoded.failure();

    const fs::path joined = work(name_ + "-rebuilt.mkv");
    Args join = {"--append-mode", "track"};
    const Args appended = append_arguments(joined, pieces);
    join.insert(join.end(), appended.begin(), appended.end());
    if (auto ran = run_mkvmerge(context_, join, 0.4 * share); !ran) return ran.failure();
    for (const fs::path& file : outputs) discard(file);
    for (const fs::path& file : pieces) discard(file);

    // The silences made in one run were sized by the first; each kept piece after them must
    // begin where it was meant to, or the track is made again one silence at a time. A kept
    // piece is found by its place from the track's end: the packets after it are the source's,
    // counted, and those of the silences asked for. (Some packet of a silence lies wherever a
    // piece should begin, whole frames away from where a longer silence put it.)
    if (!kept_at.empty()) {
        auto listed = packets_of(joined);
        if (!listed) return listed.failure();
        const std::vector<SoundPacket> packets = (*listed)[0];
        std::vector<std::size_t> from_end(counts.size() + 1, 0);
        for (std::size_t k = counts.size(); k-- > 0;) from_end[k] = from_end[k + 1] + counts[k];
        const bool in_place = std::all_of(kept_at.begin(), kept_at.end(), [&](const KeptAt& kept) {
            const double tolerance = std::max(kept.frame / 4, 0.0015);
            if (from_end[kept.piece] == 0 || from_end[kept.piece] > packets.size()) return false;
            return std::abs(packets[packets.size() - from_end[kept.piece]].pts - kept.at) <= tolerance;
        });
        if (!in_place) {
            context_.log("The silences of sound track " + std::to_string(position_ + 1) +
                         " did not come out as long as sized; they are made again one at a time.");
            discard(joined);
            return rebuild(sound, track_id, cut, share, false);
        }
    }
    return joined;
}

Result<fs::path> TrackRebuild::encode_muted(const MuteParts& parts) {
    auto codec = silent_audio_args(stream_, 0);
    if (!codec) return codec.failure();
    std::string silenced;
    for (std::size_t j = 0; j < parts.parts.size(); ++j) {
        if (!parts.muted[j]) continue;
        if (!silenced.empty()) silenced += "+";
        silenced += "between(t\\," + fixed(parts.parts[j].start, 6) + "\\," + fixed(parts.parts[j].end.value_or(job_.duration + 1), 6) + ")";
    }
    const fs::path output = work(name_ + "-rebuilt.mkv");
    // The movie's times are kept: ffmpeg would otherwise move the track earlier by the movie's
    // start (the earliest of its tracks' first times), and it would play that much early
    // beside the picture.
    Args args = ffmpeg_prefix();
    args.insert(args.end() - 1, "-copyts");
    append(args, {path_argument(job_.source), "-map", "0:a:" + std::to_string(position_)});
    // (Encoded again for a card's silence alone, nothing is muted.)
    if (!silenced.empty()) append(args, {"-af", "volume=0:enable=" + silenced});
    args.insert(args.end(), codec->begin(), codec->end());
    args.push_back(path_argument(output));
    if (auto ran = run_ffmpeg(context_, args); !ran) return ran.failure();
    return output;
}

// Every silence of the batch from one ffmpeg run. Silences asked for the same length come out
// of the encoder byte for byte the same, and mutes of one length ask for one or two lengths
// (whole frames either side), so each length is encoded once and copied to the others.
Status TrackRebuild::encode_silences(const std::vector<Planned>& silences) {
    auto silent = silent_audio_args(silence_, 0);
    if (!silent) return silent.failure();
    std::map<std::string, fs::path> encoded;  // by the length asked, as written
    std::vector<std::pair<fs::path, fs::path>> copies;
    for (const Planned& silence : silences) {
        auto [first, fresh] = encoded.emplace(fixed(silence.asked, 6), silence.file);
        if (!fresh) copies.emplace_back(first->second, silence.file);
    }
    Args args = {"-hide_banner", "-loglevel", "error", "-y"};
    const std::string source = "anullsrc=r=" + std::to_string(silence_.sample_rate) + ":cl=" + channel_layout_name(silence_);
    for (const auto& [length, file] : encoded) append(args, {"-f", "lavfi", "-t", length, "-i", source});
    std::size_t input = 0;
    for (const auto& [length, file] : encoded) {
        append(args, {"-map", std::to_string(input++) + ":a"});
        args.insert(args.end(), silent->begin(), silent->end());
        // Without an edit list every sample is played when the piece is appended.
        if (container() == ".mp4" || container() == ".mov") append(args, {"-use_editlist", "0"});
        args.push_back(path_argument(file));
    }
    if (auto ran = run_ffmpeg(context_, args); !ran) return ran;
    if (sbr_)
        for (const auto& [length, file] : encoded)
            if (auto added = add_sbr(file); !added) return added;
    for (const auto& [from, to] : copies) {
        std::error_code error;
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
        if (error) return fail("cannot copy " + path_to_utf8(from.filename()) + ": " + system_error_text(error));
    }
    return {};
}

Result<TrackSpan> TrackRebuild::make_silence(const fs::path& target, double wanted, std::optional<SilenceFit>& fit) {
    auto silent = silent_audio_args(silence_, 0);
    if (!silent) return silent.failure();
    const std::string container = this->container();
    const fs::path encoded = container == ".mkv" ? target : work(path_to_utf8(target.stem()) + container);
    double length = wanted;
    auto encode = [&]() -> Result<TrackSpan> {
        Args args = {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-t", fixed(length, 6), "-i",
                     "anullsrc=r=" + std::to_string(silence_.sample_rate) + ":cl=" + channel_layout_name(silence_), "-map", "0:a"};
        args.insert(args.end(), silent->begin(), silent->end());
        // Without an edit list every sample is played when the piece is appended.
        if (container == ".mp4" || container == ".mov") append(args, {"-use_editlist", "0"});
        args.push_back(path_argument(encoded));
        if (auto ran = run_ffmpeg(context_, args); !ran) return ran.failure();
        if (sbr_)
            if (auto added = add_sbr(encoded); !added) return added.failure();
        if (encoded != target) {
            if (auto ran = run_mkvmerge(context_, {"-o", path_argument(target), path_argument(encoded)}, 0); !ran)
                return ran.failure();
            discard(encoded);
        }
        return track_span(target);
    };
    // A fit from an earlier silence of the track tells the length to ask for at once.
    if (fit) {
        const double asked = fit->asked + std::round((wanted - fit->length()) / fit->frame) * fit->frame;
        if (asked > 0.001) length = asked;
    }
    auto span = encode();
    if (!span) return span;

    // Encoders add their priming and round up to whole frames, some by marking the end of the
    // last frame to be dropped. Asked once more for a length that fills its last frame and has
    // the whole number of frames nearest the wanted length, the encoder gives a piece within
    // half a frame of it, which joins without any dropped samples in between.
    const double frame = silence_.sample_rate > 0 ? std::round(span->last_frame * silence_.sample_rate) / silence_.sample_rate : span->last_frame;
    if (frame <= 0) return span;
    const double frames_over = std::round((span->length() + span->dropped_seconds - wanted) / frame);
    if (span->dropped_seconds > 0 || frames_over != 0) {
        length = std::max(length + span->dropped_seconds - frames_over * frame, 0.001);
        span = encode();
        if (!span) return span;
    }
    if (span->dropped_seconds <= 0 && length > 0.001) fit = SilenceFit{length, std::llround(span->length() / frame), frame};
    // A piece of one frame may not be readable (see rebuild); two is the least then.
    if (span->packets < 2 && !readable_by_mkvmerge(target)) {
        length = 2 * frame;
        span = encode();
        if (!span) return span;
    }

    // No piece is shorter than the encoder's priming and its last frame: for a mute of a few
    // milliseconds MP3 gives two or three frames. Whole frames of silence are then taken off
    // the start until the piece is within half a frame of the wanted length.
    const double over = std::min(std::round((span->length() - wanted) / frame), std::floor(span->length() / frame + 0.01) - 1);
    if (over < 1) return span;
    const fs::path pattern = work(path_to_utf8(target.stem()) + "-trimmed.mkv");
    // (A silence mkvmerge made from Opus has the encoder's pre-skip as its codec delay.)
    const std::optional<std::map<int, double>> delays = read_matroska_codec_delays(target);
    const double delay = delays && delays->count(0) ? delays->at(0) : 0.0;
    // A piece trimmed down to one frame that mkvmerge cannot read back keeps one frame more.
    for (double taken : {over, over - 1}) {
        if (taken < 1) break;
        if (auto ran = run_mkvmerge(context_,
                                    {"-o", path_argument(pattern.filename()), "--split",
                                     "parts:" + fixed(span->start + delay + (taken - 0.5) * frame, 6) + "s-",
                                     path_argument(fs::absolute(target))},
                                    0, job_.work);
            !ran)
            return ran.failure();
        const fs::path trimmed = settle_split_outputs(pattern, 1)[0];
        if (!readable_by_mkvmerge(trimmed)) {
            std::error_code ignored;
            fs::remove(trimmed, ignored);
            continue;
        }
        std::error_code error;
        fs::rename(trimmed, target, error);
        if (error) return fail("cannot replace " + path_to_utf8(target.filename()) + ": " + system_error_text(error));
        return track_span(target);
    }
    return span;
}

Status TrackRebuild::add_sbr(const fs::path& file) const {
    auto adts = read_file_bytes(file);
    if (!adts) return adts.failure();
    const std::optional<std::string> with_sbr = with_silent_sbr(*adts);
    if (!with_sbr) return fail("ffmpeg wrote a silence that could not be made HE-AAC: " + path_to_utf8(file.filename()));
    return write_file_bytes(file, *with_sbr);
}

Result<TrackSpan> TrackRebuild::track_span(const fs::path& file) const {
    auto packets = packets_of(file);
    if (!packets) return packets.failure();
    auto found = packets->find(0);
    if (found == packets->end() || found->second.empty()) return tool_failure("ffprobe found no sound in " + path_to_utf8(file.filename()));
    TrackSpan span;
    bool seen = false;
    for (const SoundPacket& packet : found->second) {
        if (!seen || packet.pts < span.start) span.start = packet.pts;
        if (!seen || packet.pts + packet.duration >= span.end + span.dropped_seconds) {
            span.dropped_seconds = packet.dropped;
            span.end = packet.pts + packet.duration - packet.dropped;
            span.last_frame = packet.duration;
        }
        ++span.packets;
        seen = true;
    }
    return span;
}

}  // namespace

MuteParts mute_parts(const std::vector<SplitPart>& mutes, double duration, double least) {
    std::vector<SplitPart> ranges;
    for (const SplitPart& m : mutes) {
        const double end = std::min(std::max(m.end.value_or(duration), m.start + least), duration);
        if (!ranges.empty() && m.start <= *ranges.back().end + least)
            ranges.back().end = std::max(*ranges.back().end, end);
        else
            ranges.push_back(SplitPart{m.start, end});
    }
    MuteParts result;
    double prev = 0;
    for (const SplitPart& range : ranges) {
        if (range.start > prev + 0.0005) {
            result.parts.push_back(SplitPart{prev, range.start});
            result.muted.push_back(false);
        }
        result.parts.push_back(range);
        result.muted.push_back(true);
        prev = *range.end;
    }
    if (least > 0 && !result.muted.empty() && result.muted.back() && prev > duration - least) {
        result.parts.back().end = duration;
        prev = duration;
    }
    if (prev < duration - 0.0005) {
        result.parts.push_back(SplitPart{prev, std::nullopt});
        result.muted.push_back(false);
    }
    return result;
}

TrackCut cut_at_packets(const std::vector<SoundPacket>& packets, const MuteParts& parts) {
    TrackCut cut;
    std::vector<std::size_t> firsts;
    for (std::size_t j = 0; j < parts.parts.size(); ++j) {
        std::size_t first = 0;
        if (!firsts.empty()) {
            // The first packet that starts at or after the stretch begins (within the half
            // millisecond that the movie's whole-millisecond times may be early by), and never
            // the packet the stretch before began with.
            const double at = parts.parts[j].start - 0.0005;
            first = static_cast<std::size_t>(
                std::lower_bound(packets.begin(), packets.end(), at, [](const SoundPacket& p, double t) { return p.pts < t; }) -
                packets.begin());
            first = std::max(first, firsts.back() + 1);
        }
        if (first >= packets.size()) break;
        firsts.push_back(first);
        cut.muted.push_back(parts.muted[j]);
    }
    for (std::size_t i = 0; i < firsts.size(); ++i) {
        const std::size_t first = firsts[i];
        const std::size_t end = i + 1 < firsts.size() ? firsts[i + 1] : packets.size();
        const SoundPacket& last = packets[end - 1];
        cut.pieces.push_back(SoundPiece{first, end - first, packets[first].pts, last.pts + last.duration - last.dropped - packets[first].pts});
        const double split_at = i == 0 ? 0.0 : (packets[first - 1].pts + packets[first].pts) / 2;
        if (!cut.split.empty()) cut.split.back().end = split_at;
        cut.split.push_back(SplitPart{split_at, std::nullopt});
    }
    return cut;
}

std::map<int, std::vector<SoundPacket>> parse_sound_packets(const std::string& listing, const std::map<int, std::int64_t>& sample_rates) {
    std::map<int, std::vector<SoundPacket>> packets;
    std::string_view rest = listing;
    while (!rest.empty()) {
        const auto line_end = rest.find('\n');
        const std::string_view line = rest.substr(0, line_end);
        rest = line_end == std::string_view::npos ? std::string_view() : rest.substr(line_end + 1);
        const std::vector<std::string_view> fields = csv_fields(line);
        if (fields.size() < 3) continue;
        auto index = parse_i64(fields[0]);
        auto pts = parse_f64(fields[1]);
        if (!index || !pts) continue;
        SoundPacket packet{*pts, parse_f64(fields[2]).value_or(0), 0};
        const std::int64_t dropped = fields.size() > 3 ? parse_i64(fields[3]).value_or(0) : 0;
        auto rate = sample_rates.find(static_cast<int>(*index));
        if (dropped > 0 && rate != sample_rates.end() && rate->second > 0)
            packet.dropped = static_cast<double>(dropped) / static_cast<double>(rate->second);
        packets[static_cast<int>(*index)].push_back(packet);
    }
    return packets;
}

std::map<int, std::vector<SoundPacket>> sound_packets_of(const TrackPackets& read, const std::map<int, std::int64_t>& sample_rates) {
    std::map<int, std::vector<SoundPacket>> packets;
    for (const auto& [index, times] : read) {
        auto rate = sample_rates.find(index);
        std::vector<SoundPacket>& track = packets[index];
        track.reserve(times.size());
        for (const PacketTimes& time : times) {
            SoundPacket packet{time.pts, time.duration, 0};
            // In whole samples, rounded as ffmpeg turns the nanoseconds into the samples it drops.
            if (time.discard_ns > 0 && rate != sample_rates.end() && rate->second > 0)
                packet.dropped = std::round(static_cast<double>(time.discard_ns) * static_cast<double>(rate->second) / 1e9) /
                                 static_cast<double>(rate->second);
            track.push_back(packet);
        }
    }
    return packets;
}

std::optional<SilenceFit> known_silence_fit(const std::string& codec, std::int64_t sample_rate) {
    const SoundCodec* known = sound_codec(codec);
    if (!known || known->frame_samples <= 0 || sample_rate <= 0) return std::nullopt;
    // Frames of F samples primed with P make k frames of any length from (k - 1)F - P to kF - P
    // samples; asked for the middle of that, no rounding of the length moves it out.
    constexpr std::int64_t frames = 100;
    const double frame = known->frame_samples;
    const double asked = (static_cast<double>(frames) * frame - known->priming_samples - frame / 2) / static_cast<double>(sample_rate);
    return SilenceFit{asked, frames, frame / static_cast<double>(sample_rate)};
}

std::optional<SilenceAsk> ask_for_silence(const SilenceFit& fit, double wanted) {
    if (fit.frame <= 0) return std::nullopt;
    const double more = std::round((wanted - fit.length()) / fit.frame);
    const std::int64_t frames = fit.frames + static_cast<std::int64_t>(more);
    const double asked = fit.asked + more * fit.frame;
    if (frames < 2 || asked <= 0.001) return std::nullopt;
    return SilenceAsk{asked, static_cast<double>(frames) * fit.frame};
}

Result<MutedSound> mute_sound(RenderContext& context, const MuteJob& job) {
    MutedSound result;
    // With an AC-3, E-AC-3 or DTS track no muted or kept stretch is shorter than two of their
    // frames, so that no piece of one frame is left.
    bool two_frames = false;
    for (const AudioStream& stream : job.audio) two_frames |= single_frames_unreadable(stream.codec);
    const MuteParts parts = mute_parts(job.mutes, job.duration, two_frames ? 0.07 : 0.0);

    auto identification = run_tool(job.mkvmerge, {"-J", path_argument(path_from_utf8(job.source))});
    if (!identification) return identification.failure();
    auto ids = parse_mkvmerge_track_ids(*identification, "audio");
    if (!ids) return ids.failure();
    if (ids->size() != job.audio.size()) return tool_failure("mkvmerge and ffprobe do not agree on the audio tracks of the movie");
    // The rates mkvmerge reads the sound at, which for HE-AAC are not those it plays at.
    const std::vector<std::int64_t> core_rates = parse_mkvmerge_sampling_frequencies(*identification);
    const std::map<int, double> delays = parse_mkvmerge_codec_delays(*identification);

    // The sound tracks alone, read from the movie once (an MP4's priming taken off), and the
    // times of all their packets, read once.
    const fs::path sound = job.work / "sound.mka";
    Args extract = {"-o", path_argument(sound), "--no-video", "--no-subtitles", "--no-chapters", "--no-global-tags", "--no-track-tags"};
    for (const auto& [id, ms] : job.priming_ms) append(extract, {"--sync", std::to_string(id) + ":-" + std::to_string(ms)});
    extract.push_back(path_argument(job.source));
    if (auto ran = run_mkvmerge(context, extract, 0.3); !ran) return ran.failure();
    std::map<int, std::int64_t> rates;
    for (std::size_t k = 0; k < job.audio.size(); ++k) rates[static_cast<int>(k)] = job.audio[k].sample_rate;
    auto read = read_sound_packets(context.tools.ffprobe, sound, rates);
    if (!read) return read.failure();
    const std::map<int, std::vector<SoundPacket>> packets = std::move(*read);

    // Each track is rebuilt on its own: in a piece that holds several tracks, mkvmerge starts
    // each track where its first packet falls, and appending would carry those offsets along.
    // The tracks are rebuilt side by side: each is a row of short runs, one after another.
    std::vector<Result<fs::path>> made(job.audio.size(), fail(""));
    const double share = 0.7 / static_cast<double>(job.audio.size());
    run_side_by_side(context, job.audio.size(), [&](std::size_t k, RenderContext& track_context) {
        const auto delay = delays.find((*ids)[k]);
        TrackRebuild track(track_context, job, k, k < core_rates.size() ? core_rates[k] : 0, delay == delays.end() ? 0.0 : delay->second);
        if (!takes_spliced_silence(job.audio[k].codec)) {
            made[k] = track.encode_muted(parts);
            return;
        }
        if (std::find(parts.muted.begin(), parts.muted.end(), true) == parts.muted.end()) {
            made[k] = track.copy_out(sound, static_cast<int>(k));
            return;
        }
        auto found = packets.find(static_cast<int>(k));
        if (found == packets.end() || found->second.empty())
            made[k] = tool_failure("ffprobe found no sound in track " + std::to_string(k + 1) + " of the movie");
        else
            made[k] = track.rebuild(sound, static_cast<int>(k), cut_at_packets(found->second, parts), share, true);
    });
    std::vector<fs::path> rebuilt;
    for (std::size_t k = 0; k < job.audio.size(); ++k) {
        if (!made[k]) return made[k].failure();
        if (!takes_spliced_silence(job.audio[k].codec))
            result.warnings.push_back("Audio track " + std::to_string(k + 1) +
                                      " is Vorbis, which cannot take silence without being encoded again; it was encoded again.");
        rebuilt.push_back(*made[k]);
    }
    if (!job.keep_temp) {
        std::error_code ignored;
        fs::remove(sound, ignored);
    }
    if (rebuilt.size() == 1 || !job.one_file) {
        result.files = rebuilt;
    } else {
        result.files = {job.work / "audio.mkv"};
        Args merge = {"-o", path_argument(result.files[0])};
        for (const fs::path& track : rebuilt) merge.push_back(path_argument(track));
        if (auto ran = run_mkvmerge(context, merge, 0); !ran) return ran.failure();
        if (!job.keep_temp)
            for (const fs::path& track : rebuilt) {
                std::error_code ignored;
                fs::remove(track, ignored);
            }
    }
    for (std::size_t j = 0; j < parts.parts.size(); ++j)
        if (parts.muted[j]) result.seconds_encoded += *parts.parts[j].end - parts.parts[j].start;
    return result;
}

}  // namespace reelcard
