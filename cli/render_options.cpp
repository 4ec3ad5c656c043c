/*
 * Turns the words of a render command into options, derives the file names that go with a movie,
 * and builds the text shown during and after a render. Parsing records just what was asked for; an
 * option left out stays unset, so the defaults can be worked out separately from the movie's path.
 * Those defaults take the path apart into folder and base name and join them again with a new
 * ending, which places them beside the movie. The reporting functions turn results into finished
 * strings and leave printing to the caller. Nothing here keeps state between calls.
 */
#include "render_options.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "edit_list.h"
#include "text.h"

namespace reelcard {

// Walks the words once from left to right. An option with a value takes the next word whatever it
// looks like, so an output name may begin with a dash. A repeated option overwrites the earlier
// value, except for the container, where two different choices are refused. Rules about
// combinations wait until after the loop, so the order of the options does not matter.
Result<RenderOptions> parse_render_options(const std::vector<std::string>& words) {
    RenderOptions options;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "-o" || word == "--output") {
            if (i + 1 >= words.size()) return fail("reelcard-cli render: " + word + " needs a file name.");
            options.output = words[++i];
        } else if (word == "--mp4" || word == "--mkv") {
            // Dropping the two dashes turns "--mp4" into "mp4", the form the options store. Giving
            // the same flag twice is therefore harmless, while "--mp4 --mkv" fails on the second.
            const std::string container = word.substr(2);
            if (options.container && *options.container != container)
                return fail("reelcard-cli render: choose either --mp4 or --mkv.");
            options.container = container;
        } else if (word == "--keep-temp") {
            options.keep_temp = true;
        } else if (word == "--snap") {
            if (i + 1 >= words.size()) return fail("reelcard-cli render: --snap needs a rule: nearest or outward.");
            const std::string& rule = words[++i];
            if (rule == "nearest") options.snap = SnapRule::Nearest;
            else if (rule == "outward") options.snap = SnapRule::Outward;
            else return fail("reelcard-cli render: --snap takes nearest or outward, not \"" + rule + "\".");
        } else if (word == "--mute-words") {
            if (i + 1 >= words.size()) return fail("reelcard-cli render: --mute-words needs a word list file.");
            options.mute_words = words[++i];
        } else if (word == "--subtitle-track") {
            // A missing word and one that is not a number both end up as an empty value, so one
            // message covers them. The index moves past the number only once it has been accepted.
            const auto number = i + 1 < words.size() ? parse_i64(words[i + 1]) : std::nullopt;
            if (!number || *number < 0)
                return fail("reelcard-cli render: --subtitle-track needs a stream number, as ffprobe numbers the streams.");
            options.subtitle_track = *number;
            ++i;
        } else if (word == "--mask-words") {
            options.mask_words = true;
        } else if (word.size() > 1 && word[0] == '-' && word != "-") {
            // A lone "-" is not treated as an option and goes on to the positional words. A movie
            // whose name starts with a dash has to be given with a folder, as in "./-a.mkv".
            return fail("reelcard-cli render: unknown option \"" + word + "\".");
        } else {
            positional.push_back(word);
        }
    }
    if (positional.empty()) return fail("reelcard-cli render: name the movie to edit.");
    // Tested after the loop so that "--mask-words" may stand before "--mute-words".
    if ((options.subtitle_track || options.mask_words) && !options.mute_words)
        return fail("reelcard-cli render: --subtitle-track and --mask-words go with --mute-words FILE.");
    if (positional.size() > 2) return fail("reelcard-cli render: give the movie and at most one edit list.");
    options.movie = positional[0];
    if (positional.size() == 2) options.edit_list = positional[1];
    return options;
}

namespace {

// Gives npos for a bare file name; the callers test for that before cutting the path.
std::size_t last_separator(const std::string& path) { return path.find_last_of("/\\"); }

}  // namespace

std::string folder_of(const std::string& path) {
    const auto at = last_separator(path);
    return at == std::string::npos ? "" : path.substr(0, at);
}

static std::string file_name_of(const std::string& path) {
    const auto at = last_separator(path);
    return at == std::string::npos ? path : path.substr(at + 1);
}

// Works on the file name, not the whole path, so the dot in "v1.2/movie" is not taken for an
// extension. Only the last dot counts: "a.b.mkv" gives "a.b". A name whose only dot comes first,
// such as ".hidden", is kept whole.
std::string base_name_of(const std::string& path) {
    const std::string name = file_name_of(path);
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string extension_of(const std::string& path) {
    const std::string name = file_name_of(path);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    std::string extension = name.substr(dot + 1);
    // The parameter is unsigned char because tolower is undefined for negative values, which bytes
    // outside ASCII can have as plain char.
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    return extension;
}

std::string join_folder(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    // One backslash anywhere in the folder selects the backslash, so "C:\films" and "a.csv" give
    // "C:\films\a.csv".
    const char separator = folder.find('\\') != std::string::npos ? '\\' : '/';
    return folder.back() == separator ? folder + name : folder + separator + name;
}

std::string default_container(const std::string& movie) {
    const std::string extension = extension_of(movie);
    return extension == "mp4" || extension == "m4v" || extension == "mov" ? "mp4" : "mkv";
}

// An output extension that is not recognised falls through to the movie's rule: "out.avi" for
// "a.mov" gives "mp4".
std::string default_container(const std::string& movie, const std::optional<std::string>& output) {
    if (output) {
        const std::string extension = extension_of(*output);
        if (extension == "mp4" || extension == "m4v" || extension == "mov") return "mp4";
        if (extension == "mkv") return "mkv";
    }
    return default_container(movie);
}

// The suffix goes in unchanged and the dot is added here, so the container must come without one:
// "films/a.mov" with "-cut" and "mp4" gives "films/a-cut.mp4".
std::string default_output(const std::string& movie, const std::string& suffix, const std::string& container) {
    return join_folder(folder_of(movie), base_name_of(movie) + suffix + "." + container);
}

std::string default_edit_list(const std::string& movie, const std::string& csv_extension) {
    return join_folder(folder_of(movie), base_name_of(movie) + "." + (csv_extension.empty() ? "csv" : csv_extension));
}

std::vector<std::string> edit_list_candidates(const std::string& movie, const std::string& csv_extension) {
    std::vector<std::string> candidates = {default_edit_list(movie, csv_extension)};
    for (const char* extension : {"edl", "mcf"}) {
        const std::string path = default_edit_list(movie, extension);
        // When the configured extension is itself "edl" or "mcf", that path already stands first;
        // it keeps that place and is not listed twice.
        if (std::find(candidates.begin(), candidates.end(), path) == candidates.end()) candidates.push_back(path);
    }
    return candidates;
}

std::string track_name(const SubtitleStream& stream) {
    return std::to_string(stream.index) + " (" + stream.language.value_or("und") + ", " + stream.codec + ")";
}

Result<SubtitleStream> text_track_for_words(const MediaInfo& info, std::optional<std::int64_t> asked, const std::string& movie) {
    std::vector<SubtitleStream> text;
    for (const SubtitleStream& stream : info.subtitles)
        if (stream.text) text.push_back(stream);
    // Returning here for an empty list is what makes the call to front() at the end valid.
    if (text.empty()) return fail(movie + " has no text subtitles, so there are no words to find in them.");
    if (asked) {
        for (const SubtitleStream& stream : text)
            if (static_cast<std::int64_t>(stream.index) == *asked) return stream;
        std::string names;
        for (const SubtitleStream& stream : text) names += (names.empty() ? "" : ", ") + track_name(stream);
        return fail("reelcard-cli render: stream " + std::to_string(*asked) + " of " + movie +
                    " is not a text subtitle track. Its text subtitle tracks: " + names + ".");
    }
    for (const SubtitleStream& stream : text) {
        std::string language = stream.language.value_or("");
        std::transform(language.begin(), language.end(), language.begin(), [](unsigned char c) { return std::tolower(c); });
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test: "en", "eng" and "en-US" pass. A track without a language compares as empty text
        // and does not.
        if (language.rfind("en", 0) == 0) return stream;
    }
    return text.front();
}

std::string words_muted_line(const SubtitleStream& track, std::size_t cues, const MutedList& muted) {
    auto count = [](std::size_t n, std::string_view noun) { return counted(static_cast<long long>(n), noun); };
    std::string line = "Subtitle track " + track_name(track) + ": ";
    if (cues == 0) return line + "no cue says the words.";
    line += count(cues, "cue") + (cues == 1 ? " says" : " say") + " the words. ";
    if (muted.added > 0 && muted.lengthened > 0)
        line += "Added " + count(muted.added, "mute edit") + " and made " + std::to_string(muted.lengthened) + " longer.";
    else if (muted.added > 0)
        line += "Added " + count(muted.added, "mute edit") + ".";
    else if (muted.lengthened > 0)
        line += "Made " + count(muted.lengthened, "mute edit") + " longer.";
    else
        line += "Nothing new to mute: those cues are muted or cut out already.";
    // Independent of the sentences above, so it can follow any of them; they end in a full stop,
    // hence the leading space.
    if (muted.under_cards > 0)
        line += std::string(" ") + count(muted.under_cards, "cue") + (muted.under_cards == 1 ? " lies" : " lie") +
                " under a card that keeps the sound, where it cannot be muted too.";
    return line;
}

std::string progress_text(double percent, const std::string& message, int width) {
    // Clamping first keeps the filled part between 0 and the width. Otherwise the count of dots
    // could go negative and become an enormous string length. At 37 percent and width 20, 7.4
    // rounds to 7 marks and 13 dots.
    const double clamped = std::clamp(percent, 0.0, 100.0);
    std::string text;
    if (width > 0) {
        const int filled = static_cast<int>(std::lround(clamped / 100.0 * width));
        text = "[" + std::string(filled, '#') + std::string(width - filled, '.') + "] ";
    }
    return text + std::to_string(static_cast<int>(std::lround(clamped))) + "% · " + message;
}

std::string snap_line(SnapRule rule, const std::vector<AppliedEdit>& applied) {
    // Also true for an empty list, so a render that applied nothing gets no line.
    if (std::none_of(applied.begin(), applied.end(), [](const AppliedEdit& edit) { return edit.kind != EditKind::Mute; })) return "";
    return rule == SnapRule::Outward ? "Cuts were moved outward to keyframes, so nothing you marked stays in."
                                     : "Cuts were moved to the nearest keyframes, so a little of what you marked may stay in.";
}

// Works in three passes: number and sort the edits, turn them into text cells under a header, then
// measure the columns and pad the cells.
std::vector<std::string> applied_table(const std::vector<AppliedEdit>& applied, const std::vector<Edit>& list) {
    // Indexed by the numeric value of the edit's kind, so the order must match EditKind, and a new
    // kind needs its label here.
    const char* labels[] = {"Cut it out", "Cut it out, show a card", "Show a card, keep the sound", "Mute the sound"};
    // The core reports each kind of edit in its own stage; the person reading the table knows
    // them by their numbers in the list, in time order.
    struct Row {
        std::size_t number;  // 0: not in the list
        // Points into the caller's list, which stays unchanged for the whole call.
        const AppliedEdit* edit;
    };
    std::vector<Row> order;
    for (const AppliedEdit& edit : applied) {
        const auto found = std::find_if(list.begin(), list.end(), [&](const Edit& e) { return e.id == edit.id; });
        // Positions are shifted by one so that 0 is free to mean "not in the list"; the first edit
        // gets 1.
        order.push_back({found == list.end() ? 0 : static_cast<std::size_t>(found - list.begin()) + 1, &edit});
    }
    // An edit missing from the list goes after the numbered ones that start with it.
    auto rank = [](std::size_t number) { return number == 0 ? std::numeric_limits<std::size_t>::max() : number; };
    // Two edits that are both missing from the list and start together compare as equal; the
    // stable sort keeps them in the order they were reported.
    std::stable_sort(order.begin(), order.end(), [&](const Row& a, const Row& b) {
        if (a.edit->requested_start != b.edit->requested_start) return a.edit->requested_start < b.edit->requested_start;
        return rank(a.number) < rank(b.number);
    });
    std::vector<std::vector<std::string>> rows = {{"#", "Edit", "You asked for", "Actual cut", "Card"}};
    for (const Row& row : order) {
        const AppliedEdit& edit = *row.edit;
        char card[32] = "—";
        if (edit.card_seconds) std::snprintf(card, sizeof card, "%.1f s", *edit.card_seconds);
        rows.push_back({row.number == 0 ? "—" : std::to_string(row.number), labels[static_cast<int>(edit.kind)],
                        format_time(edit.requested_start) + " – " + format_time(edit.requested_end),
                        format_time(edit.actual_start) + " – " + format_time(edit.actual_end), card});
    }
    // Columns as wide as their widest cell, counted in characters rather than bytes.
    auto width_of = [](const std::string& text) {
        // In UTF-8 the bytes after a character's first have the form 10xxxxxx and are skipped. The
        // long dash takes three bytes but counts as one; counting bytes would leave its cell two
        // spaces short.
        return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
    };
    // The header sets the number of columns, so every row added above must have as many cells;
    // they are read without a bounds check.
    const std::size_t columns = rows.front().size();
    std::vector<std::size_t> widths(columns, 0);
    for (const auto& row : rows)
        for (std::size_t i = 0; i < columns; ++i) widths[i] = std::max(widths[i], width_of(row[i]));
    std::vector<std::string> lines;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < columns; ++i) {
            line += row[i];
            // The width is the maximum over these same rows, so the subtraction cannot wrap below
            // zero. A 3-character cell in a column of 5 gets 4 spaces. The last column is left
            // unpadded to avoid trailing blanks.
            if (i + 1 < columns) line += std::string(widths[i] - width_of(row[i]) + 2, ' ');
        }
        lines.push_back(line);
    }
    return lines;
}

}  // namespace reelcard
