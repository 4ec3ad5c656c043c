/*
 * Replaces the stretches of a movie's picture that lie under text with newly encoded cards and
 * leaves the rest as it was. The source's picture is split once by the planned parts, then the
 * pieces are walked in order: a kept one is readied for joining, a covered one serves only to give
 * its frame count for the card. The resulting files are appended into one picture without sound. A
 * step that fails ends the stage at once with its failure.
 */
#include "overlay.h"

#include <string_view>

#include "cut.h"
#include "platform.h"
#include "stage_tools.h"
#include "stages.h"
#include "text.h"

namespace reelcard {

std::vector<std::string> overlay_split_command(const std::filesystem::path& pattern, const std::vector<SplitPart>& parts,
                                               const std::string& source) {
    return {"-o",      split_output(pattern), "--no-audio", "--no-subtitles", "--no-chapters", "--no-global-tags",
            "--split", parts_argument(parts), split_input(source)};
}

Result<CoveredVideo> overlay_stage(const StageSetting& setting, CardCommands& cards, const SourceMovie& source,
                                   const std::vector<PlannedEdit>& overlays) {
    RenderContext& context = setting.context;
    begin_stage(context, Stage::Overlay);
    auto plan = piece_planner(context.tools.ffprobe, source, source.path).plan(overlays, PieceStage::Overlay);
    if (!plan) return plan.failure();
    CoveredVideo covered;
    for (const PlannedEdit& e : overlays) covered.report.applied.push_back(applied_from(e, e.actual_end - e.actual_start));

    const std::filesystem::path pattern = setting.work("vid.mkv");
    if (auto ran = run_mkvmerge(context, overlay_split_command(pattern, plan->parts, source.path), 0.4, setting.folder); !ran)
        return ran.failure();
    const std::vector<std::filesystem::path> outputs = settle_split_outputs(pattern, plan->parts.size());

    std::vector<std::filesystem::path> pieces;
    // A covered piece's index points into `overlays`, not into the split outputs, so this tracks
    // the next output. After a kept piece with index 0 it is 1, and the covered piece that follows
    // takes outputs[1].
    std::size_t cursor = 0;
    for (const Piece& piece : plan->pieces) {
        if (piece.kind == Piece::Kind::Keep) {
            const std::filesystem::path& file = outputs[piece.index];
            cursor = piece.index + 1;
            auto kept = ready_kept_piece(context, source.video.codec, file, piece.in_band);
            if (!kept) return kept.failure();
            pieces.push_back(*kept);
            continue;
        }
        const PlannedEdit& e = overlays[piece.index];
        const std::filesystem::path covered_piece = outputs[cursor++];
        // Packets are counted without decoding, one taken per frame. The card gets exactly this
        // many frames, so the picture after it stays in step with the sound that plays on.
        auto counted = run_tool(context.tools.ffprobe, {"-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                                                        "stream=nb_read_packets", "-of", "csv=p=0", path_argument(covered_piece)});
        if (!counted) return counted.failure();
        std::string_view count_text = trim(*counted);
        while (!count_text.empty() && count_text.back() == ',') count_text.remove_suffix(1);
        auto frames = parse_i64(count_text);
        if (!frames) return tool_failure("could not count frames in " + path_to_utf8(covered_piece));

        const std::filesystem::path target = setting.work("overlay-" + std::to_string(piece.index) + ".mkv");
        auto args = cards.arguments({}, e.edit.text, target, *frames);
        if (!args) return args.failure();
        if (auto ran = run_ffmpeg(context, *args, *frames); !ran) return ran.failure();
        // Seconds encoded come from the counted frames: 48 frames at 24 per second add 2.0.
        covered.report.encoded.push_back(static_cast<double>(*frames) / source.frame_rate);
        auto card = make_in_band(context, source.video.codec, target);
        if (!card) return card.failure();
        pieces.push_back(*card);
    }

    covered.file = setting.work("video.mkv");
    if (auto ran = run_mkvmerge(context, append_arguments(covered.file, pieces), 0.3); !ran) return ran.failure();
    // The pieces are the join's input, so they are let go only once it has succeeded.
    setting.discard(outputs);
    setting.discard(pieces);
    return covered;
}

}  // namespace reelcard
