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
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t point = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (std::size_t k = 1; k < length && at + k < text.size(); ++k)
        point = (point << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
    return {point, std::min(length, text.size() - at)};
}

// Where the code point that ends just before `end` begins.
std::size_t previous_start(std::string_view text, std::size_t end) {
    std::size_t at = end - 1;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at;
}

template <typename IsBlank>
std::string_view trim_where(std::string_view text, IsBlank is_blank_point) {
    std::size_t first = 0;
    while (first < text.size()) {
        auto [point, length] = decode_at(text, first);
        if (!is_blank_point(point)) break;
        first += length;
    }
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
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else if (text.substr(at, 3) == "\xE2\x84\xAA") {
            out += 'k';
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
    if (int_digits == 0 && fraction_digits == 0) return std::nullopt;
    const std::string_view mantissa = text.substr(mantissa_begin, at - mantissa_begin);
    long long exponent = 0;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        bool exponent_negative = false;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) exponent_negative = text[at++] == '-';
        if (at == text.size()) return std::nullopt;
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
    if (error == std::errc::result_out_of_range) {
        // Out of range either way: the decimal exponent of the first non-zero digit tells
        // which way.
        const std::size_t point = mantissa.find('.');
        const std::size_t int_end = point == std::string_view::npos ? mantissa.size() : point;
        const std::size_t first = mantissa.find_first_of("123456789");
        if (first == std::string_view::npos) return negative ? -0.0 : 0.0;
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
    if (text.size() < width) text.insert(0, width - text.size(), '0');
    return text;
}

// ---- the file -------------------------------------------------------------------------

constexpr std::string_view kHeader = "start,end,action,text,card_seconds,enabled";
constexpr std::string_view kLineEnd = "\r\n";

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

std::string_view written_action(EditKind kind) {
    switch (kind) {
        case EditKind::Remove: return "remove";
        case EditKind::Replace: return "replace";
        case EditKind::TextOverVideo: return "text-keep-audio";
        case EditKind::Mute: return "mute";
    }
    return "remove";
}

enum Column { Start, End, Action, Text, CardSeconds, Enabled, ColumnCount };

using Positions = std::array<std::size_t, ColumnCount>;

// Where each column is without a header, or when the header does not name it.
constexpr Positions kDefaultPositions{0, 1, 2, 3, 4, 5};

const std::array<std::vector<std::string_view>, ColumnCount> kColumnNames{{
    {"start", "from", "begin"},
    {"end", "to", "finish", "stop"},
    {"action", "type", "kind"},
    {"text", "card", "message"},
    {"card_seconds", "duration", "card_duration", "seconds"},
    {"enabled", "on", "active"},
}};

std::string quote_field(std::string_view field) {
    if (field.find_first_of("\",\n\r") == std::string_view::npos) return std::string(field);
    std::string out = "\"";
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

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
        if (at + 1 < text.size() && text[at + 1] == '\n') ++at;
    }
    return out;
}

// Splits at line feeds outside quoted stretches. Counting quotes is enough: a doubled
// quote inside a quoted stretch leaves it open, as it should.
std::vector<std::string_view> split_records(std::string_view text) {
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
            if (c != '"') {
                field += c;
            } else if (at + 1 < record.size() && record[at + 1] == '"') {
                field += '"';
                ++at;
            } else {
                in_quotes = false;
            }
        } else if (c == '"') {
            in_quotes = true;
        } else if (c == ',') {
            fields.push_back(std::move(field));
            field.clear();
        } else {
            field += c;
        }
    }
    fields.push_back(std::move(field));
    return fields;
}

// Column positions from a header record, or none when the record is not a header.
std::optional<Positions> header_positions(const std::vector<std::string>& fields) {
    std::vector<std::string> names;
    for (const std::string& field : fields) names.push_back(lower(trim_blanks(field)));
    if (std::find(names.begin(), names.end(), "start") == names.end() &&
        std::find(names.begin(), names.end(), "action") == names.end())
        return std::nullopt;
    Positions positions = kDefaultPositions;
    for (std::size_t column = 0; column < ColumnCount; ++column) {
        const auto& wanted = kColumnNames[column];
        for (std::size_t at = 0; at < names.size(); ++at) {
            if (std::find(wanted.begin(), wanted.end(), names[at]) != wanted.end()) {
                positions[column] = at;
                break;
            }
        }
    }
    return positions;
}

std::optional<EditKind> action_kind(std::string_view word) {
    const std::string lowered = lower(word);
    for (const auto& [name, kind] : kAcceptedActions)
        if (lowered == name) return kind;
    return std::nullopt;
}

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

bool switched_off(std::string_view field) {
    const std::string word = lower(field);
    return word == "no" || word == "false" || word == "0" || word == "off";
}

}  // namespace

std::optional<double> parse_time(std::string_view text) {
    std::string t(trim_where(text, is_script_blank));
    if (auto comma = t.find(','); comma != std::string::npos) t[comma] = '.';
    if (!t.empty() && (t.back() == 's' || t.back() == 'S')) t.pop_back();
    if (t.empty()) return std::nullopt;

    std::vector<std::string_view> parts;
    std::string_view rest = t;
    for (;;) {
        const std::size_t colon = rest.find(':');
        parts.push_back(rest.substr(0, colon));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    if (parts.size() > 3) return std::nullopt;

    double value = 0;
    for (std::string_view part : parts) {
        auto number = decimal_number(trim_where(part, is_script_blank));
        if (!number) return std::nullopt;
        value = value * 60 + *number;
    }
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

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

std::string edit_list_number(double value) {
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
    if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    const int point = exponent + 1;
    const int count = static_cast<int>(digits.size());

    if (count <= point && point <= 21) return digits + std::string(point - count, '0');
    if (0 < point && point <= 21) return digits.substr(0, point) + "." + digits.substr(point);
    if (-6 < point && point <= 0) return "0." + std::string(-point, '0') + digits;
    const std::string exponent_part = std::string("e") + (point - 1 < 0 ? "-" : "+") + std::to_string(std::abs(point - 1));
    if (count == 1) return digits + exponent_part;
    return digits.substr(0, 1) + "." + digits.substr(1) + exponent_part;
}

std::string new_edit_id() {
    static constexpr std::string_view chars = "0123456789abcdefghijklmnopqrstuvwxyz";
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, chars.size() - 1);
    std::string id;
    for (int i = 0; i < 6; ++i) id += chars[pick(random)];

    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    auto millis = static_cast<unsigned long long>(std::max<long long>(0, now.count()));
    std::string clock;
    do {
        clock.insert(clock.begin(), chars[millis % 36]);
        millis /= 36;
    } while (millis > 0);
    return id + clock.substr(clock.size() > 4 ? clock.size() - 4 : 0);
}

EditListRead read_edit_list(std::string_view text, double default_card_seconds) {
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
        if (*end <= *start) {
            read.errors.push_back("Line " + line + ": end must be after start.");
            continue;
        }

        Edit edit;
        do edit.id = new_edit_id();
        while (!ids.insert(edit.id).second);
        edit.kind = *kind;
        edit.start = *start;
        edit.end = *end;
        const std::string_view card_text = field(Text);
        edit.text = card_text == "-" ? std::string() : std::string(card_text);
        read_card_seconds(field(CardSeconds), default_card_seconds, edit);
        edit.enabled = !switched_off(field(Enabled));
        read.edits.push_back(std::move(edit));
    }

    std::stable_sort(read.edits.begin(), read.edits.end(), [](const Edit& a, const Edit& b) { return a.start < b.start; });
    return read;
}

std::string write_edit_list(const std::vector<Edit>& edits) {
    std::string out(kHeader);
    out += kLineEnd;
    for (const Edit& edit : edits) {
        const bool has_card = edit.kind == EditKind::Replace || edit.kind == EditKind::TextOverVideo;
        out += format_time(edit.start) + "," + format_time(edit.end) + "," + std::string(written_action(edit.kind)) + "," +
               quote_field(has_card ? std::string_view(edit.text) : "-") + "," + card_seconds_field(edit) + "," + (edit.enabled ? "yes" : "no");
        out += kLineEnd;
    }
    return out;
}

}  // namespace reelcard
