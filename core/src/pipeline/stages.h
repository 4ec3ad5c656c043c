// The stages of a render, in the order they run, with what the progress bar shows of each.
#pragma once

#include <array>
#include <string_view>

#include "tool_runs.h"

namespace reelcard {

enum class Stage { Probe, Remux, Snap, Mute, Overlay, Split, Cards, Join, Subs, Mux, Mp4, Done };

struct StageInfo {
    Stage stage;
    std::string_view name;     // the progress events' "stage"
    double base;               // where the stage's band of the bar begins, 0–1
    double span;               // how wide the band is
    std::string_view message;  // what the stage says when it begins
    // What could not be done, in the user's words, when a tool fails in the stage; what the
    // tool said follows it.
    std::string_view failure;
};

// Every stage announces itself, in this order, when the render needs it; a stage whose work
// an earlier one already did announces itself and completes at once. The bands follow each
// other from 0 to 1 and are weighted by how long the stages take on a typical movie.
inline constexpr std::array<StageInfo, 12> render_stages = {{
    {Stage::Probe, "probe", 0.00, 0.02, "Reading the movie", "Reelcard could not read the movie."},
    {Stage::Remux, "remux", 0.02, 0.08, "Remuxing the source into MKV (no re-encoding)",
     "The movie could not be copied into Matroska for editing."},
    {Stage::Snap, "snap", 0.10, 0.03, "Finding keyframes near the cut points", "The keyframes near the cut points could not be read."},
    {Stage::Mute, "mute", 0.13, 0.12, "Cutting the audio around muted sections", "The sound could not be muted."},
    {Stage::Overlay, "overlay", 0.25, 0.15, "Replacing video with text cards (audio kept)",
     "The cards over the picture could not be made."},
    {Stage::Split, "split", 0.40, 0.25, "Splitting the movie at the cut points (stream copy)",
     "The movie could not be split at the cut points."},
    {Stage::Cards, "cards", 0.65, 0.12, "Rendering title cards", "The title cards could not be made."},
    {Stage::Join, "join", 0.77, 0.10, "Joining the pieces (stream copy)", "The pieces of the movie could not be joined."},
    {Stage::Subs, "subs", 0.87, 0.03, "Retiming subtitles and chapters", "The subtitles and chapters could not be retimed."},
    {Stage::Mux, "mux", 0.90, 0.08, "Writing the final file", "The edited movie could not be written."},
    {Stage::Mp4, "mp4", 0.98, 0.02, "Repackaging as MP4 (stream copy)", "The edited movie could not be written as MP4."},
    {Stage::Done, "done", 1.00, 0.00, "Done", "The edited movie could not be finished."},
}};

constexpr const StageInfo& stage_info(Stage stage) { return render_stages[static_cast<std::size_t>(stage)]; }

// The stage of that name (RenderContext::stage), if there is one.
inline const StageInfo* stage_named(std::string_view name) {
    for (const StageInfo& info : render_stages)
        if (info.name == name) return &info;
    return nullptr;
}

// Makes `stage` the current one and reports its beginning with its message.
inline void begin_stage(RenderContext& context, Stage stage) {
    const StageInfo& info = stage_info(stage);
    begin_stage(context, std::string(info.name), info.base, info.span, std::string(info.message));
}

}  // namespace reelcard
