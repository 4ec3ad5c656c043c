// The pieces of a cut movie: a card made for each replace edit, the kept pieces made ready to
// be joined, and where every piece will fall in the joined movie.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cards.h"
#include "cut.h"
#include "probe.h"
#include "result.h"
#include "stage_setting.h"
#include "stage_tools.h"
#include "timeline.h"

namespace reelcard {

struct CutPieces {
    std::vector<JoinPiece> pieces;  // the files to join, in order, with their tracks' spans
    Timeline timeline;              // the source's kept stretches and the cards on the joined movie
    StageReport report;
};

// How long to make each of a card's `tracks` silences again so that they end with its
// picture, from the card's spans (track 0 its picture, track k its k-th sound); nothing when
// every silence already ends within half a sound frame of the picture.
std::optional<std::vector<double>> card_sound_lengths(const FileSpans& spans, std::size_t tracks, double seconds);

// ffmpeg's arguments for `card` with its picture copied and a silence of `lengths[k]` seconds
// like `audio[k]` for each sound track, written to `fitted`.
Result<std::vector<std::string>> fit_card_sound_command(const std::filesystem::path& card, const std::vector<AudioStream>& audio,
                                                        const std::vector<double>& lengths, const std::filesystem::path& fitted);

// Stage::Cards: the pieces of `split` and a card for each replace edit of `cuts`, in the
// order they are joined.
Result<CutPieces> cards_stage(const StageSetting& setting, CardCommands& cards, const SourceMovie& source,
                              const std::vector<PlannedEdit>& cuts, const SplitMovie& split);

}  // namespace reelcard
