/*
 * Reads and writes lists of timed edits: the program's own comma-separated form in both
 * directions, EDL in both directions, and Movie Content Filter files for reading.
 * read_edit_list_file picks a reader by file name and contents. The readers replace invalid UTF-8,
 * turn line ends into line feeds, cut the text into records, words or blocks, and return edits
 * sorted by start time beside messages for what they could not take, so one bad line does not stop
 * the rest. Times pass through parse_time on the way in and format_time or edl_seconds on the way
 * out, with number text made by edit_list_number. Helpers that return string views point into
 * their caller's text, so that text has to outlive them.
 */
#include "edit_list.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <set>
#include <utility>

#include "text.h"

namespace reelcard {

namespace {

// ---- UTF-8 and blanks ----------------------------------------------------------------

// The code point at `at` of valid UTF-8 text, and its length in bytes.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // The lead byte alone gives the length, which holds only for valid UTF-8; the readers replace
    // invalid bytes before any text gets here.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The mask keeps the payload bits of the lead byte, and each continuation byte then adds six
    // more. For E2 84 AA, 0xE2 & 0x0F is 2, then 2 << 6 | 0x04 is 0x84, then 0x84 << 6 | 0x2A is
    // 0x212A.
    char32_t point = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (std::size_t k = 1; k < length && at + k < text.size(); ++k)
        point = (point << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
    // The length is cut to what is left of the text, so a caller that advances by it never passes
    // the end.
    return {point, std::min(length, text.size() - at)};
}

// Where the code point that ends just before `end` begins.
std::size_t previous_start(std::string_view text, std::size_t end) {
    // Needs end > 0, since end - 1 would wrap round otherwise. Continuation bytes have 10 as their
    // top bits, so stepping back over them lands on the lead byte.
    std::size_t at = end - 1;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at;
}

// Trims whole code points at both ends by the given test and returns a view into the same text.
// The test is a parameter because file fields and time values differ in what counts as blank.
template <typename IsBlank>
std::string_view trim_where(std::string_view text, IsBlank is_blank_point) {
    std::size_t first = 0;
    while (first < text.size()) {
        auto [point, length] = decode_at(text, first);
        if (!is_blank_point(point)) break;
        first += length;
    }
    // Runs after the front has been trimmed and stops at first, so a text of nothing but blanks
    // ends with last == first and gives an empty view.
    std::size_t last = text.size();
    while (last > first) {
        const std::size_t at = previous_start(text, last);
        if (!is_blank_point(decode_at(text, at).first)) break;
        last = at;
    }
    return text.substr(first, last - first);
}

// The file's blanks: Unicode's White_Space characters and the byte-order mark.
bool is_file_blank(char32_t c) { return is_white_space(c) || c == 0xFEFF; }

// What the page's String.prototype.trim removes: the same, but for U+0085 (next line).
bool is_script_blank(char32_t c) { return (is_white_space(c) && c != 0x85) || c == 0xFEFF; }

std::string_view trim_blanks(std::string_view text) { return trim_where(text, is_file_blank); }

bool only_blanks(std::string_view text) { return trim_blanks(text).empty(); }

// Lower case for comparing with the file's words, which are all ASCII. Besides A-Z only
// the Kelvin sign (U+212A) lowers to an ASCII letter, so this agrees with the page's
// toLowerCase wherever the result can equal one of those words.
std::string lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Works byte by byte: in UTF-8 the bytes of a longer character are all 0x80 or above, so none
    // of them can be taken for A-Z, and they are copied as they are.
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else if (text.substr(at, 3) == "\xE2\x84\xAA") {
            out += 'k';
            // The loop's own step covers the third byte of the sign.
            at += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// ---- numbers --------------------------------------------------------------------------

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An optional sign, digits with an optional fraction (or a bare fraction), an optional
// exponent; nothing else. Its value rounds as the page's Number() does: too large is
// infinite, too small is zero.
std::optional<double> decimal_number(std::string_view text) {
    // The text is first checked by hand against the accepted grammar, and only then converted.
    // That keeps out forms from_chars would take, such as "inf" and "nan", and leaves the digit
    // positions at hand for the out-of-range case.
    std::size_t at = 0;
    const bool negative = at < text.size() && text[at] == '-';
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    const std::size_t mantissa_begin = at;
    std::size_t int_digits = 0, fraction_digits = 0;
    while (at < text.size() && is_digit(text[at])) ++at, ++int_digits;
    if (at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && is_digit(text[at])) ++at, ++fraction_digits;
    }
    // One side of the point may be empty, so "5." and ".5" pass, but a bare "." or a bare sign
    // does not.
    if (int_digits == 0 && fraction_digits == 0) return std::nullopt;
    const std::string_view mantissa = text.substr(mantissa_begin, at - mantissa_begin);
    long long exponent = 0;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        bool exponent_negative = false;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) exponent_negative = text[at++] == '-';
        // An "e" needs digits after it: "1e" and "1e+" stop here, while "1ex" fails the check for
        // leftover text below.
        if (at == text.size()) return std::nullopt;
        // The exponent is capped at a thousand million as it grows, so a long run of digits cannot
        // overflow it. At that size the result is beyond a double's range for a mantissa of any
        // ordinary length.
        for (; at < text.size() && is_digit(text[at]); ++at)
            exponent = std::min(exponent * 10 + (text[at] - '0'), 1'000'000'000LL);
        if (exponent_negative) exponent = -exponent;
    }
    if (at != text.size()) return std::nullopt;

    // from_chars reads the same forms in the "C" locale whatever the process's locale is,
    // but takes no "+".
    const std::string_view digits = text.substr(text[0] == '+' ? 1 : 0);
    double value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // On this error from_chars leaves value unchanged and does not say whether the number was too
    // large or too small, so that is worked out from the text.
    if (error == std::errc::result_out_of_range) {
        // Out of range either way: the decimal exponent of the first non-zero digit tells
        // which way.
        const std::size_t point = mantissa.find('.');
        const std::size_t int_end = point == std::string_view::npos ? mantissa.size() : point;
        const std::size_t first = mantissa.find_first_of("123456789");
        // A mantissa of zeros is zero whatever its exponent.
        if (first == std::string_view::npos) return negative ? -0.0 : 0.0;
        // The power of ten of the first non-zero digit, before the exponent is added. In "120e400"
        // it is 2, and 2 + 400 is not negative, so the value is infinite. In "0.001e-400" the
        // digit stands 3 places after the point, giving -3, and -403 means zero.
        const long long magnitude =
            first < int_end ? static_cast<long long>(int_end - first) - 1 : -static_cast<long long>(first - int_end);
        const bool too_large = magnitude + exponent >= 0;
        value = too_large ? std::numeric_limits<double>::infinity() : 0.0;
        if (negative) value = -value;
    } else if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

// The text of an integer-valued double as the page's String() gives it.
std::string padded(double value, std::size_t width) {
    std::string text = edit_list_number(value);
    // Only adds zeros and never cuts, so 100 hours in a width of 2 stays "100".
    if (text.size() < width) text.insert(0, width - text.size(), '0');
    return text;
}

// ---- the file -------------------------------------------------------------------------

constexpr std::string_view kHeader = "start,end,action,text,card_seconds,enabled";
// Ends the lines of both the comma-separated list and the EDL text.
constexpr std::string_view kLineEnd = "\r\n";

// Words are compared in lower case, so entries have to be in lower case. Each word that
// written_action gives must stay in this table, or a list written here could not be read back.
const std::array<std::pair<std::string_view, EditKind>, 11> kAcceptedActions{{
    {"remove", EditKind::Remove},
    {"cut", EditKind::Remove},
    {"delete", EditKind::Remove},
    {"replace", EditKind::Replace},
    {"card", EditKind::Replace},
    {"text-keep-audio", EditKind::TextOverVideo},
    {"text-over-video", EditKind::TextOverVideo},
    {"textovervideo", EditKind::TextOverVideo},
    {"text", EditKind::TextOverVideo},
    {"mute", EditKind::Mute},
    {"silence", EditKind::Mute},
}};

// Several accepted words can mean one kind; this is the single word used for writing. The return
// after the switch covers a value that is none of the enumerators.
std::string_view written_action(EditKind kind) {
    switch (kind) {
        case EditKind::Remove: return "remove";
        case EditKind::Replace: return "replace";
        case EditKind::TextOverVideo: return "text-keep-audio";
        case EditKind::Mute: return "mute";
    }
    return "remove";
}

// The values index Positions, kDefaultPositions and kColumnNames, so all of them have to keep this
// order. ColumnCount stays last because it gives their size.
enum Column { Start, End, Action, Text, CardSeconds, Enabled, ColumnCount };

using Positions = std::array<std::size_t, ColumnCount>;

// Where each column is without a header, or when the header does not name it.
constexpr Positions kDefaultPositions{0, 1, 2, 3, 4, 5};

// The names a header may use for each column, in Column order and in lower case, as
// header_positions lowers a field before it looks it up.
const std::array<std::vector<std::string_view>, ColumnCount> kColumnNames{{
    {"start", "from", "begin"},
    {"end", "to", "finish", "stop"},
    {"action", "type", "kind"},
    {"text", "card", "message"},
    {"card_seconds", "duration", "card_duration", "seconds"},
    {"enabled", "on", "active"},
}};

// A field with a comma, a quote or a line break is put in quotes with its own quotes doubled;
// others are left bare. For example, Say "hi", then becomes "Say ""hi"", then", which split_fields
// turns back.
std::string quote_field(std::string_view field) {
    if (field.find_first_of("\",\n\r") == std::string_view::npos) return std::string(field);
    std::string out = "\"";
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

// Gives the text that read_card_seconds takes back: "match", or the number of seconds. Removed and
// muted stretches show no card and get "-", which reads as no number and so brings in the default
// seconds.
std::string card_seconds_field(const Edit& edit) {
    switch (edit.kind) {
        case EditKind::Replace:
            return edit.duration_mode == DurationMode::Match ? "match" : edit_list_number(edit.duration);
        case EditKind::TextOverVideo: return "match";  // a card over the picture lasts as long as its range
        default: return "-";
    }
}

// CR LF and lone CRs become line feeds.
std::string unify_line_ends(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '\r') {
            out += text[at];
            continue;
        }
        out += '\n';
        // The line feed of a CR LF pair is skipped, as the carriage return has already given one.
        // A CR followed by CR LF therefore gives two line feeds, not three.
        if (at + 1 < text.size() && text[at + 1] == '\n') ++at;
    }
    return out;
}

// Splits at line feeds outside quoted stretches. Counting quotes is enough: a doubled
// quote inside a quoted stretch leaves it open, as it should.
std::vector<std::string_view> split_records(std::string_view text) {
    // The records are views into the text. A line feed inside quotes stays in its record, so card
    // text can run over several lines, and a quote that is never closed takes the rest of the text
    // into one record.
    std::vector<std::string_view> records;
    bool in_quotes = false;
    std::size_t begin = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '"') {
            in_quotes = !in_quotes;
        } else if (text[at] == '\n' && !in_quotes) {
            records.push_back(text.substr(begin, at - begin));
            begin = at + 1;
        }
    }
    // The last record needs no line feed after it. A text that ends in one gives an empty last
    // record, which read_edit_list drops as blank.
    records.push_back(text.substr(begin));
    return records;
}

// The fields of one record, quotes taken off, not yet trimmed.
std::vector<std::string> split_fields(std::string_view record) {
    std::vector<std::string> fields;
    std::string field;
    bool in_quotes = false;
    for (std::size_t at = 0; at < record.size(); ++at) {
        const char c = record[at];
        if (in_quotes) {
            // Inside quotes a comma or line feed is plain text. Two quotes in a row stand for one,
            // and a single quote ends the stretch, so "a ""b"", c" gives the one field a "b", c.
            if (c != '"') {
                field += c;
            } else if (at + 1 < record.size() && record[at + 1] == '"') {
                field += '"';
                ++at;
            } else {
                in_quotes = false;
            }
        } else if (c == '"') {
            // Quotes may open in the middle of a field too; what they hold is joined to what came
            // before.
            in_quotes = true;
        } else if (c == ',') {
            fields.push_back(std::move(field));
            // A moved-from string has no certain contents, so it is emptied before the next field
            // is gathered.
            field.clear();
        } else {
            field += c;
        }
    }
    // Adds the last field even when it is empty, so a record has one more field than it has commas
    // outside quotes.
    fields.push_back(std::move(field));
    return fields;
}

// Column positions from a header record, or none when the record is not a header.
std::optional<Positions> header_positions(const std::vector<std::string>& fields) {
    std::vector<std::string> names;
    for (const std::string& field : fields) names.push_back(lower(trim_blanks(field)));
    // Only the exact names "start" or "action" mark a header; other names count once one of these
    // is there. "from,to,type" is thus taken as data, while "Action,From,To" is a header that puts
    // action at 0, start at 1 and end at 2 and leaves text at its default of 3.
    if (std::find(names.begin(), names.end(), "start") == names.end() &&
        std::find(names.begin(), names.end(), "action") == names.end())
        return std::nullopt;
    Positions positions = kDefaultPositions;
    for (std::size_t column = 0; column < ColumnCount; ++column) {
        const auto& wanted = kColumnNames[column];
        for (std::size_t at = 0; at < names.size(); ++at) {
            if (std::find(wanted.begin(), wanted.end(), names[at]) != wanted.end()) {
                positions[column] = at;
                // The leftmost matching field wins when a header names a column twice.
                break;
            }
        }
    }
    return positions;
}

// Gives none for an unknown or empty word, which makes read_edit_list report the record.
std::optional<EditKind> action_kind(std::string_view word) {
    const std::string lowered = lower(word);
    for (const auto& [name, kind] : kAcceptedActions)
        if (lowered == name) return kind;
    return std::nullopt;
}

// The default is put in place first and changed only by a field that can be read, so an empty
// field, "-" or a stray word leaves a fixed card of the default length. With "match" the default
// stays in duration, though the mode says to follow the range.
void read_card_seconds(std::string_view field, double default_card_seconds, Edit& edit) {
    const std::string word = lower(field);
    edit.duration_mode = DurationMode::Fixed;
    edit.duration = default_card_seconds;
    if (word == "match" || word == "original" || word == "same") {
        edit.duration_mode = DurationMode::Match;
    } else if (auto number = decimal_number(word); number && std::isfinite(*number)) {
        // 1e999 is no card length; it is taken like any other unreadable field.
        edit.duration = *number;
    }
}

// Only these four words switch an edit off. An empty or missing field, or any other word, leaves
// it on, so lists without this column read as all enabled.
bool switched_off(std::string_view field) {
    const std::string word = lower(field);
    return word == "no" || word == "false" || word == "0" || word == "off";
}

}  // namespace

// Reads seconds, minutes:seconds or hours:minutes:seconds, with an optional "s" at the end, and
// gives none for other text or a value that is not finite. "90s" gives 90 and "1:02:03,5" gives
// 3723.5.
std::optional<double> parse_time(std::string_view text) {
    std::string t(trim_where(text, is_script_blank));
    // Only the first comma becomes a decimal point; another one makes its part unreadable.
    if (auto comma = t.find(','); comma != std::string::npos) t[comma] = '.';
    if (!t.empty() && (t.back() == 's' || t.back() == 'S')) t.pop_back();
    if (t.empty()) return std::nullopt;

    std::vector<std::string_view> parts;
    // The parts are views into t, so t must not change from here on.
    std::string_view rest = t;
    for (;;) {
        const std::size_t colon = rest.find(':');
        // Without a colon, substr gets npos as its count and takes all that is left, so there is
        // at least one part. An empty part, as in "1::2", is kept and fails as a number below.
        parts.push_back(rest.substr(0, colon));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    if (parts.size() > 3) return std::nullopt;

    double value = 0;
    for (std::string_view part : parts) {
        // Parts are trimmed one by one, so "1 : 30" works, and so does "5 s", which still has its
        // blank once the "s" is off.
        auto number = decimal_number(trim_where(part, is_script_blank));
        if (!number) return std::nullopt;
        // Each part moves the earlier ones up by a factor of 60. For "1:02:03.5" the value goes 1,
        // then 62, then 3723.5. Parts are not held below 60, so "90:00" is 5400.
        value = value * 60 + *number;
    }
    // decimal_number gives infinity for numbers that are too large, and such a time is refused
    // here.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

// Gives hours:minutes:seconds, with milliseconds when asked; 3723.5 becomes "01:02:03.500".
// Negative times show as zero, and a value that is not finite gives dashes, which parse_time
// cannot read.
std::string format_time(double seconds, bool with_millis) {
    if (!std::isfinite(seconds)) return "--:--:--";
    // Doubles throughout, as on the page, so that even absurd times give the same text.
    const double total_millis = std::round(std::max(0.0, seconds) * 1000);
    const double millis = std::fmod(total_millis, 1000);
    const double total_seconds = std::floor(total_millis / 1000);
    const double secs = std::fmod(total_seconds, 60);
    const double mins = std::fmod(std::floor(total_seconds / 60), 60);
    const double hours = std::floor(total_seconds / 3600);
    std::string clock = padded(hours, 2) + ":" + padded(mins, 2) + ":" + padded(secs, 2);
    return with_millis ? clock + "." + padded(millis, 3) : clock;
}

// Writes a double in the form JavaScript's String() uses: plain digits for ordinary sizes, an
// exponent for very large or very small ones. The other writers here build on it because it does
// not depend on the locale.
std::string edit_list_number(double value) {
    // NaN compares false with everything and has to be caught first. The zero test also takes -0,
    // which is written without a sign, and the negative case calls itself once with the sign
    // removed, so only positive values go on.
    if (std::isnan(value)) return "NaN";
    if (value == 0) return "0";
    if (value < 0) return "-" + edit_list_number(-value);
    if (std::isinf(value)) return "Infinity";

    // The shortest digits that read back as the value, and where the decimal point goes:
    // value = 0.digits × 10^point.
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
    const std::size_t e = scientific.find('e');
    std::string digits;
    for (char c : scientific.substr(0, e))
        if (c != '.') digits += c;
    int exponent = 0;
    std::string_view exponent_text = scientific.substr(e + 1);
    // from_chars accepts a minus sign but no plus.
    if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    // Scientific form has one digit before the point, so the point moves one place further for
    // 0.digits. 1500 comes as "1.5e+03", which gives digits "15", exponent 3 and point 4.
    const int point = exponent + 1;
    const int count = static_cast<int>(digits.size());

    // The cases, in order: a whole number filled up with zeros (digits "15", point 4: "1500"), a
    // point inside the digits ("125", point 2: "12.5"), and zeros after "0." ("5", point -1:
    // "0.05"). What is left uses an exponent: 1e21 has point 22 and gives "1e+21", and 0.00000015
    // has point -6 and gives "1.5e-7".
    if (count <= point && point <= 21) return digits + std::string(point - count, '0');
    if (0 < point && point <= 21) return digits.substr(0, point) + "." + digits.substr(point);
    if (-6 < point && point <= 0) return "0." + std::string(-point, '0') + digits;
    const std::string exponent_part = std::string("e") + (point - 1 < 0 ? "-" : "+") + std::to_string(std::abs(point - 1));
    if (count == 1) return digits + exponent_part;
    return digits.substr(0, 1) + "." + digits.substr(1) + exponent_part;
}

// An id is six random characters followed by the last four base-36 digits of the clock in
// milliseconds. Nothing here rules out a repeat, so the readers keep a set of the ids in a list
// and draw again on a clash.
std::string new_edit_id() {
    static constexpr std::string_view chars = "0123456789abcdefghijklmnopqrstuvwxyz";
    // One generator for each thread, seeded on first use, so threads share no generator state and
    // need no lock.
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, chars.size() - 1);
    std::string id;
    for (int i = 0; i < 6; ++i) id += chars[pick(random)];

    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    auto millis = static_cast<unsigned long long>(std::max<long long>(0, now.count()));
    std::string clock;
    // Digits come out lowest first and are put in at the front. The body runs at least once, so a
    // clock of zero still gives "0".
    do {
        clock.insert(clock.begin(), chars[millis % 36]);
        millis /= 36;
    } while (millis > 0);
    // Four base-36 digits span 1,679,616 ms, about 28 minutes, after which this part of the id
    // starts over.
    return id + clock.substr(clock.size() > 4 ? clock.size() - 4 : 0);
}

// Reads the comma-separated form. The first non-blank record may be a header that moves the
// columns; each later record becomes an edit or an error.
EditListRead read_edit_list(std::string_view text, double default_card_seconds) {
    // Has to stay alive through the split below, as the records are views into it. Invalid UTF-8
    // is replaced first because decode_at relies on valid text.
    const std::string unified = unify_line_ends(is_valid_utf8(text) ? std::string(text) : to_lossy_utf8(text));

    std::vector<std::vector<std::string>> rows;
    for (std::string_view record : split_records(unified))
        if (!only_blanks(record)) rows.push_back(split_fields(record));

    EditListRead read;
    if (rows.empty()) {
        read.errors.push_back("The file is empty.");
        return read;
    }

    const std::optional<Positions> header = header_positions(rows.front());
    const Positions positions = header.value_or(kDefaultPositions);
    std::set<std::string> ids;

    for (std::size_t i = header ? 1 : 0; i < rows.size(); ++i) {
        const std::string line = std::to_string(i + 1);
        const std::vector<std::string>& row = rows[i];
        auto field = [&](Column column) -> std::string_view {
            // A record shorter than the column's position gives an empty field. That is an error
            // for start, end and action, but means no text, the default card seconds and switched
            // on for the others.
            const std::size_t at = positions[column];
            return at < row.size() ? trim_blanks(row[at]) : std::string_view();
        };

        const std::optional<double> start = parse_time(field(Start));
        const std::optional<double> end = parse_time(field(End));
        const std::optional<EditKind> kind = action_kind(field(Action));
        if (!start || !end || !kind) {
            read.errors.push_back("Line " + line + ": could not read start/end/action.");
            continue;
        }
        // A stretch of no length is refused as well as a reversed one.
        if (*end <= *start) {
            read.errors.push_back("Line " + line + ": end must be after start.");
            continue;
        }

        Edit edit;
        // insert reports false when the id is already in the set, so the loop draws until it finds
        // a new one.
        do edit.id = new_edit_id();
        while (!ids.insert(edit.id).second);
        edit.kind = *kind;
        edit.start = *start;
        edit.end = *end;
        const std::string_view card_text = field(Text);
        // A lone "-" stands for no text, as write_edit_list puts it in rows that have no card.
        edit.text = card_text == "-" ? std::string() : std::string(card_text);
        read_card_seconds(field(CardSeconds), default_card_seconds, edit);
        edit.enabled = !switched_off(field(Enabled));
        read.edits.push_back(std::move(edit));
    }

    // A stable sort keeps edits with the same start in the order of the file.
    std::stable_sort(read.edits.begin(), read.edits.end(), [](const Edit& a, const Edit& b) { return a.start < b.start; });
    return read;
}

// Writes the edits in the order given, under the fixed header and in its column order. Only the
// text goes through quote_field; the other columns hold words, clock times and numbers without
// commas or quotes.
std::string write_edit_list(const std::vector<Edit>& edits) {
    std::string out(kHeader);
    out += kLineEnd;
    for (const Edit& edit : edits) {
        // Only these two kinds show a card; the others get "-" as their text even if the edit
        // still holds some.
        const bool has_card = edit.kind == EditKind::Replace || edit.kind == EditKind::TextOverVideo;
        out += format_time(edit.start) + "," + format_time(edit.end) + "," + std::string(written_action(edit.kind)) + "," +
               quote_field(has_card ? std::string_view(edit.text) : "-") + "," + card_seconds_field(edit) + "," + (edit.enabled ? "yes" : "no");
        out += kLineEnd;
    }
    return out;
}

}  // namespace reelcard

// ---- lists of other players ---------------------------------------------------------------

namespace reelcard {

namespace {

constexpr std::string_view kCouldNotRead = "could not read start/end/action.";
constexpr std::string_view kEndAfterStart = "end must be after start.";

std::string line_error(std::size_t number, std::string_view what) {
    return "Line " + std::to_string(number) + ": " + std::string(what);
}

// The lines of a file, line ends of any kind taken off; invalid bytes read as U+FFFD.
std::vector<std::string> file_lines(std::string_view text) {
    // Lines are copied out as strings because this text ends with the function. There is at least
    // one line, empty for an empty file, and a line feed at the end gives an empty last line, so
    // the index of a line plus one is its number in the file.
    const std::string unified = unify_line_ends(is_valid_utf8(text) ? std::string(text) : to_lossy_utf8(text));
    std::vector<std::string> lines;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = unified.find('\n', begin);
        if (end == std::string::npos) {
            lines.push_back(unified.substr(begin));
            return lines;
        }
        lines.push_back(unified.substr(begin, end - begin));
        begin = end + 1;
    }
}

bool all_blank(const std::vector<std::string>& lines) {
    return std::all_of(lines.begin(), lines.end(), [](const std::string& line) { return only_blanks(line); });
}

// The words of a line: the stretches between its blanks.
std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    // npos means that no word is open. The position moves by whole code points, so a blank of
    // several bytes separates words just as a space does.
    std::size_t begin = std::string_view::npos;
    for (std::size_t at = 0; at < line.size();) {
        const auto [point, length] = decode_at(line, at);
        if (!is_file_blank(point)) {
            if (begin == std::string_view::npos) begin = at;
        } else if (begin != std::string_view::npos) {
            words.push_back(line.substr(begin, at - begin));
            begin = std::string_view::npos;
        }
        at += length;
    }
    // A word that runs to the end of the line has no blank to close it.
    if (begin != std::string_view::npos) words.push_back(line.substr(begin));
    return words;
}

// A value that is there, finite and above zero.
std::optional<double> positive(const std::optional<double>& value) {
    // Facts about the movie are used as divisors or scales, so a missing, zero or infinite one is
    // treated as not known.
    if (value && std::isfinite(*value) && *value > 0) return value;
    return std::nullopt;
}

// An edit as the lists of other players give them: switched on, the default card seconds.
Edit player_edit(EditKind kind, double start, double end, std::string text, double default_card_seconds,
                 std::set<std::string>& ids) {
    Edit edit;
    // The set belongs to the caller and covers one list, which keeps the ids of that list apart.
    do edit.id = new_edit_id();
    while (!ids.insert(edit.id).second);
    edit.kind = kind;
    edit.start = start;
    edit.end = end;
    edit.text = std::move(text);
    edit.duration_mode = DurationMode::Fixed;
    edit.duration = default_card_seconds;
    edit.enabled = true;
    return edit;
}

// Edits with the same start stay in file order.
void sort_by_start(std::vector<Edit>& edits) {
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.start < b.start; });
}

// ---- EDL ----

bool is_frame_number(std::string_view word) {
    // A "#" needs at least one digit after it, and nothing but digits, to count.
    return word.size() > 1 && word[0] == '#' && std::all_of(word.begin() + 1, word.end(), is_digit);
}

// A start or an end of an EDL line: seconds, or a frame number.
struct EdlTime {
    double value = 0;
    bool frames = false;
};

// The unit stays with the value, as turning frames into seconds needs the movie's frame rate,
// which read_edl has. "#1880" gives 1880 in frames, and anything else goes to parse_time, so clock
// forms such as "1:02" work too.
std::optional<EdlTime> edl_time(std::string_view word) {
    if (is_frame_number(word)) {
        const std::optional<double> frame = decimal_number(word.substr(1));
        // A run of digits too long for a double becomes infinite and is refused.
        if (!frame || !std::isfinite(*frame)) return std::nullopt;
        return EdlTime{*frame, true};
    }
    if (const std::optional<double> seconds = parse_time(word)) return EdlTime{*seconds, false};
    return std::nullopt;
}

// "#" starts a comment, and a frame number too: a line is data when its first word is a
// frame number and its second one a time, as in "#1880 #2005 0".
bool is_comment(const std::vector<std::string_view>& words) {
    // Needs at least one word; read_edl checks for that first, and words_of makes no empty ones.
    if (words.front().front() != '#') return false;
    // "#1880 end credits" is a comment since its second word is no time, and so are "# 12", where
    // the "#" stands alone, and a lone "#1880".
    return !(is_frame_number(words[0]) && words.size() >= 2 && edl_time(words[1]));
}

// The action number of a word of digits below 10 ("03" is 3); none for anything else.
std::optional<int> edl_action(std::string_view word) {
    if (word.empty() || !std::all_of(word.begin(), word.end(), is_digit)) return std::nullopt;
    // Leading zeros are skipped and exactly one digit may follow. "003" finds its digit at 2, the
    // last place, and gives 3; "10" finds it at 0 with another behind it and gives none; "00" has
    // no other digit and is 0.
    const std::size_t first = word.find_first_not_of('0');
    if (first == std::string_view::npos) return 0;
    if (first + 1 != word.size()) return std::nullopt;
    return word[first] - '0';
}

// The seconds of an EDL line: to the millisecond, halves up, below zero as zero.
std::string edl_seconds(double seconds) {
    const double millis = std::round((seconds > 0 ? seconds : 0.0) * 1000);
    // Whole seconds and milliseconds are both taken from the rounded total, so a round-up carries
    // over: 1.9996 becomes 2000 ms and "2.000". 61.25 gives "61.250".
    return edit_list_number(std::floor(millis / 1000)) + "." + padded(std::fmod(millis, 1000), 3);
}

// ---- Movie Content Filter ----

struct TextLine {
    std::size_t number = 0;  // in the file, from 1
    std::string_view text;   // trimmed
};

using Block = std::vector<TextLine>;

// The runs of non-blank lines.
std::vector<Block> blocks_of(const std::vector<std::string>& lines) {
    // Blocks hold views into the lines, so the lines must outlive them. Each line keeps its own
    // number, as blank lines are dropped and a place in a block would not tell where it stood in
    // the file.
    std::vector<Block> blocks;
    Block block;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (only_blanks(lines[i])) {
            if (!block.empty()) blocks.push_back(std::move(block));
            block.clear();
        } else {
            block.push_back({i + 1, trim_blanks(lines[i])});
        }
    }
    if (!block.empty()) blocks.push_back(std::move(block));
    return blocks;
}

// The file's header, a comment, or a block of WebVTT that holds no cue.
bool is_known_block(const Block& block, bool first) {
    // A block has at least one line and its lines are not blank, so both calls to front() have
    // something to return.
    const std::string_view word = words_of(block.front().text).front();
    // The "WEBVTT" mark counts only in the first block, while the other words count anywhere but
    // only as the whole first word.
    return (first && block.front().text.substr(0, 6) == "WEBVTT") || word == "NOTE" || word == "STYLE" || word == "REGION";
}

// Where the times line of a cue is in its block (an identifier may come before it).
std::optional<std::size_t> cue_times_at(const Block& block) {
    for (std::size_t at = 0; at < block.size(); ++at)
        if (block[at].text.find("-->") != std::string_view::npos) return at;
    return std::nullopt;
}

// Keeps empty parts, so "a==b" gives three with an empty one in the middle, which read_mcf
// refuses.
std::vector<std::string_view> split_at(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// Scaling leaves long fractions; this brings a time back to the nearest millisecond.
double to_millis(double seconds) { return std::round(seconds * 1000) / 1000; }

}  // namespace

// The extension decides first, in either case of letters. Only when it is neither "edl" nor "mcf"
// is the start of the text looked at, and whatever does not begin with "WEBVTT" is taken as
// comma-separated.
EditListFormat edit_list_format(std::string_view path, std::string_view text) {
    // Folders are cut off before the dot is looked for, so a dot in a folder name is not taken for
    // an extension. Both kinds of slash count.
    const std::size_t slash = path.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    const std::string extension = dot == std::string_view::npos ? "" : lower(name.substr(dot + 1));
    if (extension == "edl") return EditListFormat::Edl;
    if (extension == "mcf") return EditListFormat::Mcf;
    const std::string valid = is_valid_utf8(text) ? std::string(text) : to_lossy_utf8(text);
    // Trimming takes off a byte-order mark or blank lines that would hide the "WEBVTT" mark.
    return trim_blanks(valid).substr(0, 6) == "WEBVTT" ? EditListFormat::Mcf : EditListFormat::Csv;
}

// Reads lines of start, end and action number. 0 and 3 become cuts and 1 a mute; other data lines
// are reported and skipped.
EditListRead read_edl(std::string_view text, const MovieFacts& movie, double default_card_seconds) {
    const std::vector<std::string> lines = file_lines(text);
    EditListRead read;
    if (all_blank(lines)) {
        read.errors.push_back("The file is empty.");
        return read;
    }
    const std::optional<double> frame_rate = positive(movie.frame_rate);
    std::set<std::string> ids;

    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::vector<std::string_view> words = words_of(lines[i]);
        if (words.empty() || is_comment(words)) continue;
        auto skip = [&](std::string_view why) { read.errors.push_back(line_error(i + 1, why)); };

        // With fewer than three words both times stay empty, so the words[2] below is reached only
        // when it exists.
        const std::optional<EdlTime> start = words.size() >= 3 ? edl_time(words[0]) : std::nullopt;
        const std::optional<EdlTime> end = words.size() >= 3 ? edl_time(words[1]) : std::nullopt;
        if (!start || !end) {
            skip(kCouldNotRead);
            continue;
        }
        // Extra words after the action are left alone, as the players leave them.
        const std::optional<int> action = edl_action(words[2]);
        if (action == 2) {
            skip("a scene marker (action 2) marks a moment, not a stretch to cut or mute.");
            continue;
        }
        // An action that could not be read is an empty optional, which differs from every number,
        // so it is reported here as well.
        if (action != 0 && action != 1 && action != 3) {
            skip("unknown action \"" + std::string(words[2]) + "\"; use 0 or 3 to cut the stretch out, 1 to mute it.");
            continue;
        }
        // Asked only when a frame number is used, so lists in seconds need no frame rate. Past
        // this check it is there wherever it is dereferenced below.
        if ((start->frames || end->frames) && !frame_rate) {
            skip(std::string(start->frames ? words[0] : words[1]) +
                 " is a frame number, and the frame rate of this movie is not known; write the time in seconds instead.");
            continue;
        }
        // Both ends are turned into seconds before they are compared, because one may be in frames
        // and the other in seconds. At 25 frames a second, "#1880 #2005" gives 75.2 to 80.2.
        const double from = start->frames ? start->value / *frame_rate : start->value;
        const double to = end->frames ? end->value / *frame_rate : end->value;
        if (to <= from) {
            skip(kEndAfterStart);
            continue;
        }
        read.edits.push_back(player_edit(action == 1 ? EditKind::Mute : EditKind::Remove, from, to, "", default_card_seconds, ids));
    }
    sort_by_start(read.edits);
    return read;
}

// Goes through the blocks twice: first for the START and END bounds, then for the cues, which are
// clipped to the bounds, shifted so that START is zero, and scaled to the movie's length.
EditListRead read_mcf(std::string_view text, const MovieFacts& movie, double default_card_seconds) {
    const std::vector<std::string> lines = file_lines(text);
    EditListRead read;
    if (all_blank(lines)) {
        read.errors.push_back("The file is empty.");
        return read;
    }
    const std::vector<Block> blocks = blocks_of(lines);

    // The bounds come first, wherever they stand: every cue is read against them. Errors are
    // kept with their line numbers and given in file order at the end.
    struct Bound {
        double time = 0;
        // Points into blocks, which is const and lives to the end of the function, so a later
        // message about the bound can name its line.
        const TextLine* line = nullptr;
    };
    std::optional<Bound> start_bound, end_bound;
    std::vector<std::pair<std::size_t, std::string>> errors;
    auto note = [&](const TextLine& line, std::string_view why) { errors.emplace_back(line.number, line_error(line.number, why)); };

    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const Block& block = blocks[b];
        const bool known = is_known_block(block, b == 0);
        // Cues are left to the second pass. Blocks of a known kind are still searched for bounds,
        // even when they hold an arrow.
        if (!known && cue_times_at(block)) continue;
        bool reported = false;
        for (const TextLine& line : block) {
            const std::vector<std::string_view> words = words_of(line.text);
            // A later START or END that can be read replaces an earlier one; one that cannot is
            // reported and leaves the earlier bound as it was.
            if (words.front() == "START" || words.front() == "END") {
                const std::string_view rest = trim_blanks(line.text.substr(words.front().size()));
                const std::optional<double> time = parse_time(rest);
                if (!time) {
                    note(line, "could not read the time after " + std::string(words.front()) + ".");
                    continue;
                }
                (words.front() == "START" ? start_bound : end_bound) = Bound{*time, &line};
            } else if (!known && !reported) {
                note(line, "could not read this line; a cue begins with its times, as in 00:01:02.000 --> 00:01:05.000.");
                reported = true;
            }
        }
    }

    // The span START to END of the copy the list was made for is stretched onto this movie.
    const double from_bound = start_bound ? start_bound->time : 0;
    double to_bound = std::numeric_limits<double>::infinity();
    double scale = 1;
    if (end_bound && end_bound->time <= from_bound) {
        note(*end_bound->line, "END must be after START; it is not used.");
    } else if (end_bound) {
        to_bound = end_bound->time;
        if (const std::optional<double> length = positive(movie.length))
            scale = *length / (to_bound - from_bound);
        else
            note(*end_bound->line, "the length of this movie is not known, so the times cannot be fitted to it; they are read as they stand.");
    }

    std::set<std::string> ids;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const Block& block = blocks[b];
        // Makes the same choice as the first pass, so a note or style block that happens to hold
        // an arrow is not read as a cue here either.
        const std::optional<std::size_t> times_at = is_known_block(block, b == 0) ? std::nullopt : cue_times_at(block);
        if (!times_at) continue;
        const TextLine& times = block[*times_at];
        const std::size_t arrow = times.text.find("-->");
        const std::vector<std::string_view> after = words_of(times.text.substr(arrow + 3));
        const std::optional<double> start = parse_time(times.text.substr(0, arrow));
        // Only the first word after the arrow is the end time; WebVTT allows settings for the cue
        // after it, and these are ignored.
        const std::optional<double> end = after.empty() ? std::nullopt : parse_time(after.front());
        if (!start || !end) {
            note(times, "could not read the times of this cue.");
            continue;
        }
        if (*end <= *start) {
            note(times, kEndAfterStart);
            continue;
        }
        if (*times_at + 1 == block.size()) {
            note(times, "this cue names no category.");
            continue;
        }
        // A cue that only touches a bound lies outside too. One that partly overlaps goes on and
        // is clipped below.
        if (*end <= from_bound || *start >= to_bound) {
            note(times, "this cue lies outside START to END, the stretch of the movie the list covers.");
            continue;
        }

        // These gather over all the lines of the cue, so one line for audio and another for video
        // together remove the stretch, just as a single "both" does.
        bool picture = false, sound = false;
        std::vector<std::string> shown;  // the categories shown on the card, in file order
        for (std::size_t at = *times_at + 1; at < block.size(); ++at) {
            const TextLine& line = block[at];
            std::vector<std::string_view> parts = split_at(line.text, '=');
            for (std::string_view& part : parts) part = trim_blanks(part);
            // The severity has to be there, but its value has no effect on the edit.
            if (parts.size() < 2 || parts.size() > 3 ||
                std::any_of(parts.begin(), parts.end(), [](std::string_view part) { return part.empty(); })) {
                note(line, "could not read this line; a cue's lines read category=severity or category=severity=channel, "
                           "as in language=high=audio.");
                continue;
            }
            // A line without a channel means both.
            const std::string channel = parts.size() == 3 ? lower(parts[2]) : "both";
            if (channel == "both") {
                picture = sound = true;
            } else if (channel == "audio") {
                sound = true;
            } else if (channel == "video") {
                picture = true;
                // Names are gathered from video lines only, each once, since a card is shown only
                // when the picture alone is affected.
                if (std::find(shown.begin(), shown.end(), parts[0]) == shown.end()) shown.emplace_back(parts[0]);
            } else {
                // A line with an unknown channel adds nothing, but the cue still counts if another
                // of its lines can be read.
                note(line, "unknown channel \"" + std::string(parts[2]) + "\"; use both, audio or video.");
            }
        }
        if (!picture && !sound) continue;  // each of its lines was reported

        // Clipping comes before the shift and the scale because the bounds are in the list's own
        // time. With START at 10, a cue that begins at 5 is moved up to 10 and so starts at 0.
        const double from = to_millis((std::max(*start, from_bound) - from_bound) * scale);
        const double to = to_millis((std::min(*end, to_bound) - from_bound) * scale);
        // Checked again because rounding to milliseconds can leave a very short cue with no
        // length: 1.000 to 1.002 at a scale of 0.1 gives 0.1 for both ends.
        if (to <= from) {
            note(times, kEndAfterStart);
            continue;
        }
        std::string card;
        for (const std::string& category : shown) card += (card.empty() ? "" : ", ") + category;
        // Picture and sound together are cut, sound alone is muted, and picture alone is covered
        // by a card with the sound left on. Only that last kind keeps the names, joined as in
        // "violence, gore".
        const EditKind kind = picture && sound ? EditKind::Remove : sound ? EditKind::Mute : EditKind::TextOverVideo;
        read.edits.push_back(player_edit(kind, from, to, kind == EditKind::TextOverVideo ? card : "", default_card_seconds, ids));
    }

    // The two passes note errors separately, so they are merged here by line number; messages for
    // the same line stay in the order they were made.
    std::stable_sort(errors.begin(), errors.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [number, error] : errors) read.errors.push_back(std::move(error));
    sort_by_start(read.edits);
    return read;
}

EditListRead read_edit_list_file(std::string_view path, std::string_view text, const MovieFacts& movie,
                                 double default_card_seconds) {
    // Only the EDL and MCF readers use the facts about the movie. The comma-separated form is read
    // after the switch, so the function returns on every path.
    switch (edit_list_format(path, text)) {
        case EditListFormat::Edl: return read_edl(text, movie, default_card_seconds);
        case EditListFormat::Mcf: return read_mcf(text, movie, default_card_seconds);
        case EditListFormat::Csv: break;
    }
    return read_edit_list(text, default_card_seconds);
}

// Writes what EDL can hold and explains the rest in left_out. The rows it names are counted from 1
// in the order of the given edits, not by lines of the output.
EdlWrite write_edl(const std::vector<Edit>& edits) {
    EdlWrite write;
    for (std::size_t i = 0; i < edits.size(); ++i) {
        const Edit& edit = edits[i];
        const std::string row =
            "Row " + std::to_string(i + 1) + " (" + format_time(edit.start) + " \xE2\x80\x93 " + format_time(edit.end) + ")";
        if (!edit.enabled) {
            write.left_out.push_back(row + " is switched off, and an EDL file cannot keep an edit switched off; it was left out.");
            continue;
        }
        if (edit.kind == EditKind::TextOverVideo) {
            write.left_out.push_back(row + " shows a card over the picture, which an EDL file cannot hold; it was left out.");
            continue;
        }
        // This row is in both results: the cut is written to the text, and the note tells that its
        // card is lost.
        if (edit.kind == EditKind::Replace) write.left_out.push_back(row + " is written as a plain cut; an EDL file cannot hold its card.");
        // The action numbers are ones read_edl takes back: 1 for a mute and 0 for a cut.
        write.text += edl_seconds(edit.start) + " " + edl_seconds(edit.end) + " " + (edit.kind == EditKind::Mute ? "1" : "0");
        write.text += kLineEnd;
    }
    return write;
}

}  // namespace reelcard
