// Command-line helpers shared by the render's stages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plan.h"
#include "result.h"
#include "tool_runs.h"

namespace reelcard {

// "-hide_banner -loglevel error -y -progress pipe:1 -nostats -fflags +genpts -i"; the input
// path follows. Every file the render reads with ffmpeg is opened so, the user's among them,
// whose packets may lack their times.
std::vector<std::string> ffmpeg_prefix();

// Containers whose files mkvmerge reads as they are (Matroska, WebM, MP4/MOV, AVI).
bool reads_directly(const std::string& container);

// mkvmerge numbers the files of a split at the first "%d" (or "%03d" …) anywhere in the
// output's path, a folder's name included. A split therefore runs in the work folder, is
// given its output's name alone, and reads its inputs by their full paths.
std::string split_output(const std::filesystem::path& pattern);
std::string split_input(const std::string& file);

// mkvmerge's arguments for a read of one file's sound without its picture; for the source,
// with its priming taken off (`priming_ms` by mkvmerge track id).
std::vector<std::string> sound_alone(const std::string& file, const std::string& source,
                                     const std::map<int, long long>& priming_ms);

// "parts:0.0000s-12.4995s,29.9995s-": every time half a millisecond early, since mkvmerge
// takes a keyframe within 1 ms of the asked time.
std::string parts_argument(const std::vector<SplitPart>& parts);

// The files mkvmerge writes for a split into `pattern`: "{stem}-001.{ext}", …
std::vector<std::filesystem::path> split_output_names(const std::filesystem::path& pattern, std::size_t count);

// mkvmerge numbers its outputs only when a split makes more than one; a lone output is
// moved to the numbered name so that every split can be read the same way.
std::vector<std::filesystem::path> settle_split_outputs(const std::filesystem::path& pattern, std::size_t count);

// "-o", output, then the inputs with "+" between each two.
std::vector<std::string> append_arguments(const std::filesystem::path& output, const std::vector<std::filesystem::path>& inputs);

// Where one track of a file begins and ends, by its packets' times and lengths.
struct PacketSpan {
    double first = 0;
    double end = 0;
    double last_start = 0;  // where the packet that ends last begins
};
// Track spans by stream index (which is mkvmerge's track id in the files the render writes).
using FileSpans = std::map<int, PacketSpan>;

// Reads ffprobe's JSON listing of packets (stream_index, pts_time, duration_time and the
// discard_padding of their side data) and of streams (index, sample_rate). A packet's end
// leaves out the samples it tells the decoder to drop, as mkvmerge does when it appends.
// Packets without a time are skipped; text that is no such listing gives no spans.
FileSpans parse_packet_spans(const std::string& listing);

// The spans of every track of a Matroska file as mkvmerge sees them: ffprobe's times with
// the codec delay that ffprobe takes off (Opus) given back, per track id in `codec_delays`.
// Only the file's first and last seconds are read when `duration` says it is longer.
Result<FileSpans> packet_spans(const std::filesystem::path& ffprobe, const std::filesystem::path& file, double duration,
                               const std::map<int, double>& codec_delays = {});

// The codec delay in seconds of each track that has one, from mkvmerge's identification.
std::map<int, double> parse_mkvmerge_codec_delays(const std::string& identification);

// One file of a join: a kept piece of the movie, or a card, with its track spans.
struct JoinPiece {
    std::filesystem::path file;
    FileSpans spans;  // track 0 is the picture
    bool card = false;
    // Seconds by which a kept piece's sound tracks lie later beside its picture than in the
    // source (see DELAYED_SOUND_LATE_MS), by track; the join puts them back.
    std::map<int, double> sound_late = {};
    // The piece's codec delay of each sound track that has one, in seconds: its stored times
    // run that much later than the times it plays at.
    std::map<int, double> codec_delays = {};
};

// How the pieces go together: every track is appended to its own kind ("--append-mode
// track") and moved with "--sync" so that each piece's picture begins exactly where the one
// before it ends, and each sound track of a kept piece keeps its distance from the picture
// as in the source; a card's sound begins with its picture. A piece's sound may begin a little before the sound
// before it has ended (a split keeps the packet that crosses the split point, a card's sound
// is rounded up to whole frames), but never before that sound's last packet began, so that
// the packets' times keep increasing; it is moved later where it would.
struct JoinPlan {
    std::vector<std::string> args;
    std::size_t first_piece = 0;        // where in `args` the first piece's options begin
    double origin = 0;                  // where the first picture begins in the joined file
    std::vector<double> picture_lengths;  // of each piece, in order
};
JoinPlan plan_join(const std::filesystem::path& output, const std::vector<JoinPiece>& pieces);

// The running time in seconds that mkvmerge's identification reports for the file.
Result<double> mkvmerge_duration(const std::filesystem::path& mkvmerge, const std::filesystem::path& file);
Result<double> parse_mkvmerge_duration(const std::string& identification);

// mkvmerge's ids of the file's tracks of one type ("audio", "video", "subtitles"), in order.
Result<std::vector<int>> mkvmerge_track_ids(const std::filesystem::path& mkvmerge, const std::filesystem::path& file,
                                            const std::string& type);
Result<std::vector<int>> parse_mkvmerge_track_ids(const std::string& identification, const std::string& type);
// The sampling frequency mkvmerge gives each audio track of its identification (`-J`), in
// order; 0 where it gives none.
std::vector<std::int64_t> parse_mkvmerge_sampling_frequencies(const std::string& identification);

// The piece rewritten with its H.264 or HEVC parameter sets in the stream, as
// "{stem}-ib.mkv" beside it; other codecs need nothing and get the file back untouched.
Result<std::filesystem::path> make_in_band(RenderContext& context, const std::string& video_codec,
                                           const std::filesystem::path& file);

// Where a kept piece begins with pictures decoded after its first keyframe but shown before
// it (the leading pictures of an open GOP: x265's default, broadcast H.264 and MPEG-2): the
// time of that keyframe; nothing when none is shown before it. `picture` is the piece's
// picture packets in the file's order, the first its keyframe (mkvmerge splits there). Such
// pictures lean on pictures before the cut, which the joined movie does not hold, and belong
// to what was cut away anyway: joined after another piece they cannot be decoded ("Could not
// find ref"), and the join would place the piece's picture by the first of them.
std::optional<double> leading_pictures_end(const std::vector<double>& picture);

// Where a kept piece that another follows ends without pictures it should hold: the sound
// tracks whose last packets play from its picture's end on (their codec delay taken off their
// stored times, as ffmpeg reads them), with the time from which their packets are left out. A
// stretch that ends at an open GOP's keyframe loses the pictures shown just before it, which
// are decoded after the keyframe, while its sound runs on to the keyframe; joined, the sound
// after it would wait for that sound and play as much late (0.12 s in HEVC with three
// B-frames), more after each such join. Without it, the join cuts both at one time, as a
// closed GOP's does.
std::map<int, double> sound_past_picture(const FileSpans& spans, const std::map<int, double>& codec_delays);

// ffmpeg's arguments for a copy of `file` without the pictures shown before `keyframe`
// seconds (where given) and without the packets of each sound track in `sound_from` from its
// time on, its times as they are, through `in_band_filter` too where it is not empty.
std::vector<std::string> without_leading_pictures_command(const std::filesystem::path& file, std::optional<double> keyframe,
                                                          std::string_view in_band_filter, const std::filesystem::path& output,
                                                          const std::map<int, double>& sound_from = {});

// A kept piece made ready to be joined: rewritten with its parameter sets in-band when
// `in_band` (see make_in_band), without the leading pictures of its first keyframe (see
// leading_pictures_end), and, when another piece follows it (`joined_on`), without the sound
// past its picture (see sound_past_picture), in one copy. Gives the file back untouched where
// none is needed.
Result<std::filesystem::path> ready_kept_piece(RenderContext& context, const std::string& video_codec,
                                               const std::filesystem::path& file, bool in_band, bool joined_on = false);

}  // namespace reelcard
