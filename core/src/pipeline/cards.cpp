#include "cards.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <future>
#include <optional>

#include "codecs.h"
#include "file_io.h"
#include "platform.h"
#include "text.h"
#include "tool_runs.h"

namespace reelcard {

namespace {

using Args = std::vector<std::string>;

// Rounds halves away from zero, as card sizes and GOP lengths are rounded.
std::int64_t round_half_away(double value) { return static_cast<std::int64_t>(std::round(value)); }

std::string rate_text(const VideoStream& video) {
    if (video.fps_den == 1) return std::to_string(video.fps_num);
    return std::to_string(video.fps_num) + "/" + std::to_string(video.fps_den);
}

std::int64_t gop_length(const VideoStream& video) {
    if (video.fps_den == 0) return 48;
    return std::max<std::int64_t>(round_half_away(2.0 * static_cast<double>(video.fps_num) / static_cast<double>(video.fps_den)), 1);
}

std::string pixel_format(const VideoStream& video) { return video.pix_fmt.value_or("yuv420p"); }

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

std::optional<std::string> level_text(const VideoStream& video) {
    if (!video.level || *video.level <= 0) return std::nullopt;
    const double divisor = video.codec == "hevc" ? 30.0 : 10.0;
    return fixed(static_cast<double>(*video.level) / divisor, 1);
}

void append_colour_entries(std::vector<std::string>& entries, const VideoStream& video) {
    if (video.color_primaries) entries.push_back("colorprim=" + *video.color_primaries);
    if (video.color_transfer) entries.push_back("transfer=" + *video.color_transfer);
    if (video.color_space) entries.push_back("colormatrix=" + *video.color_space);
}

std::string join(const std::vector<std::string>& parts, const char* separator) {
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) joined += (i ? separator : "") + parts[i];
    return joined;
}

// B-frames of an H.264 or HEVC card. A card has none, unless the source reorders frames:
// then the card reorders as deeply (up to the encoders' two), since the joined file keeps the
// first piece's stream headers, and a card that came first would otherwise tell every reader
// that the movie never reorders, which breaks its timestamps when it is repackaged as MP4.
int card_b_frames(const VideoStream& video) {
    if (video.codec != "h264" && video.codec != "hevc") return 0;
    return video.reorder_depth >= 2 ? 3 : video.reorder_depth == 1 ? 1 : 0;
}

void append_reordering(std::vector<std::string>& params, const VideoStream& video, const char* pyramid, const char* flat) {
    const int b_frames = card_b_frames(video);
    params.push_back("bframes=" + std::to_string(b_frames));
    if (b_frames > 0) params.push_back(std::string("b-pyramid=") + (video.reorder_depth >= 2 ? pyramid : flat));
}

int chroma_location_number(const std::string& name) {
    if (name == "center") return 1;
    if (name == "topleft") return 2;
    if (name == "top") return 3;
    if (name == "bottomleft") return 4;
    if (name == "bottom") return 5;
    return 0;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return lines;
        start = end + 1;
    }
}

// ffmpeg reads a filter graph in two passes, each of which takes a backslash as "the next
// character as it is" and copies whatever stands between single quotes unread: first the
// graph, whose filters end at "[", "]", "," and ";", then each filter's options, which end
// at ":". Both drop blanks at either end of what they read.
bool is_graph_special(char c) { return c == '\\' || c == '\'' || c == '[' || c == ']' || c == ',' || c == ';'; }
bool is_value_special(char c) { return c == '\\' || c == '\'' || c == ':'; }
bool is_ffmpeg_blank(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// The value written for the options pass (a backslash before each of its special characters,
// and before a blank at either end), then put in single quotes for the graph pass, in which
// only a quote is then special: a quote inside closes them, stands escaped, and opens them
// again.
std::string quoted_filter_value(std::string_view value) {
    std::string escaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (is_value_special(c) || (is_ffmpeg_blank(c) && (i == 0 || i + 1 == value.size()))) escaped += '\\';
        escaped += c;
    }
    std::string quoted = "'";
    for (char c : escaped) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

Status write_text(const std::filesystem::path& path, const std::string& text) {
    auto written = write_file_bytes(path, text);
    if (!written) return written.failure();
    return {};
}

// Big-endian numbers of a font file; nullopt past its end.
std::optional<std::uint32_t> font_u32(std::string_view bytes, std::size_t at) {
    if (at > bytes.size() || bytes.size() - at < 4) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

std::optional<std::uint16_t> font_u16(std::string_view bytes, std::size_t at) {
    if (at > bytes.size() || bytes.size() - at < 2) return std::nullopt;
    return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) | static_cast<unsigned char>(bytes[at + 1]));
}

// The bytes of the table `tag` of the face whose table directory starts at `face`.
std::optional<std::string_view> font_table(std::string_view bytes, std::size_t face, std::string_view tag) {
    auto count = font_u16(bytes, face + 4);
    if (!count) return std::nullopt;
    for (std::size_t i = 0; i < *count; ++i) {
        const std::size_t record = face + 12 + 16 * i;
        if (record + 16 > bytes.size()) return std::nullopt;
        if (bytes.substr(record, 4) != tag) continue;
        auto offset = font_u32(bytes, record + 8), length = font_u32(bytes, record + 12);
        if (!offset || !length || *offset > bytes.size() || bytes.size() - *offset < *length) return std::nullopt;
        return bytes.substr(*offset, *length);
    }
    return std::nullopt;
}

std::string utf16be_to_utf8(std::string_view bytes) {
    std::u32string points;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char32_t unit = *font_u16(bytes, i);
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
            const char32_t low = *font_u16(bytes, i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                points.push_back(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        points.push_back(unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
    }
    return to_utf8(points);
}

// The name `name_id` from a "name" table as libass reads names: Windows-platform entries only
// (the others never reach its font list), American English before any other language.
std::string windows_name(std::string_view table, std::uint16_t name_id) {
    auto count = font_u16(table, 2), strings = font_u16(table, 4);
    if (!count || !strings) return "";
    std::string found;
    for (std::size_t i = 0; i < *count; ++i) {
        const std::size_t record = 6 + 12 * i;
        auto platform = font_u16(table, record), encoding = font_u16(table, record + 2), language = font_u16(table, record + 4),
             id = font_u16(table, record + 6), length = font_u16(table, record + 8), offset = font_u16(table, record + 10);
        if (!offset) return found;
        if (*platform != 3 || (*encoding != 0 && *encoding != 1 && *encoding != 10) || *id != name_id) continue;
        const std::size_t start = std::size_t{*strings} + *offset;
        if (start > table.size() || table.size() - start < *length) continue;
        std::string name = utf16be_to_utf8(table.substr(start, *length));
        if (name.empty()) continue;
        if (*language == 0x409) return name;
        if (found.empty()) found = std::move(name);
    }
    return found;
}

// A style's font name ends at a comma, and one that starts with "@" asks for vertical text.
bool usable_style_font_name(const std::string& name) {
    return !name.empty() && name.find(',') == std::string::npos && name.front() != '@';
}

// ASS times are hundredths of a second: H:MM:SS.CC.
std::string ass_time(std::int64_t centiseconds) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld.%02lld", static_cast<long long>(centiseconds / 360000),
                  static_cast<long long>(centiseconds / 6000 % 60), static_cast<long long>(centiseconds / 100 % 60),
                  static_cast<long long>(centiseconds % 100));
    return buffer;
}

// A file the card's command reads, named after the card (cards may be made side by side).
std::filesystem::path job_file(const CardJob& job, const std::string& suffix) {
    return job.work_folder / path_from_utf8(path_to_utf8(job.output.stem()) + suffix);
}

// The card's text drawn by libass, as the rest of a graph whose first chain trims the
// background and names it [bg]; "" when there is nothing to draw. libass draws the text in
// white on black as a mask for a picture in the text colour, so that ffmpeg reads the card's
// colours (names, #rrggbb, "@alpha") exactly as it reads the background's.
Result<std::string> libass_text(const CardJob& job, const std::filesystem::path& font_path, const CardLayout& layout,
                                const std::string& wrapped, double seconds) {
    const std::vector<std::string> lines = split_lines(wrapped);
    if (std::all_of(lines.begin(), lines.end(), [](const std::string& line) { return trim(line).empty(); }))
        return std::string();

    auto bytes = read_file_bytes(font_path);
    if (!bytes) return fail("The card font '" + path_to_utf8(font_path) + "' cannot be read: " + bytes.error());
    auto font = card_font_from_bytes(*bytes, path_to_utf8(font_path));
    if (!font) return font.failure();
    // libass loads every file of its font folder, so the card's font gets a folder of its
    // own: it is then found by name before any installed font, and the installed fonts
    // (through fontconfig, or DirectWrite in Windows builds of libass) give the characters it
    // lacks.
    const std::filesystem::path font_folder = job_file(job, "-font");
    std::error_code error;
    std::filesystem::create_directory(font_folder, error);
    if (error) return fail(system_error_text(error));
    if (auto copied = write_file_bytes(font_folder / font_path.filename(), *bytes); !copied) return copied.failure();

    // Lines keep drawtext's pitch, a line of the font plus a quarter of the font size, and
    // the block is centred top to bottom with each line centred across.
    const double size = static_cast<double>(layout.font_size) * font->line_height;
    const double spacing = static_cast<double>(layout.line_spacing);
    const double count = static_cast<double>(lines.size());
    const double top = (static_cast<double>(job.video.height) - (count * size + (count - 1) * spacing)) / 2;
    const std::string x = shortest_decimal(static_cast<double>(job.video.width) / 2);
    const std::string end = ass_time(static_cast<std::int64_t>(std::ceil(seconds * 100 - 1e-6)));

    std::string script = "[Script Info]\nScriptType: v4.00+\nPlayResX: " + std::to_string(job.video.width) +
                         "\nPlayResY: " + std::to_string(job.video.height) +
                         "\nWrapStyle: 2\nScaledBorderAndShadow: yes\nYCbCr Matrix: None\n\n"
                         "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
                         "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, "
                         "Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
                         "Style: Card," + font->name + "," + fixed(size, 2) +
                         ",&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,0,0,8,0,0,0,1\n\n"
                         "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (trim(lines[i]).empty()) continue;
        const double y = top + static_cast<double>(i) * (size + spacing);
        script += "Dialogue: 0,0:00:00.00," + end + ",Card,,0,0,0,,{\\pos(" + x + "," + fixed(y, 2) + ")}" + ass_event_text(lines[i]) + "\n";
    }
    const std::filesystem::path script_file = job_file(job, ".ass");
    if (auto written = write_text(script_file, script); !written) return written.failure();

    // The text pictures never end; "shortest" ends the overlay with the trimmed background,
    // which would otherwise be repeated under them for ever.
    const std::string canvas = ":s=" + std::to_string(job.video.width) + "x" + std::to_string(job.video.height) +
                               ":r=" + rate_text(job.video);
    return "[bg];color=c=" + filter_value(job.style.text_color) + canvas + ",format=rgba,split[fg][fga];[fga]alphaextract[fa];" +
           "color=c=black" + canvas + ",format=rgb24,ass=" + filter_path(path_to_utf8(script_file), this_platform) +
           ":fontsdir=" + filter_path(path_to_utf8(font_folder), this_platform) +
           ",extractplanes=r[mask];[fa][mask]blend=all_mode=multiply[alpha];[fg][alpha]alphamerge[text];"
           "[bg][text]overlay=format=auto:shortest=1";
}

}  // namespace

std::string channel_layout_name(const AudioStream& stream) {
    if (stream.channel_layout) return *stream.channel_layout;
    switch (stream.channels) {
        case 1: return "mono";
        case 2: return "stereo";
        case 6: return "5.1";
        case 8: return "7.1";
        default: return std::to_string(stream.channels) + "c";
    }
}

std::string filter_path(const std::string& path, Platform platform) {
    std::string name = path;
    if (platform == Platform::Windows) std::replace(name.begin(), name.end(), '\\', '/');
    return quoted_filter_value(name);
}

std::string filter_value(std::string_view value) {
    bool plain = !value.empty() && !is_ffmpeg_blank(value.front()) && !is_ffmpeg_blank(value.back());
    for (char c : value) plain = plain && !is_value_special(c) && !is_graph_special(c);
    return plain ? std::string(value) : quoted_filter_value(value);
}

std::string wrap_card_text(const std::string& text, std::size_t line_limit) {
    std::string unified;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        unified += text[i];
    }
    std::vector<std::string> lines;
    for (const std::string& paragraph : split_lines(unified)) {
        std::vector<std::u32string> words;
        std::u32string word;
        for (char32_t c : code_points(paragraph)) {
            if (is_white_space(c)) {
                if (!word.empty()) words.push_back(std::move(word));
                word.clear();
            } else {
                word.push_back(c);
            }
        }
        if (!word.empty()) words.push_back(std::move(word));
        if (words.empty()) {
            lines.emplace_back();
            continue;
        }
        std::u32string line = words.front();
        for (std::size_t i = 1; i < words.size(); ++i) {
            if (line.size() + words[i].size() + 1 <= line_limit) {
                line += U' ';
                line += words[i];
            } else {
                lines.push_back(to_utf8(line));
                line = words[i];
            }
        }
        lines.push_back(to_utf8(line));
    }
    return join(lines, "\n");
}

std::string shortest_decimal(double value) {
    char buffer[400];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr;
    return std::string(buffer, end);
}

std::string fade_expression(double fade, double seconds) {
    if (!(fade > 0)) return "1";
    const std::string f = shortest_decimal(fade), d = shortest_decimal(seconds);
    return "if(lt(t\\," + f + "),t/" + f + ",if(gt(t\\," + d + "-" + f + "),(" + d + "-t)/" + f + ",1))";
}

CardLayout card_layout(const VideoStream& video, const CardStyle& style) {
    CardLayout layout;
    layout.font_size = std::max<std::int64_t>(round_half_away(static_cast<double>(video.height) * style.font_size_ratio), 12);
    layout.line_spacing = layout.font_size / 4;
    const double limit = std::floor(static_cast<double>(video.width) * 0.8 / (static_cast<double>(layout.font_size) * 0.52));
    layout.line_limit = limit > 10 ? static_cast<std::size_t>(limit) : 10;
    return layout;
}

Result<CardFont> card_font_from_bytes(std::string_view bytes, const std::string& shown_path) {
    const std::string not_a_font = "The card font '" + shown_path + "' is not a TrueType or OpenType font.";
    std::size_t face = 0;
    if (bytes.substr(0, 4) == "ttcf") {
        // A collection: libass takes every face of it, and the card asks for the first.
        auto faces = font_u32(bytes, 8), first = font_u32(bytes, 12);
        if (!faces || *faces == 0 || !first) return fail(not_a_font);
        face = *first;
    }
    auto version = font_u32(bytes, face);
    if (!version || (*version != 0x00010000 && *version != 0x4F54544F /* OTTO */ && *version != 0x74727565 /* true */))
        return fail(not_a_font);
    auto head = font_table(bytes, face, "head"), names = font_table(bytes, face, "name");
    if (!head || !names) return fail(not_a_font);
    auto units_per_em = font_u16(*head, 18);
    if (!units_per_em || *units_per_em == 0) return fail(not_a_font);

    CardFont font;
    font.name = windows_name(*names, 4);
    if (!usable_style_font_name(font.name)) font.name = windows_name(*names, 1);
    if (!usable_style_font_name(font.name)) return fail(not_a_font);

    // libass sizes a face the way Windows does: the font size is the height from the
    // Windows ascent to the Windows descent (the hhea ones when those are zero), not the em.
    int height = 0;
    if (auto os2 = font_table(bytes, face, "OS/2"); os2 && os2->size() >= 78)
        height = static_cast<std::int16_t>(*font_u16(*os2, 74)) + static_cast<std::int16_t>(*font_u16(*os2, 76));
    if (auto hhea = font_table(bytes, face, "hhea"); height <= 0 && hhea && hhea->size() >= 8)
        height = static_cast<std::int16_t>(*font_u16(*hhea, 4)) - static_cast<std::int16_t>(*font_u16(*hhea, 6));
    font.line_height = height > 0 ? static_cast<double>(height) / *units_per_em : 1.0;
    return font;
}

Result<CardFont> read_card_font(const std::filesystem::path& path) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return fail("The card font '" + path_to_utf8(path) + "' cannot be read: " + bytes.error());
    return card_font_from_bytes(*bytes, path_to_utf8(path));
}

std::string ass_event_text(std::string_view line) {
    // libass has no escape for a backslash itself; a word joiner (drawn as nothing) after
    // one keeps it from forming a sequence with the character that follows.
    std::string text;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '{' || c == '}') {
            text += '\\';
            text += c;
        } else if (c == '\\' && i + 1 < line.size() && std::string_view("Nnh{}").find(line[i + 1]) != std::string_view::npos) {
            text += "\\\u2060";
        } else {
            text += c;
        }
    }
    return text;
}

namespace {

// The encoder each tuned codec's settings are written for.
struct TunedEncoder {
    const char* codec;
    const char* encoder;
};
constexpr TunedEncoder tuned_encoders[] = {
    {"h264", "libx264"},         {"hevc", "libx265"},       {"av1", "libsvtav1"},   {"vp9", "libvpx-vp9"},
    {"vp8", "libvpx"},           {"mpeg4", "mpeg4"},        {"mpeg2video", "mpeg2video"}, {"mpeg1video", "mpeg1video"},
    {"mjpeg", "mjpeg"},          {"dnxhd", "dnxhd"},        {"prores", "prores_ks"},
};

const char* tuned_encoder_of(const std::string& codec) {
    for (const TunedEncoder& tuned : tuned_encoders)
        if (codec == tuned.codec) return tuned.encoder;
    return nullptr;
}

// Encoders that hand the work to a graphics card or a system service (NVENC, VA-API, Quick
// Sync, V4L2, OpenMAX, AMF, Media Foundation, VideoToolbox, Vulkan, MediaCodec…): ffmpeg
// lists them whether or not the machine has what they need, and most fail without it.
bool needs_special_hardware(const std::string& encoder) {
    static const char* const suffixes[] = {"_nvenc", "_vaapi", "_qsv", "_v4l2m2m", "_omx", "_amf", "_mf", "_videotoolbox",
                                           "_vulkan", "_mediacodec", "_rkmpp", "_d3d12va", "_cuvid", "_oh", "_vdpau"};
    for (const char* suffix : suffixes) {
        const std::string_view end(suffix);
        if (encoder.size() > end.size() && encoder.compare(encoder.size() - end.size(), end.size(), end) == 0) return true;
    }
    return false;
}

std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r')) ++at;
        const std::size_t from = at;
        while (at < text.size() && text[at] != ' ' && text[at] != '\t' && text[at] != '\r') ++at;
        if (at > from) words.emplace_back(text.substr(from, at - from));
    }
    return words;
}

}  // namespace

Result<VideoEncoders> parse_video_encoders(std::string_view listing) {
    // After a legend of the flags and a line of dashes, one line per encoder: its six flags
    // (V for video first, X fourth for an experimental one), its name and its description,
    // which ends in "(codec NAME)" where the codec is named otherwise than the encoder.
    VideoEncoders encoders;
    bool listed = false;
    std::size_t from = 0;
    while (from < listing.size()) {
        std::size_t end = listing.find('\n', from);
        if (end == std::string_view::npos) end = listing.size();
        const std::string_view line = listing.substr(from, end - from);
        from = end + 1;
        const std::string_view text = trim(line);
        if (!listed) {
            listed = !text.empty() && text.find_first_not_of('-') == std::string_view::npos;
            continue;
        }
        const std::vector<std::string> words = words_of(text);
        if (words.size() < 2 || words[0].size() != 6 || words[0][0] != 'V') continue;
        VideoEncoder encoder;
        encoder.name = words[1];
        encoder.codec = words[1];
        encoder.experimental = words[0][3] == 'X';
        constexpr std::string_view marker = "(codec ";
        if (const std::size_t at = text.rfind(marker); at != std::string_view::npos && text.back() == ')') {
            const std::string_view named = text.substr(at + marker.size(), text.size() - 1 - at - marker.size());
            if (!named.empty() && named.find(' ') == std::string_view::npos) encoder.codec = std::string(named);
        }
        encoders.push_back(std::move(encoder));
    }
    if (!listed) return fail("its answer holds no list of encoders");
    return encoders;
}

std::vector<std::string> parse_encoder_pixel_formats(std::string_view help) {
    constexpr std::string_view label = "Supported pixel formats:";
    const std::size_t at = help.find(label);
    if (at == std::string_view::npos) return {};
    const std::size_t from = at + label.size();
    const std::size_t end = help.find('\n', from);
    return words_of(help.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
}

const VideoEncoder* card_encoder(const std::string& codec, const VideoEncoders& encoders) {
    auto named = [&](const std::string& name) -> const VideoEncoder* {
        for (const VideoEncoder& encoder : encoders)
            if (encoder.name == name && encoder.codec == codec) return &encoder;
        return nullptr;
    };
    if (const char* tuned = tuned_encoder_of(codec))
        if (const VideoEncoder* found = named(tuned)) return found;
    if (const VideoEncoder* own = named(codec)) return own;
    for (const VideoEncoder& encoder : encoders)
        if (encoder.codec == codec && !needs_special_hardware(encoder.name)) return &encoder;
    return nullptr;
}

const VideoEncoders& tuned_video_encoders() {
    static const VideoEncoders encoders = [] {
        VideoEncoders list;
        for (const TunedEncoder& tuned : tuned_encoders) list.push_back(VideoEncoder{tuned.encoder, tuned.codec, false, {}});
        return list;
    }();
    return encoders;
}

Result<VideoEncoders> read_video_encoders(const std::filesystem::path& ffmpeg, const std::string& codec) {
    const std::string cannot = "ffmpeg did not list its encoders, so text cards cannot be inserted: ";
    auto listing = run_tool(ffmpeg, {"-hide_banner", "-encoders"});
    if (!listing) return fail(cannot + listing.error());
    auto encoders = parse_video_encoders(*listing);
    if (!encoders) return fail(cannot + encoders.error());
    // The tuned settings choose their pixel format themselves; any other encoder is given
    // the movie's only where it takes it.
    const VideoEncoder* chosen = card_encoder(codec, *encoders);
    const char* tuned = tuned_encoder_of(codec);
    if (chosen && !(tuned && chosen->name == tuned)) {
        VideoEncoder& encoder = (*encoders)[static_cast<std::size_t>(chosen - encoders->data())];
        if (auto help = run_tool(ffmpeg, {"-hide_banner", "-h", "encoder=" + encoder.name}))
            encoder.pixel_formats = parse_encoder_pixel_formats(*help);
    }
    return encoders;
}

Result<std::vector<std::string>> video_encoder_args(const VideoStream& video, const std::string& preset,
                                                   std::optional<int> parameter_set_id, const VideoEncoders& encoders) {
    const std::string format = pixel_format(video);
    const std::int64_t gop = gop_length(video);
    const std::string g = std::to_string(gop);
    const auto level = level_text(video);
    Args args;
    const std::string& codec = video.codec;
    const VideoEncoder* encoder = card_encoder(codec, encoders);
    if (!encoder)
        return fail("The video is encoded with '" + codec +
                    "', which ffmpeg cannot encode, so text cards cannot be inserted. Remove and Mute still work.");
    const char* tuned = tuned_encoder_of(codec);
    bool pixel_format_taken = true;
    if (!tuned || encoder->name != tuned) {
        // An encoder without tuned settings: a good fixed quality (or the movie's bit rate,
        // for encoders that go by a rate alone), a keyframe as often as the tuned ones, and
        // the movie's pixel format where the encoder takes it; elsewhere ffmpeg converts to
        // the one nearest to it that the encoder takes.
        args = {"-c:v", encoder->name};
        if (encoder->experimental) args.insert(args.end(), {"-strict", "-2"});
        args.insert(args.end(), {"-q:v", "3", "-g", g});
        if (video.bit_rate && *video.bit_rate > 0) args.insert(args.end(), {"-b:v", std::to_string(*video.bit_rate)});
        pixel_format_taken = encoder->pixel_formats.empty() ||
                             std::find(encoder->pixel_formats.begin(), encoder->pixel_formats.end(), format) != encoder->pixel_formats.end();
    } else if (codec == "h264") {
        const char* profile = contains(format, "10") ? "high10" : contains(format, "444") ? "high444" : contains(format, "422") ? "high422" : "high";
        args = {"-c:v", "libx264", "-preset", preset, "-crf", "18", "-profile:v", profile};
        if (level) args.insert(args.end(), {"-level:v", *level});
        // The stream headers go before each keyframe as well: a card is joined to the movie,
        // whose own headers are the file's.
        std::vector<std::string> params = {"keyint=" + g, "min-keyint=" + std::to_string(gop / 2), "repeat-headers=1"};
        append_reordering(params, video, "normal", "none");
        append_colour_entries(params, video);
        if (parameter_set_id) params.push_back("sps-id=" + std::to_string(*parameter_set_id));
        args.insert(args.end(), {"-x264-params", join(params, ":")});
    } else if (codec == "hevc") {
        const char* profile = contains(format, "12") ? "main12" : contains(format, "10") ? "main10" : "main";
        args = {"-c:v", "libx265", "-preset", preset, "-crf", "18", "-profile:v", profile};
        std::vector<std::string> params = {"keyint=" + g, "min-keyint=" + std::to_string(gop / 2), "repeat-headers=1"};
        append_reordering(params, video, "1", "0");
        if (level) params.push_back("level-idc=" + *level);
        if (video.color_range) params.push_back(std::string("range=") + (*video.color_range == "pc" ? "full" : "limited"));
        if (video.chroma_location) params.push_back("chromaloc=" + std::to_string(chroma_location_number(*video.chroma_location)));
        append_colour_entries(params, video);
        args.insert(args.end(), {"-x265-params", join(params, ":")});
    } else if (codec == "av1") {
        args = {"-c:v", "libsvtav1", "-preset", "8", "-crf", "28", "-g", g};
    } else if (codec == "vp9") {
        args = {"-c:v", "libvpx-vp9", "-crf", "28", "-b:v", "0", "-g", g, "-row-mt", "1"};
    } else if (codec == "vp8") {
        args = {"-c:v", "libvpx", "-crf", "12", "-b:v", "2M", "-g", g};
    } else if (codec == "mpeg4") {
        args = {"-c:v", "mpeg4", "-q:v", "3", "-g", g};
        if (video.profile && contains(*video.profile, "Advanced")) args.insert(args.end(), {"-profile:v", "15"});
    } else if (codec == "mpeg2video" || codec == "mpeg1video") {
        args = {"-c:v", codec, "-q:v", "3", "-g", g};
    } else if (codec == "mjpeg") {
        args = {"-c:v", "mjpeg", "-q:v", "3"};
    } else if (codec == "dnxhd") {
        args = {"-c:v", "dnxhd", "-profile:v", "dnxhr_hq"};
    } else {  // prores
        args = {"-c:v", "prores_ks", "-profile:v", "3"};
    }
    args.insert(args.end(), {"-bf", std::to_string(card_b_frames(video))});
    if (pixel_format_taken) args.insert(args.end(), {"-pix_fmt", format});
    if (video.color_range) args.insert(args.end(), {"-color_range", *video.color_range});
    if (video.color_primaries) args.insert(args.end(), {"-color_primaries", *video.color_primaries});
    if (video.color_transfer) args.insert(args.end(), {"-color_trc", *video.color_transfer});
    if (video.color_space) args.insert(args.end(), {"-colorspace", *video.color_space});
    if (video.chroma_location) args.insert(args.end(), {"-chroma_sample_location", *video.chroma_location});
    return args;
}

Result<std::vector<std::string>> silent_audio_args(const AudioStream& stream, std::size_t position) {
    const std::string s = "a:" + std::to_string(position);
    const std::string& codec = stream.codec;
    const SoundCodec* known = sound_codec(codec);
    if (!known) return fail("Silent audio cannot be generated for codec '" + codec + "'.");
    // PCM is made by the encoder of its own name.
    Args args = {"-c:" + s, known->silence_encoder.empty() ? codec : std::string(known->silence_encoder)};
    if (known->experimental_encoder) args.insert(args.end(), {"-strict", "-2"});
    if (stream.bit_rate && !known->lossless) args.insert(args.end(), {"-b:" + s, std::to_string(*stream.bit_rate)});
    // A track that cannot take another encoder's silence (Vorbis) is encoded again whole with
    // these same settings, and its silences then share its codebooks and can be appended to it.
    // High quality, when the source's rate is not known.
    else if (!known->takes_spliced_silence && !known->lossless) args.insert(args.end(), {"-q:" + s, "6"});
    args.insert(args.end(), {"-ar:" + s, std::to_string(stream.sample_rate), "-ac:" + s, std::to_string(stream.channels)});
    return args;
}

namespace {

// The filter that turns a picture drawn as the movie is shown into the way its picture is
// stored, for a picture a player turns by `rotation` degrees counter-clockwise.
std::string stored_turn(int rotation) {
    if (rotation == 90) return ",transpose=clock";
    if (rotation == -90) return ",transpose=cclock";
    if (rotation == 180) return ",hflip,vflip";
    return "";
}

}  // namespace

Result<std::vector<std::string>> card_command(const CardJob& stored) {
    // The card of a picture that players turn (a phone's upright clip) is drawn upright, at
    // the size the movie is shown, then turned back to the way the picture is stored: the
    // player turns it with the rest of the movie.
    CardJob job = stored;
    if (stored.video.rotation == 90 || stored.video.rotation == -90) std::swap(job.video.width, job.video.height);
    std::string font(trim(job.style.font_file));
    if (font.empty()) {
        auto found = default_font_path();
        if (!found) return fail("No font found for the title card. Set a font file in Settings.");
        font = path_to_utf8(*found);
    }

    const CardLayout layout = card_layout(job.video, job.style);
    const double rate = job.video.frame_rate();
    const double seconds = static_cast<double>(job.frames) / rate;
    const double fade = std::min(seconds * 0.5, std::max(job.style.fade, 0.0));
    const std::string wrapped = wrap_card_text(job.text, layout.line_limit);

    std::string filter = "trim=end_frame=" + std::to_string(job.frames);
    std::string held;  // what follows a picture drawn once
    if (job.libass) {
        auto text = libass_text(job, path_from_utf8(font), layout, wrapped, seconds);
        if (!text) return text.failure();
        if (!text->empty()) {
            // The text is drawn on one picture, which is held for the card's length and faded
            // in from the background and out to it: drawn on every picture, it took most of a
            // card's time.
            // The held pictures are numbered again (the background's time base is one picture):
            // as tpad times them, fade begins a picture late. fade leaves the first picture of
            // a fade as it is, so the fade out begins a picture early, and ends on the
            // background as the fade in begins on it.
            filter = "trim=end_frame=1" + *text;
            held = ",tpad=stop_mode=clone:stop=" + std::to_string(job.frames - 1) + ",setpts=N";
            if (fade > 0) {
                // (Times in whole microseconds: ffmpeg reads no more of their digits.)
                auto time = [](double at) { return shortest_decimal(std::round(at * 1e6) / 1e6); };
                const std::string background = filter_value(job.style.background_color), length = time(fade);
                held += ",fade=t=in:st=0:d=" + length + ":color=" + background + ",fade=t=out:st=" +
                        time(std::max(seconds - fade - 1 / rate, 0.0)) + ":d=" + length + ":color=" + background;
            }
        }
    } else {
        const std::filesystem::path text_file = job_file(job, ".txt");
        if (auto written = write_text(text_file, wrapped); !written) return written.failure();

        const std::string alpha = fade_expression(fade, seconds);
        // "expansion=none": the card shows the user's text as typed; "%{…}" and "%" are not
        // drawtext's to interpret.
        const std::string font_value = filter_path(font, this_platform), color = filter_value(job.style.text_color);
        if (job.drawtext_aligns) {
            filter += ",drawtext=fontfile=" + font_value + ":textfile=" + filter_path(path_to_utf8(text_file), this_platform) +
                      ":expansion=none:text_align=M+C:fontcolor=" + color +
                      ":fontsize=" + std::to_string(layout.font_size) + ":line_spacing=" + std::to_string(layout.line_spacing) +
                      ":x=(w-text_w)/2:y=(h-text_h)/2:alpha='" + alpha + "'";
        } else {
            // One drawtext per line, each centred across, the block centred top to bottom.
            const std::vector<std::string> lines = split_lines(wrapped);
            const std::string count = std::to_string(lines.size()), spacing = std::to_string(layout.line_spacing);
            for (std::size_t i = 0; i < lines.size(); ++i) {
                if (trim(lines[i]).empty()) continue;
                const std::filesystem::path line_file = job_file(job, "-line" + std::to_string(i + 1) + ".txt");
                if (auto written = write_text(line_file, lines[i]); !written) return written.failure();
                filter += ",drawtext=fontfile=" + font_value + ":textfile=" + filter_path(path_to_utf8(line_file), this_platform) +
                          ":expansion=none:fontcolor=" + color + ":fontsize=" + std::to_string(layout.font_size) +
                          ":x=(w-text_w)/2:y=(h-(" + count + "*line_h+" + std::to_string(lines.size() - 1) + "*" + spacing +
                          "))/2+" + std::to_string(i) + "*(line_h+" + spacing + "):alpha='" + alpha + "'";
            }
        }
    }
    filter += stored_turn(stored.video.rotation) + ",setsar=1,format=" + pixel_format(job.video) + held;

    Args args = {"-hide_banner", "-loglevel", "error", "-y", "-progress", "pipe:1", "-nostats", "-f", "lavfi", "-i",
                 "color=c=" + filter_value(job.style.background_color) + ":s=" + std::to_string(job.video.width) + "x" +
                     std::to_string(job.video.height) + ":r=" + rate_text(job.video)};
    // The silences end by themselves as well: endless, beside the picture, they made ffmpeg
    // wait on its inputs for as long again as the whole card took (a second of a 1080p card).
    const std::string length = fixed(seconds + job.sound_past_picture, 6);
    for (const AudioStream& stream : job.audio)
        args.insert(args.end(), {"-f", "lavfi", "-i",
                                 "anullsrc=r=" + std::to_string(stream.sample_rate) + ":cl=" + channel_layout_name(stream) + ":d=" + length});
    args.insert(args.end(), {"-map", "0:v"});
    for (std::size_t k = 1; k <= job.audio.size(); ++k) args.insert(args.end(), {"-map", std::to_string(k) + ":a"});
    // The picture ends by itself after exactly `frames` frames (the trim above). A "-frames:v"
    // limit would make ffmpeg close the whole file as soon as the picture is complete, cutting
    // the card's silent sound short; "-t" ends the endless silence at the card's length.
    // The picture's rate is named again for the output: the text drawn over the background
    // leaves the filters' output without one, and ffmpeg 7 then writes no frame length into
    // the Matroska file, so mkvmerge appends what follows the card at its last picture's
    // start, a frame early, and two pictures share a time there.
    args.insert(args.end(), {"-r", rate_text(job.video), "-t", length, "-vf", filter});

    auto encoder = video_encoder_args(stored.video, job.style.preset, job.parameter_set_id, job.encoders);
    if (!encoder) return encoder.failure();
    args.insert(args.end(), encoder->begin(), encoder->end());
    for (std::size_t i = 0; i < job.audio.size(); ++i) {
        auto silent = silent_audio_args(job.audio[i], i);
        if (!silent) return silent.failure();
        args.insert(args.end(), silent->begin(), silent->end());
    }
    args.push_back(path_argument(job.output));
    return args;
}

Result<std::vector<std::string>> CardCommands::arguments(std::vector<AudioStream> audio, const std::string& text,
                                                         const std::filesystem::path& output, std::int64_t frames,
                                                         double sound_past_picture) {
    ask_ffmpeg();
    if (!*encoders_) return encoders_->failure();
    return card_command(CardJob{video_, std::move(audio), text, style_, output, work_folder_, frames, *drawtext_aligns_, *libass_,
                                parameter_set_id_, sound_past_picture, **encoders_});
}

void CardCommands::ask_ffmpeg() {
    // The encoders are listed while the filters are asked about.
    std::future<Result<VideoEncoders>> encoders;
    if (!encoders_) encoders = std::async(std::launch::async, [this] { return read_video_encoders(ffmpeg_, video_.codec); });
    if (!libass_) libass_ = ffmpeg_has_libass(ffmpeg_);
    // drawtext is asked about only when it is what draws the text.
    if (!drawtext_aligns_) drawtext_aligns_ = !*libass_ && drawtext_supports_text_align(ffmpeg_);
    if (encoders.valid()) encoders_ = encoders.get();
}

bool drawtext_supports_text_align(const std::filesystem::path& ffmpeg) {
    auto help = run_tool(ffmpeg, {"-hide_banner", "-h", "filter=drawtext"});
    return help && help->find("text_align") != std::string::npos;
}

bool ffmpeg_has_libass(const std::filesystem::path& ffmpeg) {
    // An unknown filter gets "Unknown filter 'ass'." and no option list.
    auto help = run_tool(ffmpeg, {"-hide_banner", "-h", "filter=ass"});
    return help && help->find("fontsdir") != std::string::npos;
}

}  // namespace reelcard
