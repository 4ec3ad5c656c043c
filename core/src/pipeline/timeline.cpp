/*
 * Finds the keep entry that holds a source time and adds the time's distance into it to that
 * entry's offset, a running sum of measured lengths that the constructor stores under the same
 * index.
 */
#include "timeline.h"

#include <algorithm>
#include <cmath>

namespace reelcard {

Timeline::Timeline(std::vector<TimelineEntry> entries, double origin) : entries_(std::move(entries)) {
    double offset = origin;
    // Walks the member, as the parameter has been moved from. With origin 0, lengths 10.02, 3 and
    // 8 give offsets 0, 10.02 and 13.02.
    for (const TimelineEntry& entry : entries_) {
        offsets_.push_back(offset);
        offset += entry.length;
    }
}

Timeline Timeline::whole(double duration) {
    return Timeline({TimelineEntry{TimelineEntry::Kind::Keep, 0, duration, duration}});
}

std::optional<std::pair<double, double>> Timeline::map_span(double a, double b) const {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const TimelineEntry& entry = entries_[i];
        if (entry.kind != TimelineEntry::Kind::Keep || !(entry.source_start <= a && a < entry.source_end)) continue;
        std::size_t last = i;
        // The 1 ms tolerance absorbs rounding between split times; a card in between ends the run.
        while (last + 1 < entries_.size() && entries_[last + 1].kind == TimelineEntry::Kind::Keep &&
               std::abs(entries_[last + 1].source_start - entries_[last].source_end) < 0.001 && b > entries_[last].source_end)
            ++last;
        const TimelineEntry& end_entry = entries_[last];
        const double start = a - entry.source_start + offsets_[i];
        // Measured from the last entry's own offset, so differences between measured and source
        // lengths don't shift the end.
        const double end = std::min(b, end_entry.source_end) - end_entry.source_start + offsets_[last];
        if (!(start < end)) return std::nullopt;
        return std::pair{start, end};
    }
    return std::nullopt;
}

std::optional<double> Timeline::map_instant(double t) const {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const TimelineEntry& entry = entries_[i];
        if (entry.kind == TimelineEntry::Kind::Keep && entry.source_start <= t && t < entry.source_end)
            return t - entry.source_start + offsets_[i];
    }
    return std::nullopt;
}

// Takes the first match in list order, so keep entries must follow source order.
std::optional<double> Timeline::map_first_kept(double a, double b) const {
    if (auto kept = map_instant(a)) return kept;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const TimelineEntry& entry = entries_[i];
        if (entry.kind == TimelineEntry::Kind::Keep && entry.source_start > a && entry.source_start < b) return offsets_[i];
    }
    return std::nullopt;
}

}  // namespace reelcard
