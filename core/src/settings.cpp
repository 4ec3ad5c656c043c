#include "settings.h"

namespace reelcard {

namespace {

// Reads `key` of `object` with `reader` into `target`, if the key is present.
template <class T, class Reader>
Status read_if_present(const json& object, const char* key, Reader reader, T& target) {
    auto found = object.find(key);
    if (found == object.end()) return {};
    auto value = reader(*found);
    if (!value) return value.failure();
    target = std::move(*value);
    return {};
}

template <class T, class Reader>
Status read_required(const json& object, const char* key, Reader reader, T& target) {
    auto member = required_member(object, key);
    if (!member) return member.failure();
    auto value = reader(**member);
    if (!value) return value.failure();
    target = std::move(*value);
    return {};
}

Result<ToolPaths> tool_paths_from_json(const json& value) {
    if (auto is_object = expect_object(value, "struct ToolPaths"); !is_object) return is_object.failure();
    ToolPaths tools;
    for (auto [key, target] : {std::pair{"ffmpeg", &tools.ffmpeg}, std::pair{"ffprobe", &tools.ffprobe},
                               std::pair{"mkvmerge", &tools.mkvmerge}}) {
        if (auto read = read_if_present(value, key, read_optional_string, *target); !read) return read.failure();
    }
    return tools;
}

ordered_json optional_text(const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json(nullptr);
}

}  // namespace

Result<CardStyle> card_style_from_json(const json& value) {
    if (auto is_object = expect_object(value, "struct CardStyle"); !is_object) return is_object.failure();
    CardStyle style;
    Status steps[] = {
        read_required(value, "fontFile", read_string, style.font_file),
        read_required(value, "fontSizeRatio", read_f64, style.font_size_ratio),
        read_required(value, "textColor", read_string, style.text_color),
        read_required(value, "backgroundColor", read_string, style.background_color),
        read_required(value, "fade", read_f64, style.fade),
        read_required(value, "preset", read_string, style.preset),
    };
    for (const Status& step : steps)
        if (!step) return step.failure();
    return style;
}

Result<Settings> settings_from_json(const json& value) {
    if (auto is_object = expect_object(value, "struct Settings"); !is_object) return is_object.failure();
    Settings settings;
    Status steps[] = {
        read_if_present(value, "tools", tool_paths_from_json, settings.tools),
        read_if_present(value, "card", card_style_from_json, settings.card),
        read_if_present(value, "previewWidth", read_i64, settings.preview_width),
        read_if_present(value, "csvExtension", read_string, settings.csv_extension),
        read_if_present(value, "outputSuffix", read_string, settings.output_suffix),
        read_if_present(value, "defaultCardSeconds", read_f64, settings.default_card_seconds),
    };
    for (const Status& step : steps)
        if (!step) return step.failure();
    return settings;
}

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
    return out;
}

std::string settings_file_text(const Settings& settings) { return settings_to_json(settings).dump(2); }

}  // namespace reelcard
