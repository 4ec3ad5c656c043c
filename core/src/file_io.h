// Whole-file reads and writes with the system's error text on failure.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "result.h"

namespace reelcard {

// The file's bytes; fails with the system's error text alone (see system_error_text).
Result<std::string> read_file_bytes(const std::filesystem::path& path);

// Creates or empties the file and writes all bytes, in place (not through a temporary
// file). The folder must exist. Fails with the system's error text alone.
Status write_file_bytes(const std::filesystem::path& path, std::string_view bytes);

}  // namespace reelcard
