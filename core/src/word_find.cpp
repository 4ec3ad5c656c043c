/*
 * Entries and cue text go through the same scan and fold, so both sides compare as folded UTF-16
 * keys while each word keeps the byte range it came from. Phrases are tested against those keys,
 * and the matching word indexes are then turned back into bytes of the unfolded text. Subtitle
 * files are first brought to LF line ends and taken apart by split, which masking undoes with
 * join. The muting at the end works on times alone: it clips stretches against the edits, groups
 * them with the mutes already there, and changes a group only where silence is added.
 */
#include "word_find.h"

#include <algorithm>
#include <optional>

#include <QChar>
#include <QString>

#include "edit_list.h"
#include "retime.h"
#include "text.h"

namespace reelcard {

namespace {

// Stretches closer than this touch, as the render takes edits that overlap by less.
constexpr double touch = 0.001;

// A character of a cue as it is seen, with the bytes it came from.
struct Seen {
    char32_t c = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
};

struct Word {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::u16string key;  // folded
};

struct Scan {
    std::vector<Word> words;
    std::vector<std::pair<std::size_t, std::size_t>> tags;  // byte ranges of the tags
};

// Steps by the length the lead byte announces, cut to what is left of the text, so a truncated
// last character cannot read past the end. An "é" (two bytes, lead 0xC3) at byte 4 becomes one
// entry with the range 4 to 6.
std::vector<Seen> decode(std::string_view text) {
    std::vector<Seen> points;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = std::min<std::size_t>(lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4, text.size() - i);
        const std::u32string point = code_points(text.substr(i, length));
        // An entry is pushed even when nothing could be decoded, so the byte ranges follow one
        // another without gaps.
        points.push_back({point.empty() ? U'\uFFFD' : point[0], i, i + length});
        i += length;
    }
    return points;
}

bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

// Letters, combining marks and digits of every script make words.
bool is_word_char(char32_t c) { return QChar::isLetterOrNumber(c) || QChar::isMark(c); }

bool is_apostrophe(char32_t c) { return c == U'\'' || c == U'\u2019'; }

// Where the tag that opens at `at` ends (the index after its last character), if it is one:
// "{…}" (ASS override blocks) and "<…>" beginning with a letter or "/" (HTML-like tags),
// within one line.
std::optional<std::size_t> tag_end(const std::vector<Seen>& points, std::size_t at) {
    const char32_t open = points[at].c;
    if (open != U'{' && open != U'<') return std::nullopt;
    // Keeps ordinary text such as "I <3 you" visible instead of hiding it up to some later ">".
    if (open == U'<') {
        std::size_t next = at + 1;
        if (next < points.size() && points[next].c == U'/') ++next;
        if (next >= points.size() || !is_ascii_letter(points[next].c)) return std::nullopt;
    }
    const char32_t close = open == U'{' ? U'}' : U'>';
    for (std::size_t i = at + 1; i < points.size(); ++i) {
        if (points[i].c == close) return i + 1;
        // A second opening sign before the close means the first one was plain text, and scan then
        // tests the second by itself. In "{a {b}" only "{b}" is a tag.
        if (points[i].c == U'\n' || points[i].c == open) return std::nullopt;
    }
    return std::nullopt;
}

// Case folded for comparing: composed (NFC), lower case, final sigma as sigma, "ß" as "ss",
// the typographic apostrophe as the plain one.
std::u16string fold(const std::u32string& word) {
    // Composing makes "e" with a combining acute equal to the single "é". The key can be longer
    // than the word, as "Maß" becomes "mass", so positions in it must not be used as positions in
    // the text.
    QString text = QString::fromUcs4(word.data(), static_cast<qsizetype>(word.size()))
                       .normalized(QString::NormalizationForm_C)
                       .toLower();
    text.replace(QChar(0x03C2), QChar(0x03C3));
    text.replace(QChar(0x00DF), QStringLiteral("ss"));
    text.replace(QChar(0x2019), QChar(u'\''));
    return text.toStdU16String();
}

// The words of the text. `tags`: "{…}" and "<…>" are not seen, and the ASS line breaks and
// hard blanks (\N, \n, \h) are blanks. `wildcards`: "*" belongs to words (entries).
Scan scan(std::string_view text, bool tags, bool wildcards) {
    const std::vector<Seen> points = decode(text);
    Scan out;
    std::vector<Seen> seen;
    for (std::size_t i = 0; i < points.size();) {
        if (tags) {
            if (auto end = tag_end(points, i)) {
                // The tag leaves `seen`, but its range is kept for mask. The letters on both sides
                // become neighbours, so "d<i>amn" yields the single key "damn".
                out.tags.emplace_back(points[i].begin, points[*end - 1].end);
                i = *end;
                continue;
            }
            if (points[i].c == U'\\' && i + 1 < points.size() &&
                (points[i + 1].c == U'N' || points[i + 1].c == U'n' || points[i + 1].c == U'h')) {
                // Both characters become one blank that spans them. Without this, "one\Ntwo" would
                // give the words "one" and "Ntwo".
                seen.push_back({U' ', points[i].begin, points[i + 1].end});
                i += 2;
                continue;
            }
        }
        seen.push_back(points[i]);
        ++i;
    }

    auto in_word = [&](std::size_t i) { return is_word_char(seen[i].c) || (wildcards && seen[i].c == U'*'); };
    for (std::size_t i = 0; i < seen.size();) {
        if (!in_word(i)) {
            ++i;
            continue;
        }
        std::u32string letters;
        const std::size_t first = i;
        std::size_t last = i;
        while (i < seen.size()) {
            if (in_word(i)) {
                letters.push_back(seen[i].c);
                last = i++;
            } else if (is_apostrophe(seen[i].c) && i + 1 < seen.size() && in_word(i + 1)) {
                // An apostrophe between letters belongs to the word: don't, l'amour.
                letters.push_back(seen[i].c);
                // `last` stays behind here, and the next turn is sure to find a word character and
                // move it on. A word therefore never ends in an apostrophe: "dogs'" gives "dogs".
                ++i;
            } else {
                break;
            }
        }
        // The range runs from the first to the last character seen, so a tag inside the word falls
        // within it and a tag before or after it stays outside.
        out.words.push_back({seen[first].begin, seen[last].end, fold(letters)});
    }
    return out;
}

// "*" in `pattern` stands for any run of characters, none included.
bool glob(const std::u16string& pattern, const std::u16string& word) {
    // `star` is the last "*" passed and `resume` the place in the word up to which it has
    // swallowed characters. Going back to the latest star is enough, since an earlier one could
    // gain nothing by taking more.
    std::size_t p = 0, w = 0, star = std::u16string::npos, resume = 0;
    while (w < word.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            resume = w;
        } else if (p < pattern.size() && pattern[p] == word[w]) {
            ++p;
            ++w;
        } else if (star != std::u16string::npos) {
            // The star swallows one more character and the rest of the pattern is tried again.
            // With "a*b" on "acbb", the first "b" uses up the pattern one character early, so the
            // star takes "cb" and the last "b" completes the match.
            p = star + 1;
            w = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    return p == pattern.size();
}

// Matches are gathered as flags, so overlapping ones add up and each word is reported once, in
// text order. The phrases "a b" and "b c" on the text "a b c" mark all three words.
std::vector<std::size_t> matched_words(const std::vector<Word>& words, const std::vector<std::vector<std::u16string>>& phrases) {
    std::vector<bool> matched(words.size(), false);
    for (std::size_t i = 0; i < words.size(); ++i)
        for (const auto& phrase : phrases) {
            // Keeps `i + k` within the words when a phrase is longer than what remains.
            if (i + phrase.size() > words.size()) continue;
            bool all = true;
            for (std::size_t k = 0; k < phrase.size() && all; ++k) all = glob(phrase[k], words[i + k].key);
            if (all)
                for (std::size_t k = 0; k < phrase.size(); ++k) matched[i + k] = true;
        }
    std::vector<std::size_t> indexes;
    for (std::size_t i = 0; i < words.size(); ++i)
        if (matched[i]) indexes.push_back(i);
    return indexes;
}

std::string unify_line_ends(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            // The "\r" of a CRLF pair is dropped and its "\n" copied on the next turn, while a
            // lone "\r" becomes a line break itself.
            if (i + 1 < text.size() && text[i + 1] == '\n') continue;
            out += '\n';
        } else {
            out += text[i];
        }
    }
    return out;
}

// Splits at every `separator`; joining the pieces with it gives the text back.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
    // The result has at least one piece, since an empty text gives one empty piece. `separator`
    // must not be empty: it would be found at `start` again and again, and the loop would not end.
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const auto at = text.find(separator, start);
        if (at == std::string::npos) break;
        pieces.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

std::string join(const std::vector<std::string>& pieces, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) out += (i ? separator : "") + pieces[i];
    return out;
}

// Where the text of an ASS Dialogue line begins: after its ninth comma.
std::optional<std::size_t> dialogue_text_at(const std::string& line) {
    if (line.rfind("Dialogue:", 0) != 0) return std::nullopt;
    // Nine is the length of "Dialogue:". Counting stops at the ninth comma because the text after
    // it may hold commas of its own.
    std::size_t at = 9;
    for (int comma = 0; comma < 9; ++comma) {
        at = line.find(',', at);
        if (at == std::string::npos) return std::nullopt;
        ++at;
    }
    return at;
}

// Where an SRT block's timing line is: the first line holding "-->".
std::optional<std::size_t> timing_line(const std::vector<std::string>& lines) {
    // Searching for the arrow, rather than taking the second line, also handles blocks without a
    // number or with an empty line in front.
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find("-->") != std::string::npos) return i;
    return std::nullopt;
}

std::vector<std::string> srt_blocks(const std::string& unified) {
    std::vector<std::string> blocks;
    // Three line breaks in a row split into a piece and a next one that begins with "\n", while
    // four leave an empty piece, which is dropped here.
    for (std::string& block : split(unified, "\n\n"))
        if (!block.empty()) blocks.push_back(std::move(block));
    return blocks;
}

std::string strip_byte_order_mark(std::string_view text) {
    constexpr std::string_view mark = "\xEF\xBB\xBF";
    return std::string(text.substr(0, mark.size()) == mark ? text.substr(mark.size()) : text);
}

}  // namespace

std::vector<std::string> word_list_entries(std::string_view file_text) {
    std::vector<std::string> entries;
    // The mark has to go before the lines are looked at: in front of a first line that begins with
    // "#", it would keep the test below from seeing the "#".
    for (const std::string& line : split(unify_line_ends(strip_byte_order_mark(file_text)), "\n")) {
        const std::string entry(trim(line));
        if (entry.empty() || entry[0] == '#' || is_blank(entry)) continue;
        entries.push_back(entry);
    }
    return entries;
}

std::vector<std::string> typed_entries(std::string_view text) {
    std::string unified = unify_line_ends(text);
    // Turning commas into line breaks leaves one separator to split at. A "#" has no special
    // meaning in typed entries, unlike in a list file.
    std::replace(unified.begin(), unified.end(), ',', '\n');
    std::vector<std::string> entries;
    for (const std::string& piece : split(unified, "\n")) {
        const std::string entry(trim(piece));
        if (!entry.empty() && !is_blank(entry)) entries.push_back(entry);
    }
    return entries;
}

WordMatcher::WordMatcher(const std::vector<std::string>& entries) {
    for (const std::string& entry : entries) {
        const std::string text = is_valid_utf8(entry) ? entry : to_lossy_utf8(entry);
        std::vector<std::u16string> phrase;
        bool letters = false;
        // Tags are not looked for in an entry, so "<i>" there counts as the word "i".
        for (Word& word : scan(text, false, true).words) {
            letters |= std::any_of(word.key.begin(), word.key.end(), [](char16_t c) { return c != u'*'; });
            phrase.push_back(std::move(word.key));
        }
        // A lone "*" is dropped, but "damn *" stays as two words, the second matching whichever
        // word follows. An entry without words is dropped too, so no phrase in `phrases_` is
        // empty.
        if (letters) phrases_.push_back(std::move(phrase));
    }
}

std::vector<WordSpan> WordMatcher::find(std::string_view text) const {
    if (phrases_.empty()) return {};
    const Scan seen = scan(text, true, false);
    std::vector<WordSpan> spans;
    for (std::size_t i : matched_words(seen.words, phrases_)) spans.push_back({seen.words[i].begin, seen.words[i].end});
    return spans;
}

std::string WordMatcher::mask(std::string_view text) const {
    if (phrases_.empty()) return std::string(text);
    const Scan seen = scan(text, true, false);
    std::string out;
    std::size_t at = 0;
    // The indexes come in ascending order and words do not overlap, so `at` only moves forward and
    // the text between matches is copied unchanged.
    for (std::size_t i : matched_words(seen.words, phrases_)) {
        const Word& word = seen.words[i];
        out += text.substr(at, word.begin - at);
        out += "***";
        // A tag inside the word (an italic that starts mid-word) still opens or closes.
        for (const auto& [begin, end] : seen.tags)
            if (begin >= word.begin && end <= word.end) out += text.substr(begin, end - begin);
        // In "d<i>amn</i>!" the word spans bytes 0 to 7. The result is "***", the "<i>" from
        // inside it, and then "</i>!" copied from byte 7 on.
        at = word.end;
    }
    out += text.substr(at);
    return out;
}

std::string mask_subtitle_text(const SubtitleText& subtitle, const WordMatcher& matcher) {
    const std::string unified = unify_line_ends(subtitle.text);
    // The unified text is returned here as well, so the line ends of the result do not depend on
    // whether there are entries.
    if (matcher.empty()) return unified;
    if (subtitle.format == "ass") {
        std::vector<std::string> lines = split(unified, "\n");
        for (std::string& line : lines)
            if (auto at = dialogue_text_at(line)) line = line.substr(0, *at) + matcher.mask(std::string_view(line).substr(*at));
        return join(lines, "\n");
    }
    // Uses split rather than srt_blocks because the empty pieces are needed for join to restore
    // the original spacing between blocks.
    std::vector<std::string> blocks = split(unified, "\n\n");
    for (std::string& block : blocks) {
        std::vector<std::string> lines = split(block, "\n");
        const auto timing = timing_line(lines);
        // A block without a timing line, or with nothing after it, is passed on as it is.
        if (!timing || *timing + 1 >= lines.size()) continue;
        const std::vector<std::string> text(lines.begin() + static_cast<std::ptrdiff_t>(*timing) + 1, lines.end());
        lines.resize(*timing + 1);
        // The lines are joined before masking so that a phrase broken over two lines is still
        // found; the line break between its words survives.
        lines.push_back(matcher.mask(join(text, "\n")));
        block = join(lines, "\n");
    }
    return join(blocks, "\n\n");
}

std::vector<SubtitleCue> subtitle_cues(const SubtitleText& subtitle) {
    const std::string unified = unify_line_ends(subtitle.text);
    std::vector<SubtitleCue> cues;
    if (subtitle.format == "ass") {
        for (const std::string& line : split(unified, "\n")) {
            const auto at = dialogue_text_at(line);
            if (!at) continue;
            // The part from byte 9 up to, but not including, the ninth comma holds eight commas
            // and so nine fields. Indexes 1 and 2, the start and end times, therefore exist.
            const std::vector<std::string> fields = split(line.substr(9, *at - 10), ",");
            auto start = parse_cue_time(fields[1]);
            auto end = parse_cue_time(fields[2]);
            if (start && end) cues.push_back({*start, *end, line.substr(*at)});
        }
        // Dialogue lines may stand in any time order, so they are sorted by start; lines that
        // start together keep their order in the file. SRT cues below are not sorted.
        std::stable_sort(cues.begin(), cues.end(), [](const SubtitleCue& a, const SubtitleCue& b) { return a.start < b.start; });
        return cues;
    }
    for (const std::string& block : srt_blocks(unified)) {
        const std::vector<std::string> lines = split(block, "\n");
        const auto timing = timing_line(lines);
        if (!timing) continue;
        const std::string& line = lines[*timing];
        const auto arrow = line.find("-->");
        const std::string after(trim(std::string_view(line).substr(arrow + 3)));
        auto start = parse_cue_time(line.substr(0, arrow));
        // Cuts at the first blank, since position settings may follow the end time on the same
        // line. Without a blank, the whole rest is taken.
        auto end = parse_cue_time(after.substr(0, after.find_first_of(" \t")));
        if (!start || !end) continue;
        const std::string text = join(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(*timing) + 1, lines.end()), "\n");
        cues.push_back({*start, *end, std::string(trim(text))});
    }
    return cues;
}

MutedList mute_stretches(const std::vector<Edit>& edits, const std::vector<Stretch>& stretches, double duration,
                         double default_card_seconds) {
    MutedList out;
    out.edits = edits;

    // What may be muted: within the movie, outside the edits that are not mutes.
    std::vector<Stretch> pieces;
    for (const Stretch& stretch : stretches) {
        const double start = std::max(stretch.start, 0.0);
        const double end = std::min(stretch.end, duration);
        // Written as a negated comparison so that a stretch with a NaN time is dropped as well.
        if (!(end - start >= touch)) continue;
        std::vector<Stretch> parts = {{start, end}};
        bool under_card = false;
        for (const Edit& edit : edits) {
            if (!edit.enabled || edit.kind == EditKind::Mute) continue;
            // Measured against the whole clamped stretch, not the parts still left, so the count
            // does not depend on the order of the edits. A stretch under several cards counts
            // once.
            if (edit.kind == EditKind::TextOverVideo && std::min(end, edit.end) - std::max(start, edit.start) >= touch) under_card = true;
            // Cuts the edit out of each part, which can shorten, split or remove it. A part from
            // 10 to 20 with an edit from 12 to 15 leaves 10 to 12 and 15 to 20.
            std::vector<Stretch> left;
            for (const Stretch& part : parts) {
                if (edit.end <= part.start || edit.start >= part.end) {
                    left.push_back(part);
                    continue;
                }
                if (edit.start > part.start) left.push_back({part.start, edit.start});
                if (edit.end < part.end) left.push_back({edit.end, part.end});
            }
            parts = std::move(left);
        }
        if (under_card) ++out.under_cards;
        for (const Stretch& part : parts)
            if (part.end - part.start >= touch) pieces.push_back(part);
    }

    // The pieces and the enabled mute edits, in runs of ones that overlap or touch.
    struct Item {
        Stretch span;
        std::optional<std::size_t> edit;  // its place in `edits`; none for a piece
    };
    std::vector<Item> items;
    for (const Stretch& piece : pieces) items.push_back({piece, std::nullopt});
    for (std::size_t i = 0; i < edits.size(); ++i)
        if (edits[i].enabled && edits[i].kind == EditKind::Mute) items.push_back({{edits[i].start, edits[i].end}, i});
    // The run search below needs ascending starts: it compares each item with the furthest end so
    // far, and it takes the first item's start as the start of the run.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        return a.span.start != b.span.start ? a.span.start < b.span.start : a.span.end < b.span.end;
    });

    // Indexed like `edits`. Dropped edits are only marked, because removing them now would shift
    // the indexes the later runs still use.
    std::vector<bool> dropped(edits.size(), false);
    for (std::size_t first = 0; first < items.size();) {
        std::size_t last = first + 1;
        // With items from 1 to 2 and from 2.0005 to 3, the second starts within 0.001 of the end,
        // so one run from 1 to 3 results.
        double run_end = items[first].span.end;
        while (last < items.size() && items[last].span.start <= run_end + touch) run_end = std::max(run_end, items[last++].span.end);

        std::vector<std::size_t> muting;  // the edits of the run, in start order
        std::vector<Stretch> new_pieces;
        for (std::size_t i = first; i < last; ++i) {
            if (items[i].edit) muting.push_back(*items[i].edit);
            else new_pieces.push_back(items[i].span);
        }
        // Only a piece that is not muted yet changes anything.
        bool uncovered = false;
        // Takes the run's mute edits away from each piece. With a mute from 5 to 10, a piece from
        // 6 to 8 leaves nothing, while one from 8 to 12 leaves 10 to 12 and makes the run count as
        // uncovered.
        for (const Stretch& piece : new_pieces) {
            std::vector<Stretch> parts = {piece};
            for (std::size_t e : muting) {
                std::vector<Stretch> left;
                for (const Stretch& part : parts) {
                    if (edits[e].end <= part.start || edits[e].start >= part.end) {
                        left.push_back(part);
                        continue;
                    }
                    if (edits[e].start > part.start) left.push_back({part.start, edits[e].start});
                    if (edits[e].end < part.end) left.push_back({edits[e].end, part.end});
                }
                parts = std::move(left);
            }
            for (const Stretch& part : parts) uncovered |= part.end - part.start >= touch;
        }
        // A run without new silence is left alone, even when it holds several mute edits that
        // touch.
        if (uncovered) {
            const double start = items[first].span.start;
            if (muting.empty()) {
                Edit edit;
                // Checked against `out.edits`, which also holds the mutes added by earlier runs.
                do edit.id = new_edit_id();
                while (std::any_of(out.edits.begin(), out.edits.end(), [&](const Edit& e) { return e.id == edit.id; }));
                edit.kind = EditKind::Mute;
                edit.start = start;
                edit.end = run_end;
                edit.duration = default_card_seconds;
                out.edits.push_back(edit);
                ++out.added;
            } else {
                // Mutes from 5 to 7 and 8 to 10 with a piece from 6 to 9 become one from 5 to 10:
                // the first edit keeps its id and is lengthened, and the second is dropped and
                // counted as merged.
                out.edits[muting[0]].start = start;
                out.edits[muting[0]].end = run_end;
                ++out.lengthened;
                for (std::size_t k = 1; k < muting.size(); ++k) dropped[muting[k]] = true;
                out.merged += muting.size() - 1;
            }
        }
        first = last;
    }

    std::vector<Edit> kept;
    // New edits were appended behind the original ones and have no flag in `dropped`, hence the
    // size check first.
    for (std::size_t i = 0; i < out.edits.size(); ++i)
        if (i >= dropped.size() || !dropped[i]) kept.push_back(std::move(out.edits[i]));
    std::stable_sort(kept.begin(), kept.end(), [](const Edit& a, const Edit& b) { return a.start < b.start; });
    out.edits = std::move(kept);
    return out;
}

}  // namespace reelcard
