/*
 * Checks the edits against the movie, moves the cuts onto keyframes, and lays out the stretches to
 * keep with the cards between them. Data runs one way: plan_edits gives a sorted list without
 * overlaps, snap_edits adds the real start and end, split_edit_lists shares the edits out by kind,
 * and PiecePlanner turns one list into parts to split and pieces to join. The later steps rely on
 * that order and do not sort again. Keyframes come only through the lookup functions passed in,
 * and a failed lookup ends the planning with its message.
 */
#include "plan.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "codecs.h"
#include "edit_list.h"
#include "text.h"

namespace reelcard {

// The codec table decides: a codec with no in-band filter listed is joined as it is.
bool needs_in_band(const std::string& codec_name) { return !video_codec(codec_name).in_band_filter.empty(); }

namespace {

// A time as the edit list and the editor's table write it; a negative one keeps its sign, so
// that a start before the movie does not read as 00:00:00.000.
std::string list_time(double seconds) { return seconds < 0 ? "-" + format_time(-seconds) : format_time(seconds); }

// "3 (00:00:45.000 – 00:00:48.000)": an edit by its place in the list and its times.
std::string numbered(const Edit& edit) {
    return std::to_string(edit.number) + " (" + list_time(edit.start) + " – " + list_time(edit.end) + ")";
}

}  // namespace

Result<std::vector<Edit>> plan_edits(const std::vector<Edit>& edits, double duration) {
    std::vector<Edit> enabled;
    for (std::size_t i = 0; i < edits.size(); ++i)
        if (edits[i].enabled) {
            enabled.push_back(edits[i]);
            // The number is set on the copy before sorting, so messages still point at the place
            // in the caller's list.
            enabled.back().number = i + 1;
        }
    if (enabled.empty()) return fail("There are no enabled edits to apply.");

    for (const Edit& edit : enabled) {
        const std::string name = "Edit " + numbered(edit);
        // An endless end is only clamped below, like any end past the movie.
        if (!std::isfinite(edit.start) || std::isnan(edit.end)) return fail(name + " has a start or an end that is not a time.");
        if (edit.start < 0) return fail(name + " starts before the movie begins.");
        if (!(edit.end > edit.start)) return fail(name + " must end after it starts.");
        // Written as a negation so that a duration that is not a number is refused too.
        if (!(edit.start < duration))
            return fail(name + " starts at or after the end of the movie (" + list_time(duration) + ").");
        if ((edit.kind == EditKind::Replace || edit.kind == EditKind::TextOverVideo) && is_blank(edit.text))
            return fail(name + " shows a card but has no text for it.");
    }

    std::stable_sort(enabled.begin(), enabled.end(), [](const Edit& a, const Edit& b) { return a.start < b.start; });
    for (std::size_t i = 1; i < enabled.size(); ++i) {
        const Edit& a = enabled[i - 1];
        const Edit& b = enabled[i];
        // Up to a millisecond of overlap counts as touching: an end at 12.0005 passes before a
        // start at 12. Comparing neighbours is enough because the list is sorted and an end is
        // known to lie after its start.
        if (a.end - 0.001 > b.start) return fail("Edit " + numbered(a) + " and edit " + numbered(b) + " overlap.");
    }
    // Clamping cannot empty an edit, since the starts were checked to lie before `duration`.
    for (Edit& edit : enabled) edit.end = std::min(edit.end, duration);
    return enabled;
}

Result<std::vector<PlannedEdit>> snap_edits(const std::vector<Edit>& sorted, double duration, double frame_rate, SnapRule rule,
                                            const KeyframeSearch& keyframe) {
    const bool outward = rule == SnapRule::Outward;
    const KeyframeSide start_side = outward ? KeyframeSide::AtOrBefore : KeyframeSide::Nearest;
    const KeyframeSide end_side = outward ? KeyframeSide::AtOrAfter : KeyframeSide::Nearest;
    std::vector<PlannedEdit> planned;
    std::vector<std::string> collapsed;
    for (const Edit& edit : sorted) {
        PlannedEdit snapped{edit, edit.start, edit.end};
        if (edit.kind != EditKind::Mute) {
            auto start = keyframe(edit.start, start_side);
            if (!start) return start.failure();
            snapped.actual_start = *start;
            // The last keyframe may lie well before the end. In a movie of 100 s whose last
            // keyframe is at 96, an end at 99.97 becomes 100, where the nearest keyframe would
            // bring it back to 96 and leave the last pictures in.
            if (edit.end >= duration - 0.05) {
                snapped.actual_end = duration;
            } else {
                auto end = keyframe(edit.end, end_side);
                if (!end) return end.failure();
                snapped.actual_end = *end;
            }
            // Less than one frame is left to cut. With keyframes at 10 and 14, an edit from 10.2
            // to 11 under Nearest goes to 10 at both ends; the lookups below then find 10 and 14
            // for the message.
            if (snapped.actual_end - snapped.actual_start < 1 / frame_rate) {
                // How far it must grow: the keyframes on either side when both ends went to one
                // (a little may be half a minute between sparse keyframes), else the two close ones.
                double before = snapped.actual_start;
                double after = snapped.actual_end;
                if (std::abs(after - before) < 0.0005) {
                    auto at_or_before = keyframe(edit.start, KeyframeSide::AtOrBefore);
                    if (!at_or_before) return at_or_before.failure();
                    auto at_or_after = keyframe(edit.end, KeyframeSide::AtOrAfter);
                    if (!at_or_after) return at_or_after.failure();
                    before = *at_or_before;
                    after = *at_or_after;
                }
                collapsed.push_back("Edit " + numbered(edit) + " is shorter than the distance between keyframes there (keyframes here are at " +
                                    format_time(before) + " and " + format_time(after) +
                                    "); nothing can be cut without re-encoding. Widen it so that its ends move to different keyframes.");
            }
        }
        planned.push_back(std::move(snapped));
    }
    // Every edit that cannot be cut is named at once, so that one render tells them all.
    if (!collapsed.empty()) {
        std::string message = collapsed.front();
        for (std::size_t i = 1; i < collapsed.size(); ++i) message += " " + collapsed[i];
        return fail(message);
    }
    for (std::size_t i = 1; i < planned.size(); ++i) {
        const PlannedEdit& a = planned[i - 1];
        const PlannedEdit& b = planned[i];
        // Edits that were apart can meet once moved. With keyframes at 10 and 15 under Outward, an
        // edit ending at 13 now ends at 15, while one starting at 14 now starts at 10. Mute edits
        // are compared as well, at the times asked for, because a neighbouring cut may move over
        // them.
        if (a.actual_end - 0.0005 > b.actual_start)
            return fail("After snapping to keyframes, edit " + numbered(a.edit) + " and edit " + numbered(b.edit) +
                        " overlap. Move them a little further apart.");
    }
    return planned;
}

EditLists split_edit_lists(const std::vector<PlannedEdit>& planned) {
    EditLists lists;
    for (const PlannedEdit& edit : planned) {
        switch (edit.edit.kind) {
            case EditKind::Mute: lists.mute.push_back(edit); break;
            case EditKind::TextOverVideo: lists.overlay.push_back(edit); break;
            case EditKind::Remove:
            case EditKind::Replace: lists.cut.push_back(edit); break;
        }
    }
    return lists;
}

// Adds one kept stretch as one piece, or as two when only its beginning is to be rewritten. A
// missing `to` means up to the end of the movie; it stays open in the part, and `duration` stands
// in for it only in the comparisons.
Status PiecePlanner::add_kept_stretch(PiecePlan& plan, double from, std::optional<double> to, bool after_card) const {
    const double effective_end = to ? *to : duration;
    // Times closer than half a frame count as the same picture, about 0.021 s at 24 frames a
    // second.
    const double margin = 0.5 / frame_rate;
    bool in_band = rewrites_after_cards && after_card && needs_in_band(video_codec);
    // A stretch that begins with a card's pictures brings that card's headers along, and the
    // stage before rewrote what follows the card.
    std::optional<double> card_inside;
    // Only the first card that begins inside the stretch matters, so the loop stops there; this
    // needs `cards_in_video` in time order.
    for (const auto& [start, end] : cards_in_video) {
        if (start <= from + margin && end > from + margin) in_band = false;
        if (start > from + margin && start < effective_end - margin) {
            card_inside = start;
            break;
        }
    }
    std::optional<double> cut;
    if (in_band && effective_end - from > 8) {
        auto near_four = nearest_keyframe(from + 4);
        if (!near_four) return near_four.failure();
        // A keyframe within half a second of either end is not used, and the whole stretch is then
        // rewritten unless a card inside it sets the cut. For a stretch from 100 to 130 with a
        // keyframe at 105, the part up to 105 is rewritten and the rest is left as it is.
        if (from + 0.5 < *near_four && *near_four < effective_end - 0.5) cut = *near_four;
    }
    // A card inside sets the cut even in a stretch of 8 s or less, and wins over a later keyframe:
    // with a card at 103, the example above is cut at 103.
    if (in_band && card_inside && (!cut || *card_inside < *cut)) cut = card_inside;
    if (cut) {
        // Taken before anything is added, since a piece finds its part by position: the two halves
        // are parts n and n + 1.
        const std::size_t n = plan.parts.size();
        plan.pieces.push_back(Piece{Piece::Kind::Keep, true, n});
        plan.parts.push_back(SplitPart{from, *cut});
        plan.pieces.push_back(Piece{Piece::Kind::Keep, false, n + 1});
        plan.parts.push_back(SplitPart{*cut, to});
        return {};
    }
    plan.pieces.push_back(Piece{Piece::Kind::Keep, in_band, plan.parts.size()});
    plan.parts.push_back(SplitPart{from, to});
    return {};
}

// Walks the edits with `prev` at the end of what is already dealt with, keeping the gap before an
// edit and then placing its card, if it has one. The edits must be sorted and apart. With no edits
// the result is a single open stretch from `picture_start`.
Result<PiecePlan> PiecePlanner::plan(const std::vector<PlannedEdit>& slot_edits, PieceStage stage) const {
    const double margin = 0.5 / frame_rate;
    // Whether a stretch ending at `time` ends with a card's pictures.
    auto card_ends_at = [&](double time) {
        return std::any_of(cards_in_video.begin(), cards_in_video.end(),
                           [&](const auto& card) { return card.first < time && std::abs(card.second - time) <= margin; });
    };
    PiecePlan plan;
    double prev = picture_start;
    // Whether the last pictures placed so far are a card's; a removed stretch places none.
    bool after_card = false;
    for (std::size_t position = 0; position < slot_edits.size(); ++position) {
        const PlannedEdit& e = slot_edits[position];
        if (e.actual_start > prev + margin) {
            if (auto added = add_kept_stretch(plan, prev, e.actual_start, after_card); !added) return added.failure();
            // Set anew after a kept stretch, which may itself end in a card from an earlier stage.
            // It is left alone when no gap was kept: after a replace edit from 10 to 20 and a
            // remove edit from 20 to 30, the stretch from 30 still follows a card.
            after_card = card_ends_at(e.actual_start);
        }
        if (stage == PieceStage::Overlay) {
            plan.pieces.push_back(Piece{Piece::Kind::Card, false, position});
            // The stretch under the card is split off as a part of its own although no Keep piece
            // points at it, so the positions of later parts count it. The Split stage adds no part
            // for what it cuts out.
            plan.parts.push_back(SplitPart{e.actual_start, e.actual_end});
            after_card = true;
        } else if (e.edit.kind == EditKind::Replace) {
            plan.pieces.push_back(Piece{Piece::Kind::Card, false, position});
            after_card = true;
        }
        prev = e.actual_end;
    }
    if (prev < duration - margin)
        if (auto added = add_kept_stretch(plan, prev, std::nullopt, after_card); !added) return added.failure();
    return plan;
}

std::int64_t replace_card_frames(const PlannedEdit& planned, double frame_rate) {
    double length = planned.actual_end - planned.actual_start;
    if (planned.edit.duration_mode != DurationMode::Match) {
        length = planned.edit.duration;
        // The negated test also turns a duration that is not a number into 0.5 s. At 24 frames a
        // second, a duration of 0.2 gives 12 frames.
        if (!(length >= 0.5)) length = 0.5;
    }
    const double frames = std::round(length * frame_rate);
    if (!(frames >= 1)) return 1;
    // The largest 64-bit integer rounds up when converted to double, so a count equal to it would
    // already be out of range for the cast below.
    if (frames >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(frames);
}

}  // namespace reelcard
