#include "timeline.h"

#include <algorithm>

namespace reelcard {

Timeline::Timeline(std::vector<TimelineEntry> entries) : entries_(std::move(entries)) {
    double offset = 0;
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
        const double start = a - entry.source_start + offsets_[i];
        const double end = std::min(b, entry.source_end) - entry.source_start + offsets_[i];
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

}  // namespace reelcard
