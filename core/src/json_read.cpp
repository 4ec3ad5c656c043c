/*
 * Turns JSON text into nlohmann values and checked C++ types, with failures worded for the user.
 * parse_json follows the parser's events to note repeated keys, which the finished value no longer
 * shows. The typed readers then test a value's JSON type before get<>(), so a mismatch comes back
 * as a failed Result instead of an exception, and build their messages from describe_json_value
 * and invalid_type. The readers for optional values and lists pass on the failure of the plain
 * reader they call.
 */
#include "json_read.h"

#include <cmath>
#include <set>
#include <vector>

namespace reelcard {

Result<ParsedJson> parse_json(std::string_view text) {
    ParsedJson parsed;
    // One set of keys per open object, and the top-level key currently being read.
    std::vector<std::set<std::string>> open_objects;
    std::string top_key;

    // Files the message under the top-level key it belongs to. In {"a":{"b":1,"b":2}} the second b
    // is met with two objects open, so "duplicate field `b`" goes under "a". emplace keeps the
    // first message for a key and ignores later ones.
    auto note_duplicate = [&](const std::string& key) {
        std::string message = "duplicate field `" + key + "`";
        if (!parsed.top_level_duplicate) parsed.top_level_duplicate = message;
        const std::string& under = open_objects.size() == 1 ? key : top_key;
        parsed.duplicates.emplace(under, message);
    };

    json::parser_callback_t callback = [&](int depth, json::parse_event_t event, json& parsed_value) {
        switch (event) {
            case json::parse_event_t::object_start:
                open_objects.emplace_back();
                break;
            case json::parse_event_t::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            case json::parse_event_t::key: {
                const std::string key = parsed_value.get<std::string>();
                // Depth 1 means directly inside the outermost value; the test on both counts
                // leaves top_key alone for objects that sit in a top-level array.
                if (depth == 1 && open_objects.size() == 1) top_key = key;
                if (!open_objects.empty() && !open_objects.back().insert(key).second) note_duplicate(key);
                break;
            }
            default:
                break;
        }
        // Returning false would make the parser drop the value, so duplicates are only noted here.
        return true;
    };

    try {
        // The base exception type is caught below because a number too large for a double, such as
        // 1e999, raises out_of_range and not parse_error.
        parsed.value = json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true,
                                   /*ignore_comments=*/false);
    } catch (const json::exception& error) {
        return fail(json_error_text(error));
    }
    return parsed;
}

std::string json_error_text(const json::exception& error) {
    std::string message = error.what();
    // Drop nlohmann's "[json.exception.parse_error.101] " prefix: the rest is plain English.
    if (auto bracket = message.find("] "); message.rfind("[json.exception", 0) == 0 && bracket != std::string::npos)
        message.erase(0, bracket + 2);
    return message;
}

std::string describe_json_value(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case json::value_t::string:
            // dump() adds the quotes and escapes the text, so a line break inside it shows as \n
            // and the message stays on one line.
            return "string " + value.dump();
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

std::string invalid_type(const json& value, std::string_view expected) {
    return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

Result<std::string> read_string(const json& value) {
    if (!value.is_string()) return fail(invalid_type(value, "a string"));
    return value.get<std::string>();
}

Result<std::int64_t> read_i64(const json& value) {
    // True for signed and unsigned storage, false for 5.0, which is a float. The parser stores
    // 9223372036854775808 as unsigned, so it is refused here as an invalid value; a number beyond
    // 64 bits becomes a float and is refused as an invalid type.
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return fail("invalid value: " + describe_json_value(value) + ", expected i64");
        return value.get<std::int64_t>();
    }
    return fail(invalid_type(value, "i64"));
}

Result<std::uint32_t> read_u32(const json& value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() && value.get<std::uint64_t>() <= UINT32_MAX)
            return static_cast<std::uint32_t>(value.get<std::uint64_t>());
        // Parsed numbers from 0 up are stored unsigned, but values built in code from an int are
        // signed, so both forms are accepted. -1 passes neither test and is reported as an invalid
        // value.
        if (!value.is_number_unsigned() && value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= UINT32_MAX)
            return static_cast<std::uint32_t>(value.get<std::int64_t>());
        return fail("invalid value: " + describe_json_value(value) + ", expected u32");
    }
    return fail(invalid_type(value, "u32"));
}

// Whole numbers are accepted and converted: 3 gives 3.0, and beyond 2^53 the nearest double is
// taken.
Result<double> read_f64(const json& value) {
    if (!value.is_number()) return fail(invalid_type(value, "f64"));
    return value.get<double>();
}

Result<bool> read_bool(const json& value) {
    if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

Result<std::optional<std::string>> read_optional_string(const json& value) {
    if (value.is_null()) return std::optional<std::string>{};
    auto text = read_string(value);
    if (!text) return text.failure();
    return std::optional<std::string>{std::move(*text)};
}

Result<std::optional<std::int64_t>> read_optional_i64(const json& value) {
    if (value.is_null()) return std::optional<std::int64_t>{};
    auto number = read_i64(value);
    if (!number) return number.failure();
    return std::optional<std::int64_t>{*number};
}

// The first item that is not a string fails the whole list, without its position in the message.
// An empty array gives an empty list.
Result<std::vector<std::string>> read_strings(const json& value) {
    if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
    std::vector<std::string> texts;
    for (const json& item : value) {
        auto text = read_string(item);
        if (!text) return text.failure();
        texts.push_back(std::move(*text));
    }
    return texts;
}

// The pointer refers into `object`, which must outlive it unchanged. find() on a value that is not
// an object also gives end(), so call expect_object() first where "invalid type" is the message
// wanted.
Result<const json*> required_member(const json& object, std::string_view key) {
    auto found = object.find(std::string(key));
    if (found == object.end()) return fail("missing field `" + std::string(key) + "`");
    return &*found;
}

Status expect_object(const json& value, std::string_view what) {
    if (!value.is_object()) return fail(invalid_type(value, what));
    return {};
}

}  // namespace reelcard
