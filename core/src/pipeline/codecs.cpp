#include "codecs.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <vector>

#include "platform.h"
#include "tool_runs.h"

namespace reelcard {

namespace {

constexpr std::array<SoundCodec, 15> sound_codecs = {{
    // name     encoder       exp.   lossless exact   1 frame  splices mp4 exp. frame priming
    {"aac", "aac", false, false, ".mp4", false, true, false, 1024, 1024},
    {"ac3", "ac3", false, false, ".mp4", true, true, false, 1536, 256},
    {"eac3", "eac3", false, false, ".mp4", true, true, false, 1536, 256},
    {"dts", "dca", true, false, ".mp4", true, true, false},
    {"mp2", "mp2", false, false, ".mp4", false, true, false},
    {"mp3", "libmp3lame", false, false, ".mp4", false, true, false},
    {"opus", "libopus", false, false, ".mp4", false, true, false},
    {"vorbis", "libvorbis", false, false, ".mkv", false, false, false},
    {"flac", "flac", false, true, ".mkv", false, true, true},
    {"alac", "alac", false, true, ".mkv", false, true, false},
    {"truehd", "truehd", true, true, ".mkv", false, true, true},
    {"mlp", "mlp", true, true, ".mkv", false, true, true},
    {"wmav1", "wmav1", false, false, ".mkv", false, true, false},
    {"wmav2", "wmav2", false, false, ".mkv", false, true, false},
    {"pcm_", "", false, true, ".mov", false, true, false},
}};

}  // namespace

const SoundCodec* sound_codec(std::string_view codec) {
    for (const SoundCodec& entry : sound_codecs) {
        // "pcm_s16le" matches the "pcm_" row by its first four characters; other names must match
        // whole.
        if (entry.name == "pcm_" ? codec.substr(0, 4) == "pcm_" : codec == entry.name) return &entry;
    }
    return nullptr;
}

namespace {

// Reads the unsigned Exp-Golomb numbers of a NAL unit's payload (after its one-byte header
// and the payload's first `skip` bytes), past its emulation prevention bytes (00 00 03).
class GolombReader {
public:
    GolombReader(std::string_view nal, std::size_t skip) : bit_(skip * 8) {
        int zeros = 0;
        for (std::size_t i = 1; i < nal.size(); ++i) {
            const auto byte = static_cast<unsigned char>(nal[i]);
            if (zeros >= 2 && byte == 3) {
                zeros = 0;
                continue;
            }
            zeros = byte == 0 ? zeros + 1 : 0;
            bytes_.push_back(byte);
        }
    }
    std::optional<std::uint32_t> number() {
        int leading = 0;
        for (;;) {
            auto bit = next();
            if (!bit) return std::nullopt;
            if (*bit) break;
            if (++leading > 31) return std::nullopt;
        }
        std::uint32_t rest = 0;
        for (int i = 0; i < leading; ++i) {
            auto bit = next();
            if (!bit) return std::nullopt;
            rest = rest << 1 | *bit;
        }
        return (std::uint32_t{1} << leading) - 1 + rest;
    }

private:
    std::optional<std::uint32_t> next() {
        if (bit_ >= bytes_.size() * 8) return std::nullopt;
        const std::uint32_t value = bytes_[bit_ / 8] >> (7 - bit_ % 8) & 1;
        ++bit_;
        return value;
    }
    std::vector<unsigned char> bytes_;
    std::size_t bit_;
};

}  // namespace

std::optional<int> free_h264_header_id(std::string_view avcc) {
    std::set<std::uint32_t> taken;
    std::size_t at = 5;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(avcc[i]); };
    if (avcc.size() < 7 || byte(0) != 1) return std::nullopt;
    // The SPS, then the PPS: each a count, then units of a 16-bit length each.
    for (int kind = 0; kind < 2; ++kind) {
        if (at >= avcc.size()) return std::nullopt;
        const unsigned count = kind == 0 ? byte(at) & 0x1F : byte(at);
        ++at;
        for (unsigned n = 0; n < count; ++n) {
            if (at + 2 > avcc.size()) return std::nullopt;
            const std::size_t length = std::size_t{byte(at)} << 8 | byte(at + 1);
            at += 2;
            if (at + length > avcc.size() || length < 2) return std::nullopt;
            const std::string_view nal = avcc.substr(at, length);
            at += length;
            // An SPS's number follows its profile, constraints and level; a PPS's comes first,
            // then the number of the SPS it uses.
            GolombReader reader(nal, kind == 0 ? 3 : 0);
            auto id = reader.number();
            if (!id) return std::nullopt;
            taken.insert(*id);
            if (kind == 1) {
                auto sps = reader.number();
                if (!sps) return std::nullopt;
                taken.insert(*sps);
            }
        }
    }
    for (int id = 0; id < 32; ++id)
        if (!taken.count(static_cast<std::uint32_t>(id))) return id;
    return std::nullopt;
}

std::optional<std::string> parse_data_dump(std::string_view text) {
    std::string bytes;
    bool dumped = false;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // "00000010: 9f9f 0110 …  ............. .B": eight hex digits of offset, ": ", the
        // bytes in groups of two between single blanks (a short last line padded with blanks),
        // two blanks, then the characters, which may themselves look like hex.
        if (line.size() < 10 || line[8] != ':' || line[9] != ' ') continue;
        if (!std::all_of(line.begin(), line.begin() + 8, [&](char c) { return hex(c) >= 0; })) continue;
        const std::string_view columns = line.substr(10, line.find("  ", 10) - 10);
        std::string digits;
        for (char c : columns) {
            if (c == ' ') continue;
            if (hex(c) < 0) return std::nullopt;
            digits += c;
        }
        if (digits.size() % 2 != 0) return std::nullopt;
        for (std::size_t i = 0; i < digits.size(); i += 2) bytes += static_cast<char>(hex(digits[i]) * 16 + hex(digits[i + 1]));
        dumped = true;
    }
    if (!dumped) return std::nullopt;
    return bytes;
}

std::optional<std::string> read_codec_private(const std::filesystem::path& ffprobe, const std::string& path, std::uint64_t index) {
    auto listed = run_tool(ffprobe, {"-v", "error", "-select_streams", std::to_string(index), "-show_entries", "stream=extradata",
                                     "-show_data", "-of", "default=nw=1", path_argument(path)});
    if (!listed) return std::nullopt;
    return parse_data_dump(*listed);
}

VideoCodec video_codec(std::string_view codec) {
    if (codec == "h264") return {"h264", "h264_mp4toannexb", ""};
    // A broadcast's HEVC begins every picture with an access unit delimiter (a transport
    // stream needs one), which a copy into Matroska keeps: hevc_mp4toannexb puts the movie's
    // parameter sets before it, the decoder takes the delimiter for the start of the next
    // picture, and every picture of the piece breaks ("alignment_bit_equal_to_one=0", "Could
    // not find ref"). Matroska needs no delimiters; they are left out first.
    if (codec == "hevc") return {"hevc", "filter_units=remove_types=35,hevc_mp4toannexb", "hvc1"};
    return {codec, "", ""};
}

}  // namespace reelcard
