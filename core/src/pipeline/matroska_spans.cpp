#include "matroska_spans.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

namespace reelcard {

namespace {

// The element ids read here.
constexpr std::uint32_t segment_id = 0x18538067;
constexpr std::uint32_t info_id = 0x1549A966;
constexpr std::uint32_t timestamp_scale_id = 0x2AD7B1;
constexpr std::uint32_t duration_id = 0x4489;
constexpr std::uint32_t tracks_id = 0x1654AE6B;
constexpr std::uint32_t track_entry_id = 0xAE;
constexpr std::uint32_t track_number_id = 0xD7;
constexpr std::uint32_t track_type_id = 0x83;
constexpr std::uint32_t default_duration_id = 0x23E383;
constexpr std::uint32_t codec_delay_id = 0x56AA;
constexpr std::uint32_t codec_id_id = 0x86;
constexpr std::uint32_t codec_private_id = 0x63A2;
constexpr std::uint32_t cues_id = 0x1C53BB6B;
constexpr std::uint32_t cue_point_id = 0xBB;
constexpr std::uint32_t cue_time_id = 0xB3;
constexpr std::uint32_t cue_track_positions_id = 0xB7;
constexpr std::uint32_t cue_cluster_position_id = 0xF1;
constexpr std::uint32_t cluster_id = 0x1F43B675;
constexpr std::uint32_t cluster_timestamp_id = 0xE7;
constexpr std::uint32_t simple_block_id = 0xA3;
constexpr std::uint32_t block_group_id = 0xA0;
constexpr std::uint32_t block_id = 0xA1;
constexpr std::uint32_t block_duration_id = 0x9B;
constexpr std::uint32_t discard_padding_id = 0x75A2;

// Cannot clash with a real size, since an eight-byte size carries only 56 bits of value.
constexpr std::uint64_t unknown_size = ~std::uint64_t{0};

struct Element {
    std::uint32_t id = 0;
    std::uint64_t size = 0;
    std::uint64_t data = 0;  // where its content begins in the file
    // Meaningful only for a known size; with unknown_size the sum wraps round to just before
    // `data`. Callers test for that first.
    std::uint64_t end() const { return data + size; }
};

// Reads a file by its elements; any read past its end or malformed number fails it for good.
class Reader {
public:
    // A file that cannot be opened gets size 0, so the search for a segment ends at once with
    // nothing.
    explicit Reader(const std::filesystem::path& file) : in_(file, std::ios::binary) {
        in_.seekg(0, std::ios::end);
        size_ = in_ ? static_cast<std::uint64_t>(in_.tellg()) : 0;
        in_.seekg(0);
    }

    bool ok() const { return ok_; }
    std::uint64_t size() const { return size_; }

    std::optional<Element> element_at(std::uint64_t position) {
        if (!seek(position)) return std::nullopt;
        Element element;
        auto id = vint(true);
        auto size = vint(false);
        // An eight-byte number can exceed 32 bits, which no id here does; failing keeps the cast
        // below from cutting it down to a wrong id.
        if (!id || !size || *id > 0xFFFFFFFF) return fail();
        element.id = static_cast<std::uint32_t>(*id);
        element.size = *size;
        element.data = position_;
        // A known size must fit in the file, so a truncated element fails here. An unknown size
        // passes, and the callers decide about it.
        if (element.size != unknown_size && element.end() > size_) return fail();
        return element;
    }

    // The bytes are big-endian: 01 F4 gives 500. An element without content gives 0.
    std::optional<std::uint64_t> unsigned_value(const Element& element) {
        if (element.size > 8 || !seek(element.data)) return fail();
        std::uint8_t bytes[8];
        if (!read(bytes, element.size)) return fail();
        std::uint64_t value = 0;
        for (std::uint64_t i = 0; i < element.size; ++i) value = value << 8 | bytes[i];
        return value;
    }

    std::optional<std::int64_t> signed_value(const Element& element) {
        auto value = unsigned_value(element);
        if (!value) return std::nullopt;
        if (element.size == 0 || element.size == 8) return static_cast<std::int64_t>(*value);
        // Flipping the sign bit and subtracting it extends the sign of shorter values: the byte FE
        // is 254, the flip gives 126, and minus 128 that is -2. Sizes 0 and 8 returned earlier, as
        // an empty value has no sign bit and eight bytes already fill the type.
        const std::uint64_t sign = std::uint64_t{1} << (element.size * 8 - 1);
        return static_cast<std::int64_t>(*value ^ sign) - static_cast<std::int64_t>(sign);
    }

    std::optional<std::string> bytes_value(const Element& element) {
        if (element.size > (1u << 20) || !seek(element.data)) return fail();
        std::string bytes(element.size, '\0');
        if (!read(reinterpret_cast<std::uint8_t*>(bytes.data()), element.size)) return fail();
        return bytes;
    }

    std::optional<double> float_value(const Element& element) {
        if ((element.size != 4 && element.size != 8) || !seek(element.data)) return fail();
        // unsigned_value puts the bytes in order, and memcpy then takes the bit pattern as a float
        // without converting the number.
        auto bits = unsigned_value(element);
        if (!bits) return std::nullopt;
        if (element.size == 4) {
            float value;
            const auto narrow = static_cast<std::uint32_t>(*bits);
            std::memcpy(&value, &narrow, 4);
            return value;
        }
        double value;
        std::memcpy(&value, &*bits, 8);
        return value;
    }

    // A block's head: its track number, its time against the cluster's, and its flags.
    // A laced block's count of packets follows the flags.
    struct BlockHead {
        std::uint64_t track = 0;
        std::int16_t time = 0;
        std::uint8_t flags = 0;
        int packets = 1;
    };
    std::optional<BlockHead> block_head(const Element& element) {
        if (!seek(element.data)) return std::nullopt;
        auto track = vint(false);
        std::uint8_t rest[3];
        if (!track || !read(rest, 3)) return fail();
        BlockHead head{*track, static_cast<std::int16_t>(rest[0] << 8 | rest[1]), rest[2]};
        if (head.flags & 0x06) {
            std::uint8_t more;
            if (!read(&more, 1)) return fail();
            head.packets = more + 1;
        }
        return head;
    }

private:
    // Nothing sets `ok_` back to true, so a caller may pass over one missing value and still learn
    // of the failure from ok() afterwards.
    std::nullopt_t fail() {
        ok_ = false;
        return std::nullopt;
    }

    bool seek(std::uint64_t position) {
        if (!ok_ || position > size_) return ok_ = false;
        position_ = position;
        return true;
    }

    // Reads go through a window of the file: the elements are small and close together, and
    // a seek of the stream itself throws its buffer away.
    bool read(std::uint8_t* bytes, std::uint64_t count) {
        if (position_ + count > size_) return ok_ = false;
        if (position_ < window_start_ || position_ + count > window_start_ + window_.size()) {
            const std::uint64_t length = std::min(std::max<std::uint64_t>(count, 64 * 1024), size_ - position_);
            window_.resize(length);
            in_.clear();
            in_.seekg(static_cast<std::streamoff>(position_));
            in_.read(window_.data(), static_cast<std::streamsize>(length));
            if (!in_) return ok_ = false;
            window_start_ = position_;
        }
        std::memcpy(bytes, window_.data() + (position_ - window_start_), count);
        position_ += count;
        return true;
    }

    // An EBML number: an id keeps its length marker, a size loses it (all ones: unknown).
    std::optional<std::uint64_t> vint(bool keep_marker) {
        std::uint8_t first;
        // A first byte of 0 would mean more than eight bytes, and the loop below would find no
        // marker to stop at.
        if (!read(&first, 1) || first == 0) return fail();
        int length = 1;
        while (!(first & (0x80 >> (length - 1)))) ++length;
        // The leading zero bits give the length: 40 02 has its marker in the second bit, so it is
        // two bytes long and the size is 2. With the marker kept, 44 89 stays 0x4489.
        std::uint64_t value = keep_marker ? first : first & (0xFF >> length);
        // Tests the value bits alone: the single byte FF leaves 7F, all ones, and so means an
        // unknown size.
        bool all_ones = value == static_cast<std::uint64_t>(0xFF >> length);
        for (int i = 1; i < length; ++i) {
            std::uint8_t next;
            if (!read(&next, 1)) return fail();
            value = value << 8 | next;
            all_ones &= next == 0xFF;
        }
        if (!keep_marker && all_ones) return unknown_size;
        return value;
    }

    std::ifstream in_;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;
    std::vector<char> window_;
    std::uint64_t window_start_ = 0;
    bool ok_ = true;
};

struct Track {
    std::uint64_t number = 0;
    int index = 0;
    bool video = false;
    std::uint64_t default_ns = 0;  // 0: not given
    bool delayed = false;          // a codec delay, which ffprobe takes off the times
    std::uint64_t delay_ns = 0;
    bool whole_frames = false;     // a codec whose frames are all of one length
    std::string codec_private;
};

// The children of an element, in order; stops at the first that cannot be read.
template <typename Visit>
bool each_child(Reader& reader, const Element& parent, Visit visit) {
    if (parent.size == unknown_size) return false;
    for (std::uint64_t at = parent.data; at < parent.end();) {
        auto child = reader.element_at(at);
        // A child reaching past its parent means damaged data, and going on would read unrelated
        // bytes as elements.
        if (!child || child->size == unknown_size || child->end() > parent.end()) return false;
        if (!visit(*child)) return false;
        at = child->end();
    }
    // Catches a value that failed to read in the last visit although the visitor returned true.
    return reader.ok();
}

class SpanReader {
public:
    explicit SpanReader(const std::filesystem::path& file) : reader_(file) {}

    std::optional<FileSpans> read() {
        if (!read_head() || tracks_.empty() || first_cluster_ == 0) return std::nullopt;
        // The first packet of every track lies within its first seconds, and the last ones
        // within the last seconds, as ffprobe is asked to read them.
        const double head_seconds = 6, tail_seconds = 8;
        const bool whole = duration_ <= 20;
        if (!read_clusters(first_cluster_, whole ? -1 : head_seconds)) return std::nullopt;
        if (!whole) {
            if (cue_clusters_.empty()) return std::nullopt;
            std::uint64_t from = cue_clusters_.front().second;
            for (const auto& [time, position] : cue_clusters_)
                if (time <= duration_ - tail_seconds) from = std::max(from, position);
            if (!read_clusters(from, -1)) return std::nullopt;
        }
        if (spans_.find(0) == spans_.end() || !tracks_.front().video) return std::nullopt;
        return spans_;
    }

    // With `seconds` ≥ 0, of the clusters that begin within that many seconds of the first.
    std::optional<TrackPackets> packets(double seconds = -1) {
        if (!read_head() || tracks_.empty() || first_cluster_ == 0) return std::nullopt;
        listing_ = true;
        if (!read_clusters(first_cluster_, seconds)) return std::nullopt;
        return std::move(packets_);
    }

    // In the file's timestamp units, as ffprobe takes them off, or as stored.
    std::optional<std::map<int, double>> codec_delays(bool as_stored) {
        if (!read_head()) return std::nullopt;
        std::map<int, double> delays;
        for (const Track& track : tracks_)
            if (track.delayed)
                delays[track.index] = as_stored ? static_cast<double>(track.delay_ns) / 1e9 : static_cast<double>(delay_units(track)) * scale_;
        return delays;
    }

    std::optional<std::string> codec_private(int index) {
        if (!read_head()) return std::nullopt;
        for (const Track& track : tracks_)
            if (track.index == index) return track.codec_private;
        return std::nullopt;
    }

    std::optional<double> duration() {
        if (!read_head()) return std::nullopt;
        // In whole microseconds, cut down, as ffmpeg reads the length (and ffprobe prints it).
        double microseconds = duration_units_ * static_cast<double>(scale_ns_);
        microseconds = microseconds * 1000 / 1000000;
        return static_cast<double>(static_cast<std::int64_t>(microseconds)) / 1e6;
    }

    std::optional<std::uint64_t> timestamp_scale() {
        if (!read_head()) return std::nullopt;
        return scale_ns_;
    }

    std::optional<bool> laced_untimed() {
        if (!read_head() || tracks_.empty() || first_cluster_ == 0) return std::nullopt;
        lacing_only_ = true;
        if (!read_clusters(first_cluster_, 6) && !laced_untimed_) return std::nullopt;
        return laced_untimed_;
    }

private:
    // Steps over whatever precedes the segment, such as the EBML header, reading only the head of
    // each element.
    std::optional<Element> find_segment() {
        for (std::uint64_t at = 0; at < reader_.size();) {
            auto element = reader_.element_at(at);
            if (!element) return std::nullopt;
            if (element->id == segment_id) return element;
            if (element->size == unknown_size) return std::nullopt;
            at = element->end();
        }
        return std::nullopt;
    }

    // The file's segment, as read_head(segment) reads it.
    bool read_head() {
        auto segment = find_segment();
        return segment && read_head(*segment);
    }

    // The segment's info, tracks and cues, and where its first cluster is.
    bool read_head(const Element& segment) {
        if (segment.size == unknown_size) return false;
        double duration_units = -1;
        std::vector<std::pair<double, std::uint64_t>> cue_units;
        for (std::uint64_t at = segment.data; at < segment.end();) {
            auto element = reader_.element_at(at);
            if (!element || element->size == unknown_size) return false;
            if (element->id == cluster_id && first_cluster_ == 0) first_cluster_ = at;
            if (element->id == info_id) {
                bool read = each_child(reader_, *element, [&](const Element& child) {
                    if (child.id == timestamp_scale_id) {
                        auto scale = reader_.unsigned_value(child);
                        if (!scale || *scale == 0) return false;
                        scale_ns_ = *scale;
                        scale_ = static_cast<double>(*scale) / 1e9;
                    } else if (child.id == duration_id) {
                        auto value = reader_.float_value(child);
                        if (!value) return false;
                        duration_units = *value;
                    }
                    return true;
                });
                if (!read) return false;
            } else if (element->id == tracks_id) {
                if (!each_child(reader_, *element, [&](const Element& entry) { return entry.id != track_entry_id || read_track(entry); }))
                    return false;
            } else if (element->id == cues_id) {
                bool read = each_child(reader_, *element, [&](const Element& point) {
                    if (point.id != cue_point_id) return true;
                    std::optional<std::uint64_t> time, position;
                    bool fine = each_child(reader_, point, [&](const Element& child) {
                        if (child.id == cue_time_id) time = reader_.unsigned_value(child);
                        if (child.id == cue_track_positions_id && !position)
                            return each_child(reader_, child, [&](const Element& inner) {
                                if (inner.id == cue_cluster_position_id) position = reader_.unsigned_value(inner);
                                return reader_.ok();
                            });
                        return reader_.ok();
                    });
                    if (fine && time && position) cue_units.emplace_back(static_cast<double>(*time), segment.data + *position);
                    return fine;
                });
                if (!read) return false;
            }
            at = element->end();
        }
        if (duration_units < 0) return false;
        duration_units_ = duration_units;
        duration_ = duration_units * scale_;
        for (const auto& [time, position] : cue_units) cue_clusters_.emplace_back(time * scale_, position);
        return true;
    }

    bool read_track(const Element& entry) {
        Track track;
        track.index = static_cast<int>(tracks_.size());
        bool read = each_child(reader_, entry, [&](const Element& child) {
            if (child.id == track_number_id) {
                auto number = reader_.unsigned_value(child);
                if (!number) return false;
                track.number = *number;
            } else if (child.id == track_type_id) {
                auto type = reader_.unsigned_value(child);
                if (!type) return false;
                track.video = *type == 1;
            } else if (child.id == default_duration_id) {
                auto nanoseconds = reader_.unsigned_value(child);
                if (!nanoseconds) return false;
                track.default_ns = *nanoseconds;
            } else if (child.id == codec_private_id) {
                auto bytes = reader_.bytes_value(child);
                if (!bytes) return false;
                track.codec_private = std::move(*bytes);
            } else if (child.id == codec_id_id) {
                auto id = reader_.bytes_value(child);
                if (!id) return false;
                const std::string codec = id->substr(0, id->find('\0'));
                track.whole_frames = codec == "A_AC3" || codec == "A_EAC3" || codec == "A_DTS" || codec.rfind("A_MPEG/L", 0) == 0;
            } else if (child.id == codec_delay_id) {
                auto nanoseconds = reader_.unsigned_value(child);
                if (!nanoseconds) return false;
                track.delayed = *nanoseconds != 0;
                track.delay_ns = *nanoseconds;
            }
            return true;
        });
        if (!read || track.number == 0) return false;
        tracks_.push_back(track);
        return true;
    }

    // The codec delay in the file's timestamp units, rounded to the nearest as ffmpeg does.
    std::uint64_t delay_units(const Track& track) const { return (track.delay_ns + scale_ns_ / 2) / scale_ns_; }

    // The pointer stays valid because `tracks_` no longer grows once the clusters are being read.
    const Track* track_of(std::uint64_t number) const {
        for (const Track& track : tracks_)
            if (track.number == number) return &track;
        return nullptr;
    }

    // Reads the clusters from `from` on; with `seconds` ≥ 0, until one begins that many
    // seconds after the first one read.
    bool read_clusters(std::uint64_t from, double seconds) {
        std::optional<double> first;
        for (std::uint64_t at = from; at < reader_.size();) {
            auto element = reader_.element_at(at);
            if (!element || element->size == unknown_size) return false;
            if (element->id == cluster_id) {
                std::optional<double> start;
                bool read = each_child(reader_, *element, [&](const Element& child) {
                    if (child.id == cluster_timestamp_id) {
                        auto units = reader_.unsigned_value(child);
                        if (!units) return false;
                        start = static_cast<double>(*units);
                        if (!first) first = *start * scale_;
                        // A laced block of the cluster before that holds a packet from here on.
                        if (lacing_only_ && laced_reach_ && *laced_reach_ >= *start * scale_ - 1e-9) laced_untimed_ = true;
                        laced_reach_.reset();
                        // (The movie's first cluster is read from its start, never sought.)
                        cluster_start_ = at == first_cluster_ ? -1e9 : *start * scale_;
                        return true;
                    }
                    if (child.id != simple_block_id && child.id != block_group_id) return true;
                    return start && read_block(child, *start);
                });
                if (!read) return false;
                if (seconds >= 0 && start && first && *start * scale_ > *first + seconds) return true;
            } else if (element->id != segment_id && first) {
                // Past the clusters (cues, tags): the rest holds no packets.
                if (element->id == cues_id) return true;
            }
            at = element->end();
        }
        return reader_.ok();
    }

    bool read_block(const Element& element, double cluster_units) {
        std::optional<Element> block;
        std::optional<std::uint64_t> duration_units;
        std::int64_t padding_ns = 0;
        if (element.id == simple_block_id) {
            block = element;
        } else {
            bool read = each_child(reader_, element, [&](const Element& child) {
                if (child.id == block_id) block = child;
                if (child.id == block_duration_id && !(duration_units = reader_.unsigned_value(child))) return false;
                if (child.id == discard_padding_id) {
                    auto padding = reader_.signed_value(child);
                    if (!padding) return false;
                    padding_ns = *padding;
                }
                return true;
            });
            if (!read || !block) return false;
        }
        auto head = reader_.block_head(*block);
        if (!head) return false;
        const Track* track = track_of(head->track);
        if (head->flags & 0x06) {  // laced: several packets in one block
            if (lacing_only_) {
                if (track && track->default_ns != 0) {
                    // Where its first and last packets begin as ffmpeg times them: by the
                    // track's default length, less its codec delay.
                    const double first_packet = (cluster_units + head->time) * scale_ - static_cast<double>(track->delay_ns) / 1e9;
                    const double last_packet = first_packet + (head->packets - 1) * static_cast<double>(track->default_ns) / 1e9;
                    if (first_packet < cluster_start_ - 1e-9 && last_packet >= cluster_start_ - 1e-9) laced_untimed_ = true;
                    laced_reach_ = std::max(laced_reach_.value_or(last_packet), last_packet);
                    return true;
                }
                laced_untimed_ = true;
            }
            return false;
        }
        if (lacing_only_) return true;
        if (!track) return false;
        // A track's own packet length counts in whole timestamp units, cut down, as ffprobe
        // (and the joins planned on its figures) have it.
        double length = static_cast<double>(track->default_ns / scale_ns_) * scale_;
        // A block that gives its own length and has padding at its end to drop gives the length
        // that plays (mkvmerge and ffmpeg write it so, MP3's last block among them): its packet
        // is its whole frame, the padding too, in whole timestamp units as ffprobe has it.
        // A block of AC-3 or MPEG sound shorter than its track's frames, with no padding given,
        // is a last frame that its writer trimmed (ffmpeg 7 so marks the encoder's padding
        // after the last sample); its frames are all of one length, and mkvmerge appends the
        // next file after the whole frame, as ffprobe's parser times it. (A FLAC frame can be
        // shorter, and is.)
        if (duration_units && padding_ns > 0)
            length = std::round(static_cast<double>(*duration_units) + static_cast<double>(padding_ns) / static_cast<double>(scale_ns_)) * scale_;
        else if (duration_units && !(track->whole_frames && *duration_units * scale_ns_ < track->default_ns))
            length = static_cast<double>(*duration_units) * scale_;
        if (length <= 0) return false;  // ffprobe would have the codec's parser tell
        const double pts = (cluster_units + head->time) * scale_;
        // ffmpeg plays a track with a codec delay that much earlier than its blocks' times, in
        // whole timestamp units; mkvmerge goes by the blocks' times.
        if (listing_)
            packets_[track->index].push_back(
                PacketTimes{(cluster_units + head->time - static_cast<double>(delay_units(*track))) * scale_, length, padding_ns});
        const double end = pts + length - static_cast<double>(padding_ns) / 1e9;
        auto found = spans_.find(track->index);
        if (found == spans_.end()) {
            spans_[track->index] = PacketSpan{pts, end, pts};
        } else {
            found->second.first = std::min(found->second.first, pts);
            // A last packet that is nearly all padding (MP3's, a silence cut to a length) can
            // end a hair before the one before it, its times being whole milliseconds: it is
            // still the last, and what is appended after it must begin after it.
            if (end >= found->second.end || (pts > found->second.last_start && end > found->second.end - 0.0005)) {
                found->second.end = std::max(end, found->second.end);
                found->second.last_start = pts;
            }
        }
        return true;
    }

    Reader reader_;
    std::uint64_t scale_ns_ = 1000000;
    double scale_ = 1e-3;
    double duration_ = 0;
    double duration_units_ = 0;
    std::uint64_t first_cluster_ = 0;
    std::vector<Track> tracks_;
    std::vector<std::pair<double, std::uint64_t>> cue_clusters_;
    FileSpans spans_;
    bool lacing_only_ = false;  // read only whether blocks are laced
    bool laced_untimed_ = false;
    double cluster_start_ = 0;            // of the cluster being read, in seconds
    std::optional<double> laced_reach_;   // where the last packet of its laced blocks begins
    bool listing_ = false;  // every packet is listed
    TrackPackets packets_;
};

}  // namespace

// An empty result means the spans could not be told from the elements alone, not that the file has
// no packets.
std::optional<FileSpans> read_matroska_spans(const std::filesystem::path& file) {
    SpanReader reader(file);
    return reader.read();
}

std::optional<TrackPackets> read_matroska_packets(const std::filesystem::path& file) {
    SpanReader reader(file);
    return reader.packets();
}

std::optional<TrackPackets> read_matroska_first_packets(const std::filesystem::path& file, double seconds) {
    SpanReader reader(file);
    return reader.packets(seconds);
}

std::optional<std::map<int, double>> read_matroska_codec_delays(const std::filesystem::path& file) {
    SpanReader reader(file);
    return reader.codec_delays(false);
}

std::optional<std::map<int, double>> read_matroska_header_codec_delays(const std::filesystem::path& file) {
    SpanReader reader(file);
    return reader.codec_delays(true);
}

std::optional<std::string> read_matroska_codec_private(const std::filesystem::path& file, int index) {
    SpanReader reader(file);
    return reader.codec_private(index);
}

std::optional<double> read_matroska_duration(const std::filesystem::path& file) {
    SpanReader reader(file);
    return reader.duration();
}

std::optional<std::uint64_t> read_matroska_timestamp_scale(const std::filesystem::path& file) {
    SpanReader reader(file);
    return reader.timestamp_scale();
}

std::optional<bool> matroska_laced_untimed(const std::filesystem::path& file) {
    SpanReader reader(file);
    return reader.laced_untimed();
}

}  // namespace reelcard
