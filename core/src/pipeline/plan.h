// Turning the edit list into a plan that cuts only at keyframes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "edits.h"
#include "probe.h"
#include "result.h"

namespace reelcard {

// An enabled edit, its end clamped to the movie, with where the change really begins and
// ends in the source.
struct PlannedEdit {
    Edit edit;
    double actual_start = 0;
    double actual_end = 0;
};

// A stretch of source time; open at the end when `end` is absent. A list of them is one
// mkvmerge "--split parts:" value, one output file per part.
struct SplitPart {
    double start = 0;
    std::optional<double> end;
};

// One element of what a stage joins back together: a kept piece of the movie (index: its
// SplitPart's position) or a card (index: the edit's position in the stage's list).
struct Piece {
    enum class Kind { Keep, Card } kind = Kind::Keep;
    bool in_band = false;  // rewrite with make_in_band before joining
    std::size_t index = 0;

    bool operator==(const Piece&) const = default;
};

// The keyframe nearest to a time in some file; fails with the lookup's message.
using KeyframeFinder = std::function<Result<double>(double time)>;
// The keyframe on a side of a time in some file (AtOrAfter: the movie's end where none
// follows); fails with the lookup's message.
using KeyframeSearch = std::function<Result<double>(double time, KeyframeSide side)>;

// Keeps the enabled edits, numbers each by its place in `edits` (from 1, disabled edits
// counted), checks them against the movie, sorts them by start (ties keep their order) and
// clamps their ends to `duration`. Its messages, and snap_edits', name an edit by that
// number and its times.
Result<std::vector<Edit>> plan_edits(const std::vector<Edit>& edits, double duration);

// Moves every cut onto a keyframe by `rule` (mute edits stay as asked) and refuses edits
// that collapse or collide after that. An end within 0.05 s of `duration` is the end of the
// movie under either rule. Nearest: both ends to the nearest keyframe. Outward: the start
// back to the keyframe at or before it, the end on to the one at or after it.
Result<std::vector<PlannedEdit>> snap_edits(const std::vector<Edit>& sorted, double duration, double frame_rate, SnapRule rule,
                                            const KeyframeSearch& keyframe);

// The three lists the stages work through, each in sorted order.
struct EditLists {
    std::vector<PlannedEdit> mute, overlay, cut;  // cut: remove and replace
};
EditLists split_edit_lists(const std::vector<PlannedEdit>& planned);

enum class PieceStage { Overlay, Split };

struct PiecePlan {
    std::vector<SplitPart> parts;
    std::vector<Piece> pieces;
};

// The kept stretches and cards of one stage. A card's pictures carry stream headers of
// their own, which a decoder keeps using until others come; so on H.264 and HEVC the kept
// stretch that follows a card in the joined movie (directly, or across removed stretches) is
// rewritten with the movie's headers in-band. When that stretch is longer than 8 s only its
// start, up to the keyframe nearest 4 s in, is (`nearest_keyframe` looks in the stage's
// video); the rewrite never reaches into a card already in the stage's video, since
// ffmpeg's HEVC rewrite would put the movie's headers before the card's own pictures.
struct PiecePlanner {
    double duration = 0;
    double frame_rate = 24;
    std::string video_codec;
    KeyframeFinder nearest_keyframe;
    // Where the stage's video shows its first picture. A file whose timestamps were moved to
    // start at 0 can begin a few frames later; what lies before holds no picture to keep.
    double picture_start = 0;
    // Stretches of the stage's video that are already cards (text over video), in order.
    std::vector<std::pair<double, double>> cards_in_video;
    // Whether the stretches after cards are rewritten with the movie's headers apart (the
    // pieces are joined); a movie written in one pass gets its headers in-band as it is written.
    bool rewrites_after_cards = true;

    Result<PiecePlan> plan(const std::vector<PlannedEdit>& slot_edits, PieceStage stage) const;
    Status add_kept_stretch(PiecePlan& plan, double from, std::optional<double> to, bool after_card) const;
};

// Frames of a replace card: the snapped range for "match", else `duration` (at least 0.5 s),
// times the frame rate, rounded, at least 1.
std::int64_t replace_card_frames(const PlannedEdit& planned, double frame_rate);

// True for the codecs whose pieces need their parameter sets in-band to be joined.
bool needs_in_band(const std::string& video_codec);

}  // namespace reelcard
