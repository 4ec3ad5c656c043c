// The command line of "reelcard-cli render", and what it prints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "edits.h"
#include "result.h"
#include "word_find.h"

namespace reelcard {

struct RenderOptions {
    std::string movie;
    std::optional<std::string> edit_list;  // default: the one saved beside the movie
    std::optional<std::string> output;     // default: beside the movie, with the output suffix
    std::optional<std::string> container;  // "mkv" or "mp4"; default: like the movie
    bool keep_temp = false;
    std::optional<SnapRule> snap;  // --snap; default: the setting
    std::optional<std::string> mute_words;        // --mute-words: the word list whose cues are muted
    std::optional<std::int64_t> subtitle_track;   // --subtitle-track: the stream searched
    bool mask_words = false;                      // --mask-words: the words written as *** too
};

// Reads the words after "render". Fails with a usage message.
Result<RenderOptions> parse_render_options(const std::vector<std::string>& words);

// The same rules as the editor's: a backslash and a slash both separate folders.
std::string folder_of(const std::string& path);
std::string base_name_of(const std::string& path);
std::string extension_of(const std::string& path);  // lower case, without the dot
std::string join_folder(const std::string& folder, const std::string& name);

// "mp4" for MP4 and QuickTime movies, "mkv" otherwise, as the render dialog proposes.
std::string default_container(const std::string& movie);
// The container that the -o name asks for by its extension (".mp4", ".m4v", ".mov" or
// ".mkv"), else the movie's.
std::string default_container(const std::string& movie, const std::optional<std::string>& output);
std::string default_output(const std::string& movie, const std::string& suffix, const std::string& container);
std::string default_edit_list(const std::string& movie, const std::string& csv_extension);
// Where a list for the movie may be found beside it, in the order they are looked for: the
// program's own (default_edit_list), then a Kodi or MPlayer list (movie-name.edl), then a
// Movie Content Filter (movie-name.mcf).
std::vector<std::string> edit_list_candidates(const std::string& movie, const std::string& csv_extension);

// The text subtitle track searched for the words: stream `asked` when given, else the first
// English text track, else the first text track. Fails when the movie has no text subtitles
// or stream `asked` is not one of them, naming the ones it has.
Result<SubtitleStream> text_track_for_words(const MediaInfo& info, std::optional<std::int64_t> asked, const std::string& movie);

// "3 (eng, subrip)".
std::string track_name(const SubtitleStream& stream);

// What muting the cues that say the words did, for the user: "Subtitle track 3 (eng, subrip):
// 4 cues say the words. Added 2 mute edits."
std::string words_muted_line(const SubtitleStream& track, std::size_t cues, const MutedList& muted);

// "37% · Joining the pieces (stream copy)", with a bar of `width` cells in front when it is
// greater than 0.
std::string progress_text(double percent, const std::string& message, int width);

// The line under the table saying how the cuts were moved onto keyframes; empty when the
// render made no cut at a keyframe (only mutes).
std::string snap_line(SnapRule rule, const std::vector<AppliedEdit>& applied);

// Where each cut landed, as the render dialog's table shows it; one line per row, the
// header first. Rows go in time order, each numbered by its edit's place in `list` (the
// loaded edit list the render was asked for).
std::vector<std::string> applied_table(const std::vector<AppliedEdit>& applied, const std::vector<Edit>& list);

}  // namespace reelcard
