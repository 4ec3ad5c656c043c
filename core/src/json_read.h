// Reading JSON text and typed values out of it, with the reader's own messages.
//
// Messages follow one vocabulary everywhere, so the editor can show them unchanged:
//   missing field `name`
//   duplicate field `name`
//   invalid type: string "abc", expected i64
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.h"

namespace reelcard {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// JSON text read into a value, with the first duplicate key found under each top-level key.
//
// nlohmann keeps one of two equal keys silently; records must refuse them, so the parser
// notes them here and the record readers decide. `duplicates` maps a top-level key to the
// message "duplicate field `{}`" for the first key repeated anywhere beneath it (the key
// itself included, when it is the one repeated). `top_level_duplicate` holds the message for
// a duplicate anywhere in the text.
struct ParsedJson {
    json value;
    std::map<std::string, std::string> duplicates;
    std::optional<std::string> top_level_duplicate;
};

// Parses one JSON value; nothing but white space may follow it. Fails with the parser's
// message for text that is not JSON.
Result<ParsedJson> parse_json(std::string_view text);

// The reader's message for JSON that could not be parsed, without nlohmann's error-id prefix.
std::string json_error_text(const json::exception& error);

// Describes a value as the reader's messages do: `string "abc"`, `integer `5``, `null` …
std::string describe_json_value(const json& value);

// "invalid type: {}, expected {}".
std::string invalid_type(const json& value, std::string_view expected);

// Typed readers. Each fails with invalid_type() for a value of another JSON type.
Result<std::string> read_string(const json& value);
Result<std::int64_t> read_i64(const json& value);   // whole numbers only
Result<std::uint32_t> read_u32(const json& value);  // whole numbers 0..2^32-1
Result<double> read_f64(const json& value);         // any number
Result<bool> read_bool(const json& value);
Result<std::optional<std::string>> read_optional_string(const json& value);  // text or null
Result<std::optional<std::int64_t>> read_optional_i64(const json& value);    // whole or null
Result<std::vector<std::string>> read_strings(const json& value);            // a list of texts

// The member `key` of an object, or "missing field `key`".
Result<const json*> required_member(const json& object, std::string_view key);

// Fails with invalid_type() unless `value` is an object; `what` names the record
// ("struct Settings").
Status expect_object(const json& value, std::string_view what);

enum class Presence { Required, Optional };

// Reads member `key` of `object` with `reader` into `target`. A missing member fails with
// "missing field `key`" when required and leaves `target` as it is when optional.
template <class T, class Reader>
Status read_member(const json& object, const char* key, Reader reader, T& target, Presence presence) {
    auto found = object.find(key);
    if (found == object.end()) {
        if (presence == Presence::Required) return fail(std::string("missing field `") + key + "`");
        return {};
    }
    auto value = reader(*found);
    if (!value) return value.failure();
    target = std::move(*value);
    return {};
}

// The first failure of a record's member reads, or success.
inline Status first_failure(std::initializer_list<Status> steps) {
    for (const Status& step : steps)
        if (!step) return step;
    return {};
}

}  // namespace reelcard
