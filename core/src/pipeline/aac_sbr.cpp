#include "aac_sbr.h"

#include <cstdint>
#include <vector>

namespace reelcard {

namespace {

using Bits = std::vector<bool>;

void put(Bits& bits, unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i) bits.push_back((value >> i) & 1U);
}

// The fill element that follows a frame's channel element: an SBR header, then SBR data of
// nothing but 0 bits. Read as SBR data, those are: no coupling, one fixed envelope and noise
// floor per channel, each coded across frequency from the lowest level with no change from
// band to band (00 in the frequency-delta tables), no inverse filtering, no added harmonics.
// However many bands the header gives, the data takes fewer bits than the element holds; the
// rest are fill bits, which decoders skip.
Bits silent_sbr_element() {
    constexpr unsigned fill_element = 6, sbr_data = 13;
    constexpr unsigned bytes = 40;  // the extension's type included
    Bits bits;
    put(bits, fill_element, 3);
    put(bits, 15, 4);
    put(bits, bytes - 14, 8);  // the count is 15 plus this, less one
    put(bits, sbr_data, 4);
    put(bits, 1, 1);  // the header follows
    put(bits, 1, 1);  // bs_amp_res
    put(bits, 5, 4);  // bs_start_freq
    put(bits, 9, 4);  // bs_stop_freq
    put(bits, 0, 3);  // bs_xover_band
    put(bits, 0, 2);  // reserved
    put(bits, 0, 2);  // no extra header fields: default scales, limiter and smoothing
    bits.resize(bits.size() + bytes * 8 - 4 - 17, false);
    return bits;
}

}  // namespace

std::optional<std::string> with_silent_sbr(std::string_view adts) {
    static const Bits element = silent_sbr_element();
    std::string out;
    std::size_t at = 0;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(adts[i]); };
    while (at < adts.size()) {
        if (at + 7 > adts.size() || byte(at) != 0xFF || (byte(at + 1) & 0xF6) != 0xF0) return std::nullopt;
        const bool protection_absent = byte(at + 1) & 1;
        const std::size_t length = (std::size_t{byte(at + 3)} & 3) << 11 | std::size_t{byte(at + 4)} << 3 | byte(at + 5) >> 5;
        const unsigned raw_blocks = byte(at + 6) & 3;
        if (!protection_absent || raw_blocks != 0 || length < 8 || at + length > adts.size()) return std::nullopt;
        // The raw block ends with the end element (111) and 0 bits up to its last byte.
        Bits block;
        for (std::size_t i = at + 7; i < at + length; ++i) put(block, byte(i), 8);
        std::size_t last = block.size();
        while (last > 0 && !block[last - 1]) --last;
        if (last < 3 || !block[last - 2] || !block[last - 3]) return std::nullopt;
        block.resize(last - 3);
        block.insert(block.end(), element.begin(), element.end());
        put(block, 7, 3);
        block.resize((block.size() + 7) / 8 * 8, false);
        const std::size_t new_length = 7 + block.size() / 8;
        if (new_length >= std::size_t{1} << 13) return std::nullopt;
        std::string header(adts.substr(at, 7));
        header[3] = static_cast<char>((byte(at + 3) & 0xFC) | (new_length >> 11 & 3));
        header[4] = static_cast<char>(new_length >> 3 & 0xFF);
        header[5] = static_cast<char>((byte(at + 5) & 0x1F) | (new_length & 7) << 5);
        out += header;
        for (std::size_t i = 0; i < block.size(); i += 8) {
            unsigned value = 0;
            for (std::size_t b = 0; b < 8; ++b) value = value << 1 | block[i + b];
            out.push_back(static_cast<char>(value));
        }
        at += length;
    }
    return out;
}

}  // namespace reelcard
