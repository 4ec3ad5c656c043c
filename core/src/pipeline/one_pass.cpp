#include "one_pass.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <set>
#include <tuple>

#include "codecs.h"
#include "cut.h"
#include "file_io.h"
#include "finish.h"
#include "matroska_spans.h"
#include "output_check.h"
#include "pieces.h"
#include "platform.h"
#include "stage_tools.h"
#include "stages.h"
#include "text.h"
#include "tool_runs.h"

namespace reelcard {

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

void append(Args& args, std::initializer_list<std::string> more) { args.insert(args.end(), more); }

// How far outside its stretch a packet's time may lie and still belong to it: the list's
// times and the packets' are whole milliseconds apart from rounding.
constexpr double ROUNDING = 0.0005;

// How much later than its end an entry stops being read. The concat demuxer ends an entry at
// the first packet of any stream decoded at or after its outpoint, and a muxer may store a
// sound packet after packets of other streams that come later; what is read past the end is
// dropped with the other strays.
constexpr double READ_PAST_END = 0.5;

// How far apart in decoding time the last packet of an entry and the first past its end must
// be for its reading to stop between them: the list's times and the packets' are whole
// milliseconds apart from rounding.
constexpr double STOP_GAP = 0.002;

// How many packets of a stream at the start of an entry are looked at for their decoding
// times: more than a decoder holds back to reorder pictures.
constexpr std::size_t OPENING_PACKETS = 24;

// The line before each region's packets in a listing of region reads.
const std::string REGION_LINE = "region|";

// What ffprobe lists of each packet read around the joins.
const std::string JOIN_PACKET_ENTRIES = "packet=stream_index,pts,pts_time,dts,dts_time,duration,pos:packet_tags";

// How many packets or boxes of packets one filter of the chain names.
constexpr std::size_t TERMS_PER_FILTER = 30;

// How far from a packet's time in seconds the filters look for it where its stream does not
// count in milliseconds: ffmpeg 5 hands it on rounded to the millisecond.
constexpr double MATCH_REACH = 0.0006;

// How much of the movie around each join is read to find the packets that stray across it:
// more than what is read past an entry's end, and than the decoder's reordering of pictures.
constexpr double JOIN_REACH = 1.0;

// A path in single quotes as the concat demuxer reads it: a quote inside ends the quoted
// text, is written escaped, and the quoting begins again.
std::string concat_quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

// The fields of one line of ffprobe's compact listing ("packet|key=value|…").
std::map<std::string, std::string> compact_fields(const std::string& line) {
    std::map<std::string, std::string> fields;
    std::size_t start = 0;
    while (start <= line.size()) {
        std::size_t end = line.find('|', start);
        if (end == std::string::npos) end = line.size();
        const std::string field = line.substr(start, end - start);
        if (auto equals = field.find('='); equals != std::string::npos) fields[field.substr(0, equals)] = field.substr(equals + 1);
        start = end + 1;
    }
    return fields;
}

std::optional<std::int64_t> integer_of(const std::map<std::string, std::string>& fields, const std::string& key) {
    auto found = fields.find(key);
    if (found == fields.end()) return std::nullopt;
    return parse_i64(found->second);
}

std::optional<double> number_of(const std::map<std::string, std::string>& fields, const std::string& key) {
    auto found = fields.find(key);
    if (found == fields.end()) return std::nullopt;
    return parse_f64(found->second);
}

std::string disposition(bool is_default, bool forced) {
    if (is_default && forced) return "default+forced";
    if (is_default) return "default";
    if (forced) return "forced";
    return "0";
}

// The language, name and flags of one output track.
void append_track_properties(Args& args, const std::string& specifier, const std::optional<std::string>& language,
                             const std::optional<std::string>& title, const std::string& flags) {
    append(args, {"-metadata:s:" + specifier, "language=" + language.value_or("und")});
    if (title) append(args, {"-metadata:s:" + specifier, "title=" + *title});
    append(args, {"-disposition:" + specifier, flags});
}

std::string chapter_time(double seconds) { return std::to_string(std::llround(std::max(seconds, 0.0) * 1000)); }

// ffmetadata escapes '=', ';', '#', '\' and line feeds with a backslash.
std::string ffmetadata_escaped(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        if (c == '=' || c == ';' || c == '#' || c == '\\' || c == '\n') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// How a card is written so that the list reads its packets in the movie's units. The concat
// demuxer hands on a later file's packet times as that file counts them, read in the units of
// the first file's streams: a Matroska card's milliseconds behind an MP4 whose picture counts
// in 1/16000 s and sound in 1/44100 s came out sixteen and forty-four times too early, and the
// muxer dropped them. A card in milliseconds suits a movie that counts in them; a Matroska
// movie's tracks share one scale, which mkvmerge writes the card in; an MP4's picture counts in
// units of its own and each sound track in its samples, as ffmpeg writes an MP4 card.
enum class CardUnits { AsMade, MatroskaScale, Mp4Timescales };

std::optional<CardUnits> card_units(const SourceMovie& source) {
    const MediaInfo& media = source.media;
    const VideoStream& video = source.video;
    const bool in_ms = video.time_base_num * 1000 == video.time_base_den &&
                       std::all_of(media.audio.begin(), media.audio.end(),
                                   [](const AudioStream& s) { return s.time_base_num * 1000 == s.time_base_den; });
    if (in_ms) return CardUnits::AsMade;
    if (video.time_base_num <= 0 || video.time_base_den <= 0) return std::nullopt;
    if (media.container.rfind("matroska", 0) == 0) {
        const bool shared = std::all_of(media.audio.begin(), media.audio.end(), [&](const AudioStream& s) {
            return s.time_base_num == video.time_base_num && s.time_base_den == video.time_base_den;
        });
        // mkvmerge takes the scale in whole nanoseconds.
        if (!shared || (video.time_base_num * 1'000'000'000) % video.time_base_den != 0) return std::nullopt;
        return CardUnits::MatroskaScale;
    }
    if (media.container.rfind("mov,mp4,", 0) == 0) {
        const bool by_samples = std::all_of(media.audio.begin(), media.audio.end(),
                                            [](const AudioStream& s) { return s.time_base_num == 1 && s.time_base_den == s.sample_rate; });
        if (video.time_base_num != 1 || !by_samples) return std::nullopt;
        return CardUnits::Mp4Timescales;
    }
    return std::nullopt;
}

}  // namespace

bool suits_one_pass(const SourceMovie& source, const EditLists& lists, const RemuxNeed& remux) {
    if (lists.cut.empty() || !lists.overlay.empty()) return false;
    const MediaInfo& media = source.media;
    const bool cards = std::any_of(lists.cut.begin(), lists.cut.end(), [](const PlannedEdit& e) { return e.edit.kind == EditKind::Replace; });
    // With mutes the sound is read from the file they rebuilt, through a list of its own, which
    // holds no card's sound (a card's file gives its streams in the picture's order).
    if (!lists.mute.empty() && (cards || media.container.rfind("matroska", 0) != 0)) return false;
    if (cards) {
        if (!card_units(source)) return false;
        // The movie's headers go before every keyframe, the cards' too. H.264 pictures take the
        // headers that come last, the card's own; HEVC ones came out grey.
        if (source.video.codec == "hevc") return false;
        // The concat demuxer gives each stream of a card's file the stream of the same number
        // in the movie's: picture first, then the sound tracks in order.
        if (source.video.index != 0) return false;
        // A card's silence goes into a track that cannot take it (Vorbis) only once the track
        // is encoded again whole, which the split and join read.
        if (!sound_encoded_whole(media).empty()) return false;
        for (std::size_t k = 0; k < media.audio.size(); ++k)
            if (media.audio[k].index != k + 1) return false;
        // A card that begins the movie would be the list's first entry, whose headers the
        // finished file takes. Cuts lie on keyframes, so one within the first second of the
        // movie begins at its first picture, or close to it.
        const PlannedEdit& first = lists.cut.front();
        if (first.edit.kind == EditKind::Replace && first.actual_start < std::max(media.start_time, 0.0) + 1.0) return false;
    }
    // A stretch kept from the start of a movie that does not start at 0 is sought to 0 (see
    // concat_entries), and the seek lands on the first keyframe: ffmpeg's Matroska reader then
    // drops every packet timed from 0 up to it. Where the sound begins before the picture, its
    // opening would go (0.29 s of Opus before a late first picture); mkvmerge's split keeps it.
    // (Where the picture begins in the file read: a remux moves it.)
    const double picture_start = media.video ? media.video->start_time : source.video.start_time;
    const bool kept_from_start = lists.cut.front().actual_start > picture_start + ROUNDING;
    if (kept_from_start && std::abs(media.start_time) >= ROUNDING && picture_start > std::max(media.start_time, 0.0) + ROUNDING)
        return false;
    return movie_suits_one_pass(source, remux);
}

bool reads_in_one_pass(const std::string& container) {
    // ffprobe's names of the demuxers whose packets carry their presentation times and places
    // (an AVI's carry decoding times alone, and ffmpeg cannot write them into Matroska as read).
    // MPEG transport and program streams are copied into Matroska before the cut, and the copy
    // is read.
    return container == "matroska,webm" || container.rfind("mov,mp4,", 0) == 0;
}

bool movie_suits_one_pass(const SourceMovie& source, const RemuxNeed& remux) {
    const MediaInfo& media = source.media;
    // The concat list holds the movie's path on a line of its own.
    const bool one_line = std::none_of(source.path.begin(), source.path.end(), [](char c) { return c == '\n' || c == '\r'; });
    // A transport or program stream is read from its copy: ffmpeg seeks in one by decoding
    // times, and lands after the keyframe a stretch begins with wherever that is decoded before
    // it is shown (B-frames); its parsers leave most sound packets without a place in the file,
    // by which the strays are dropped; and a DVD's packets without times cannot be written.
    const bool read_as_copied = source.remuxed ? remux.of_mpeg && remux.flac_positions.empty() : !remux.needed();
    return one_line && read_as_copied && reads_in_one_pass(media.container) && media.attached_pictures.empty() && media.other_streams == 0;
}

std::vector<ConcatEntry> concat_entries(const std::vector<SplitPart>& parts, double picture_start, double duration,
                                        double movie_start) {
    PiecePlan plan;
    plan.parts = parts;
    for (std::size_t i = 0; i < parts.size(); ++i) plan.pieces.push_back(Piece{Piece::Kind::Keep, false, i});
    return concat_entries(plan, {}, picture_start, duration, movie_start);
}

std::vector<ConcatEntry> concat_entries(const PiecePlan& plan, const std::map<std::size_t, CardEntry>& cards, double picture_start,
                                        double duration, double movie_start) {
    std::vector<ConcatEntry> entries;
    double start = 0;
    for (const Piece& piece : plan.pieces) {
        ConcatEntry entry;
        if (piece.kind == Piece::Kind::Card) {
            auto card = cards.find(piece.index);
            if (card == cards.end()) continue;
            // Read from its first picture: what the card's sound holds before it, and past its
            // last picture, strays across the joins.
            entry.card = card->second.file;
            entry.inpoint = card->second.first;
            entry.outpoint = card->second.first + card->second.length;
            entry.duration = card->second.length;
            entry.start = start;
            start += entry.duration;
            entries.push_back(entry);
            continue;
        }
        const SplitPart& part = plan.parts.at(piece.index);
        entry.inpoint = entries.empty() && part.start <= picture_start + ROUNDING ? 0.0 : part.start;
        // Unsought, the concat demuxer reads from the container's start time, which must then
        // be 0 for the movie to keep its times. (A seek to 0 drops what comes before the first
        // keyframe's cue: mkvmerge's first block of AAC from an MP4, eight packets, went so.)
        entry.seek = !(entry.inpoint == 0 && std::abs(movie_start) < 0.0005);
        entry.outpoint = part.end;
        entry.duration = std::max(part.end.value_or(duration) - entry.inpoint, 0.0);
        entry.start = start;
        start += entry.duration;
        entries.push_back(entry);
    }
    return entries;
}

std::string concat_list_text(const std::string& source_path, const std::vector<ConcatEntry>& entries, ListRead read) {
    const bool packets_only = read == ListRead::PacketsFromInput;
    std::string text = "ffconcat version 1.0\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ConcatEntry& entry = entries[i];
        const std::string url = read == ListRead::FromFile ? "" : "file:";
        text += "file " + concat_quoted(url + (entry.card.empty() ? source_path : path_to_utf8(entry.card))) + "\n";
        text += "option fflags +noparse\n";
        // The first entry tells what the streams are; the same file opened again for the
        // others need not be looked into as long (a tenth of a second each on a 1080p movie).
        // A read that only lists packets needs to know nothing of the streams.
        if ((i > 0 && entry.card.empty()) || packets_only) text += "option analyzeduration 0\noption probesize 32768\n";
        if (entry.seek) text += "inpoint " + fixed(entry.inpoint, 6) + "\n";
        if (entry.outpoint) text += "outpoint " + fixed(entry.stop.value_or(*entry.outpoint + READ_PAST_END), 6) + "\n";
        text += "duration " + fixed(entry.duration, 6) + "\n";
    }
    return text;
}

Timeline one_pass_timeline(const std::vector<SplitPart>& parts, const std::vector<ConcatEntry>& entries, double duration) {
    std::vector<TimelineEntry> timeline;
    std::size_t next_part = 0;
    for (const ConcatEntry& entry : entries) {
        if (!entry.card.empty()) {
            timeline.push_back(TimelineEntry{TimelineEntry::Kind::Card, 0, 0, entry.duration});
            continue;
        }
        if (next_part >= parts.size()) break;
        const SplitPart& part = parts[next_part++];
        const double end = part.end.value_or(duration);
        timeline.push_back(TimelineEntry{TimelineEntry::Kind::Keep, part.start, end, end - part.start});
    }
    // A first stretch read from 0 keeps the movie's own times: its picture begins where it did.
    const bool from_zero = !entries.empty() && entries.front().card.empty() && entries.front().inpoint == 0;
    const double origin = from_zero && !parts.empty() ? parts.front().start : 0;
    return Timeline(std::move(timeline), origin);
}

Args join_probe_arguments(const fs::path& list, const std::vector<ConcatEntry>& entries) {
    // ffprobe seeks to where an interval begins, and the concat demuxer cannot seek into an
    // entry that lies later on the list than in its file (a card; a stretch after a card longer
    // than what it replaced): the earliest time ffprobe allows, moved by that difference, runs
    // over and the seek fails. Such an interval is read on from where the one before it ended,
    // which for a card is the card's own short length. The one before is made to reach on
    // instead of a second interval following it: the packet that ends an interval is not
    // listed, and it may be one that strays.
    auto seekable_at = [&](double time) {
        for (const ConcatEntry& entry : entries)
            if (entry.start <= time && time < entry.start + entry.duration)
                return std::llround((entry.start - entry.inpoint) * 1e6) <= 0;
        return true;
    };
    std::vector<std::pair<std::optional<double>, double>> reads;
    auto add = [&](double from, double to) {
        from = std::max(from, 0.0);
        if (seekable_at(from)) reads.emplace_back(from, to);
        else if (reads.empty()) reads.emplace_back(std::nullopt, to);
        else reads.back().second = std::max(reads.back().second, to);
    };
    // A first entry that does not begin the movie has a join with what was cut before it.
    if (!entries.empty() && entries.front().inpoint > 0) add(0, JOIN_REACH);
    for (std::size_t i = 1; i < entries.size(); ++i) add(entries[i].start - JOIN_REACH, entries[i].start + JOIN_REACH);
    // A last entry that ends before the movie does has a join with what was cut after it.
    if (!entries.empty() && entries.back().outpoint) {
        const double end = entries.back().start + entries.back().duration;
        add(end - JOIN_REACH, end + JOIN_REACH);
    }
    std::string intervals;
    for (const auto& [from, to] : reads)
        intervals += (intervals.empty() ? "" : ",") + (from ? fixed(*from, 6) : std::string()) + "%" + fixed(to, 6);
    return {"-v", "error", "-segment_time_metadata", "1", "-f", "concat", "-safe", "0", "-auto_convert", "0", "-i", path_argument(list),
            "-show_entries", JOIN_PACKET_ENTRIES, "-read_intervals", intervals, "-of", "compact"};
}

namespace {

std::int64_t microseconds(double seconds) { return std::llround(seconds * 1e6); }
double seconds_of(std::int64_t microseconds) { return static_cast<double>(microseconds) / 1e6; }

// A read of next to nothing, placed from `start` up to where `first` begins on the list's time
// line, so that `first` keeps its place there.
ProbeRegion filler_before(const ConcatEntry& first, double start) {
    ConcatEntry filler = first;
    filler.seek = true;
    filler.outpoint = filler.inpoint;
    filler.card.clear();
    filler.start = start;
    filler.duration = first.start - start;
    return ProbeRegion{filler, std::nullopt};
}

}  // namespace

std::vector<ProbeRegion> join_probe_regions(const std::vector<ConcatEntry>& entries, double movie_start, RegionsOf which) {
    // Each region is placed on the list's time line where its packets lie on the real list's:
    // the concat demuxer moves an entry's packets by its start less its inpoint (or, unsought,
    // less the file's own start), all in microseconds, so a region that begins later in its
    // file begins as much later on the list.
    std::vector<ProbeRegion> regions;
    std::vector<std::int64_t> starts;
    std::int64_t start = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ConcatEntry& entry = entries[i];
        const std::int64_t length = microseconds(entry.duration);
        const bool head = i > 0 || entry.inpoint > 0;
        const bool tail = i + 1 < entries.size() || entry.outpoint.has_value();
        const auto reach = microseconds(JOIN_REACH);
        if ((which == RegionsOf::Stretches && !entry.card.empty()) || (which == RegionsOf::Cards && entry.card.empty())) {
            start += length;
            continue;
        }
        if (!entry.card.empty() || length <= 2 * reach + microseconds(READ_PAST_END)) {
            regions.push_back({entry, i});
            starts.push_back(start);
        } else {
            if (head) {
                ConcatEntry opening = entry;  // (the list reads on past its outpoint)
                opening.outpoint = seconds_of(microseconds(entry.inpoint) + reach - microseconds(READ_PAST_END));
                regions.push_back({opening, i});
                starts.push_back(start);
            }
            if (tail) {
                const std::int64_t origin = entry.seek ? microseconds(entry.inpoint) : microseconds(movie_start);
                const std::int64_t from = microseconds(entry.inpoint) + length - reach;
                ConcatEntry ending = entry;
                ending.inpoint = seconds_of(from);
                ending.seek = true;
                regions.push_back({ending, i});
                starts.push_back(start + from - origin);
            }
        }
        start += length;
    }
    // The list's first file begins at 0: one that must begin later waits behind a filler.
    if (!regions.empty() && starts.front() > 0) {
        regions.insert(regions.begin(), filler_before(regions.front().entry, 0));
        starts.insert(starts.begin(), 0);
    }
    for (std::size_t r = 0; r < regions.size(); ++r) {
        const std::int64_t next = r + 1 < regions.size() ? starts[r + 1] : starts[r] + microseconds(regions[r].entry.duration);
        regions[r].entry.start = seconds_of(starts[r]);
        regions[r].entry.duration = seconds_of(next - starts[r]);
    }
    return regions;
}

std::vector<std::vector<ProbeRegion>> share_regions(const std::vector<ProbeRegion>& regions, std::size_t count) {
    // A read fills in the decoding times its first packets lack, where the same packets in the
    // middle of a list keep none; so a share begins only where that does not matter: at the
    // region that reads the end of an entry whose beginning the region before it read (the
    // first packets of a sought region are the movie's own, never an entry's first).
    std::vector<std::size_t> cuts;
    for (std::size_t r = 1; r < regions.size(); ++r)
        if (regions[r].of && regions[r].of == regions[r - 1].of) cuts.push_back(r);
    std::vector<std::size_t> chosen;
    for (std::size_t k = 1; k < std::max<std::size_t>(count, 1); ++k) {
        const double aim = static_cast<double>(regions.size() * k) / static_cast<double>(count);
        std::optional<std::size_t> best;
        for (std::size_t cut : cuts)
            if ((chosen.empty() || cut > chosen.back()) &&
                (!best || std::abs(static_cast<double>(cut) - aim) < std::abs(static_cast<double>(*best) - aim)))
                best = cut;
        if (best) chosen.push_back(*best);
    }
    chosen.push_back(regions.size());
    std::vector<std::vector<ProbeRegion>> shares;
    std::size_t from = 0;
    for (std::size_t to : chosen) {
        if (to <= from) continue;
        std::vector<ProbeRegion> share(regions.begin() + static_cast<std::ptrdiff_t>(from), regions.begin() + static_cast<std::ptrdiff_t>(to));
        // Each share is a list of its own, whose first region keeps its place on the time line.
        if (share.front().entry.start > 0) share.insert(share.begin(), filler_before(share.front().entry, 0));
        shares.push_back(std::move(share));
        from = to;
    }
    return shares;
}

Args primed_join_probe_arguments(const fs::path& listing) {
    return {"-v", "error", "-protocol_whitelist", "file,pipe", "-segment_time_metadata", "1", "-f", "concat", "-safe", "0",
            "-auto_convert", "0", "-i", "pipe:0", "-show_entries", JOIN_PACKET_ENTRIES, "-of", "compact", "-o", path_argument(listing)};
}

std::string listing_by_entry(const std::vector<RegionRead>& reads, const std::vector<ConcatEntry>& entries) {
    std::vector<std::int64_t> entry_starts;
    std::int64_t start = 0;
    for (const ConcatEntry& entry : entries) {
        entry_starts.push_back(start);
        start += microseconds(entry.duration);
    }
    // The lines of each region, in the order the list itself reads them: by entry, and within
    // one by where on the list they lie.
    std::map<std::pair<std::size_t, std::int64_t>, std::string> regions_read;
    const std::string tag = "tag:lavf.concatdec.start_time=";
    for (const RegionRead& read : reads) {
        std::size_t at = 0;
        while (at < read.listing.size()) {
            std::size_t end = read.listing.find('\n', at);
            if (end == std::string::npos) end = read.listing.size();
            std::string line = read.listing.substr(at, end - at);
            at = end + 1;
            const std::size_t field = line.find(tag);
            if (field == std::string::npos) continue;
            const std::size_t value = field + tag.size();
            const std::size_t value_end = std::min(line.find('|', value), line.size());
            const std::int64_t region_start = std::strtoll(line.substr(value, value_end - value).c_str(), nullptr, 10);
            const auto region = std::find_if(read.regions.begin(), read.regions.end(), [&](const ProbeRegion& r) {
                return std::llabs(microseconds(r.entry.start) - region_start) < 1000;
            });
            if (region == read.regions.end() || !region->of) continue;
            line.replace(value, value_end - value, std::to_string(entry_starts.at(*region->of)));
            regions_read[{*region->of, microseconds(region->entry.start)}] += line + "\n";
        }
    }
    // Each region's lines go after a line of their own: the reading of a region list is not the
    // list's where it goes on to another region.
    std::string out;
    for (const auto& [key, lines] : regions_read) out += REGION_LINE + "\n" + lines;
    return out;
}

JoinPackets parse_join_packets(const std::string& listing, const std::vector<ConcatEntry>& entries, std::uint64_t picture) {
    JoinPackets joins;
    std::set<std::size_t> picture_ended;  // entries whose first picture past their end was read
    std::set<std::tuple<std::int64_t, std::int64_t, std::int64_t>> seen;  // intervals may overlap
    // Per entry read from its beginning and stream: its first packets, in the order read.
    struct Opening {
        std::int64_t pts, pos;
        std::optional<std::int64_t> dts;
        std::int64_t duration;
        bool guessed_elsewhere;  // its decoding time lies further before it than any picture waits
    };
    std::map<std::pair<std::size_t, std::int64_t>, std::vector<Opening>> openings;
    std::set<std::pair<std::size_t, std::int64_t>> opening_ended;
    std::optional<std::size_t> previous_entry;
    std::set<std::size_t> begun;  // entries whose first packets were read from their beginning
    std::size_t start = 0;
    while (start < listing.size()) {
        std::size_t end = listing.find('\n', start);
        if (end == std::string::npos) end = listing.size();
        const std::string line = listing.substr(start, end - start);
        start = end + 1;
        // Where a read of regions goes on to another one, the packets of an entry read so far are
        // all of its first packets that were read in a row: a sought region's first decoding
        // times are guessed on from what the read held before.
        if (line == REGION_LINE)
            for (const auto& [key, opening] : openings) opening_ended.insert(key);
        if (line.rfind("packet|", 0) != 0) continue;
        const auto fields = compact_fields(line);
        const auto stream = integer_of(fields, "stream_index");
        const auto pts = integer_of(fields, "pts");
        const auto time = number_of(fields, "pts_time");
        const auto entry_start = integer_of(fields, "tag:lavf.concatdec.start_time");
        const auto entry_length = integer_of(fields, "tag:lavf.concatdec.duration");
        if (!stream || *stream < 0 || !pts || !time || !entry_start) continue;
        const std::int64_t pos = integer_of(fields, "pos").value_or(-1);
        const double from = static_cast<double>(*entry_start) / 1e6;
        const auto entry =
            std::find_if(entries.begin(), entries.end(), [&](const ConcatEntry& e) { return std::abs(e.start - from) < 0.001; });
        if (entry == entries.end()) continue;
        const auto index = static_cast<std::size_t>(entry - entries.begin());
        // An entry is read from its beginning where the list moves on to it, and a first entry
        // that does not begin the movie where the read begins with it (at 0).
        if (index != previous_entry &&
            ((previous_entry && *previous_entry + 1 == index) || (!previous_entry && index == 0 && entries.front().inpoint > 0)))
            begun.insert(index);
        previous_entry = index;

        // A first entry read from where the movie begins has no join before it: what comes
        // before 0 (a WebM's first Opus packet) is the movie's own.
        bool stray = *time < entry->start - ROUNDING && !(index == 0 && entry->inpoint == 0);
        if (entry->outpoint && entry_length) stray |= *time >= entry->start + entry->duration - ROUNDING;
        if (!seen.insert({*stream, *pts, pos}).second) continue;
        // In an open GOP, the pictures decoded after the keyframe that ends a stretch and shown
        // before it lean on that keyframe, which the finished file does not hold: they go with it.
        if (static_cast<std::uint64_t>(*stream) == picture && entry->outpoint) {
            if (stray && *time >= entry->start) picture_ended.insert(index);
            else if (picture_ended.count(index)) stray = true;
        }
        const bool past_end = stray && (*time >= entry->start || picture_ended.count(index));
        joins.reads[index].push_back(ReadPacket{static_cast<std::uint64_t>(*stream), *time, number_of(fields, "dts_time"), past_end});
        if (stray) {
            joins.strays[static_cast<std::uint64_t>(*stream)].push_back(StrayPacket{*pts, pos, 2 * index + (past_end ? 1 : 0)});
            continue;
        }
        joins.kept[static_cast<std::uint64_t>(*stream)].push_back(KeptPacket{*pts, pos});
        if (!begun.count(index)) continue;
        if (opening_ended.count({index, *stream})) continue;
        std::vector<Opening>& opening = openings[{index, *stream}];
        if (opening.size() < OPENING_PACKETS) {
            // A packet whose decoding time the demuxer guessed on from packets read before it
            // elsewhere (a region list's filler: the first pictures of a card read after one
            // were "decoded" at 0.4 s, twenty seconds before they are shown) keeps none of its own.
            const auto dts_time = number_of(fields, "dts_time");
            const bool elsewhere = dts_time && *dts_time < *time - JOIN_REACH;
            opening.push_back(Opening{*pts, pos, integer_of(fields, "dts"), integer_of(fields, "duration").value_or(0), elsewhere});
        }
    }
    // The demuxer guesses the decoding times of an entry's first pictures (as their own times,
    // on from other packets, or not at all) until it has seen enough of them; counted back from
    // the last packet read,
    // no packet is decoded later than the one after it less its length.
    for (const auto& [key, opening] : openings) {
        if (opening.size() < 2 || !opening.back().dts || opening.back().guessed_elsewhere) continue;
        std::int64_t next = *opening.back().dts;
        for (std::size_t i = opening.size() - 1; i-- > 0;) {
            const Opening& packet = opening[i];
            const std::int64_t latest = next - packet.duration;
            if (!packet.dts || *packet.dts > latest || packet.guessed_elsewhere) {
                joins.decode_times[static_cast<std::uint64_t>(key.second)].push_back(DecodeTime{packet.pts, packet.pos, latest});
                next = latest;
            } else {
                next = *packet.dts;
            }
        }
    }
    return joins;
}

std::map<std::size_t, double> entry_stops(const JoinPackets& joins, const std::vector<ConcatEntry>& entries,
                                          const std::vector<std::uint64_t>& streams) {
    std::map<std::size_t, double> stops;
    auto taken = [&](const ReadPacket& packet) { return std::find(streams.begin(), streams.end(), packet.stream) != streams.end(); };
    for (const auto& [index, read] : joins.reads) {
        const ConcatEntry& entry = entries.at(index);
        if (!entry.outpoint) continue;
        const auto first_past = std::find_if(read.begin(), read.end(), [&](const ReadPacket& packet) { return packet.past_end && taken(packet); });
        if (first_past == read.end() || !first_past->dts) continue;
        if (!std::all_of(first_past, read.end(), [&](const ReadPacket& packet) { return packet.past_end || !taken(packet); })) continue;
        // What comes just before the end must have been read, not only the entry's start.
        const double end = entry.start + entry.duration;
        if (std::none_of(read.begin(), first_past, [&](const ReadPacket& packet) { return packet.time <= end - READ_PAST_END; })) continue;
        std::optional<double> latest;  // decoded before the stop
        for (auto packet = read.begin(); packet != first_past; ++packet)
            if (packet->dts) latest = std::max(latest.value_or(*packet->dts), *packet->dts);
        if (!latest || *first_past->dts - *latest < STOP_GAP) continue;
        stops[index] = (*latest + *first_past->dts) / 2;
    }
    return stops;
}

void stop_exactly(std::vector<ConcatEntry>& entries, JoinPackets& joins, const std::map<std::size_t, double>& stops) {
    for (const auto& [index, time] : stops) {
        ConcatEntry& entry = entries.at(index);
        entry.stop = time - (entry.start - entry.inpoint);
        for (auto& [stream, strays] : joins.strays)
            strays.erase(std::remove_if(strays.begin(), strays.end(), [&](const StrayPacket& packet) { return packet.group == 2 * index + 1; }),
                         strays.end());
    }
    std::erase_if(joins.strays, [](const auto& stream) { return stream.second.empty(); });
}

std::string join_filters(const std::vector<StrayPacket>& strays, const std::vector<KeptPacket>& kept,
                         std::vector<DecodeTime> decode_times, TimeUnit unit, TimeUnit written) {
    // ffmpeg's expressions hold at most about a hundred calls, so the terms are spread over as
    // many filters as they need, each for a short stretch of time: a packet outside it costs
    // the filter one comparison. Commas inside a filter's options are escaped: unescaped, one
    // would begin another filter.
    //
    // The packets were read in their stream's own units. The filters see them in the units of
    // the file the pass writes with ffmpeg 5 (`written`: Matroska's millisecond; in an MP4 the
    // picture's timescale and each sound track's sample rate), and in the source's own units
    // with ffmpeg 7, while telling the source's units as theirs (`tb`) with both. A stream that
    // counts in the written units reads alike with either; one that does not (an MP4's 1/12800
    // and 1/48000 into Matroska, a Matroska movie's milliseconds into MP4) is looked for both
    // ways, by its time in seconds within MATCH_REACH of it, always with its place in the file,
    // which no two of its packets share.
    const bool in_written_units = unit.num * written.den == unit.den * written.num;
    const std::string written_unit =
        written.num * 1000 == written.den ? "*0.001" : (written.num == 1 ? "" : "*" + std::to_string(written.num)) + "/" + std::to_string(written.den);
    const std::string written_per_second =
        written.num * 1000 == written.den ? "*1000" : "*" + std::to_string(written.den) + (written.num == 1 ? "" : "/" + std::to_string(written.num));
    auto seconds = [&](std::int64_t time) { return static_cast<double>(time) * static_cast<double>(unit.num) / static_cast<double>(unit.den); };
    auto decimal = [](double value, int digits) {
        char text[48];
        std::snprintf(text, sizeof text, "%.*f", digits, value);
        return std::string(text);
    };
    // Whether the time `value` ("pts" or "PTS") lies from `from` to `to`, as each ffmpeg counts.
    auto between_times = [&](const std::string& value, const std::string& unit_name, std::int64_t from, std::int64_t to,
                             bool ffmpeg_5) {
        if (in_written_units) return "between(" + value + "\\," + std::to_string(from) + "\\," + std::to_string(to) + ")";
        const std::string time = ffmpeg_5 ? value + written_unit : value + "*" + unit_name;
        return "between(" + time + "\\," + decimal(seconds(from) - MATCH_REACH, 6) + "\\," + decimal(seconds(to) + MATCH_REACH, 6) + ")";
    };
    auto within = [&](const std::string& value, const std::string& unit_name, std::int64_t from, std::int64_t to) {
        if (in_written_units) return between_times(value, unit_name, from, to, false);
        return "(" + between_times(value, unit_name, from, to, false) + "+" + between_times(value, unit_name, from, to, true) + ")";
    };
    auto at = [&](const std::string& value, const std::string& unit_name, std::int64_t time) {
        if (in_written_units) return "eq(" + value + "\\," + std::to_string(time) + ")";
        return within(value, unit_name, time, time);
    };
    struct Term {
        std::int64_t from, to;  // the times it covers
        std::string text;
    };
    std::vector<Term> drops;
    std::map<std::size_t, std::vector<StrayPacket>> groups;
    for (const StrayPacket& packet : strays) groups[packet.group].push_back(packet);
    const std::int64_t reach = in_written_units ? 0 : static_cast<std::int64_t>(std::ceil(MATCH_REACH * static_cast<double>(unit.den) / static_cast<double>(unit.num)));
    for (const auto& [group, packets] : groups) {
        std::int64_t first = packets.front().pts, last = first, lowest = packets.front().pos, highest = lowest;
        for (const StrayPacket& packet : packets) {
            first = std::min(first, packet.pts), last = std::max(last, packet.pts);
            lowest = std::min(lowest, packet.pos), highest = std::max(highest, packet.pos);
        }
        const bool box_is_clear = lowest >= 0 && std::none_of(kept.begin(), kept.end(), [&](const KeptPacket& packet) {
            return first - reach <= packet.pts && packet.pts <= last + reach && lowest <= packet.pos && packet.pos <= highest;
        });
        if (box_is_clear) {
            drops.push_back(Term{first, last,
                                 within("pts", "tb", first, last) + "*between(pos\\," + std::to_string(lowest) + "\\," + std::to_string(highest) + ")"});
            continue;
        }
        for (const StrayPacket& packet : packets)
            drops.push_back(Term{packet.pts, packet.pts, "eq(pos\\," + std::to_string(packet.pos) + ")*" + at("pts", "tb", packet.pts)});
    }
    std::vector<Term> times;
    std::sort(decode_times.begin(), decode_times.end(), [](const DecodeTime& a, const DecodeTime& b) { return a.pts < b.pts; });
    for (const DecodeTime& packet : decode_times) {
        const std::string place = "eq(POS\\," + std::to_string(packet.pos) + ")*";
        if (in_written_units) {
            times.push_back(Term{packet.pts, packet.pts, place + at("PTS", "TB", packet.pts) + "*(" + std::to_string(packet.dts) + "-DTS)"});
            continue;
        }
        const std::string decoded = decimal(seconds(packet.dts), 9);
        times.push_back(Term{packet.pts, packet.pts,
                             place + "(" + between_times("PTS", "TB", packet.pts, packet.pts, false) + "*(round(" + decoded + "/TB)-DTS)+" +
                                 between_times("PTS", "TB", packet.pts, packet.pts, true) + "*(round(" + decoded + written_per_second + ")-DTS))"});
    }

    std::vector<std::string> filters;
    const std::size_t per_filter = in_written_units ? TERMS_PER_FILTER : TERMS_PER_FILTER / 2;
    auto add_filters = [&](std::vector<Term> terms, const std::string& head, const std::string& time, const std::string& unit_name) {
        std::sort(terms.begin(), terms.end(), [](const Term& a, const Term& b) { return a.from < b.from; });
        for (std::size_t first = 0; first < terms.size(); first += per_filter) {
            const std::size_t end = std::min(first + per_filter, terms.size());
            std::int64_t from = terms[first].from, to = terms[first].to;
            std::string sum;
            for (std::size_t i = first; i < end; ++i) {
                from = std::min(from, terms[i].from), to = std::max(to, terms[i].to);
                sum += (sum.empty() ? "" : "+") + terms[i].text;
            }
            filters.push_back(head + "if(" + within(time, unit_name, from, to) + "\\," + sum + "\\,0)");
        }
    };
    add_filters(std::move(drops), "noise=drop=", "pts", "tb");
    add_filters(std::move(times), "setts=pts=PTS:dts=DTS+", "PTS", "TB");
    std::string chain;
    for (const std::string& filter : filters) chain += (chain.empty() ? "" : ",") + filter;
    return chain;
}

std::optional<std::string> ffmetadata_chapters(const std::vector<Chapter>& chapters, const Timeline& timeline, double end) {
    std::vector<std::pair<double, std::string>> kept;
    for (const RetimedChapter& chapter : retimed_chapters(chapters, timeline)) kept.emplace_back(std::max(chapter.start, 0.0), chapter.title);
    if (kept.empty()) return std::nullopt;
    std::string text = ";FFMETADATA1\n";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const double until = i + 1 < kept.size() ? kept[i + 1].first : std::max(end, kept[i].first);
        text += "[CHAPTER]\nTIMEBASE=1/1000\nSTART=" + chapter_time(kept[i].first) + "\nEND=" + chapter_time(until) +
                "\ntitle=" + ffmetadata_escaped(kept[i].second) + "\n";
    }
    return text;
}

Result<OnePassPlan> one_pass_split_stage(const StageSetting& setting, const SourceMovie& source, const EditLists& lists) {
    begin_stage(setting.context, Stage::Split);
    PiecePlanner planner = piece_planner(setting.context.tools.ffprobe, source, source.path);
    planner.rewrites_after_cards = false;
    auto plan = planner.plan(lists.cut, PieceStage::Split);
    if (!plan) return plan.failure();
    if (plan->parts.empty()) return fail("Everything would be removed; nothing left to write.");
    return OnePassPlan{std::move(*plan), planner.picture_start};
}

namespace {

// `card` written again, beside it, where the movie counts in other units than the millisecond
// (see card_units); its packets, their data and times stay as they are.
Result<fs::path> card_in_movie_units(const StageSetting& setting, RenderContext& context, const SourceMovie& source, const fs::path& card) {
    const std::optional<CardUnits> units = card_units(source);
    if (!units || *units == CardUnits::AsMade) return card;
    fs::path written = card;
    if (*units == CardUnits::MatroskaScale) {
        written.replace_filename(path_to_utf8(card.stem()) + "-scaled.mkv");
        const std::int64_t scale = source.video.time_base_num * 1'000'000'000 / source.video.time_base_den;
        // Unlaced as ffmpeg wrote it: the pass reads each packet's own time, without parsers.
        const Args args = {"-o", path_argument(written), "--timestamp-scale", std::to_string(scale), "--disable-lacing", "--no-global-tags",
                           path_argument(card)};
        if (auto ran = run_mkvmerge(context, args, 0); !ran) return ran.failure();
    } else {
        written.replace_extension(".mp4");
        // ffmpeg's MP4 counts each sound track in its samples, as the movie's do; the picture is
        // told its movie's units.
        Args args = ffmpeg_prefix();
        append(args, {path_argument(card), "-map", "0", "-c", "copy", "-video_track_timescale", std::to_string(source.video.time_base_den),
                      "-f", "mp4", path_argument(written)});
        if (auto ran = run_ffmpeg(context, args); !ran) return ran.failure();
    }
    setting.discard(card);
    return written;
}

}  // namespace

Result<OnePassCards> one_pass_cards_stage(const StageSetting& setting, CardCommands& cards, const SourceMovie& source,
                                          const std::vector<PlannedEdit>& cuts, const OnePassPlan& planned) {
    RenderContext& context = setting.context;
    begin_stage(context, Stage::Cards);
    OnePassCards made;
    std::vector<std::size_t> numbers;  // the cards' places among the cuts, in order
    for (const Piece& piece : planned.plan.pieces)
        if (piece.kind == Piece::Kind::Card) numbers.push_back(piece.index);
    // The cards are made side by side (see CARDS_AT_ONCE).
    if (!numbers.empty()) cards.ask_ffmpeg();
    struct Made {
        Result<CardEntry> entry = fail("");
        double seconds = 0;
    };
    std::vector<Made> results(numbers.size());
    std::atomic<std::size_t> done{0};
    run_side_by_side(context, numbers.size(), [&](std::size_t i, RenderContext& own) {
        const StageSetting card_setting{own, setting.folder, setting.keep_temp, setting.mkvmerge};
        auto card = make_card(card_setting, cards, source, cuts.at(numbers[i]), numbers[i], CardSound::OutlastsPicture);
        if (!card) {
            results[i].entry = card.failure();
            return;
        }
        auto spans = spans_of(setting.mkvmerge, own.tools.ffprobe, card->file);
        if (!spans) results[i].entry = spans.failure();
        else if (!spans->count(0)) results[i].entry = fail("The title card " + path_to_utf8(card->file) + " has no picture.");
        // (Written again, a card's packets keep their times, which its spans were read from.)
        else if (auto written = card_in_movie_units(card_setting, own, source, card->file); !written) results[i].entry = written.failure();
        else results[i].entry = CardEntry{*written, spans->at(0).first, picture_length(*spans)};
        results[i].seconds = card->seconds;
        report(own, static_cast<double>(++done) / static_cast<double>(numbers.size()), "Rendering title cards");
    }, CARDS_AT_ONCE);
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (!results[i].entry) return results[i].entry.failure();
        const PlannedEdit& e = cuts.at(numbers[i]);
        made.cards[numbers[i]] = *results[i].entry;
        made.report.encoded.push_back(results[i].seconds);
        made.report.applied.push_back(applied_from(e, results[i].seconds));
    }
    for (const PlannedEdit& e : cuts)
        if (e.edit.kind == EditKind::Remove) made.report.applied.push_back(applied_from(e, std::nullopt));
    return made;
}

namespace {

// An ffprobe that reads a list of regions from its input into `listing`, started now.
JoinReader join_reader(const fs::path& ffprobe, const fs::path& listing) {
    return JoinReader{PrimedRun(ffprobe, primed_join_probe_arguments(listing)), listing};
}

}  // namespace

JoinReaders start_join_readers(const fs::path& ffprobe, const fs::path& work_folder, bool with_cards, std::size_t cuts) {
    auto reader = [&](const std::string& listing) { return join_reader(ffprobe, work_folder / listing); };
    JoinReaders readers;
    readers.stretches = reader("joins.txt");
    if (with_cards) readers.cards = reader("card-joins.txt");
    // Without cards, every region waits for the joins to be known, and is read by one of
    // several side by side; a share can begin only at a join, so there are no more of them
    // than cuts. (With cards, the stretches' are read while the cards are made.)
    if (!with_cards)
        for (std::size_t k = 2; k <= std::min(readers_side_by_side(), cuts); ++k)
            readers.more.push_back(reader("joins-" + std::to_string(k) + ".txt"));
    return readers;
}

namespace {

std::string region_list_text(const std::string& source_path, const std::vector<ProbeRegion>& regions) {
    std::vector<ConcatEntry> entries;
    for (const ProbeRegion& region : regions) entries.push_back(region.entry);
    return concat_list_text(source_path, entries, ListRead::PacketsFromInput);
}

// Whether two lists place their entries alike, to the microsecond.
bool placed_alike(const std::vector<ConcatEntry>& a, const std::vector<ConcatEntry>& b) {
    auto same = [](double x, double y) { return microseconds(x) == microseconds(y); };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](const ConcatEntry& x, const ConcatEntry& y) {
               return x.card.empty() == y.card.empty() && same(x.start, y.start) && same(x.duration, y.duration) &&
                      (!x.card.empty() || (same(x.inpoint, y.inpoint) && x.seek == y.seek && x.outpoint.has_value() == y.outpoint.has_value() &&
                                           (!x.outpoint || same(*x.outpoint, *y.outpoint))));
           });
}

// What a reader given `regions` listed of them, once it has ended.
Result<RegionRead> region_read(JoinReader& reader, std::vector<ProbeRegion> regions) {
    if (auto ran = reader.run.take(); !ran) return ran.failure();
    auto read = read_file_bytes(reader.listing);
    if (!read) return read.failure();
    return RegionRead{std::move(*read), std::move(regions)};
}

// What `readers` list of `regions`, which they read side by side, a share each.
Result<std::vector<RegionRead>> read_regions(const std::vector<JoinReader*>& readers, const std::string& source_path,
                                             const std::vector<ProbeRegion>& regions) {
    std::vector<std::vector<ProbeRegion>> shares = share_regions(regions, readers.size());
    for (std::size_t k = 0; k < shares.size(); ++k) readers[k]->run.give(region_list_text(source_path, shares[k]));
    std::vector<RegionRead> reads;
    for (std::size_t k = 0; k < shares.size(); ++k) {
        auto read = region_read(*readers[k], std::move(shares[k]));
        if (!read) return read.failure();
        reads.push_back(std::move(*read));
    }
    return reads;
}

// The packets around the joins of `entries`, read by `readers`; a failure when they cannot.
Result<std::string> read_joins(JoinReaders& readers, const SourceMovie& source, const std::vector<ConcatEntry>& entries) {
    const double movie_start = source.media.start_time;
    if (!readers.planned.empty() && readers.stretches && readers.cards && placed_alike(readers.planned, entries)) {
        const std::vector<ProbeRegion> card_regions = join_probe_regions(entries, movie_start, RegionsOf::Cards);
        std::vector<RegionRead> reads;
        if (!card_regions.empty()) {
            auto cards = read_regions({&*readers.cards}, source.path, card_regions);
            if (!cards) return cards.failure();
            reads = std::move(*cards);
        }
        auto stretches = region_read(*readers.stretches, readers.stretch_regions);
        if (!stretches) return stretches.failure();
        reads.push_back(std::move(*stretches));
        return listing_by_entry(reads, entries);
    }
    // Nothing read yet, or read for cards of other lengths: every region is read by those that
    // wait.
    std::vector<JoinReader*> waiting;
    if (readers.planned.empty() && readers.stretches) waiting.push_back(&*readers.stretches);
    if (readers.cards) waiting.push_back(&*readers.cards);
    for (JoinReader& reader : readers.more) waiting.push_back(&reader);
    if (waiting.empty()) return fail("no ffprobe waits to read the joins");
    auto every = read_regions(waiting, source.path, join_probe_regions(entries, movie_start));
    if (!every) return every.failure();
    return listing_by_entry(*every, entries);
}

// The list's entries before the cards of `cuts` are made, each card as long as it is to be.
std::vector<ConcatEntry> entries_as_planned(const SourceMovie& source, const OnePassPlan& planned, const std::vector<PlannedEdit>& cuts) {
    std::map<std::size_t, CardEntry> cards;
    for (const Piece& piece : planned.plan.pieces)
        if (piece.kind == Piece::Kind::Card) {
            const double length = static_cast<double>(replace_card_frames(cuts.at(piece.index), source.frame_rate)) / source.frame_rate;
            cards[piece.index] = CardEntry{"card", 0, length};
        }
    return concat_entries(planned.plan, cards, planned.picture_start, source.media.duration, source.media.start_time);
}

// The source's streams the pass writes: its picture, then its sound.
std::vector<std::uint64_t> picture_and_sound(const SourceMovie& source) {
    std::vector<std::uint64_t> streams = {source.video.index};
    for (const AudioStream& stream : source.media.audio) streams.push_back(stream.index);
    return streams;
}

}  // namespace

void read_stretches_early(JoinReaders& readers, const SourceMovie& source, const OnePassPlan& planned,
                          const std::vector<PlannedEdit>& cuts) {
    if (!readers.stretches || !readers.cards) return;
    std::vector<ConcatEntry> entries = entries_as_planned(source, planned, cuts);
    if (std::all_of(entries.begin(), entries.end(), [](const ConcatEntry& entry) { return entry.card.empty(); })) return;
    std::vector<ProbeRegion> regions = join_probe_regions(entries, source.media.start_time, RegionsOf::Stretches);
    if (regions.empty() || !readers.stretches->run.give(region_list_text(source.path, regions))) return;
    readers.planned = std::move(entries);
    readers.stretch_regions = std::move(regions);
}

namespace {

// `joins`, read from a file whose streams go by other numbers, by the source's: `source_of`
// gives the source's number of each stream of the file.
JoinPackets renumbered(JoinPackets joins, const std::map<std::uint64_t, std::uint64_t>& source_of) {
    auto by_source = [&](auto& packets) {
        std::remove_reference_t<decltype(packets)> moved;
        for (auto& [stream, list] : packets)
            if (auto found = source_of.find(stream); found != source_of.end()) moved[found->second] = std::move(list);
        packets = std::move(moved);
    };
    by_source(joins.strays);
    by_source(joins.kept);
    by_source(joins.decode_times);
    for (auto& [entry, packets] : joins.reads) {
        std::erase_if(packets, [&](const ReadPacket& packet) { return !source_of.count(packet.stream); });
        for (ReadPacket& packet : packets) packet.stream = source_of.at(packet.stream);
    }
    return joins;
}

// The unit of the times of a Matroska file's packets.
TimeUnit matroska_unit(const fs::path& file) {
    const std::uint64_t scale = read_matroska_timestamp_scale(file).value_or(1000000);
    const std::uint64_t shared = std::gcd(scale, std::uint64_t{1000000000});
    return TimeUnit{static_cast<std::int64_t>(scale / shared), static_cast<std::int64_t>(1000000000 / shared)};
}

}  // namespace

Result<OnePassCut> one_pass_join_stage(const StageSetting& setting, const SourceMovie& source, const OnePassPlan& planned,
                                       const std::map<std::size_t, CardEntry>& cards, JoinReaders* readers,
                                       const std::vector<fs::path>& muted_sound) {
    begin_stage(setting.context, Stage::Join);
    OnePassCut cut;
    const double duration = source.media.duration;
    cut.entries = concat_entries(planned.plan, cards, planned.picture_start, duration, source.media.start_time);
    cut.timeline = one_pass_timeline(planned.plan.parts, cut.entries, duration);
    for (const TimelineEntry& entry : cut.timeline.entries()) cut.length += entry.length;

    const std::vector<std::uint64_t> every = picture_and_sound(source);
    const std::vector<std::uint64_t> picture(every.begin(), every.begin() + 1);
    const std::vector<std::uint64_t> sound(every.begin() + 1, every.end());

    PassInput whole{setting.work("kept.ffconcat"), cut.entries, every, {}};
    if (auto written = write_file_bytes(whole.list, concat_list_text(source.path, whole.entries)); !written) return written.failure();
    if (cut.entries.size() > 1 || cut.entries.front().inpoint > 0 || cut.entries.front().outpoint) {
        // The ffprobe started with the render has loaded by now; should it fail, the list is
        // read again as it stands.
        Result<std::string> listing = fail("");
        if (readers) {
            listing = read_joins(*readers, source, whole.entries);
            if (!listing) setting.context.log("The packets around the joins are read again: " + listing.error());
        }
        if (!listing) listing = run_tool(setting.context.tools.ffprobe, join_probe_arguments(whole.list, whole.entries));
        if (!listing) return listing.failure();
        whole.joins = parse_join_packets(*listing, whole.entries, source.video.index);
    }

    // Each list stops its entries where its streams allow; a list whose stops changed is
    // written again.
    auto stopped = [&](PassInput input, std::vector<std::uint64_t> streams, const std::string& name) {
        input.streams = std::move(streams);
        const auto stops = entry_stops(input.joins, input.entries, input.streams);
        stop_exactly(input.entries, input.joins, stops);
        if (!name.empty()) input.list = setting.work(name);
        return input;
    };
    auto picture_filtered = [&](const PassInput& input) {
        auto strays = input.joins.strays.find(source.video.index);
        return strays != input.joins.strays.end() && !strays->second.empty();
    };
    // Where the sound cannot stop with the picture, the picture is read through a list of its
    // own, which stops exactly: a filter that drops packets reads every byte of every picture,
    // more than a second read of the movie costs.
    PassInput one = stopped(whole, every, "");
    PassInput pictures = stopped(whole, picture, "");
    if (!muted_sound.empty() && !sound.empty()) {
        // The sound comes from the files the mutes rebuilt it into (one holding every track, or
        // one for each), each through a list of its own, whose joins are read there: its
        // packets lie elsewhere than the source's.
        const std::size_t files = muted_sound.size();
        const std::size_t tracks_per_file = files == 1 ? source.media.audio.size() : 1;
        const std::size_t readers_per_file =
            std::max<std::size_t>(std::min<std::size_t>(readers_side_by_side(), std::max<std::size_t>(cut.entries.size() - 1, 1)) / files, 1);
        cut.inputs = {std::move(pictures)};
        for (std::size_t f = 0; f < files; ++f) {
            const std::string number = files == 1 ? "" : "-" + std::to_string(f + 1);
            PassInput sounds{setting.work("kept-sound" + number + ".ffconcat"), cut.entries, {}, {}, path_to_utf8(muted_sound[f]), {},
                             matroska_unit(muted_sound[f])};
            std::map<std::uint64_t, std::uint64_t> source_of;
            std::vector<std::uint64_t> streams;
            for (std::size_t t = 0; t < tracks_per_file; ++t) {
                const std::uint64_t index = source.media.audio[f * tracks_per_file + t].index;
                sounds.in_file[index] = t;
                source_of[t] = index;
                streams.push_back(index);
            }
            if (auto written = write_file_bytes(sounds.list, concat_list_text(sounds.file, sounds.entries)); !written) return written.failure();
            if (cut.entries.size() > 1 || cut.entries.front().inpoint > 0 || cut.entries.front().outpoint) {
                // Read by regions, each sought by its own inpoint: ffprobe's seek to a time on the
                // list finds nothing before a join in a file of sound alone timed in samples
                // (mkvmerge 92's), and the packets read past an entry's end went unseen.
                const auto file_start = probe_file(setting.context.tools.ffprobe, sounds.file);
                if (!file_start) return file_start.failure();
                const std::vector<ProbeRegion> regions = join_probe_regions(sounds.entries, file_start->start_time);
                std::vector<JoinReader> readers;
                std::vector<JoinReader*> reading;
                for (std::size_t k = 0; k < readers_per_file; ++k)
                    readers.push_back(join_reader(setting.context.tools.ffprobe,
                                                  setting.work("sound-joins" + number + "-" + std::to_string(k + 1) + ".txt")));
                for (JoinReader& reader : readers) reading.push_back(&reader);
                auto read = read_regions(reading, sounds.file, regions);
                if (!read) return read.failure();
                const std::string listing = listing_by_entry(*read, sounds.entries);
                sounds.joins = renumbered(parse_join_packets(listing, sounds.entries, std::numeric_limits<std::uint64_t>::max()), source_of);
            }
            cut.inputs.push_back(stopped(std::move(sounds), streams, ""));
        }
    } else if (!picture_filtered(one) || picture_filtered(pictures) || sound.empty()) {
        cut.inputs = {std::move(one)};
    } else {
        cut.inputs = {std::move(pictures), stopped(whole, sound, "kept-sound.ffconcat")};
    }
    for (const PassInput& input : cut.inputs)
        if (auto written = write_file_bytes(input.list, concat_list_text(input.file.empty() ? source.path : input.file, input.entries)); !written)
            return written.failure();
    return cut;
}

namespace {

// The list a source stream is read through.
std::size_t input_of_stream(const OnePassCut& cut, std::uint64_t stream) {
    for (std::size_t k = 0; k < cut.inputs.size(); ++k) {
        const auto& streams = cut.inputs[k].streams;
        if (std::find(streams.begin(), streams.end(), stream) != streams.end()) return k;
    }
    return 0;
}

bool movie_headers_written_in_band(const OnePassCut& cut) {
    const bool has_cards = std::any_of(cut.entries.begin(), cut.entries.end(), [](const ConcatEntry& e) { return !e.card.empty(); });
    return has_cards && cut.movie_headers_in_band;
}

}  // namespace

Args one_pass_command(const SourceMovie& source, const OnePassCut& cut, const RetimedMuxArgs& retimed,
                      const std::optional<fs::path>& chapters, const fs::path& target, bool mp4, bool list_from_input) {
    const MediaInfo& media = source.media;
    // The lists' packets keep the times they give them (-copyts), which are the times the
    // stray packets were found by. The concat demuxer puts each file's H.264 stream headers
    // before its keyframes (Annex B), and the muxer takes them out again: a copy of every
    // picture. Unless the movie's headers must follow its cards', the packets go through as
    // they are stored.
    const bool headers_in_band = movie_headers_written_in_band(cut);
    Args args = {"-hide_banner", "-loglevel", "error", "-y", "-progress", "pipe:1", "-nostats", "-copyts"};
    auto input_of = [&](std::uint64_t stream) { return input_of_stream(cut, stream); };
    const std::size_t picture_input = input_of(source.video.index);
    for (std::size_t k = 0; k < cut.inputs.size(); ++k) {
        append(args, {"-f", "concat", "-safe", "0"});
        if (!headers_in_band || k != picture_input) append(args, {"-auto_convert", "0"});
        // Beside other inputs (subtitle and chapter files), ffmpeg reads each on a thread of
        // its own, and one it cannot seek in, as a pipe, without waiting for it: each time that
        // one's queue of packets (8 unless told) has run dry, the whole run sleeps 10 ms. A
        // 10-minute movie with a subtitle track took a minute so; 1024 packets (some 10 MB)
        // keep it from running dry.
        if (list_from_input && k == 0) append(args, {"-thread_queue_size", "1024", "-protocol_whitelist", "file,pipe", "-i", "pipe:0"});
        else append(args, {"-i", path_argument(cut.inputs[k].list)});
    }
    const std::size_t lists = cut.inputs.size();
    for (const auto& [file, position] : retimed.subtitle_files) append(args, {"-i", path_argument(file)});
    const std::size_t chapters_input = lists + retimed.subtitle_files.size();
    if (chapters) append(args, {"-f", "ffmetadata", "-i", path_argument(*chapters)});
    // The attached files come from the source itself, opened once more; none of its packets
    // is read. An MP4 holds none.
    const bool attached = !mp4 && !media.attachments.empty();
    const std::size_t attachments_input = chapters_input + (chapters ? 1 : 0);
    if (attached) append(args, {"-i", path_argument(source.path)});

    auto map_of = [&](std::uint64_t stream) {
        const PassInput& input = cut.inputs.at(input_of(stream));
        const auto in_file = input.in_file.find(stream);
        return std::to_string(input_of(stream)) + ":" + std::to_string(in_file == input.in_file.end() ? stream : in_file->second);
    };
    append(args, {"-map", map_of(source.video.index)});
    for (const AudioStream& stream : media.audio) append(args, {"-map", map_of(stream.index)});
    for (std::size_t k = 0; k < retimed.subtitle_files.size(); ++k) append(args, {"-map", std::to_string(lists + k)});
    if (attached)
        for (const MediaInfo::Attachment& file : media.attachments)
            append(args, {"-map", std::to_string(attachments_input) + ":" + std::to_string(file.index)});
    // The source's tags (statistics of the whole movie among them) would be wrong for the cut
    // one; the properties below are set one by one, as the other renders set them. The
    // chapters keep their titles from their own file.
    append(args, {"-map_metadata:g", "-1", "-map_metadata:s", "-1", "-map_chapters", chapters ? std::to_string(chapters_input) : "-1",
                  "-c", "copy"});
    if (media.title) append(args, {"-metadata", "title=" + *media.title});

    append_track_properties(args, "v:0", source.video.language, source.video.title, disposition(source.video.is_default, false));
    for (std::size_t k = 0; k < media.audio.size(); ++k) {
        const AudioStream& stream = media.audio[k];
        append_track_properties(args, "a:" + std::to_string(k), stream.language, stream.title, disposition(stream.is_default, false));
    }
    for (std::size_t k = 0; k < retimed.subtitle_files.size(); ++k) {
        const SubtitleStream& stream = media.subtitles.at(retimed.subtitle_files[k].second);
        append_track_properties(args, "s:" + std::to_string(k), stream.language, stream.title,
                                disposition(stream.is_default, stream.forced));
    }

    // The muxer writes an attached file only with its name and type, which the tags dropped above held.
    if (attached)
        for (std::size_t k = 0; k < media.attachments.size(); ++k)
            append(args, {"-metadata:s:t:" + std::to_string(k), "filename=" + media.attachments[k].file_name,
                          "-metadata:s:t:" + std::to_string(k), "mimetype=" + media.attachments[k].mime_type});

    for (const auto& [stream, filters] : one_pass_filters(source, cut, mp4)) append(args, {"-bsf:" + stream, filters});
    if (mp4) {
        // The picture's timescale is named, so that the filters know it (ffmpeg 5 hands them the
        // packets in it); each sound track counts in its samples.
        if (const auto timescale = mp4_video_timescale(source)) append(args, {"-video_track_timescale", std::to_string(*timescale)});
        if (!retimed.subtitle_files.empty()) append(args, {"-c:s", "mov_text"});
        const Args muxing = mp4_muxing_args(source, false);
        args.insert(args.end(), muxing.begin(), muxing.end());
        append(args, {"-f", "mp4", path_argument(target)});
        return args;
    }
    // A checksum over every part of the file (ffmpeg's default, not mkvmerge's) costs a second
    // or two of a 10-minute movie and checks nothing a player uses.
    append(args, {"-f", "matroska", "-write_crc32", "0", path_argument(target)});
    return args;
}

std::optional<std::int64_t> mp4_video_timescale(const SourceMovie& source) {
    if (source.video.time_base_num != 1 || source.video.time_base_den <= 0) return std::nullopt;
    std::int64_t timescale = source.video.time_base_den;
    while (timescale < 10000) timescale *= 2;
    return timescale;
}

std::map<std::string, TimeUnit> written_units(const SourceMovie& source, bool mp4) {
    std::map<std::string, TimeUnit> units;
    const std::optional<std::int64_t> timescale = mp4 ? mp4_video_timescale(source) : std::nullopt;
    units["v:0"] = timescale ? TimeUnit{1, *timescale} : TimeUnit{};
    for (std::size_t k = 0; k < source.media.audio.size(); ++k) {
        const std::int64_t rate = source.media.audio[k].sample_rate;
        units["a:" + std::to_string(k)] = timescale && rate > 0 ? TimeUnit{1, rate} : TimeUnit{};
    }
    return units;
}

std::map<std::string, std::string> one_pass_filters(const SourceMovie& source, const OnePassCut& cut, bool mp4) {
    std::map<std::string, std::string> chains;
    const std::map<std::string, TimeUnit> written = written_units(source, mp4);
    auto filters_of = [&](std::uint64_t index, TimeUnit unit, const std::string& output) {
        const PassInput& input = cut.inputs.at(input_of_stream(cut, index));
        if (input.unit) unit = *input.unit;
        const JoinPackets& joins = input.joins;
        auto strays = joins.strays.find(index);
        auto kept = joins.kept.find(index);
        auto times = joins.decode_times.find(index);
        return join_filters(strays == joins.strays.end() ? std::vector<StrayPacket>{} : strays->second,
                            kept == joins.kept.end() ? std::vector<KeptPacket>{} : kept->second,
                            times == joins.decode_times.end() ? std::vector<DecodeTime>{} : times->second, unit, written.at(output));
    };
    std::string picture_filters = filters_of(source.video.index, TimeUnit{source.video.time_base_num, source.video.time_base_den}, "v:0");
    // The movie's headers go before each of its keyframes, so that what follows a card is not
    // decoded with the card's; they are written after the strays have gone, by their places.
    if (const VideoCodec codec = video_codec(source.video.codec); movie_headers_written_in_band(cut) && !codec.in_band_filter.empty())
        picture_filters += (picture_filters.empty() ? "" : ",") + std::string(codec.in_band_filter);
    if (!picture_filters.empty()) chains["v:0"] = picture_filters;
    for (std::size_t k = 0; k < source.media.audio.size(); ++k) {
        const AudioStream& sound = source.media.audio[k];
        const std::string output = "a:" + std::to_string(k);
        if (const std::string filters = filters_of(sound.index, TimeUnit{sound.time_base_num, sound.time_base_den}, output); !filters.empty())
            chains[output] = filters;
    }
    return chains;
}

namespace {

fs::path pass_target(const StageSetting& setting, bool writes_mp4) { return setting.work(writes_mp4 ? "final.mp4" : "final.mkv"); }

// Whether the pass writes an MP4 asked for itself, with no Matroska file in between: where its
// filters know the units it writes the picture in (see mp4_video_timescale), and no filter
// writes the movie's headers into its pictures (left to the Matroska muxer, which takes them out again).
bool pass_writes_mp4(const SourceMovie& source, const OnePassCut& cut, bool mp4) {
    return mp4 && mp4_video_timescale(source) && !movie_headers_written_in_band(cut);
}

fs::path chapters_file(const StageSetting& setting) { return setting.work("chapters.ffmetadata"); }

}  // namespace

bool movie_headers_in_band(bool card_headers_apart, const std::vector<ConcatEntry>& entries) {
    return !card_headers_apart || (!entries.empty() && !entries.front().card.empty());
}

namespace {

// The pass as it is where the joins ask for nothing to be dropped or retimed: one list for
// every stream, `entries`, the cards in their places (their files and lengths are not named on
// the command line), the chapters kept.
PrimedRun pass_ahead(const StageSetting& setting, const SourceMovie& source, std::vector<ConcatEntry> entries, bool card_headers_apart,
                     const RetimedMuxArgs& retimed, bool mp4) {
    OnePassCut guess;
    guess.entries = std::move(entries);
    guess.movie_headers_in_band = movie_headers_in_band(card_headers_apart, guess.entries);
    guess.inputs = {PassInput{{}, guess.entries, picture_and_sound(source), {}}};
    const bool writes_mp4 = pass_writes_mp4(source, guess, mp4);
    std::optional<fs::path> chapters;
    if (!source.media.chapters.empty()) chapters = chapters_file(setting);
    return PrimedRun(setting.context.tools.ffmpeg,
                     one_pass_command(source, guess, retimed, chapters, pass_target(setting, writes_mp4), writes_mp4, true));
}

}  // namespace

PrimedRun start_pass_ahead(const StageSetting& setting, const SourceMovie& source, const OnePassPlan& planned,
                           const std::vector<PlannedEdit>& cuts, bool card_headers_apart, const RetimedMuxArgs& retimed, bool mp4) {
    return pass_ahead(setting, source, entries_as_planned(source, planned, cuts), card_headers_apart, retimed, mp4);
}

PrimedRun start_removes_pass_ahead(const StageSetting& setting, const SourceMovie& source, const RetimedMuxArgs& retimed, bool mp4) {
    // Without cards the entries name nothing on the command line.
    return pass_ahead(setting, source, {}, false, retimed, mp4);
}

Result<fs::path> one_pass_mux_stage(const StageSetting& setting, const SourceMovie& source, const OnePassCut& cut,
                                    const RetimedMuxArgs& retimed, bool mp4, std::optional<PrimedRun> ahead) {
    begin_stage(setting.context, Stage::Mux);
    std::optional<fs::path> chapters;
    if (auto text = ffmetadata_chapters(source.media.chapters, cut.timeline, cut.timeline.offsets().front() + cut.length)) {
        chapters = chapters_file(setting);
        if (auto written = write_file_bytes(*chapters, *text); !written) return written.failure();
    }
    const bool writes_mp4 = pass_writes_mp4(source, cut, mp4);
    const fs::path target = pass_target(setting, writes_mp4);
    const auto frames = static_cast<std::int64_t>(std::llround(cut.length * source.frame_rate));
    // The ffmpeg started ahead runs the pass where its command is the pass's; it opens the
    // subtitle and chapter files only once it has read its list, which they were written before.
    Status ran;
    if (ahead && cut.inputs.size() == 1 &&
        ahead->arguments() == one_pass_command(source, cut, retimed, chapters, target, writes_mp4, true))
        ran = run_ffmpeg(setting.context, *ahead, concat_list_text(source.path, cut.inputs[0].entries, ListRead::FromInput), frames);
    else
        ran = run_ffmpeg(setting.context, one_pass_command(source, cut, retimed, chapters, target, writes_mp4), frames);
    if (!ran) return ran.failure();
    return target;
}

}  // namespace reelcard
