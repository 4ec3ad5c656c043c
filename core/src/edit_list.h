// The edit list file, read and written the same way as the editor page does it, for the
// command-line program: a comma-separated text with the header
// "start,end,action,text,card_seconds,enabled", CR LF line ends and quoted card texts.
// Also the page's time helpers, which the file's time fields follow.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "edits.h"

namespace reelcard {

// Reads a time typed by a person or found in a file: seconds ("75", "12s", "0,5"), M:S or
// H:M:S, each part a decimal number (1:75 is 135). None for anything else or for a time
// too large to hold; negative results are given as they are.
std::optional<double> parse_time(std::string_view text);

// HH:MM:SS.mmm, or HH:MM:SS without milliseconds: rounded to whole milliseconds (halves
// up), negative times as zero, hours not wrapped, "--:--:--" for a value that is not finite.
std::string format_time(double seconds, bool with_millis = true);

// The shortest decimal that reads back as the same number, written as the page writes
// numbers: 8, 7.5, 0.5, 0.0000025, 1e-7, 1e+21, "NaN", "Infinity".
std::string edit_list_number(double value);

// A new edit id as the page makes them: six random characters of 0-9a-z, then the last
// four base-36 characters of the current time in milliseconds.
std::string new_edit_id();

struct EditListRead {
    std::vector<Edit> edits;          // sorted by start; equal starts keep their file order
    std::vector<std::string> errors;  // one message per skipped line, in file order
};

// Reads an edit list (UTF-8; invalid bytes are read as U+FFFD). Lines that cannot be used
// are skipped and reported as "Line {n}: ...", n counting the non-blank lines with the
// header as line 1. Every edit gets a fresh id.
EditListRead read_edit_list(std::string_view text, double default_card_seconds);

// The file text for the edits in their order: the header and one line per edit, each
// ending in CR LF. Ids are not written.
std::string write_edit_list(const std::vector<Edit>& edits);

}  // namespace reelcard
