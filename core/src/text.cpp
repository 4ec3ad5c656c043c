/*
 * Checks and repairs UTF-8, converts it to code points and back, parses whole strings as numbers
 * and builds small pieces of display text. is_valid_utf8 and to_lossy_utf8 rest on one strict
 * sequence test; code_points makes no such test, so bytes of unknown origin need one of those two
 * first. The functions keep no state, and a parse that fails answers nullopt.
 */
#include "text.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace reelcard {

namespace {

// Length of the valid UTF-8 sequence at `at`, or 0 when the bytes there are not one.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[at + k]); };
    unsigned char lead = byte(0);
    // 0x80 to 0xBF are continuation bytes, 0xC0 and 0xC1 could start only overlong forms, and
    // leads from 0xF5 lie past U+10FFFF; all of these give 0.
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : (lead >> 4) == 0xE ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    // Must come before the loop, which would otherwise read past the end of a cut-off sequence.
    if (length == 0 || at + length > bytes.size()) return 0;
    for (std::size_t k = 1; k < length; ++k)
        if ((byte(k) >> 6) != 0x2) return 0;
    // Overlong forms, UTF-16 surrogates and code points past U+10FFFF.
    if (length == 3 && ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) >= 0xA0))) return 0;
    // F4 90 would begin U+110000, one past the last code point; F0 with a second byte under 90
    // encodes a point that fits in three bytes.
    if (length == 4 && ((lead == 0xF0 && byte(1) < 0x90) || (lead == 0xF4 && byte(1) >= 0x90))) return 0;
    return length;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t length = utf8_sequence_length(bytes, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::string to_lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t length = utf8_sequence_length(bytes, at);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // Moves on by one byte only, so a good character after a broken lead survives: E2 41
            // gives U+FFFD and "A", while a cut-off E2 82 gives U+FFFD twice.
            ++at;
        } else {
            out.append(bytes.substr(at, length));
            at += length;
        }
    }
    return out;
}

// Strips ASCII blanks only, while is_blank knows Unicode's as well. The result is a view into
// `text` and lives no longer than its bytes.
std::string_view trim(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\v\f";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Decodes UTF-8 text (already valid) into code points.
std::u32string code_points(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The mask drops the length marker from the lead: C3 A9 gives 0x03, then 0x03 << 6 | 0x29
        // = 0xE9.
        char32_t point = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
            point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(point);
        i += length;
    }
    return out;
}

std::string to_utf8(const std::u32string& points) {
    std::string out;
    for (char32_t c : points) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // U+20AC becomes E2 82 AC: its top 4, middle 6 and low 6 bits.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Unicode's White_Space characters.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_blank(std::string_view text) {
    for (char32_t c : code_points(text))
        if (!is_white_space(c)) return false;
    return true;
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
    // from_chars accepts a leading minus but not a plus.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text == "-") return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large for 64 bits sets `error`; "12a" leaves `end` at the "a".
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> parse_f64(std::string_view text) {
    // strtod would skip leading blanks and read hex, so both are refused beforehand; exponents,
    // "inf" and "nan" still parse.
    if (text.empty() || text.find_first_of(" \t\n\r\v\fxX") != std::string_view::npos) return std::nullopt;
    const std::string copy(text);
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    return value;
}

std::string fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

// An empty `plural` means the noun plus "s": counted(0, "cut", "") gives "0 cuts". -1 counts as
// singular.
std::string counted(long long count, std::string_view noun, std::string_view plural) {
    std::string text = std::to_string(count) + " ";
    if (count == 1 || count == -1) return text.append(noun);
    return plural.empty() ? text.append(noun).append("s") : text.append(plural);
}

std::string with_details(const std::string& headline, const std::string& details) {
    // Trimming first means that details of blanks alone add no empty lines after the headline.
    const std::string_view rest = trim(details);
    return rest.empty() ? headline : headline + "\n\n" + std::string(rest);
}

}  // namespace reelcard
