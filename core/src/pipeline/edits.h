// The edit list as it travels from the editor to the render, and the report that comes back.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "json_read.h"
#include "result.h"
#include "settings.h"

namespace reelcard {

enum class EditKind {
    Remove,         // "remove": cut out, picture and sound
    Replace,        // "replace": cut out, a full-screen card in its place
    TextOverVideo,  // "textOverVideo": a card instead of the picture, the sound plays on
    Mute,           // "mute": silence instead of the sound, the picture stays
};

enum class DurationMode {
    Fixed,  // "fixed": a replace card lasts `duration` seconds
    Match,  // "match": as long as the range it replaces
};

std::string edit_kind_name(EditKind kind);
std::string duration_mode_name(DurationMode mode);

struct Edit {
    std::string id;
    EditKind kind = EditKind::Remove;
    double start = 0;  // seconds of the source
    double end = 0;
    std::string text;
    DurationMode duration_mode = DurationMode::Fixed;
    double duration = 10.0;
    bool enabled = true;
    // Where the edit stands in the list it came in, counted from 1; set by plan_edits. The
    // user knows an edit by this number and its times, never by its id.
    std::size_t number = 0;
};

struct RenderRequest {
    std::string path;  // the source; never written to
    std::vector<Edit> edits;
    std::string output;
    std::string container;  // exactly "mp4" selects MP4; anything else Matroska
    CardStyle style;
    bool keep_temp = false;
    // A file already at `output` is replaced only when the user agreed to it.
    bool overwrite = false;
    // How the cut points move onto keyframes; "snap", "nearest" when absent.
    SnapRule snap = SnapRule::Nearest;
    // Words and phrases written as "***" in the edited movie's text subtitles ("maskWords");
    // the matching is word_find's.
    std::vector<std::string> mask_words;

    bool wants_mp4() const { return container == "mp4"; }
};

// Where one applied edit really landed, in source seconds.
struct AppliedEdit {
    std::string id;
    EditKind kind = EditKind::Remove;
    double requested_start = 0;
    double requested_end = 0;  // after clamping to the movie's running time
    double actual_start = 0;   // the keyframe chosen; for mute the requested start
    double actual_end = 0;
    std::optional<double> card_seconds;  // replace and textOverVideo only
};

struct RenderResult {
    std::string output;
    double duration = 0;           // of the finished file
    double original_duration = 0;  // of the source
    std::vector<std::string> warnings;
    std::vector<AppliedEdit> applied;
    double seconds_encoded = 0;  // cards and silence
    SnapRule snap = SnapRule::Nearest;  // the rule the cut points were moved by
};

Result<Edit> edit_from_json(const json& value);
Result<RenderRequest> render_request_from_json(const json& value);
ordered_json edit_to_json(const Edit& edit);
ordered_json render_result_to_json(const RenderResult& result);

}  // namespace reelcard
