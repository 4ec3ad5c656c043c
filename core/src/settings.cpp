/*
 * Turns a JSON value into settings structs and those structs back into JSON, member by member.
 * Each reader first makes sure it was given an object, then starts from a default-built struct and
 * hands its fields to read_member to be filled, and a failure message travels up unchanged through
 * the nested readers. The writers assign keys one after another to an ordered_json, so the order
 * of the assignments is the order of the text. A key is spelled once in a reader and once in a
 * writer, and the two must stay equal for a saved value to come back.
 */
#include "settings.h"

namespace reelcard {

namespace {

Result<ToolPaths> tool_paths_from_json(const json& value) {
    if (auto is_object = expect_object(value, "struct ToolPaths"); !is_object) return is_object.failure();
    ToolPaths tools;
    // Each pair holds a pointer into `tools`, so reading into *target fills the struct itself even
    // though the pair is a copy.
    for (auto [key, target] : {std::pair{"ffmpeg", &tools.ffmpeg}, std::pair{"ffprobe", &tools.ffprobe},
                               std::pair{"mkvmerge", &tools.mkvmerge}}) {
        // Leaves at the first failure; the keys after it are not read, and the half-filled struct
        // is dropped.
        if (auto read = read_member(value, key, read_optional_string, *target, Presence::Optional); !read)
            return read.failure();
    }
    return tools;
}

// An unset text is written as null, so its key still appears in the output.
ordered_json optional_text(const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json(nullptr);
}

// Null is a successful read of an empty optional, which differs from a failed Result: null means
// unset, while a wrong type stops the load.
Result<std::optional<double>> read_optional_f64(const json& value) {
    if (value.is_null()) return std::optional<double>{};
    auto number = read_f64(value);
    if (!number) return number.failure();
    return std::optional<double>{*number};
}

}  // namespace

// Whatever is not Outward is named "nearest", so a new rule needs its own name here and its own
// branch in read_snap_rule.
std::string snap_rule_name(SnapRule rule) { return rule == SnapRule::Outward ? "outward" : "nearest"; }

Result<SnapRule> read_snap_rule(const json& value) {
    auto name = read_string(value);
    if (!name) return name.failure();
    if (*name == "nearest") return SnapRule::Nearest;
    if (*name == "outward") return SnapRule::Outward;
    return fail("unknown variant `" + *name + "` for `snap`, expected `nearest` or `outward`");
}

Result<CardStyle> card_style_from_json(const json& value) {
    if (auto is_object = expect_object(value, "struct CardStyle"); !is_object) return is_object.failure();
    CardStyle style;
    constexpr auto required = Presence::Required;
    // The braced list runs all six reads before first_failure is called, so a failed member does
    // not keep the later ones from being read. The style is returned only when none failed.
    Status read = first_failure({
        read_member(value, "fontFile", read_string, style.font_file, required),
        read_member(value, "fontSizeRatio", read_f64, style.font_size_ratio, required),
        read_member(value, "textColor", read_string, style.text_color, required),
        read_member(value, "backgroundColor", read_string, style.background_color, required),
        read_member(value, "fade", read_f64, style.fade, required),
        read_member(value, "preset", read_string, style.preset, required),
    });
    if (!read) return read.failure();
    return style;
}

Result<Settings> settings_from_json(const json& value) {
    if (auto is_object = expect_object(value, "struct Settings"); !is_object) return is_object.failure();
    Settings settings;
    constexpr auto optional = Presence::Optional;
    Status read = first_failure({
        read_member(value, "tools", tool_paths_from_json, settings.tools, optional),
        read_member(value, "card", card_style_from_json, settings.card, optional),
        read_member(value, "previewWidth", read_i64, settings.preview_width, optional),
        read_member(value, "csvExtension", read_string, settings.csv_extension, optional),
        read_member(value, "outputSuffix", read_string, settings.output_suffix, optional),
        read_member(value, "defaultCardSeconds", read_f64, settings.default_card_seconds, optional),
        read_member(value, "snap", read_snap_rule, settings.snap, optional),
        read_member(value, "muteWords", read_strings, settings.mute_words, optional),
        read_member(value, "screenShare", read_optional_f64, settings.screen_share, optional),
    });
    if (!read) return read.failure();
    return settings;
}

// Writes all six keys because card_style_from_json requires them: a key left out here would make
// the saved settings fail to load.
ordered_json card_style_to_json(const CardStyle& style) {
    ordered_json out = ordered_json::object();
    out["fontFile"] = style.font_file;
    out["fontSizeRatio"] = style.font_size_ratio;
    out["textColor"] = style.text_color;
    out["backgroundColor"] = style.background_color;
    out["fade"] = style.fade;
    out["preset"] = style.preset;
    return out;
}

ordered_json settings_to_json(const Settings& settings) {
    ordered_json tools = ordered_json::object();
    tools["ffmpeg"] = optional_text(settings.tools.ffmpeg);
    tools["ffprobe"] = optional_text(settings.tools.ffprobe);
    tools["mkvmerge"] = optional_text(settings.tools.mkvmerge);

    ordered_json out = ordered_json::object();
    out["tools"] = std::move(tools);
    out["card"] = card_style_to_json(settings.card);
    out["previewWidth"] = settings.preview_width;
    out["csvExtension"] = settings.csv_extension;
    out["outputSuffix"] = settings.output_suffix;
    out["defaultCardSeconds"] = settings.default_card_seconds;
    out["snap"] = snap_rule_name(settings.snap);
    out["muteWords"] = settings.mute_words;
    // Null stands for "not set yet" and read_optional_f64 turns it back into an empty optional; a
    // share of 0.4 is written as the plain number.
    out["screenShare"] = settings.screen_share ? ordered_json(*settings.screen_share) : ordered_json(nullptr);
    return out;
}

// The strings must be valid UTF-8, since dump throws on other bytes.
std::string settings_file_text(const Settings& settings) { return settings_to_json(settings).dump(2); }

}  // namespace reelcard
