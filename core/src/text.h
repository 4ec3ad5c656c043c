// Small text helpers shared by the core.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace reelcard {

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string to_lossy_utf8(std::string_view bytes);

// White space (blank, tab, line ends, vertical tab, form feed) removed at both ends.
std::string_view trim(std::string_view text);

// UTF-8 text (valid) as code points, and back.
std::u32string code_points(std::string_view text);
std::string to_utf8(const std::u32string& points);

// Unicode's White_Space characters.
bool is_white_space(char32_t c);

// True when the text holds nothing but Unicode white space.
bool is_blank(std::string_view text);

// A whole number: an optional "+" or "-", then decimal digits only, within 64 bits.
std::optional<std::int64_t> parse_i64(std::string_view text);

// A decimal real number as the tools print them ("12.5", "-3", "1e-3", "inf"); no blanks,
// nothing after the number.
std::optional<double> parse_f64(std::string_view text);

// Fixed-point text with `decimals` digits after the point: fixed(12.5, 3) is "12.500".
std::string fixed(double value, int decimals);

// A count before its noun, as the user reads it: counted(1, "second") is "1 second",
// counted(3, "second") "3 seconds"; nouns that do not just take an "s" give their plural.
std::string counted(long long count, std::string_view noun, std::string_view plural = {});

// A message for the user: what happened in the user's words, then, after a blank line, the
// details a tool or the system gave, which windows show folded away.
std::string with_details(const std::string& headline, const std::string& details);

}  // namespace reelcard
