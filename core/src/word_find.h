// Words and phrases found in subtitle cues: the cues that say them, muted by the edit list,
// and the words themselves written as "***" in the edited movie's text subtitles.
//
// A cue says an entry when it holds the entry's words as whole words, one after another,
// in any letter case. Only the letters count: blanks, line breaks and punctuation between
// the words of a phrase may be anything, and tags ({\i1}, <i>) are not there at all, even
// inside a word. "*" in an entry's word stands for any letters ("damn*": damn, damned,
// damnit).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "edits.h"
#include "subs.h"

namespace reelcard {

// The entries of a word list file: one word or phrase a line, trimmed; blank lines and
// lines that begin with "#" are skipped; a byte-order mark in front is ignored.
std::vector<std::string> word_list_entries(std::string_view file_text);

// The entries typed in one field: separated by commas or line breaks, trimmed, blanks dropped.
std::vector<std::string> typed_entries(std::string_view text);

// A matched word of a cue's text: bytes [begin, end) of the UTF-8 text. A tag inside the
// word lies inside the span.
struct WordSpan {
    std::size_t begin = 0;
    std::size_t end = 0;

    bool operator==(const WordSpan&) const = default;
};

class WordMatcher {
public:
    // Entries that hold no letter (nothing, or only "*", which would match every word)
    // are left out.
    explicit WordMatcher(const std::vector<std::string>& entries);

    // True when no entry is left to look for.
    bool empty() const { return phrases_.empty(); }

    // Every word of `text` (valid UTF-8) that belongs to a match of some entry, in order.
    std::vector<WordSpan> find(std::string_view text) const;

    // `text` with each matched word written as "***"; tags inside a word are kept after it.
    std::string mask(std::string_view text) const;

private:
    // Each entry as its words, case folded, "*" kept (UTF-16, as QString holds them).
    std::vector<std::vector<std::u16string>> phrases_;
};

// A subtitle track's text (SRT or ASS, as extract_subtitle gives it) with every matched word
// of its cues written as "***". Line ends become LF; everything else is kept.
std::string mask_subtitle_text(const SubtitleText& subtitle, const WordMatcher& matcher);

// A cue of a subtitle track, its text as the track holds it (tags included).
struct SubtitleCue {
    double start = 0;
    double end = 0;
    std::string text;
};

// The cues of an SRT or ASS track in the order of the text; unreadable ones are skipped.
std::vector<SubtitleCue> subtitle_cues(const SubtitleText& subtitle);

// A stretch of source time, in seconds.
struct Stretch {
    double start = 0;
    double end = 0;
};

// The list with mute edits over `stretches`, as the editor's "Mute these" makes them.
struct MutedList {
    std::vector<Edit> edits;        // sorted by start
    std::size_t added = 0;          // new mute edits
    std::size_t lengthened = 0;     // mute edits that were there and now cover more
    std::size_t merged = 0;         // mute edits taken into another one
    std::size_t under_cards = 0;    // stretches partly or wholly under a card that keeps the sound
};

// Mutes the stretches: each is kept within 0..duration and out of the enabled edits that
// are not mutes (what is cut is not heard; a card that keeps the sound cannot be muted as
// well, which `under_cards` counts). Stretches that overlap or touch one another and the
// enabled mute edits become one mute edit; a mute edit already there takes in what touches
// it (the first one of a run takes in the others). Stretches already muted change nothing,
// so muting the same stretches twice adds nothing. New edits get fresh ids and a card length
// of `default_card_seconds`, like every new edit.
MutedList mute_stretches(const std::vector<Edit>& edits, const std::vector<Stretch>& stretches, double duration,
                         double default_card_seconds);

}  // namespace reelcard
