// Title cards: the only video Reelcard encodes. A card is made like the source (codec,
// size, frame rate, pixel format, colour signalling) so that mkvmerge can join it to
// stream-copied pieces, and, when it replaces sound too, with one silent track per source
// audio track in that track's codec.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform.h"
#include "probe.h"
#include "result.h"
#include "settings.h"

namespace reelcard {

// A video encoder of the user's ffmpeg, as its "-encoders" listing names it.
struct VideoEncoder {
    std::string name;   // the encoder's own name: "libx264", "cinepak"
    std::string codec;  // the codec it writes: "h264", "cinepak"
    bool experimental = false;  // ffmpeg uses it only when told to ("-strict -2")
    // The pixel formats it takes ("-h encoder=NAME"); empty when they were not asked for.
    std::vector<std::string> pixel_formats;
};
using VideoEncoders = std::vector<VideoEncoder>;

// The video encoders of an "ffmpeg -encoders" listing, in its order. Fails with a plain
// reason when the text holds no such listing.
Result<VideoEncoders> parse_video_encoders(std::string_view listing);

// The pixel formats that "ffmpeg -h encoder=NAME" says the encoder takes; empty when it names
// none.
std::vector<std::string> parse_encoder_pixel_formats(std::string_view help);

// The encoder of `encoders` that makes cards for a `codec` movie: the one the card settings
// are tuned for, else ffmpeg's own encoder of that name, else the first other one that runs
// without special hardware; nullptr when none of them writes the codec.
const VideoEncoder* card_encoder(const std::string& codec, const VideoEncoders& encoders);

// The encoders that the card settings are tuned for, one per codec, as though ffmpeg had all
// of them: for building card commands without asking an ffmpeg.
const VideoEncoders& tuned_video_encoders();

// Asks `ffmpeg` for its video encoders, and for the pixel formats of the one card_encoder
// chooses for a `codec` movie when its settings are not tuned ones. Fails with
// "ffmpeg did not list its encoders, so text cards cannot be inserted: REASON".
Result<VideoEncoders> read_video_encoders(const std::filesystem::path& ffmpeg, const std::string& codec);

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
    // Whether the installed ffmpeg draws text with libass. libass takes each character the
    // card's font lacks from another installed font, shapes joined scripts and lays out
    // right-to-left text, so a card shows text in any script the system has a font for.
    // Without it drawtext draws everything from the card's one font file.
    bool libass = true;
    // For H.264: the number the card's stream headers go by (x264's "sps-id"), when it must
    // differ from the movie's, so that a decoder keeps the movie's headers beside the card's.
    std::optional<int> parameter_set_id = std::nullopt;
    // How much longer than the picture the silences run (for joins that trim them to it).
    double sound_past_picture = 0;
    // The video encoders of the ffmpeg that makes the card.
    VideoEncoders encoders = tuned_video_encoders();
};

// The ffmpeg arguments that make the card, after writing its text file(s) into the work
// folder: drawn by libass, an ASS script "card-FRAMES.ass" and a copy of the card's font in
// the folder "card-font"; drawn by drawtext, the text itself.
// Fails with "No font found for the title card. Set a font file in Settings.", the
// read_card_font messages, the system's error text, or the encoder messages below.
Result<std::vector<std::string>> card_command(const CardJob& job);

// The cards of one render, made like the source's picture in the user's style. Whether the
// installed ffmpeg draws with libass, and whether its drawtext aligns lines, is asked when
// the first card is made and kept for the rest of the render.
class CardCommands {
public:
    CardCommands(std::filesystem::path ffmpeg, VideoStream video, CardStyle style, std::filesystem::path work_folder)
        : ffmpeg_(std::move(ffmpeg)), video_(std::move(video)), style_(std::move(style)), work_folder_(std::move(work_folder)) {}

    // card_command for a card of `frames` frames showing `text`, with a silent track for
    // each of `audio` that runs `sound_past_picture` seconds past the picture.
    Result<std::vector<std::string>> arguments(std::vector<AudioStream> audio, const std::string& text,
                                               const std::filesystem::path& output, std::int64_t frames,
                                               double sound_past_picture = 0);
    // H.264 cards made from now on number their stream headers `id` (see CardJob).
    void number_headers(int id) { parameter_set_id_ = id; }
    // Asks ffmpeg what it can draw with and which encoders it has, which arguments() would ask
    // the first time; once it has been asked, arguments() may be called from several threads
    // at once.
    void ask_ffmpeg();

private:
    std::filesystem::path ffmpeg_;
    VideoStream video_;
    CardStyle style_;
    std::filesystem::path work_folder_;
    std::optional<bool> libass_;
    std::optional<bool> drawtext_aligns_;
    std::optional<Result<VideoEncoders>> encoders_;
    std::optional<int> parameter_set_id_;
};

// What libass needs to know of the card's font file.
struct CardFont {
    std::string name;          // the full name libass finds the face by (its family name when it has none)
    double line_height = 1.0;  // the libass font size that makes the em one pixel (Windows ascent to descent)
};

// The first face of a TrueType or OpenType font file or collection, as libass reads it:
// its Windows-platform name and its line height per em. Fails with
// "The card font 'PATH' is not a TrueType or OpenType font." or
// "The card font 'PATH' cannot be read: <system error>".
Result<CardFont> read_card_font(const std::filesystem::path& path);
Result<CardFont> card_font_from_bytes(std::string_view bytes, const std::string& shown_path);

// One line of card text as the text of an ASS event, shown exactly as typed: braces and the
// backslash sequences libass reads (\N \n \h \{ \}) appear as written, never as commands.
std::string ass_event_text(std::string_view line);

// The encoder for a card like `video`, chosen from `encoders` by card_encoder, with its
// settings; or "The video is encoded with '{}', which ffmpeg cannot encode, so text cards
// cannot be inserted. Remove and Mute still work." when none of them writes its codec.
Result<std::vector<std::string>> video_encoder_args(const VideoStream& video, const std::string& preset,
                                                   std::optional<int> parameter_set_id = std::nullopt,
                                                   const VideoEncoders& encoders = tuned_video_encoders());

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

// Asks the installed ffmpeg whether it has the libass "ass" filter.
bool ffmpeg_has_libass(const std::filesystem::path& ffmpeg);

}  // namespace reelcard
