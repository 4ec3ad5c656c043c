/*
 * Turns settings and card styles from JSON into structs and back, and tests card colours. Reading
 * goes from the outside in: settings_from_json fills a default-made Settings, hands nested objects
 * to their own readers, and a failure at any depth comes back in place of the struct. Writing
 * repeats the key names by hand, so a key has to be changed on both sides. Reading does not judge
 * colours; check_card_colors is a separate step for the caller. No state is kept between calls.
 */
#include "settings.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

namespace reelcard {

namespace {

Result<ToolPaths> tool_paths_from_json(const json& value) {
    if (auto is_object = expect_object(value, "struct ToolPaths"); !is_object) return is_object.failure();
    ToolPaths tools;
    // Each pair ties a key to the address of its field in `tools`, so one body fills all three;
    // the first key that fails ends the loop.
    for (auto [key, target] : {std::pair{"ffmpeg", &tools.ffmpeg}, std::pair{"ffprobe", &tools.ffprobe},
                               std::pair{"mkvmerge", &tools.mkvmerge}}) {
        if (auto read = read_member(value, key, read_optional_string, *target, Presence::Optional); !read)
            return read.failure();
    }
    return tools;
}

ordered_json optional_text(const std::optional<std::string>& text) {
    // An unset path is written as null, not left out. Both arms need the ordered_json wrapper, as
    // a string and nullptr have no common type.
    return text ? ordered_json(*text) : ordered_json(nullptr);
}

Result<std::optional<double>> read_optional_f64(const json& value) {
    // The optional is spelled out because a bare std::nullopt would need two user-defined
    // conversions to become a Result, and C++ applies only one implicitly.
    if (value.is_null()) return std::optional<double>{};
    auto number = read_f64(value);
    if (!number) return number.failure();
    return std::optional<double>{*number};
}

// ffmpeg's colour names (`ffmpeg -colors`), in lower case; the same in ffmpeg 5 to 7.
constexpr std::array<std::string_view, 140> color_names = {
    "aliceblue", "antiquewhite", "aqua", "aquamarine", "azure", "beige", "bisque", "black", "blanchedalmond",
    "blue", "blueviolet", "brown", "burlywood", "cadetblue", "chartreuse", "chocolate", "coral",
    "cornflowerblue", "cornsilk", "crimson", "cyan", "darkblue", "darkcyan", "darkgoldenrod", "darkgray",
    "darkgreen", "darkkhaki", "darkmagenta", "darkolivegreen", "darkorange", "darkorchid", "darkred",
    "darksalmon", "darkseagreen", "darkslateblue", "darkslategray", "darkturquoise", "darkviolet", "deeppink",
    "deepskyblue", "dimgray", "dodgerblue", "firebrick", "floralwhite", "forestgreen", "fuchsia", "gainsboro",
    "ghostwhite", "gold", "goldenrod", "gray", "green", "greenyellow", "honeydew", "hotpink", "indianred",
    "indigo", "ivory", "khaki", "lavender", "lavenderblush", "lawngreen", "lemonchiffon", "lightblue",
    "lightcoral", "lightcyan", "lightgoldenrodyellow", "lightgreen", "lightgrey", "lightpink", "lightsalmon",
    "lightseagreen", "lightskyblue", "lightslategray", "lightsteelblue", "lightyellow", "lime", "limegreen",
    "linen", "magenta", "maroon", "mediumaquamarine", "mediumblue", "mediumorchid", "mediumpurple",
    "mediumseagreen", "mediumslateblue", "mediumspringgreen", "mediumturquoise", "mediumvioletred",
    "midnightblue", "mintcream", "mistyrose", "moccasin", "navajowhite", "navy", "oldlace", "olive",
    "olivedrab", "orange", "orangered", "orchid", "palegoldenrod", "palegreen", "paleturquoise",
    "palevioletred", "papayawhip", "peachpuff", "peru", "pink", "plum", "powderblue", "purple", "red",
    "rosybrown", "royalblue", "saddlebrown", "salmon", "sandybrown", "seagreen", "seashell", "sienna", "silver",
    "skyblue", "slateblue", "slategray", "snow", "springgreen", "steelblue", "tan", "teal", "thistle", "tomato",
    "turquoise", "violet", "wheat", "white", "whitesmoke", "yellow", "yellowgreen"
};

bool is_hex(std::string_view text) {
    // all_of answers true for empty text, so without the first test an opacity of bare "0x" would
    // pass.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The opacity after "@": "0x" and one or two hex digits, or a decimal from 0 to 1 ("0.5",
// ".5", "1"), as ffmpeg reads it.
bool is_opacity(std::string_view text) {
    // The size limit counts the prefix: "0x8" and "0xff" pass, "0x100" has five characters and
    // fails. A capital "0X" falls through and fails the decimal test on its X.
    if (text.substr(0, 2) == "0x") return is_hex(text.substr(2)) && text.size() <= 4;
    const std::string number(text);
    // Admitting digits and one dot keeps out forms that strtod itself would take: signs,
    // exponents, "inf", "nan" and leading blanks. "1." passes, "." alone does not.
    const bool decimal = !number.empty() && std::all_of(number.begin(), number.end(), [](unsigned char c) {
        return std::isdigit(c) != 0 || c == '.';
    }) && std::count(number.begin(), number.end(), '.') <= 1 && number != ".";
    if (!decimal) return false;
    const double value = std::strtod(number.c_str(), nullptr);
    return value >= 0 && value <= 1;
}

}  // namespace

// These names must stay the ones read_snap_rule accepts, or a saved rule could not be read back.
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
    // The braces run the six reads in order, and all have run before first_failure is entered, so
    // a bad key does not stop the later ones. A half-filled style is dropped below.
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
    // One bad value inside `tools` or `card` fails the whole settings object, since their readers'
    // failures are passed up like those of a plain member.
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
        read_member(value, "screenShareHeight", read_optional_f64, settings.screen_share_height, optional),
    });
    if (!read) return read.failure();
    return settings;
}

// ordered_json keeps insertion order, so the order of these lines is the order of the keys.
// card_style_from_json requires all six: one left out here would make the style unreadable.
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
    // Unset becomes null, which read_optional_f64 turns back into an empty optional when the
    // settings are loaded.
    out["screenShare"] = settings.screen_share ? ordered_json(*settings.screen_share) : ordered_json(nullptr);
    out["screenShareHeight"] = settings.screen_share_height ? ordered_json(*settings.screen_share_height) : ordered_json(nullptr);
    return out;
}

std::string settings_file_text(const Settings& settings) { return settings_to_json(settings).dump(2); }

bool is_ffmpeg_color(std::string_view text) {
    // Splits at the first "@", so a second one lands in the opacity and fails there, as does the
    // empty opacity of "red@". Without "@", the substr below takes the whole text.
    const std::size_t at = text.find('@');
    if (at != std::string_view::npos && !is_opacity(text.substr(at + 1))) return false;
    std::string_view color = text.substr(0, at);
    const bool prefixed = color.substr(0, 1) == "#" || color.substr(0, 2) == "0x";
    if (prefixed) color.remove_prefix(color.front() == '#' ? 1 : 2);
    const std::string name = lower(color);
    if (name == "random" || name == "bikeshed") return true;
    if (prefixed || is_hex(color)) return is_hex(color) && (color.size() == 6 || color.size() == 8);
    // The array's declared size has to equal its number of names: a spare slot would be an empty
    // view, and the empty name left by "@0.5" would match it.
    return std::find(color_names.begin(), color_names.end(), name) != color_names.end();
}

Status check_card_colors(const CardStyle& style) {
    const std::string hint = "Use a colour name such as white or gold, or #RRGGBB, with @0.5 after it for half see-through; change it in Settings.";
    // The text colour comes first and the first bad one returns, so the message names one colour
    // even when both are bad.
    for (auto [what, color] : {std::pair{"text", &style.text_color}, std::pair{"background", &style.background_color}})
        if (!is_ffmpeg_color(*color))
            return fail(std::string("The card ") + what + " colour \"" + *color + "\" is not a colour ffmpeg knows. " + hint);
    return {};
}

}  // namespace reelcard
