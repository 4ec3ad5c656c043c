// The pieces of a cut movie: a card made for each replace edit, the kept pieces made ready to
// be joined, and where every piece will fall in the joined movie.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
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

// The spans of every track of a file the render wrote, as mkvmerge will append them: read
// from the file where it can be (mkvmerge's pieces), else from ffprobe's listing.
Result<FileSpans> spans_of(const std::filesystem::path& mkvmerge, const std::filesystem::path& ffprobe, const std::filesystem::path& file);

// How long the picture of a file with those spans plays.
double picture_length(const FileSpans& spans);

struct MadeCard {
    std::filesystem::path file;  // ready to be joined: its sound ends with its picture, its headers in-band
    double seconds = 0;          // the card's length as asked (its frames at the movie's rate)
};

// How many cards the cards stages make at a time: most of a card's time goes to its filter
// graph, which runs on one core, and its encoder may hold a gigabyte.
constexpr std::size_t CARDS_AT_ONCE = 2;

// How a card's silences are made. Joined track by track (mkvmerge appends each track where its
// last packet ended), each ends with the picture; placed by time (the one pass), each runs on
// past the picture and the joins leave out what lies outside it.
enum class CardSound { EndsWithPicture, OutlastsPicture };

// The card of the replace edit `edit`, "card-NUMBER.mkv" in the work folder, with a silence for
// every sound track of the source. Silences that end with the picture end `sound_after[k]`
// seconds past it for track k (see `sound_past_card`), where the sound of the piece after the card
// begins.
// A card that `begins_movie` keeps its silences that much longer than that as its tracks'
// codec delays, which the joined movie drops from them.
Result<MadeCard> make_card(const StageSetting& setting, CardCommands& cards, const SourceMovie& source, const PlannedEdit& edit,
                           std::size_t number, CardSound sound, const std::vector<double>& sound_after = {},
                           bool begins_movie = false);

// `spans` (stored times) as the tracks play: each track with a codec delay that much earlier.
FileSpans as_played(FileSpans spans, const std::map<int, double>& codec_delays);

// How far past a card's picture each of its `tracks` silences should run, from the spans of
// the kept pieces `before` and `after` it as they play (`as_played`) (none where there is none: another card, or an end
// of the movie). The join keeps each kept piece's sound beside its picture, and a split leaves
// the sound that crosses a keyframe in the piece before it: the sound after the card begins
// that much after its picture (less than 0: before), and the card's own sound begins once the
// last packet of the piece before it is half over.
std::vector<double> sound_past_card(const FileSpans* before, const FileSpans* after, std::size_t tracks);

// How long to make each of a card's `tracks` silences again so that they end with its
// picture, or `sound_after[k]` past its end where given, from the card's spans (track 0 its
// picture, track k its k-th sound); nothing when every silence already ends within half a
// sound frame of there.
std::optional<std::vector<double>> card_sound_lengths(const FileSpans& spans, std::size_t tracks, double seconds,
                                                      const std::vector<double>& sound_after = {});

// ffmpeg's arguments for `card` with its picture copied and a silence of `lengths[k]` seconds
// like `audio[k]` for each sound track, written to `fitted`.
Result<std::vector<std::string>> fit_card_sound_command(const std::filesystem::path& card, const std::vector<AudioStream>& audio,
                                                        const std::vector<double>& lengths, const std::filesystem::path& fitted);

// Stage::Cards: the pieces of `split` and a card for each replace edit of `cuts`, in the
// order they are joined.
Result<CutPieces> cards_stage(const StageSetting& setting, CardCommands& cards, const SourceMovie& source,
                              const std::vector<PlannedEdit>& cuts, const SplitMovie& split);

}  // namespace reelcard
