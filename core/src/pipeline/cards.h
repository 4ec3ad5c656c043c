// Title cards: the only video Reelcard encodes. A card is made like the source (codec,
// size, frame rate, pixel format, colour signalling) so that mkvmerge can join it to
// stream-copied pieces, and, when it replaces sound too, with one silent track per source
// audio track in that track's codec.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"
#include "probe.h"
#include "result.h"
#include "settings.h"

namespace reelcard {

struct CardJob {
    VideoStream video;
    std::vector<AudioStream> audio;  // empty for a card over the source's sound
    std::string text;
    CardStyle style;
    std::filesystem::path output;
    std::filesystem::path work_folder;
    std::int64_t frames = 1;  // exact length in video frames
    // Whether the installed drawtext can align lines itself ("text_align", ffmpeg 6.1 on);
    // without it every line is drawn by a drawtext of its own.
    bool drawtext_aligns = true;
};

// The ffmpeg arguments that make the card, after writing its text file(s) into the work
// folder. Fails with "No font found for the title card. Set a font file in Settings.", the
// system's error text, or the encoder messages below.
Result<std::vector<std::string>> card_command(const CardJob& job);

// The encoder for a card like `video`, or "The video is encoded with '{}', which ffmpeg
// cannot encode, so text cards cannot be inserted. Remove and Mute still work."
Result<std::vector<std::string>> video_encoder_args(const VideoStream& video, const std::string& preset);

// Encoder arguments for silent audio like `stream` at output audio position `position`, or
// "Silent audio cannot be generated for codec '{}'."
Result<std::vector<std::string>> silent_audio_args(const AudioStream& stream, std::size_t position);

// The stream's channel layout, or one named after its channel count.
std::string channel_layout_name(const AudioStream& stream);

// A file path as the value of a filter option, written into a filter graph: quoted so that
// ffmpeg reads back exactly the path, whatever characters its names hold. ffmpeg unquotes a
// graph twice: the graph (where \ ' [ ] , ; are special) and then each option value (\ ' :).
// On Windows a backslash separates folders and becomes "/"; elsewhere it is a character of a
// name. C:\Windows\Fonts\arial.ttf on Windows is 'C\:/Windows/Fonts/arial.ttf'; /it's/a:b
// elsewhere is '/it\'\''s/a\:b'.
std::string filter_path(const std::string& path, Platform platform);

// A value written into a filter graph as one option value (a colour, say): as it is when
// nothing in it means anything to ffmpeg's unquoting, otherwise quoted like a path.
std::string filter_value(std::string_view value);

// The card text broken into lines of at most `line_limit` characters, greedily by words;
// empty paragraphs stay as empty lines; longer words stand alone.
std::string wrap_card_text(const std::string& text, std::size_t line_limit);

// The alpha expression that fades the text in and out over `fade` seconds of a card lasting
// `seconds`; "1" when there is no fade.
std::string fade_expression(double fade, double seconds);

// The shortest decimal text that reads back as the same number, without an exponent.
std::string shortest_decimal(double value);

// Sizes derived from the picture and the style.
struct CardLayout {
    std::int64_t font_size = 12;
    std::int64_t line_spacing = 3;
    std::size_t line_limit = 10;
};
CardLayout card_layout(const VideoStream& video, const CardStyle& style);

// Asks the installed ffmpeg whether its drawtext knows "text_align".
bool drawtext_supports_text_align(const std::filesystem::path& ffmpeg);

}  // namespace reelcard
