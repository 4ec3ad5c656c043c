// The user's settings: where the outside programs are, how title cards look, and a few
// editor defaults. Reading and writing the JSON form lives here; the settings file and
// the commands that reach it live in the application shell.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json_read.h"
#include "result.h"

namespace reelcard {

// Where ffmpeg, ffprobe and mkvmerge are: each a program file or the folder holding it.
// An unset entry, or one that is empty or only blanks, leaves the tool to the search.
struct ToolPaths {
    std::optional<std::string> ffmpeg;
    std::optional<std::string> ffprobe;
    std::optional<std::string> mkvmerge;

    bool operator==(const ToolPaths&) const = default;
};

// Whether ffmpeg reads `text` as a colour: one of its colour names (any letter case),
// "random", or six or eight hex digits (RRGGBB[AA], also after "#" or "0x"), each with an
// optional "@" and an opacity (0 to 1, or 0x00 to 0xff). ffmpeg refuses anything else,
// blanks around it included, once a card is drawn.
bool is_ffmpeg_color(std::string_view text);

// The look of title cards; also the `style` of every render request.
struct CardStyle {
    std::string font_file;          // empty: the card renderer picks a system font
    double font_size_ratio = 0.055;  // text size as a fraction of the picture height
    std::string text_color = "white";
    std::string background_color = "black";
    double fade = 0.75;  // seconds of fading in and out
    std::string preset = "fast";

    bool operator==(const CardStyle&) const = default;
};

// How a cut point that is not on a keyframe is moved onto one.
enum class SnapRule {
    Nearest,  // "nearest": to the nearest keyframe, the earlier of two as near
    Outward,  // "outward": a start back to the keyframe at or before it, an end on to the one at
              // or after it (the movie's end where none follows), so nothing marked stays in
};

std::string snap_rule_name(SnapRule rule);
// Reads "nearest" or "outward"; anything else fails naming the key `snap`.
Result<SnapRule> read_snap_rule(const json& value);

struct Settings {
    ToolPaths tools;
    CardStyle card;
    std::int64_t preview_width = 1280;
    std::string csv_extension = "csv";
    std::string output_suffix = " (edited)";
    double default_card_seconds = 10.0;
    // "Cover everything I marked" is the outward rule.
    SnapRule snap = SnapRule::Nearest;
    // The word list last loaded in the find panel: words and phrases to look for in subtitles.
    std::vector<std::string> mute_words;
    // The preview screen's share of the window's height, as the user last dragged the line
    // between the player and the edit table; none until then (the editor's own default).
    std::optional<double> screen_share;
    // The window's inner height when that line was dragged: a taller window shares its height
    // in the usual way again. None for a share kept before it was recorded.
    std::optional<double> screen_share_height;

    bool operator==(const Settings&) const = default;
};

// Reads a Settings object: missing keys take their defaults, unknown keys are ignored, a
// present `card` needs all six keys, and a wrong JSON type fails with the reader's message.
// Duplicate keys must be refused by the caller, which sees them while parsing.
Result<Settings> settings_from_json(const json& value);
Result<CardStyle> card_style_from_json(const json& value);

// The JSON form, keys in their fixed order.
ordered_json settings_to_json(const Settings& settings);
ordered_json card_style_to_json(const CardStyle& style);

// The settings file's text: two-blank indent, whole numbers as 10.0, no final line feed.
std::string settings_file_text(const Settings& settings);

// A card style whose colours ffmpeg cannot read fails here, naming the colour, before a
// render spends anything on it; a style from an older settings file or the command line
// may hold one.
Status check_card_colors(const CardStyle& style);

}  // namespace reelcard
