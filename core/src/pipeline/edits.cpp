/*
 * Carries edits, render requests and render results between JSON and the program's own types.
 * Reading can fail, and the failure is handed up unchanged: one bad edit fails the list that holds
 * it, and with it the whole request. Writing has no failure path, and turns numbers JSON cannot
 * hold into null. Both directions share the same key names and the same spellings for kinds and
 * modes, so a change on one side needs the other.
 */
#include "edits.h"

#include <cmath>

namespace reelcard {

// These spellings are also what read_edit_kind compares against, so changing one changes which
// JSON is accepted as well as what is written.
std::string edit_kind_name(EditKind kind) {
    switch (kind) {
        case EditKind::Remove: return "remove";
        case EditKind::Replace: return "replace";
        case EditKind::TextOverVideo: return "textOverVideo";
        case EditKind::Mute: return "mute";
    }
    // Reached only by a value outside the enumerators. Without a default case, compilers can warn
    // when a new kind has no name here.
    return "remove";
}

std::string duration_mode_name(DurationMode mode) { return mode == DurationMode::Match ? "match" : "fixed"; }

namespace {

Result<EditKind> read_edit_kind(const json& value) {
    auto name = read_string(value);
    if (!name) return name.failure();
    // A new kind must be added to this list, and to the message below, before it can be read. The
    // comparison is exact, so "Mute" is refused.
    for (EditKind kind : {EditKind::Remove, EditKind::Replace, EditKind::TextOverVideo, EditKind::Mute})
        if (*name == edit_kind_name(kind)) return kind;
    return fail("unknown variant `" + *name + "`, expected one of `remove`, `replace`, `textOverVideo`, `mute`");
}

// The names are spelled out here separately from duration_mode_name, so the two must be changed
// together.
Result<DurationMode> read_duration_mode(const json& value) {
    auto name = read_string(value);
    if (!name) return name.failure();
    if (*name == "fixed") return DurationMode::Fixed;
    if (*name == "match") return DurationMode::Match;
    return fail("unknown variant `" + *name + "`, expected `fixed` or `match`");
}

// Stops at the first edit that cannot be read and returns no partial list. An empty array is valid
// and gives no edits.
Result<std::vector<Edit>> read_edits(const json& value) {
    if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
    std::vector<Edit> edits;
    for (const json& item : value) {
        auto edit = edit_from_json(item);
        if (!edit) return edit.failure();
        edits.push_back(std::move(*edit));
    }
    return edits;
}

// JSON has no NaN or infinity, so either becomes null while the key stays in place.
ordered_json number_or_null(double value) { return std::isfinite(value) ? ordered_json(value) : ordered_json(nullptr); }

}  // namespace

Result<Edit> edit_from_json(const json& value) {
    if (auto is_object = expect_object(value, "struct Edit"); !is_object) return is_object.failure();
    Edit edit;
    constexpr auto required = Presence::Required, optional = Presence::Optional;
    // Every member is read, in the order written, before first_failure looks at the statuses.
    // After a failure `edit` may be partly filled, which is harmless because it is then dropped.
    Status read = first_failure({
        read_member(value, "id", read_string, edit.id, required),
        read_member(value, "kind", read_edit_kind, edit.kind, required),
        read_member(value, "start", read_f64, edit.start, required),
        read_member(value, "end", read_f64, edit.end, required),
        read_member(value, "text", read_string, edit.text, optional),
        read_member(value, "durationMode", read_duration_mode, edit.duration_mode, optional),
        read_member(value, "duration", read_f64, edit.duration, optional),
        read_member(value, "enabled", read_bool, edit.enabled, optional),
    });
    if (!read) return read.failure();
    return edit;
}

// Checks shapes and names only. How an edit's start relates to its end, or whether the edits
// overlap, is not compared here.
Result<RenderRequest> render_request_from_json(const json& value) {
    if (auto is_object = expect_object(value, "struct RenderRequest"); !is_object) return is_object.failure();
    RenderRequest request;
    constexpr auto required = Presence::Required, optional = Presence::Optional;
    Status read = first_failure({
        read_member(value, "path", read_string, request.path, required),
        read_member(value, "edits", read_edits, request.edits, required),
        read_member(value, "output", read_string, request.output, required),
        read_member(value, "container", read_string, request.container, required),
        read_member(value, "style", card_style_from_json, request.style, required),
        read_member(value, "keepTemp", read_bool, request.keep_temp, optional),
        read_member(value, "overwrite", read_bool, request.overwrite, optional),
        read_member(value, "snap", read_snap_rule, request.snap, optional),
        read_member(value, "maskWords", read_strings, request.mask_words, optional),
    });
    if (!read) return read.failure();
    return request;
}

// Writes the same keys that edit_from_json reads. ordered_json keeps them in the order they are
// added, so moving a line changes the output's order.
ordered_json edit_to_json(const Edit& edit) {
    ordered_json out = ordered_json::object();
    out["id"] = edit.id;
    out["kind"] = edit_kind_name(edit.kind);
    out["start"] = number_or_null(edit.start);
    out["end"] = number_or_null(edit.end);
    out["text"] = edit.text;
    out["durationMode"] = duration_mode_name(edit.duration_mode);
    out["duration"] = number_or_null(edit.duration);
    out["enabled"] = edit.enabled;
    return out;
}

ordered_json render_result_to_json(const RenderResult& result) {
    ordered_json out = ordered_json::object();
    out["output"] = result.output;
    out["duration"] = number_or_null(result.duration);
    out["originalDuration"] = number_or_null(result.original_duration);
    out["warnings"] = result.warnings;
    // Set before the loop so that a render with no applied edits still gives an empty array
    // instead of a missing key.
    out["applied"] = ordered_json::array();
    for (const AppliedEdit& applied : result.applied) {
        ordered_json entry = ordered_json::object();
        entry["id"] = applied.id;
        entry["kind"] = edit_kind_name(applied.kind);
        entry["requestedStart"] = number_or_null(applied.requested_start);
        entry["requestedEnd"] = number_or_null(applied.requested_end);
        entry["actualStart"] = number_or_null(applied.actual_start);
        entry["actualEnd"] = number_or_null(applied.actual_end);
        // The key is always written: null stands for an edit without a card length, and also for a
        // length that is not finite.
        entry["cardSeconds"] = applied.card_seconds ? number_or_null(*applied.card_seconds) : ordered_json(nullptr);
        out["applied"].push_back(std::move(entry));
    }
    out["secondsEncoded"] = number_or_null(result.seconds_encoded);
    out["snap"] = snap_rule_name(result.snap);
    return out;
}

}  // namespace reelcard
