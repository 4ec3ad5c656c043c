// The edit list file, read and written the same way as the editor page does it, for the
// command-line program: a comma-separated text with the header
// "start,end,action,text,card_seconds,enabled", CR LF line ends and quoted card texts.
// Also the page's time helpers, which the file's time fields follow, and the skip and mute
// lists of other players (EDL, Movie Content Filter), read and written as the page does.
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

// ---- Lists of other players -------------------------------------------------------------
//
// Besides its own comma-separated list, the program reads the skip and mute lists that other
// players keep beside a movie, and writes one of them:
// - EDL (MPlayer, Kodi): a line "start end action" per stretch; times in seconds ("75.2"),
//   as H:M:S ("00:01:15.200") or as frame numbers ("#1880"); action 0 (cut) and 3
//   (commercial break) cut the stretch out, 1 mutes it, 2 (a scene marker) is skipped;
//   lines starting with "#" that are not frame numbers are comments.
// - Movie Content Filter (MCF): a WebVTT file whose cues carry lines
//   "category=severity[=channel]". Channel "both" (or none) cuts the stretch out, "audio"
//   mutes it, "video" shows a card naming the categories over the picture; a cue naming
//   both the picture and the sound is cut out. Optional "START t" and "END t" lines give
//   where the filtered content begins and ends in the copy the list was made for; that span
//   is stretched onto this movie's length, and cues outside it are skipped.
// Their edits are enabled, with no card text (but an MCF card's) and the default card
// seconds. Skipped lines are reported as the comma-separated list reports them, "Line {n}:
// ...", but n is the line's own number in the file, blank lines counted.

enum class EditListFormat { Csv, Edl, Mcf };

// What a list of another player needs to know about the movie it is read for; either may be
// unknown.
struct MovieFacts {
    std::optional<double> length;      // seconds; an MCF file is stretched onto it
    std::optional<double> frame_rate;  // frames per second; EDL frame numbers need it
};

// The format of the list at `path`: ".edl" and ".mcf" (in any letter case) by their
// extension, any other file MCF when its text begins with "WEBVTT", else comma-separated.
EditListFormat edit_list_format(std::string_view path, std::string_view text);

EditListRead read_edl(std::string_view text, const MovieFacts& movie, double default_card_seconds);
EditListRead read_mcf(std::string_view text, const MovieFacts& movie, double default_card_seconds);

// Reads the list at `path` in its format (see edit_list_format).
EditListRead read_edit_list_file(std::string_view path, std::string_view text, const MovieFacts& movie,
                                 double default_card_seconds);

struct EdlWrite {
    std::string text;
    std::vector<std::string> left_out;  // what the file does not hold, one message per edit
};

// The EDL text for the edits in their order: "start end action" with the times in seconds to
// the millisecond, each line ending in CR LF. A cut stays 0 and a mute 1; a card in place of
// a stretch becomes a plain cut, and a card over the picture or an edit switched off is left
// out, each with a message naming its row.
EdlWrite write_edl(const std::vector<Edit>& edits);

}  // namespace reelcard
