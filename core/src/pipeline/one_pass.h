// A cut movie written in one pass. ffmpeg's concat demuxer reads the kept stretches straight
// from the source, one entry of a list per stretch, with the title cards between them, and the
// same ffmpeg run writes the finished file with its retimed subtitles and chapters: the kept
// movie is written once, and no pieces wait in the work folder.
//
// A card's pictures carry stream headers of their own (H.264, HEVC). An H.264 card's headers go
// by numbers the movie's do not use, so a decoder keeps both. Where that cannot be, the run
// writes the movie's headers in-band before each of its keyframes, so the pictures after a card
// are decoded with the movie's headers again, and the card's own come after them in its pictures.
//
// The concat demuxer hands on a few packets from outside each stretch: sound stored after the
// keyframe it seeks to, and the pictures that are read before it sees that a stretch has ended
// (it ends a stretch at the first packet decoded at or after its end, and with B-frames the next
// keyframe is decoded before the last pictures are shown). The joins are read first, through
// the same list, and those packets are dropped by their place in the file and their time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cards.h"
#include "edits.h"
#include "plan.h"
#include "remux.h"
#include "result.h"
#include "retime.h"
#include "stage_setting.h"
#include "timeline.h"
#include "tool_runs.h"

namespace reelcard {

// The unit of a stream's packet times: `num`/`den` seconds.
struct TimeUnit {
    std::int64_t num = 1, den = 1000;
};

// Whether the render's cuts can be written so: removes and cards, or removes and mutes of a
// Matroska movie, nothing covered, a
// source read as it is from a container reads_in_one_pass takes, holding nothing but its
// picture, sound and subtitle tracks and named attached files, whose path is one line. With
// cards, the movie must not begin with one (the first entry gives the finished file its
// streams' headers) and its picture and sound must be its first streams, in the order of a
// card's, counting in units a card can be written in (milliseconds; a Matroska movie's one
// scale; an MP4's picture timescale and each sound track's samples).
bool suits_one_pass(const SourceMovie& source, const EditLists& lists, const RemuxNeed& remux);
// Whether the one pass reads a file of this container (ffprobe's format name) as it is: one
// whose packets carry their presentation times and their places (Matroska, MP4 and MOV), not
// an AVI's, which carry decoding times alone.
bool reads_in_one_pass(const std::string& container);
// Whether the movie itself allows that, whatever the edits.
bool movie_suits_one_pass(const SourceMovie& source, const RemuxNeed& remux);

// One entry of the concat list: the stretch of the source from `inpoint` to `outpoint` (to the
// end when there is none), `duration` long, which begins at `start` on the finished movie.
// `seek`: whether the entry is sought; an entry read from where the movie begins is not, since
// the seek may drop a packet from before the first keyframe. `card`: the card file the entry
// reads, from its first picture for as long as that plays; empty for a stretch of the source.
// `stop`: where in its file the reading of an entry with an outpoint stops, when the packets
// around its end showed where it can (see `entry_stops`); otherwise it goes on a little past
// the outpoint.
struct ConcatEntry {
    double inpoint = 0;
    std::optional<double> outpoint;
    double duration = 0;
    double start = 0;
    bool seek = true;
    std::filesystem::path card{};
    std::optional<double> stop{};
};

// A card made for the one pass: its file, where its picture begins in it and how long it plays.
struct CardEntry {
    std::filesystem::path file;
    double first = 0;
    double length = 0;
};

// The entries for the kept `parts` of a movie `duration` long whose first picture is at
// `picture_start` and whose first packet (the container's start time) at `movie_start`. A
// first part from the first picture is read from 0, so that the sound before that picture
// stays and the movie keeps its own times.
std::vector<ConcatEntry> concat_entries(const std::vector<SplitPart>& parts, double picture_start, double duration,
                                        double movie_start = 0);
// The same for the pieces of `plan`, its cards read from `cards` (by the piece's index).
std::vector<ConcatEntry> concat_entries(const PiecePlan& plan, const std::map<std::size_t, CardEntry>& cards, double picture_start,
                                        double duration, double movie_start = 0);

// The list's text ("ffconcat version 1.0", then a file, inpoint, outpoint and duration per
// entry). Each entry is read on a little past its outpoint, so that no packet before it is
// missed, unless it has a `stop`; its duration places the next one. Every file is read as it
// is stored, without ffmpeg's parsers (which hand on some sound a packet late, after pictures
// stored later), so the reading of an entry can stop exactly between two packets.
// A list read from standard input names its files as "file:" URLs (a name is otherwise taken
// as relative to "pipe:"); one read only for its packets has each file looked into no more
// than it must be to be opened.
enum class ListRead { FromFile, FromInput, PacketsFromInput };
std::string concat_list_text(const std::string& source_path, const std::vector<ConcatEntry>& entries,
                             ListRead read = ListRead::FromFile);

// Where the source's kept stretches (`parts`, in order) and the cards fall on the finished movie.
Timeline one_pass_timeline(const std::vector<SplitPart>& parts, const std::vector<ConcatEntry>& entries, double duration);

// A packet that must not reach the finished file: its time in its stream's time base, as the
// list reads it, and its place in the source.
// `group`: the join it strays across, as twice the entry's number, plus one for the packets
// read past the entry's end.
struct StrayPacket {
    std::int64_t pts = 0;
    std::int64_t pos = -1;
    std::size_t group = 0;
    bool operator==(const StrayPacket&) const = default;
};

// A packet that belongs where it was read.
struct KeptPacket {
    std::int64_t pts = 0;
    std::int64_t pos = -1;
};

// A packet at the start of an entry whose decoding time the demuxer leaves unknown, with the
// time it has: ffmpeg would guess it on from the entry before (from what was read past its
// end) and move the pictures after it later to keep its guesses increasing.
struct DecodeTime {
    std::int64_t pts = 0;
    std::int64_t pos = -1;
    std::int64_t dts = 0;
    bool operator==(const DecodeTime&) const = default;
};

// A packet read around a join, in the order read: its stream, its time and decoding time on
// the finished movie, and whether it lies past the end of the entry it was read through.
struct ReadPacket {
    std::uint64_t stream = 0;
    double time = 0;
    std::optional<double> dts;
    bool past_end = false;
};

// What the packets around the joins ask for, by the source's stream index; `reads`: by the
// entry's place on the list, its packets in the order read.
struct JoinPackets {
    std::map<std::uint64_t, std::vector<StrayPacket>> strays;
    std::map<std::uint64_t, std::vector<KeptPacket>> kept;  // the others read around the joins
    std::map<std::uint64_t, std::vector<DecodeTime>> decode_times;
    std::map<std::size_t, std::vector<ReadPacket>> reads;
};

// ffprobe's arguments for a read of the packets around every join through the list.
std::vector<std::string> join_probe_arguments(const std::filesystem::path& list, const std::vector<ConcatEntry>& entries);

// The same read as a list of its own, for an ffprobe started before the entries are known
// (whose arguments cannot name the intervals): each entry of `entries` read only around its
// joins, from its start and from a second before its end, or whole where it is short or a
// card. `of`: the entry a region reads; none for a filler that only places what follows it.
// `movie_start` is the source's own start time.
struct ProbeRegion {
    ConcatEntry entry;  // placed on the region list's time line
    std::optional<std::size_t> of;
};
// `which`: the regions of every entry, of the source's stretches only (which can be read
// before the cards are made, the list placing each card as long as it is to be) or of the
// cards only.
enum class RegionsOf { Every, Stretches, Cards };
std::vector<ProbeRegion> join_probe_regions(const std::vector<ConcatEntry>& entries, double movie_start,
                                            RegionsOf which = RegionsOf::Every);
// `regions` cut into at most `count` lists of about as many regions, to be read side by side
// (each opening of a file decodes a picture, and a read of a dozen regions takes about 0.1 s).
// A list begins only at the end of a long entry, and each after the first starts with a
// filler, so that its regions keep their places. Short entries read whole give no place to cut.
std::vector<std::vector<ProbeRegion>> share_regions(const std::vector<ProbeRegion>& regions, std::size_t count);

// ffprobe's arguments for a read of such a list from its standard input, its listing written
// to the file `listing`: a listing longer than a pipe holds would wait for a reader otherwise,
// and the render reads it only once it wants it.
std::vector<std::string> primed_join_probe_arguments(const std::filesystem::path& listing);

// ffprobe's listings of region lists as one read through the list itself gives them: each
// packet's entry start named by the entry its region reads, the regions in the list's order,
// each after a line "region|" (parse_join_packets takes an entry's first packets only from
// where they were read in a row).
struct RegionRead {
    std::string listing;
    std::vector<ProbeRegion> regions;
};
std::string listing_by_entry(const std::vector<RegionRead>& reads, const std::vector<ConcatEntry>& entries);

// From ffprobe's compact listing of those packets (stream_index, pts, pts_time, dts, dts_time,
// duration, pos and the concat demuxer's start_time and duration of the entry each came through): the
// packets that lie outside their entry's stretch (an entry without an outpoint reads on to the
// end of the movie), and the decoding times of the first packets of an entry that have none,
// counted back from the first one that has. Pictures of stream `picture` decoded after the
// first one past an entry's end stray past it too (an open GOP's leading pictures, which lean
// on the keyframe that ends the stretch).
JoinPackets parse_join_packets(const std::string& listing, const std::vector<ConcatEntry>& entries, std::uint64_t picture);

// By the entry's place on the list: where on the finished movie its reading can stop so that
// none of the packets of `streams` read past its end is handed on and none before is missed.
// The concat demuxer ends an entry at the first packet of any stream decoded at or after its
// outpoint; that can be the entry's first packet of `streams` past its end when every packet
// of `streams` read after it lies past the end too, and every packet read before it, of any
// stream, is decoded earlier. In a file stored in decoding order with B-frames, the keyframe
// that ends a stretch comes before sound that belongs to it: its picture can stop there, its
// sound cannot (it is read past the end, and what strays is dropped).
std::map<std::size_t, double> entry_stops(const JoinPackets& joins, const std::vector<ConcatEntry>& entries,
                                          const std::vector<std::uint64_t>& streams);

// `entries` stopped at `stops`, and the strays past their ends left out of `joins`.
void stop_exactly(std::vector<ConcatEntry>& entries, JoinPackets& joins, const std::map<std::size_t, double>& stops);

// The bitstream filters for one stream whose packets count in `unit`, in a pass that writes
// the stream in `written` units: `strays` dropped, then `decode_times` given; "" for nothing
// to do. The strays of one join are named by the box of times and places they fill where none
// of the `kept` packets lies in it, else one by one.
std::string join_filters(const std::vector<StrayPacket>& strays, const std::vector<KeptPacket>& kept,
                         std::vector<DecodeTime> decode_times, TimeUnit unit = {}, TimeUnit written = {});

// The units the pass writes the movie's streams in: Matroska's millisecond, or in an MP4 the
// picture's timescale (`mp4_video_timescale`) and each sound track's sample rate. Keyed as
// one_pass_filters keys its chains ("v:0", "a:1").
std::map<std::string, TimeUnit> written_units(const SourceMovie& source, bool mp4);
// The timescale the pass gives an MP4's picture: the source's own where it counts in whole
// fractions of a second, doubled until it counts in 10000ths or finer, as ffmpeg's MP4 muxer
// chooses it; nothing where the source's unit is no such fraction, and the pass writes Matroska.
std::optional<std::int64_t> mp4_video_timescale(const SourceMovie& source);

// The retimed chapters as an ffmetadata file's text, each lasting until the next one begins
// and the last until `end`; nothing when no chapter is left.
std::optional<std::string> ffmetadata_chapters(const std::vector<Chapter>& chapters, const Timeline& timeline, double end);

// The stretches a cut written in one pass keeps, and its cards between them.
struct OnePassPlan {
    PiecePlan plan;
    double picture_start = 0;
};

// Stage::Split for a cut written in one pass: the stretches kept. Nothing is written.
Result<OnePassPlan> one_pass_split_stage(const StageSetting& setting, const SourceMovie& source, const EditLists& lists);

struct OnePassCards {
    std::map<std::size_t, CardEntry> cards;  // by the edit's place in the cuts
    StageReport report;                      // the applied edits, cards first, in the order of the cuts
};

// Stage::Cards for a cut written in one pass: a card for each replace edit of `cuts`.
Result<OnePassCards> one_pass_cards_stage(const StageSetting& setting, CardCommands& cards, const SourceMovie& source,
                                          const std::vector<PlannedEdit>& cuts, const OnePassPlan& planned);

// One list the pass reads, and the source's streams it takes from it. A list may read its
// stretches from another file than the source (the sound rebuilt with its mutes, in the
// source's times): `file` names it, `in_file` gives the number of each of `streams` there
// (the joins are kept by the source's numbers), and `unit` the unit of its times.
struct PassInput {
    std::filesystem::path list;
    std::vector<ConcatEntry> entries;
    std::vector<std::uint64_t> streams;
    JoinPackets joins;
    std::string file{};
    std::map<std::uint64_t, std::uint64_t> in_file{};
    std::optional<TimeUnit> unit{};
};

// OnePassCut::movie_headers_in_band for `entries`, where the cards' headers go by numbers of
// their own or not.
bool movie_headers_in_band(bool card_headers_apart, const std::vector<ConcatEntry>& entries);

struct OnePassCut {
    std::vector<ConcatEntry> entries;  // as planned, before any is stopped
    // One list for every stream, or two: one for the picture, which stops exactly where its
    // sound cannot, and one for the sound.
    std::vector<PassInput> inputs;
    Timeline timeline;
    double length = 0;  // of the finished movie's picture
    // Whether, with cards, the movie's stream headers are written again before each of its
    // keyframes: its cards' headers go by the same numbers as its own, and a decoder would
    // keep the card's; or a card is the list's first entry, whose headers the file takes.
    bool movie_headers_in_band = true;
};

// The ffprobes that read the packets around the joins, started with the render so that they
// have loaded when the joins are known. With cards, `stretches` reads the source's stretches
// while the cards are made, on a list that places each card as long as it is to be; `cards`
// then reads the cards alone. Without cards, those of `more` read a share of the regions each
// beside `stretches`, as many in all as the cores allow and there are `cuts` (see
// readers_side_by_side). `planned`: the entries `stretches` was given, when it was.
struct JoinReader {
    PrimedRun run;
    std::filesystem::path listing;  // where it writes what it read
};
struct JoinReaders {
    std::optional<JoinReader> stretches;
    std::optional<JoinReader> cards;
    std::vector<JoinReader> more;
    std::vector<ConcatEntry> planned;
    std::vector<ProbeRegion> stretch_regions;
};
JoinReaders start_join_readers(const std::filesystem::path& ffprobe, const std::filesystem::path& work_folder, bool with_cards,
                               std::size_t cuts);

// Hands `readers.stretches` the regions of the source's stretches, before the cards of `cuts`
// are made.
void read_stretches_early(JoinReaders& readers, const SourceMovie& source, const OnePassPlan& planned,
                          const std::vector<PlannedEdit>& cuts);

// Stage::Join for a cut written in one pass: the lists that read the stretches and the cards,
// and the packets to leave out at the joins. Nothing is written but the lists. The packets
// around the joins are read by `readers` when there are some; should they fail, or the cards
// not last as long as planned, the list is read as it stands.
// `muted_sound`: the sound tracks rebuilt with their mutes (see MuteJob), one file holding them
// all or one file each, in order, which the sound is read from instead of the source.
Result<OnePassCut> one_pass_join_stage(const StageSetting& setting, const SourceMovie& source, const OnePassPlan& planned,
                                       const std::map<std::size_t, CardEntry>& cards, JoinReaders* readers = nullptr,
                                       const std::vector<std::filesystem::path>& muted_sound = {});

// The bitstream filters of the pass by output stream ("v:0", "a:1"): the strays dropped and
// decoding times given, and the movie's headers written in-band; for a pass that writes `mp4`.
std::map<std::string, std::string> one_pass_filters(const SourceMovie& source, const OnePassCut& cut, bool mp4 = false);

// ffmpeg's arguments for the finished file `target`, Matroska or `mp4`: the lists' picture and
// sound (the movie's headers written in-band where there are cards), each subtitle track from
// its retimed file (as MP4 timed text in an MP4), the chapters from `chapters` when there are
// any, the files attached to the source (not in an MP4), with the source's track properties. `list_from_input`: the first list is read from
// standard input.
std::vector<std::string> one_pass_command(const SourceMovie& source, const OnePassCut& cut, const RetimedMuxArgs& retimed,
                                          const std::optional<std::filesystem::path>& chapters, const std::filesystem::path& target,
                                          bool mp4 = false, bool list_from_input = false);

// The pass's ffmpeg started before the joins are read, so that it has loaded when they are
// (60-90 ms): on the command the pass has where the joins ask for no filters, with the
// subtitle files `retimed` is to name and the chapters the movie has. A pass that turns out
// to have another command is run anew.
// `card_headers_apart`: the cards' headers go by numbers of their own (see movie_headers_in_band).
PrimedRun start_pass_ahead(const StageSetting& setting, const SourceMovie& source, const OnePassPlan& planned,
                           const std::vector<PlannedEdit>& cuts, bool card_headers_apart, const RetimedMuxArgs& retimed, bool mp4);
// The same for removes alone, whose command does not hang on where the cuts fall: started
// once the movie is probed, it has loaded by the time the joins are read.
PrimedRun start_removes_pass_ahead(const StageSetting& setting, const SourceMovie& source, const RetimedMuxArgs& retimed, bool mp4);

// Stage::Mux for a cut written in one pass: "final.mkv", or for `mp4` "final.mp4" (the MP4
// stage then has nothing left to do) unless the pass writes the movie's headers into its
// pictures or cannot name the MP4's picture timescale. `ahead`: the ffmpeg
// start_pass_ahead started, which runs the pass where its command is the pass's.
Result<std::filesystem::path> one_pass_mux_stage(const StageSetting& setting, const SourceMovie& source, const OnePassCut& cut,
                                                 const RetimedMuxArgs& retimed, bool mp4, std::optional<PrimedRun> ahead = std::nullopt);

}  // namespace reelcard
