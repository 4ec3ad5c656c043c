// Small text helpers shared by the core.
#pragma once

#include <string>
#include <string_view>

namespace reelcard {

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string to_lossy_utf8(std::string_view bytes);

// White space (blank, tab, line ends, vertical tab, form feed) removed at both ends.
std::string_view trim(std::string_view text);

}  // namespace reelcard
