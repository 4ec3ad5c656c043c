// What the joined movie is made of, and how source times map onto it.
#pragma once

#include <optional>
#include <utility>
#include <vector>

namespace reelcard {

struct TimelineEntry {
    enum class Kind { Keep, Card } kind = Kind::Keep;
    double source_start = 0;  // keep entries: the source stretch
    double source_end = 0;
    double length = 0;  // the measured length of the piece or card file
};

class Timeline {
public:
    Timeline() = default;
    // `origin`: where the first entry begins on the joined movie.
    explicit Timeline(std::vector<TimelineEntry> entries, double origin = 0);

    // The whole source kept as it is.
    static Timeline whole(double duration);

    // [a, b] in source time moved onto the joined movie: through the first keep entry that
    // holds a, cut where the kept source stretch ends. Keep entries that follow one another
    // in the source without a gap are one stretch: the movie was only split there, not cut.
    // Nothing when a lies in no keep entry, or when the result is empty.
    std::optional<std::pair<double, double>> map_span(double a, double b) const;

    // A source instant on the joined movie, or nothing when it was cut out.
    std::optional<double> map_instant(double t) const;

    // Where the source stretch [a, b) begins on the joined movie: a itself when it is kept,
    // else where what is first kept of the stretch resumes after the cut (after the card of a
    // cut shown as a card); nothing when the whole stretch was cut out.
    std::optional<double> map_first_kept(double a, double b) const;

    const std::vector<TimelineEntry>& entries() const { return entries_; }
    const std::vector<double>& offsets() const { return offsets_; }

private:
    std::vector<TimelineEntry> entries_;
    std::vector<double> offsets_;
};

}  // namespace reelcard
