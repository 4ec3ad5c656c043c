#include "cut.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform.h"
#include "probe.h"
#include "remux.h"
#include "stage_tools.h"
#include "stages.h"
#include "text.h"

namespace reelcard {

namespace {

using Args = std::vector<std::string>;

void append(Args& args, std::initializer_list<std::string> more) { args.insert(args.end(), more); }

// How far into the movie its first picture is looked for.
constexpr double FIRST_PICTURE_REACH = 1.0;

double picture_start(const std::filesystem::path& ffprobe, const std::string& video_file) {
    auto first = keyframes_between(ffprobe, video_file, 0, FIRST_PICTURE_REACH);
    return first && !first->empty() ? first->front() : 0.0;
}

// The same from keyframes read ahead over a window from 0.
double first_picture_ahead(const KeyframesAhead& ahead) {
    return !ahead.keyframes.empty() && ahead.keyframes.front() <= FIRST_PICTURE_REACH + 0.0005 ? ahead.keyframes.front() : 0.0;
}

// The times the snap reads around: each cut's ends, and the movie's start, where its picture
// begins (the split plans by it). Nothing when nothing is cut.
std::vector<double> snap_times(const std::vector<Edit>& edits, double duration) {
    std::vector<double> times;
    for (const Edit& edit : edits)
        if (edit.kind != EditKind::Mute) times.insert(times.end(), {edit.start, std::isnan(duration) ? edit.end : std::min(edit.end, duration)});
    if (!times.empty()) times.push_back(0.0);
    return times;
}

constexpr double SNAP_REACH = 3.0;

// An end within 0.05 s of the movie's end is its end, as snap_edits reads it.
bool reaches_movie_end(double end, double movie_end) { return end >= movie_end - 0.05; }

}  // namespace

EarlyKeyframes read_keyframes_early(const std::filesystem::path& ffprobe, const std::string& path, const std::vector<Edit>& edits) {
    EarlyKeyframes early{path, windows_around(snap_times(edits, std::nan("")), SNAP_REACH, std::nan("")), {}};
    if (!early.windows.empty())
        early.read = std::async(std::launch::async, [ffprobe, path, windows = early.windows] { return read_keyframes_ahead(ffprobe, path, windows); });
    return early;
}

Result<Snapped> snap_stage(const StageSetting& setting, const std::string& path, SourceMovie source,
                           const std::vector<Edit>& sorted, SnapRule rule, EarlyKeyframes* early) {
    begin_stage(setting.context, Stage::Snap);
    const std::filesystem::path& ffprobe = setting.context.tools.ffprobe;
    // The edits are found in a remux by its own times and reported in the source's.
    if (source.remuxed) {
        auto offset = remux_offset(ffprobe, path, source.path);
        if (!offset) return offset.failure();
        source.remux_offset = *offset;
        // ffmpeg moves the packets but not the chapters.
        for (Chapter& chapter : source.media.chapters) {
            chapter.start += source.remux_offset;
            chapter.end += source.remux_offset;
        }
    }
    const double duration = source.media.duration;
    std::vector<Edit> moved = sorted;
    for (Edit& edit : moved) {
        edit.start += source.remux_offset;
        edit.end += source.remux_offset;
        // An edit that the editor sees reaching the movie's end reaches the remux's end too,
        // which may be later than the user's file's end moved as the times are: ffmpeg 7 writes
        // the remux's length out to the end of the sound it moved later with the picture.
        if (source.remuxed && source.original_duration > 0 && reaches_movie_end(edit.end, source.original_duration + source.remux_offset))
            edit.end = std::max(edit.end, duration);
    }
    // Every cut point's keyframes are read in one run; a time they do not settle (its keyframe
    // more than 3 s away) is looked up on its own.
    const std::vector<double> cut_points = snap_times(moved, duration);
    const std::vector<std::pair<double, double>> windows = windows_around(cut_points, SNAP_REACH, duration);
    auto covered = [&](const std::vector<std::pair<double, double>>& read) {
        return std::all_of(windows.begin(), windows.end(), [&](const std::pair<double, double>& window) {
            return std::any_of(read.begin(), read.end(), [&](const std::pair<double, double>& r) {
                return r.first <= window.first + 1e-9 && window.second <= r.second + 1e-9;
            });
        });
    };
    Result<KeyframesAhead> ahead = fail("");
    if (early && early->read.valid() && !source.remuxed && early->path == path && covered(early->windows))
        ahead = early->read.get();
    else
        ahead = read_keyframes_ahead(ffprobe, source.path, windows);
    if (!ahead) return ahead.failure();
    if (!cut_points.empty()) source.first_picture = first_picture_ahead(*ahead);
    const KeyframeSearch keyframe = [&](double time, KeyframeSide side) -> Result<double> {
        if (time > 0.05)
            if (auto found = keyframe_ahead(*ahead, time, duration, side)) return *found;
        return find_keyframe(ffprobe, source.path, time, duration, side);
    };
    auto planned = snap_edits(moved, duration, source.frame_rate, rule, keyframe);
    if (!planned) return planned.failure();
    for (std::size_t i = 0; i < planned->size(); ++i) {
        (*planned)[i].edit.start = sorted[i].start;
        (*planned)[i].edit.end = sorted[i].end;
    }
    EditLists lists = split_edit_lists(*planned);
    return Snapped{std::move(source), std::move(lists)};
}

PiecePlanner piece_planner(const std::filesystem::path& ffprobe, const SourceMovie& source, const std::string& video_file,
                           const std::vector<PlannedEdit>& cards) {
    const double duration = source.media.duration;
    KeyframeFinder keyframes = [ffprobe, video_file, duration](double time) {
        return find_nearest_keyframe(ffprobe, video_file, time, duration);
    };
    const double first = video_file == source.path && source.first_picture ? *source.first_picture : picture_start(ffprobe, video_file);
    PiecePlanner planner{duration, source.frame_rate, source.video.codec, std::move(keyframes), first, {}};
    for (const PlannedEdit& card : cards) planner.cards_in_video.emplace_back(card.actual_start, card.actual_end);
    return planner;
}

Args split_command(const std::filesystem::path& pattern, const std::vector<SplitPart>& parts, const SourceMovie& source,
                   const RebuiltTracks& rebuilt, const std::vector<int>& delayed) {
    // mkvmerge's track options hold for the one input they stand before, so each input
    // carries its own.
    Args args = {"-o", split_output(pattern), "--no-subtitles", "--no-chapters", "--no-global-tags"};
    Args late;
    for (int id : delayed) append(late, {"--sync", std::to_string(id) + ":" + std::to_string(DELAYED_SOUND_LATE_MS)});
    if (rebuilt.video || rebuilt.sound || !source.sound_priming_ms.empty()) {
        append(args, {"--no-audio", split_input(rebuilt.video ? path_to_utf8(*rebuilt.video) : source.path)});
        if (!source.media.audio.empty()) {
            append(args, {"--no-subtitles", "--no-chapters", "--no-global-tags", "--no-video"});
            const Args sound =
                sound_alone(rebuilt.sound ? path_to_utf8(*rebuilt.sound) : source.path, source.path, source.sound_priming_ms);
            args.insert(args.end(), late.begin(), late.end());
            args.insert(args.end(), sound.begin(), sound.end());
        }
    } else {
        args.insert(args.end(), late.begin(), late.end());
        args.push_back(split_input(source.path));
    }
    append(args, {"--split", parts_argument(parts)});
    return args;
}

Result<SplitMovie> split_stage(const StageSetting& setting, const SourceMovie& source, const RebuiltTracks& rebuilt,
                               const EditLists& lists) {
    begin_stage(setting.context, Stage::Split);
    const std::filesystem::path& ffprobe = setting.context.tools.ffprobe;
    const PiecePlanner pieces = rebuilt.video ? piece_planner(ffprobe, source, path_to_utf8(*rebuilt.video), lists.overlay)
                                              : piece_planner(ffprobe, source, source.path);
    auto plan = pieces.plan(lists.cut, PieceStage::Split);
    if (!plan) return plan.failure();
    if (plan->parts.empty()) return fail("Everything would be removed; nothing left to write.");
    // A first piece from the first picture is split from 0: mkvmerge leaves out the sound
    // that comes before a first piece's start, even where it sits a few microseconds before
    // the first picture.
    std::vector<SplitPart> split_parts = plan->parts;
    if (split_parts.front().start <= pieces.picture_start + 0.0005) split_parts.front().start = 0;

    // The sound tracks with a codec delay, in the file the sound is read from (see
    // DELAYED_SOUND_LATE_MS); a track the source's priming moves already is left as it is.
    std::vector<int> delayed;
    std::map<int, double> sound_late;
    if (!source.media.audio.empty()) {
        const std::string sound_file = rebuilt.sound ? path_to_utf8(*rebuilt.sound) : source.path;
        auto identification = run_tool(setting.mkvmerge, {"-J", path_argument(path_from_utf8(sound_file))});
        if (!identification) return identification.failure();
        const std::map<int, double> delays = parse_mkvmerge_codec_delays(*identification);
        auto sound_ids = parse_mkvmerge_track_ids(*identification, "audio");
        if (!sound_ids) return sound_ids.failure();
        for (std::size_t k = 0; k < sound_ids->size(); ++k) {
            const int id = (*sound_ids)[k];
            const auto delay = delays.find(id);
            if (delay == delays.end() || delay->second <= 0) continue;
            if (sound_file == source.path && source.sound_priming_ms.count(id)) continue;
            delayed.push_back(id);
            // The pieces hold the picture, then the sound tracks in their order.
            sound_late[static_cast<int>(k + 1)] = DELAYED_SOUND_LATE_MS / 1000.0;
        }
    }

    const std::filesystem::path pattern = setting.work("seg.mkv");
    if (auto ran = run_mkvmerge(setting.context, split_command(pattern, split_parts, source, rebuilt, delayed), 1.0, setting.folder); !ran)
        return ran.failure();
    std::vector<std::filesystem::path> outputs = settle_split_outputs(pattern, plan->parts.size());
    // mkvmerge splits only where it sees a keyframe itself, on its own time line: where that
    // differs from ffprobe's (an MP4 whose picture an edit list starts 3 ms late), it splits
    // at later keyframes and makes fewer pieces, and the render must not go on without them.
    std::error_code error;
    const auto made = static_cast<std::size_t>(
        std::count_if(outputs.begin(), outputs.end(), [&](const std::filesystem::path& piece) { return std::filesystem::exists(piece, error); }));
    if (made < outputs.size())
        return fail("mkvmerge split the movie into " + counted(static_cast<long long>(made), "piece") + " where the cuts need " +
                    std::to_string(outputs.size()) +
                    ": it did not find keyframes at some of the cut points where ffprobe shows them, so the movie cannot be cut "
                    "there.");
    return SplitMovie{std::move(*plan), std::move(outputs), std::move(sound_late)};
}

}  // namespace reelcard
