/*
 * Checks how a title card is turned into an ffmpeg command: layout, wrapping, quoting, encoder
 * choice, font reading, and finally the pictures themselves. Most tests are tables of cases whose
 * expected strings are compared whole, so the order of arguments counts as much as their values.
 * The CardCommand tests fill in a CardJob, call card_command and look both at the arguments and at
 * the text, script and font files it leaves in the work folder. The CardPictures tests go further
 * and run the real ffmpeg, ffprobe and mkvmerge, then measure grey levels, frame counts and times.
 * Helpers near the top build streams and tiny fonts byte by byte, so that the earlier tests need
 * few installed files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "cards.h"
#include "platform.h"
#include "test_support.h"
#include "text.h"
#include "tool_runs.h"

using namespace reelcard;
using reelcard::testing::TempDir;
using reelcard::testing::tool_path;
using reelcard::testing::read_file;
using reelcard::testing::write_file;
using Args = std::vector<std::string>;

namespace {

// Fields that are not named here keep the defaults of VideoStream, which is what the rows without
// a level, colour or profile rely on. Leaving out pix_fmt is a case of its own: the expected
// commands then ask for yuv420p. The size is 1920x1080 unless a test sets it afterwards.
VideoStream video_of(const std::string& codec, std::int64_t fps_num = 24, std::int64_t fps_den = 1,
                     std::optional<std::string> pix_fmt = std::nullopt) {
    VideoStream video;
    video.codec = codec;
    video.width = 1920;
    video.height = 1080;
    video.fps_num = fps_num;
    video.fps_den = fps_den;
    video.pix_fmt = std::move(pix_fmt);
    return video;
}

// The two optional values matter when they are left out. Without a bit rate no "-b:a" option is
// expected, and without a layout the name is worked out from the number of channels, as
// ChannelLayouts checks.
AudioStream audio_of(const std::string& codec, std::int64_t channels, std::int64_t sample_rate,
                     std::optional<std::int64_t> bit_rate = std::nullopt, std::optional<std::string> layout = std::nullopt) {
    AudioStream audio;
    audio.codec = codec;
    audio.channels = channels;
    audio.sample_rate = sample_rate;
    audio.bit_rate = bit_rate;
    audio.channel_layout = std::move(layout);
    return audio;
}

// The head is taken by value, so card_prefix, which is constant and shared by the command tests,
// stays as it is while the copy grows.
Args concat(Args head, const Args& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Expected commands are built with filter_path itself, so they check where a path stands in the
// filter and not how it is quoted. The quoting is pinned by the literal strings in FilterPaths; a
// change to the rules has to be made there.
std::string filter_path_of(const std::filesystem::path& path) { return filter_path(path_to_utf8(path), this_platform); }

// The value that follows `option` in an argument list, or "" when it is not there.
std::string value_after(const Args& args, const std::string& option) {
    // The loop stops one short of the end, because a last argument has no value after it. The
    // first match wins: in a command with several inputs, asking for "-i" gives the first one, the
    // card's background.
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == option) return args[i + 1];
    // An absent option and an option with an empty value look the same to the caller.
    // ReorderingFollowsTheSource makes use of this: codecs without a parameter list are expected
    // to give "".
    return "";
}

// The arguments a card command starts with, before its inputs. "-y" lets ffmpeg overwrite an
// output that exists, which matters where a test makes the same card more than once, and
// "-progress pipe:1" sends the progress to standard output while "-loglevel error" keeps the rest
// quiet.
const Args card_prefix = {"-hide_banner", "-loglevel", "error", "-y", "-progress", "pipe:1", "-nostats"};

// Font files of just the tables read_card_font reads, built number by number (big-endian).
std::string be16(int value) { return {static_cast<char>((value >> 8) & 0xFF), static_cast<char>(value & 0xFF)}; }
// The high half goes first, as sfnt files are big-endian: 0x00010000 becomes be16(1) and be16(0),
// the bytes 00 01 00 00.
std::string be32(std::uint32_t value) { return be16(static_cast<int>(value >> 16)) + be16(static_cast<int>(value & 0xFFFF)); }

// The tag must be exactly four characters. It is copied into the directory as it stands, and a
// shorter or longer one would shift the fields after it in the 16-byte entry.
struct Table {
    std::string tag, bytes;
};

// An sfnt face whose table directory lies at `at` in the file (table offsets count from the
// start of the file).
std::string sfnt(const std::vector<Table>& tables, std::uint32_t version = 0x00010000, std::size_t at = 0) {
    // The header is 12 bytes: four for the version, two for the number of tables and six for the
    // binary-search fields, which are left at zero here.
    std::string directory = be32(version) + be16(static_cast<int>(tables.size())) + std::string(6, '\0');
    std::string data;
    // The tables' data begins behind the header and one 16-byte entry for each table. With two
    // tables and the face at 0 that is 12 + 32 = 44; with the face at 20, as in the collection
    // case, it is 64.
    std::size_t offset = at + 12 + 16 * tables.size();
    for (const Table& t : tables) {
        // An entry is the tag, a checksum (left at zero), the offset and the length. The offset
        // uses the size of the data gathered so far, so the entry has to be written before this
        // table's bytes are added; the other way round each entry would point behind its own
        // table.
        directory += t.tag + be32(0) + be32(static_cast<std::uint32_t>(offset + data.size())) + be32(static_cast<std::uint32_t>(t.bytes.size()));
        data += t.bytes;
    }
    // The tables follow each other without padding, in the order they were given.
    // FilesThatAreNotFonts depends on this when it cuts one byte off the end to damage the last
    // table.
    return directory + data;
}

// Units per em lie 18 bytes into "head"; the zeros around them fill the table to its full 54
// bytes.
Table head_table(int units_per_em) { return {"head", std::string(18, '\0') + be16(units_per_em) + std::string(34, '\0')}; }
// The descender is negative in this table, and be16 keeps its low 16 bits, which is two's
// complement: -483 is written as FE 1D. The Windows descent in "OS/2" is a positive number
// instead, so the two tables of one font carry opposite signs.
Table hhea_table(int ascender, int descender) { return {"hhea", be32(0x00010000) + be16(ascender) + be16(descender) + std::string(28, '\0')}; }
// The Windows ascent lies at byte 74 and the descent at byte 76, so a reader needs 78 bytes to
// have both. A size of 76 leaves the ascent and cuts off the descent, which is how the "too short"
// case is made.
Table os2_table(int win_ascent, int win_descent, std::size_t size = 96) {
    std::string bytes = std::string(74, '\0') + be16(win_ascent) + be16(win_descent);
    // This both lengthens and shortens: the default of 96 adds zeros behind the two metrics, while
    // a smaller size cuts the table.
    bytes.resize(size, '\0');
    return {"OS/2", bytes};
}

// The numbers are those of the OpenType "name" table: platform 3 is Windows, 1 Macintosh and 0
// Unicode; id 1 is the family and 4 the full name; language 0x409 is American English on the
// Windows platform.
struct Name {
    int platform, encoding, language, id;
    std::string text;  // UTF-8, written as UTF-16BE
};

// Builds a 6-byte header, one 12-byte record for each name, and then the strings. The header says
// where the strings begin, 6 + 12 for a single name, and each record's own offset counts from that
// place and not from the start of the table.
Table name_table(const std::vector<Name>& names) {
    std::string records, strings;
    for (const Name& n : names) {
        std::string utf16;
        for (char32_t c : code_points(n.text)) {
            if (c >= 0x10000) {
                // Characters beyond the basic plane take two UTF-16 units. For U+1D538 the rest
                // after subtracting 0x10000 is 0xD538; its upper bits, 0x35, give D835 and its
                // lower ten, 0x138, give DD38.
                utf16 += be16(static_cast<int>(0xD800 + ((c - 0x10000) >> 10))) + be16(static_cast<int>(0xDC00 + ((c - 0x10000) & 0x3FF)));
            } else {
                utf16 += be16(static_cast<int>(c));
            }
        }
        // Length and offset are in bytes, not in characters. The offset is the size of the strings
        // before this one, so the record must be made before the text is appended below.
        records += be16(n.platform) + be16(n.encoding) + be16(n.language) + be16(n.id) + be16(static_cast<int>(utf16.size())) +
                   be16(static_cast<int>(strings.size()));
        strings += utf16;
    }
    return {"name", be16(0) + be16(static_cast<int>(names.size())) + be16(static_cast<int>(6 + records.size())) + records + strings};
}

// A plain font named "Card Sans Book" (family "Card Sans"), 2048 units to the em and 2384
// from Windows ascent to descent, like DejaVu Sans.
std::string card_sans() {
    // Both metric tables say 1901 up and 483 down, so the line height is 2384 / 2048 = 1.1640625
    // em whichever of them is read. At font size 36 that is 41.90625 pixels, the number the libass
    // test counts with.
    return sfnt({head_table(2048), hhea_table(1901, -483), os2_table(1901, 483),
                 name_table({{3, 1, 0x409, 1, "Card Sans"}, {3, 1, 0x409, 4, "Card Sans Book"}})});
}

}  // namespace

// The font size is the picture's height times the ratio, rounded, and not below 12: 1080 * 0.06 =
// 64.8 gives 65, and 100 * 0.05 = 5 gives 12. The expected spacing is a quarter of the size
// rounded down, so 63 gives 15. The line limit follows from width and font size but does not fall
// below 10 characters.
TEST(Cards, LayoutFromPictureAndStyle) {
    struct Case {
        std::int64_t width, height;
        double ratio;
        std::int64_t font_size, line_spacing;
        std::size_t line_limit;
    } cases[] = {
        {1920, 1080, 0.06, 65, 16, 45},
        {200, 100, 0.05, 12, 3, 25},      // the smallest font
        {200, 1080, 0.06, 65, 16, 10},    // the shortest line
        {1000, 1000, 0.0125, 13, 3, 118}, // 12.5 rounds up
        {1000, 1000, 0.0625, 63, 15, 24}, // 62.5 rounds up
        {1280, 720, 0.0, 12, 3, 164},
    };
    for (const Case& c : cases) {
        VideoStream video = video_of("h264");
        video.width = c.width;
        video.height = c.height;
        CardStyle style;
        style.font_size_ratio = c.ratio;
        CardLayout layout = card_layout(video, style);
        // A name for the case, since these rows carry no description of their own; without it a
        // failure would show two numbers and not which picture they belong to.
        const std::string why = std::to_string(c.width) + "x" + std::to_string(c.height) + " at " + std::to_string(c.ratio);
        EXPECT_EQ(layout.font_size, c.font_size) << why;
        EXPECT_EQ(layout.line_spacing, c.line_spacing) << why;
        EXPECT_EQ(layout.line_limit, c.line_limit) << why;
    }
}

// The limit counts characters, including the blank between words: "abcd efghi" is 4 + 1 + 5 = 10
// and fits in 10. The accented row is 13 bytes for its first 7 characters, so counting bytes would
// break it too early, and the row of four faces would be too long if it were counted in UTF-16
// units.
TEST(Cards, TextWrapping) {
    struct Case {
        const char* why;
        // Some literals are split in two, as in "b\xC2\xA0" "c". A hexadecimal escape takes in
        // every hex digit that follows, so joined to the "c" it would be read as one number too
        // large for a char.
        std::string text;
        std::size_t limit;
        std::string lines;
    } cases[] = {
        {"CR LF line ends and an empty line between", "one\r\n\r\ntwo", 10, "one\n\ntwo"},
        {"filled greedily", "abcd efgh ijkl", 10, "abcd efgh\nijkl"},
        {"exactly the limit fits", "abcd efghi", 10, "abcd efghi"},
        {"one over does not", "abcd efghij", 10, "abcd\nefghij"},
        {"a long word stays whole", "abcdefghijklmn", 10, "abcdefghijklmn"},
        {"a long word stands alone", "ab abcdefghijklmn cd", 10, "ab\nabcdefghijklmn\ncd"},
        {"runs of blanks and tabs are one break", "  lots   of\tspace  ", 20, "lots of space"},
        {"a paragraph of blanks is one empty line", "a\n   \nb", 10, "a\n\nb"},
        {"a final line feed leaves an empty last line", "a\n", 10, "a\n"},
        {"nothing", "", 10, ""},
        {"characters, not bytes", "\xC3\xA9\xC3\xA9\xC3\xA9 \xC3\xA9\xC3\xA9\xC3\xA9 \xC3\xA9\xC3\xA9\xC3\xA9", 7,
         "\xC3\xA9\xC3\xA9\xC3\xA9 \xC3\xA9\xC3\xA9\xC3\xA9\n\xC3\xA9\xC3\xA9\xC3\xA9"},
        {"characters beyond the basic plane count once", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80 ab", 7,
         "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80 ab"},
        {"Unicode blanks break words", "a\xE3\x80\x80" "b\xC2\xA0" "c", 10, "a b c"},
        {"a lone CR is a blank", "a\rb", 10, "a b"},
    };
    for (const Case& c : cases) EXPECT_EQ(wrap_card_text(c.text, c.limit), c.lines) << c.why;
}

// With a fade of 0.5 in 4 seconds the text's strength is t/0.5 at first, 1 in the middle and
// (4-t)/0.5 after 3.5 s; at 0.25 s it is a half. The commas carry a backslash because the
// expression stands inside a filter's option. Very small and very large numbers are written out in
// full, without an exponent, and a fade of zero or less is the constant 1.
TEST(Cards, FadeExpression) {
    struct Case {
        double fade, seconds;
        const char* alpha;
    } cases[] = {
        {0.5, 4, "if(lt(t\\,0.5),t/0.5,if(gt(t\\,4-0.5),(4-t)/0.5,1))"},
        {1, 2, "if(lt(t\\,1),t/1,if(gt(t\\,2-1),(2-t)/1,1))"},
        {0.75, 10.01, "if(lt(t\\,0.75),t/0.75,if(gt(t\\,10.01-0.75),(10.01-t)/0.75,1))"},
        {0.00001, 1e20, "if(lt(t\\,0.00001),t/0.00001,if(gt(t\\,100000000000000000000-0.00001),(100000000000000000000-t)/0.00001,1))"},
        {0, 2, "1"},
        {-1, 2, "1"},
    };
    for (const Case& c : cases) EXPECT_EQ(fade_expression(c.fade, c.seconds), c.alpha) << c.fade << " of " << c.seconds;
}

// The platform is an argument, so both sets of rules are checked on whatever system runs the
// tests. Trace of an apostrophe: "it\" is inside quotes, the next quote closes them, \' gives a
// quote and another quote opens them again. The graph's reading leaves it\'s, and the option's
// reading turns that into it's. On Windows backslashes become forward slashes, and the drive's
// colon still needs its backslash.
TEST(Cards, FilterPaths) {
    // Raw strings: what ffmpeg is given, character for character. Inside the single quotes only
    // a quote means anything to the reading of the graph; a backslash there is left for the
    // reading of the option value, which turns \: \' \\ and \<blank> into the character.
    struct Case {
        const char* why;
        Platform platform;
        std::string path;
        std::string quoted;
    } cases[] = {
        {"a plain path", Platform::Posix, "/usr/share/fonts/DejaVuSans.ttf", R"('/usr/share/fonts/DejaVuSans.ttf')"},
        {"an apostrophe closes the quotes, stands escaped and opens them again", Platform::Posix, "/home/me/it's here.txt",
         R"('/home/me/it\'\''s here.txt')"},
        {"a colon ends an option", Platform::Posix, "/a:b/c", R"('/a\:b/c')"},
        {"a backslash is part of a name", Platform::Posix, "/a\\b/c\\", R"('/a\\b/c\\')"},
        {"graph characters need nothing inside quotes", Platform::Posix, "/a[0],b;c]/d", R"('/a[0],b;c]/d')"},
        {"double quotes, percent signs and leading signs stay", Platform::Posix, "/\"x\"/%d%03d/-a/+b", R"('/"x"/%d%03d/-a/+b')"},
        {"blanks at the ends would be dropped", Platform::Posix, " a b ", R"('\ a b\ ')"},
        {"a line feed at the end too", Platform::Posix, "/a\n", "'/a\\\n'"},
        {"nothing", Platform::Posix, "", "''"},
        {"Windows folders", Platform::Windows, "C:\\Windows\\Fonts\\arial.ttf", R"('C\:/Windows/Fonts/arial.ttf')"},
        {"Windows with a colon and an apostrophe in a name", Platform::Windows, "D:\\it's\\a:b",
         R"('D\:/it\'\''s/a\:b')"},
    };
    for (const Case& c : cases) EXPECT_EQ(filter_path(c.path, c.platform), c.quoted) << c.why;
}

// Values of ordinary colour characters go into the filter unquoted; others are quoted by the same
// scheme as paths. Without the quoting, "red:fontsize=300" would end the colour at the colon and
// set a second option. An empty value is written as two quotes, so that the option still has one.
TEST(Cards, FilterValues) {
    struct Case {
        std::string value;
        std::string written;
    } cases[] = {
        {"white", "white"},
        {"yellow@0.9", "yellow@0.9"},
        {"0x101010", "0x101010"},
        {"#ff8000", "#ff8000"},
        {"red:fontsize=300", R"('red\:fontsize=300')"},
        {"red,scale=2:2", R"('red,scale=2\:2')"},
        {"it's", R"('it\'\''s')"},
        {" white", R"('\ white')"},
        {"", "''"},
    };
    for (const Case& c : cases) EXPECT_EQ(filter_value(c.value), c.written) << c.value;
}

// A layout the stream names is used as it is, even where it differs from the usual one for that
// number of channels, as "5.1(side)" does for six. Without a name, 1, 2, 6 and 8 channels have
// common names and the other counts tried are written as a number with "c". The result is what the
// silent source is given as its channel layout.
TEST(Cards, ChannelLayouts) {
    struct Case {
        std::int64_t channels;
        std::optional<std::string> layout;
        const char* name;
    } cases[] = {
        {1, std::nullopt, "mono"}, {2, std::nullopt, "stereo"}, {6, std::nullopt, "5.1"},  {8, std::nullopt, "7.1"},
        {3, std::nullopt, "3c"},   {12, std::nullopt, "12c"},   {6, "5.1(side)", "5.1(side)"}, {2, "downmix", "downmix"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(channel_layout_name(audio_of("aac", c.channels, 48000, std::nullopt, c.layout)), c.name) << c.name;
}

TEST(Cards, VideoEncoders) {
    // Lets a row set a few more fields in place. The stream is taken by value and returned, so
    // each case owns its own copy and nothing is shared between rows.
    auto with = [](VideoStream video, auto change) {
        change(video);
        return video;
    };
    const VideoStream hevc_hdr = with(video_of("hevc", 25, 1, "yuv420p10le"), [](VideoStream& v) {
        // HEVC stores its level times 30, so 153 is 5.1 and 120 is 4.0. H.264 stores it times ten,
        // which is why the row with 41 expects "4.1". Levels of zero or below mean that none is
        // known, and the option is then left out.
        v.level = 153;
        v.color_range = "tv";
        v.chroma_location = "left";
        v.color_primaries = "bt2020";
        v.color_transfer = "smpte2084";
        v.color_space = "bt2020nc";
    });
    // Colour signalling is expected twice for H.264: inside x264's parameter list, which writes it
    // into the stream, and as ffmpeg's own options. Range and chroma location appear only among
    // ffmpeg's options here, whereas the x265 rows have them in the parameter list too.
    const VideoStream h264_coloured = with(video_of("h264", 60, 1), [](VideoStream& v) {
        v.color_range = "pc";
        v.color_primaries = "bt709";
        v.color_transfer = "iec61966-2-1";
        v.color_space = "smpte170m";
        v.chroma_location = "topleft";
    });
    struct Case {
        const char* why;
        VideoStream video;
        // The group of pictures is two seconds long. 24000/1001 frames a second times two is
        // 47.95, so 48, with a least distance of 24 where the encoder takes one. At 1.25 frames a
        // second 2.5 rounds up to 3, at 0.2 the result is raised to 1, and an unknown rate of 0/0
        // gives the 48 of a 24 fps movie.
        Args args;
    } cases[] = {
        {"h264 10-bit 4:2:2 at NTSC film rate with a level", with(video_of("h264", 24000, 1001, "yuv422p10le"), [](VideoStream& v) { v.level = 41; }),
         {"-c:v", "libx264", "-preset", "slow", "-crf", "18", "-profile:v", "high10", "-level:v", "4.1", "-x264-params",
          "keyint=48:min-keyint=24:repeat-headers=1:bframes=0", "-bf", "0", "-pix_fmt", "yuv422p10le"}},
        {"h264 4:4:4", video_of("h264", 25, 1, "yuv444p"),
         {"-c:v", "libx264", "-preset", "slow", "-crf", "18", "-profile:v", "high444", "-x264-params",
          "keyint=50:min-keyint=25:repeat-headers=1:bframes=0", "-bf", "0", "-pix_fmt", "yuv444p"}},
        {"h264 4:2:2 with a level of 0", with(video_of("h264", 25, 1, "yuv422p"), [](VideoStream& v) { v.level = 0; }),
         {"-c:v", "libx264", "-preset", "slow", "-crf", "18", "-profile:v", "high422", "-x264-params",
          "keyint=50:min-keyint=25:repeat-headers=1:bframes=0", "-bf", "0", "-pix_fmt", "yuv422p"}},
        {"h264 10-bit 4:4:4: 10 is tested first", video_of("h264", 25, 1, "yuv444p10le"),
         {"-c:v", "libx264", "-preset", "slow", "-crf", "18", "-profile:v", "high10", "-x264-params",
          "keyint=50:min-keyint=25:repeat-headers=1:bframes=0", "-bf", "0", "-pix_fmt", "yuv444p10le"}},
        {"h264 at 60 with colour signalling", h264_coloured,
         {"-c:v", "libx264", "-preset", "slow", "-crf", "18", "-profile:v", "high", "-x264-params",
          "keyint=120:min-keyint=60:repeat-headers=1:bframes=0:colorprim=bt709:transfer=iec61966-2-1:colormatrix=smpte170m", "-bf", "0",
          "-pix_fmt", "yuv420p", "-color_range", "pc", "-color_primaries", "bt709", "-color_trc", "iec61966-2-1",
          "-colorspace", "smpte170m", "-chroma_sample_location", "topleft"}},
        {"hevc 10-bit HDR with level 153", hevc_hdr,
         {"-c:v", "libx265", "-preset", "slow", "-crf", "18", "-profile:v", "main10", "-x265-params",
          "keyint=50:min-keyint=25:repeat-headers=1:bframes=0:level-idc=5.1:range=limited:chromaloc=0:colorprim=bt2020:"
          "transfer=smpte2084:colormatrix=bt2020nc",
          "-bf", "0", "-pix_fmt", "yuv420p10le", "-color_range", "tv", "-color_primaries", "bt2020", "-color_trc", "smpte2084",
          "-colorspace", "bt2020nc", "-chroma_sample_location", "left"}},
        {"hevc 12-bit, full range, level 120", with(video_of("hevc", 24, 1, "yuv420p12le"), [](VideoStream& v) {
             v.level = 120;
             v.color_range = "pc";
         }),
         {"-c:v", "libx265", "-preset", "slow", "-crf", "18", "-profile:v", "main12", "-x265-params",
          "keyint=48:min-keyint=24:repeat-headers=1:bframes=0:level-idc=4.0:range=full", "-bf", "0", "-pix_fmt",
          "yuv420p12le", "-color_range", "pc"}},
        {"hevc without pixel format and a negative level", with(video_of("hevc", 30000, 1001), [](VideoStream& v) { v.level = -3; }),
         {"-c:v", "libx265", "-preset", "slow", "-crf", "18", "-profile:v", "main", "-x265-params",
          "keyint=60:min-keyint=30:repeat-headers=1:bframes=0", "-bf", "0", "-pix_fmt", "yuv420p"}},
        {"av1", video_of("av1", 30, 1, "yuv420p"),
         {"-c:v", "libsvtav1", "-preset", "8", "-crf", "28", "-g", "60", "-bf", "0", "-pix_fmt", "yuv420p"}},
        {"vp9 without a frame rate", video_of("vp9", 0, 0),
         {"-c:v", "libvpx-vp9", "-crf", "28", "-b:v", "0", "-g", "48", "-row-mt", "1", "-bf", "0", "-pix_fmt", "yuv420p"}},
        {"vp8 at 1.25 fps: 2.5 rounds up", video_of("vp8", 5, 4),
         {"-c:v", "libvpx", "-crf", "12", "-b:v", "2M", "-g", "3", "-bf", "0", "-pix_fmt", "yuv420p"}},
        {"vp8 at 0.2 fps: at least 1", video_of("vp8", 1, 5),
         {"-c:v", "libvpx", "-crf", "12", "-b:v", "2M", "-g", "1", "-bf", "0", "-pix_fmt", "yuv420p"}},
        {"mpeg4 advanced simple", with(video_of("mpeg4", 25, 1), [](VideoStream& v) { v.profile = "Advanced Simple Profile"; }),
         {"-c:v", "mpeg4", "-q:v", "3", "-g", "50", "-profile:v", "15", "-bf", "0", "-pix_fmt", "yuv420p"}},
        {"mpeg4 simple", with(video_of("mpeg4", 25, 1), [](VideoStream& v) { v.profile = "Simple Profile"; }),
         {"-c:v", "mpeg4", "-q:v", "3", "-g", "50", "-bf", "0", "-pix_fmt", "yuv420p"}},
        {"mpeg2video", video_of("mpeg2video", 25, 1, "yuv422p"),
         {"-c:v", "mpeg2video", "-q:v", "3", "-g", "50", "-bf", "0", "-pix_fmt", "yuv422p"}},
        {"mpeg1video", video_of("mpeg1video", 25, 1),
         {"-c:v", "mpeg1video", "-q:v", "3", "-g", "50", "-bf", "0", "-pix_fmt", "yuv420p"}},
        {"mjpeg", video_of("mjpeg", 25, 1, "yuvj422p"), {"-c:v", "mjpeg", "-q:v", "3", "-bf", "0", "-pix_fmt", "yuvj422p"}},
        {"dnxhd", video_of("dnxhd", 25, 1, "yuv422p10le"),
         {"-c:v", "dnxhd", "-profile:v", "dnxhr_hq", "-bf", "0", "-pix_fmt", "yuv422p10le"}},
        {"prores", video_of("prores", 25, 1, "yuv422p10le"),
         {"-c:v", "prores_ks", "-profile:v", "3", "-bf", "0", "-pix_fmt", "yuv422p10le"}},
    };
    for (const Case& c : cases) {
        // The preset "slow" reaches only the x264 and x265 rows. The other encoders have fixed
        // settings, such as preset 8 for SVT-AV1, so the user's choice must not turn up in their
        // arguments.
        auto args = video_encoder_args(c.video, "slow");
        ASSERT_TRUE(args.ok()) << c.why << ": " << args.error();
        EXPECT_EQ(*args, c.args) << c.why;
    }

    // x265's chroma sample location numbers.
    struct Location {
        const char* name;
        const char* number;
    } locations[] = {{"center", "1"}, {"topleft", "2"}, {"top", "3"}, {"bottomleft", "4"},
                     {"bottom", "5"}, {"left", "0"},    {"unspecified", "0"}};
    // The streams have no level and no other colour fields, so the location is the one thing added
    // to the list and the whole string can be compared. An unspecified location gives 0, the same
    // number as "left".
    for (const Location& l : locations) {
        auto args = video_encoder_args(with(video_of("hevc"), [&](VideoStream& v) { v.chroma_location = l.name; }), "fast");
        ASSERT_TRUE(args.ok()) << l.name;
        EXPECT_EQ(value_after(*args, "-x265-params"),
                  std::string("keyint=48:min-keyint=24:repeat-headers=1:bframes=0:chromaloc=") + l.number)
            << l.name;
    }

    // Codec names are compared exactly, which is why "H264" in capitals is refused like a codec
    // that is not known at all. The message is compared as a whole because the user reads it: it
    // names the codec and says what still works.
    for (const char* codec : {"vc1", "wmv3", "H264", "unknown"}) {
        auto args = video_encoder_args(video_of(codec), "fast");
        ASSERT_FALSE(args.ok()) << codec;
        EXPECT_EQ(args.error(), std::string("The video is encoded with '") + codec +
                                    "', which ffmpeg cannot encode, so text cards cannot be inserted. Remove and Mute still work.");
    }
}

// The heads and a few lines of "ffmpeg -hide_banner -encoders" as Debian's ffmpeg 5.1 and
// 7.1 print them.
const char* const encoders_5_1 = R"(Encoders:
 V..... = Video
 A..... = Audio
 S..... = Subtitle
 .F.... = Frame-level multithreading
 ..S... = Slice-level multithreading
 ...X.. = Codec is experimental
 ....B. = Supports draw_horiz_band
 .....D = Supports direct rendering method 1
 ------
 V....D libaom-av1           libaom AV1 (codec av1)
 V....D librav1e             librav1e AV1 (codec av1)
 V..... libsvtav1            SVT-AV1(Scalable Video Technology for AV1) encoder (codec av1)
 V..X.D avui                 Avid Meridien Uncompressed
 V..... cinepak              Cinepak
 V.S..D vc2                  SMPTE VC-2 (codec dirac)
 V....D libx264              libx264 H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10 (codec h264)
 V....D libx264rgb           libx264 H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10 RGB (codec h264)
 V....D h264_nvenc           NVIDIA NVENC H.264 encoder (codec h264)
 V..... h264_omx             OpenMAX IL H.264 video encoder (codec h264)
 V.S... mpeg4                MPEG-4 part 2
 V..... libxvid              libxvidcore MPEG-4 part 2 (codec mpeg4)
 V..... msvideo1             Microsoft Video-1
 V....D libtheora            libtheora Theora (codec theora)
 A..... aac                  AAC (Advanced Audio Coding)
 A..X.. opus                 Opus
 S..... subrip               SubRip subtitle (codec subrip)
)";
// This list has no libx264, only H.264 encoders that need particular hardware or drivers, and no
// SVT-AV1. The cases where no encoder may be chosen, or a less preferred one is, rest on those
// gaps; adding a software H.264 encoder here would change what they test.
const char* const encoders_7_1 = R"(Encoders:
 V..... = Video
 A..... = Audio
 S..... = Subtitle
 .F.... = Frame-level multithreading
 ..S... = Slice-level multithreading
 ...X.. = Codec is experimental
 ....B. = Supports draw_horiz_band
 .....D = Supports direct rendering method 1
 ------
 V....D libaom-av1           libaom AV1 (codec av1)
 V....D av1_nvenc            NVIDIA NVENC av1 encoder (codec av1)
 V..... av1_qsv              AV1 (Intel Quick Sync Video acceleration) (codec av1)
 V....D cinepak              Cinepak
 V....D h264_nvenc           NVIDIA NVENC H.264 encoder (codec h264)
 V..... h264_qsv             H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10 (Intel Quick Sync Video acceleration) (codec h264)
 V..... h264_v4l2m2m         V4L2 mem2mem H.264 encoder wrapper (codec h264)
 V....D h264_vaapi           H.264/AVC (VAAPI) (codec h264)
 V....D h264_vulkan          H.264/AVC (Vulkan) (codec h264)
 V..... msvideo1             Microsoft Video-1
 A....D aac                  AAC (Advanced Audio Coding)
)";

// The listing is read by its flags, its name column and the "(codec ...)" at the end of a line; an
// encoder without that ending writes the codec of its own name. Descriptions may hold other
// brackets, as "(Intel Quick Sync Video acceleration) (codec av1)" does, and these must not be
// taken for the codec.
TEST(Cards, EncoderListings) {
    auto five = parse_video_encoders(encoders_5_1);
    auto seven = parse_video_encoders(encoders_7_1);
    ASSERT_TRUE(five.ok()) << five.error();
    ASSERT_TRUE(seven.ok()) << seven.error();
    // Video encoders only, the legend left out, each with the codec it writes.
    EXPECT_EQ(five->size(), 14u);
    EXPECT_EQ(seven->size(), 10u);
    // Turns an entry into one string, so that a table of names can check presence, codec and the
    // experimental flag in a single comparison. The return type is written out because one branch
    // returns a std::string and the other a literal, which a lambda cannot deduce.
    auto described = [](const VideoEncoders& list, const std::string& name) -> std::string {
        for (const VideoEncoder& e : list)
            if (e.name == name) return e.codec + (e.experimental ? " experimental" : "");
        return "missing";
    };
    struct Listed {
        const char* name;
        const char* five;   // codec in 5.1's list
        const char* seven;  // in 7.1's
    } listed[] = {
        {"cinepak", "cinepak", "cinepak"}, {"msvideo1", "msvideo1", "msvideo1"}, {"libx264", "h264", "missing"},
        {"vc2", "dirac", "missing"},       {"avui", "avui experimental", "missing"}, {"h264_vulkan", "missing", "h264"},
        {"libaom-av1", "av1", "av1"},      {"aac", "missing", "missing"},            {"opus", "missing", "missing"},
        {"subrip", "missing", "missing"},
    };
    for (const Listed& l : listed) {
        EXPECT_EQ(described(*five, l.name), l.five) << l.name << " in 5.1";
        EXPECT_EQ(described(*seven, l.name), l.seven) << l.name << " in 7.1";
    }

    // The encoder a card is made with: the tuned one, ffmpeg's own of the codec's name, or
    // the first that needs no special hardware.
    struct Choice {
        const char* codec;
        const char* five;  // "" for none
        const char* seven;
    } choices[] = {
        {"cinepak", "cinepak", "cinepak"},
        {"msvideo1", "msvideo1", "msvideo1"},
        {"h264", "libx264", ""},  // 7.1's list here has only hardware encoders of H.264
        {"av1", "libsvtav1", "libaom-av1"},
        {"mpeg4", "mpeg4", ""},
        {"dirac", "vc2", ""},
        {"theora", "libtheora", ""},
        {"avui", "avui", ""},
        {"vc1", "", ""},
        {"unknown", "", ""},
    };
    // The result is null when nothing suits. In the 5.1 list libaom-av1 and librav1e stand before
    // libsvtav1, yet the tuned libsvtav1 is expected; in the 7.1 list, which lacks it, libaom-av1
    // is taken ahead of the hardware encoders. The experimental avui is still chosen, as it is the
    // only one for its codec.
    for (const Choice& c : choices) {
        const VideoEncoder* in_five = card_encoder(c.codec, *five);
        const VideoEncoder* in_seven = card_encoder(c.codec, *seven);
        EXPECT_EQ(in_five ? in_five->name : "", c.five) << c.codec << " in 5.1";
        EXPECT_EQ(in_seven ? in_seven->name : "", c.seven) << c.codec << " in 7.1";
    }

    // The third answer is a proper encoder line without the head of the list, and it is refused as
    // well. An answer cut short or an error text is thus reported and not mistaken for an ffmpeg
    // that has few encoders.
    for (const char* answer : {"", "ffmpeg version 7.1\nUnrecognized option 'encoders'.\n", " V..... cinepak  Cinepak\n"}) {
        auto parsed = parse_video_encoders(answer);
        ASSERT_FALSE(parsed.ok()) << answer;
        EXPECT_EQ(parsed.error(), "its answer holds no list of encoders");
    }

    struct Formats {
        const char* help;
        std::vector<std::string> formats;
    } helps[] = {
        {"Encoder cinepak [Cinepak]:\n    General capabilities: dr1 \n    Threading capabilities: none\n"
         "    Supported pixel formats: rgb24 gray\ncinepak AVOptions:\n",
         {"rgb24", "gray"}},
        {"Encoder msvideo1 [Microsoft Video-1]:\n    General capabilities: none\n    Supported pixel formats: rgb555le\n", {"rgb555le"}},
        {"Codec 'nosuch' is not recognized by FFmpeg.\n", {}},
    };
    // Formats are read up to the end of their line, so "cinepak AVOptions:" on the next one is not
    // taken in. Help without such a line gives an empty list, which the encoder settings treat as
    // "not known" and not as "takes none".
    for (const Formats& h : helps) EXPECT_EQ(parse_encoder_pixel_formats(h.help), h.formats) << h.help;
}

// Codecs without tuned settings, and tuned ones whose encoder this ffmpeg lacks, are made by
// an encoder ffmpeg has, with settings every encoder takes.
TEST(Cards, EncodersWithoutTunedSettings) {
    auto five = parse_video_encoders(encoders_5_1).value();
    // The listing itself holds no pixel formats, so this fills them in for one encoder, as asking
    // ffmpeg for that encoder's help would. The list is a copy, which leaves the shared one
    // untouched for the rows that need the formats unknown. The formats are moved into the entry,
    // which relies on a name standing in the list once.
    auto with_formats = [&](VideoEncoders list, const std::string& name, std::vector<std::string> formats) {
        for (VideoEncoder& e : list)
            if (e.name == name) e.pixel_formats = std::move(formats);
        return list;
    };
    VideoStream cinepak = video_of("cinepak", 25, 1, "rgb24");
    // Only this movie has a bit rate, so "-b:v" is expected in its row alone; the others are left
    // to the quality setting "-q:v 3".
    cinepak.bit_rate = 2277014;
    VideoStream msvideo1 = video_of("msvideo1", 15, 1, "pal8");
    VideoStream av1 = video_of("av1", 30, 1, "yuv420p");
    av1.color_range = "tv";
    VideoEncoders no_svt = five;
    // Taking the preferred AV1 encoder out makes the choice fall on libaom-av1, the first of the
    // AV1 encoders left in the list. The same movie is tried with the full list too, so the two
    // rows differ only in what ffmpeg offers.
    no_svt.erase(std::remove_if(no_svt.begin(), no_svt.end(), [](const VideoEncoder& e) { return e.name == "libsvtav1"; }), no_svt.end());
    struct Case {
        const char* why;
        VideoStream video;
        VideoEncoders encoders;
        // The general settings are quality 3 and a two-second group: 25 fps gives 50 and 15 fps
        // gives 30. The pixel format is passed on if the encoder lists it or its formats are
        // unknown; when the known formats lack it, "-pix_fmt" is left out and ffmpeg converts. An
        // experimental encoder also needs "-strict -2", without which ffmpeg refuses to use it.
        Args args;
    } cases[] = {
        {"cinepak, which takes the movie's pixel format, at the movie's bit rate", cinepak,
         with_formats(five, "cinepak", {"rgb24", "gray"}),
         {"-c:v", "cinepak", "-q:v", "3", "-g", "50", "-b:v", "2277014", "-bf", "0", "-pix_fmt", "rgb24"}},
        {"msvideo1, which does not take the movie's: ffmpeg converts", msvideo1, with_formats(five, "msvideo1", {"rgb555le"}),
         {"-c:v", "msvideo1", "-q:v", "3", "-g", "30", "-bf", "0"}},
        {"pixel formats not known", video_of("msvideo1", 25, 1, "rgb555le"), five,
         {"-c:v", "msvideo1", "-q:v", "3", "-g", "50", "-bf", "0", "-pix_fmt", "rgb555le"}},
        {"an experimental encoder", video_of("avui", 25, 1, "uyvy422"), five,
         {"-c:v", "avui", "-strict", "-2", "-q:v", "3", "-g", "50", "-bf", "0", "-pix_fmt", "uyvy422"}},
        {"AV1 without SVT-AV1: libaom, with the colour signalling", av1, no_svt,
         {"-c:v", "libaom-av1", "-q:v", "3", "-g", "60", "-bf", "0", "-pix_fmt", "yuv420p", "-color_range", "tv"}},
        {"AV1 with SVT-AV1: the tuned settings", av1, five,
         {"-c:v", "libsvtav1", "-preset", "8", "-crf", "28", "-g", "60", "-bf", "0", "-pix_fmt", "yuv420p", "-color_range", "tv"}},
    };
    for (const Case& c : cases) {
        auto args = video_encoder_args(c.video, "fast", std::nullopt, c.encoders);
        ASSERT_TRUE(args.ok()) << c.why << ": " << args.error();
        EXPECT_EQ(*args, c.args) << c.why;
    }
    // H.264 where ffmpeg has only hardware encoders of it.
    auto seven = parse_video_encoders(encoders_7_1).value();
    // H.264 has tuned settings, but they need libx264. With a list at hand that lacks it, the
    // answer is the same error as for a codec nobody can encode; the hardware encoders in the list
    // are not tried.
    auto args = video_encoder_args(video_of("h264"), "fast", std::nullopt, seven);
    ASSERT_FALSE(args.ok());
    EXPECT_EQ(args.error(), "The video is encoded with 'h264', which ffmpeg cannot encode, so text cards cannot be inserted. Remove and Mute still work.");
}

// The installed ffmpeg's own answers, and an ffmpeg that does not answer.
TEST(Cards, EncodersReadFromFfmpeg) {
    // This needs an installed ffmpeg with cinepak and libx264. The codec passed in decides which
    // encoder's formats are looked up, so the H.264 entry in the same list is found but has none.
    auto read = read_video_encoders(tool_path("ffmpeg"), "cinepak");
    ASSERT_TRUE(read.ok()) << read.error();
    const VideoEncoder* cinepak = card_encoder("cinepak", *read);
    ASSERT_NE(cinepak, nullptr);
    EXPECT_EQ(cinepak->pixel_formats, (std::vector<std::string>{"rgb24", "gray"}));
    const VideoEncoder* h264 = card_encoder("h264", *read);
    ASSERT_NE(h264, nullptr);
    EXPECT_EQ(h264->name, "libx264");
    EXPECT_TRUE(h264->pixel_formats.empty()) << "asked only for the encoder the card is made with";

    TempDir dir;
    // A script stands in for ffmpeg: it succeeds and prints something, only not a list. Success of
    // the process alone must therefore not count as an answer.
    const auto silent = reelcard::testing::write_script(dir / "ffmpeg", "echo 'ffmpeg version N'\n");
    auto unread = read_video_encoders(silent, "cinepak");
    ASSERT_FALSE(unread.ok());
    EXPECT_EQ(unread.error(), "ffmpeg did not list its encoders, so text cards cannot be inserted: its answer holds no list of encoders");
    // This one fails as a program does whose shared library cannot be loaded. The error has to
    // carry the tool's own message, since that is what tells the user why no card can be made.
    const auto failing = reelcard::testing::write_script(dir / "broken", "echo 'libavcodec.so.61: cannot open shared object file' >&2\nexit 127\n");
    unread = read_video_encoders(failing, "cinepak");
    ASSERT_FALSE(unread.ok());
    // Searching backwards from position 0 finds the text only at the very start, so this checks
    // the beginning and leaves the wording of the exit status open.
    EXPECT_EQ(unread.error().rfind("ffmpeg did not list its encoders, so text cards cannot be inserted: broken exited with", 0), 0u)
        << unread.error();
    EXPECT_NE(unread.error().find("cannot open shared object file"), std::string::npos) << unread.error();
}

// The depth is how far the movie's own pictures are reordered. None gives no B-frames, 1 gives one
// without a pyramid, and 2 or more gives three with a pyramid. x264 and x265 spell the pyramid
// differently, "none" and "normal" against 0 and 1. Encoders outside these two are kept at "-bf 0"
// whatever the depth.
TEST(Cards, ReorderingFollowsTheSource) {
    struct Case {
        const char* codec;
        std::int64_t depth;
        const char* params;  // the encoder's parameter list, "" for codecs without one
        const char* bf;
    } cases[] = {
        {"h264", 0, "keyint=48:min-keyint=24:repeat-headers=1:bframes=0", "0"},
        {"h264", 1, "keyint=48:min-keyint=24:repeat-headers=1:bframes=1:b-pyramid=none", "1"},
        {"h264", 2, "keyint=48:min-keyint=24:repeat-headers=1:bframes=3:b-pyramid=normal", "3"},
        {"h264", 4, "keyint=48:min-keyint=24:repeat-headers=1:bframes=3:b-pyramid=normal", "3"},
        {"hevc", 1, "keyint=48:min-keyint=24:repeat-headers=1:bframes=1:b-pyramid=0:level-idc=5.1", "1"},
        {"hevc", 2, "keyint=48:min-keyint=24:repeat-headers=1:bframes=3:b-pyramid=1:level-idc=5.1", "3"},
        {"vp9", 2, "", "0"},
        {"mpeg2video", 1, "", "0"},
    };
    for (const Case& c : cases) {
        VideoStream video = video_of(c.codec);
        video.reorder_depth = c.depth;
        // The level shows the order of the list: x265 takes it as level-idc after the B-frame
        // settings, while for x264 it is not part of this list.
        video.level = 153;
        auto args = video_encoder_args(video, "fast");
        ASSERT_TRUE(args.ok()) << c.codec << " " << c.depth;
        // The codec is turned into a std::string because comparing two char pointers would compare
        // addresses. Codecs other than HEVC are asked for x264's list, which vp9 and mpeg2video do
        // not have, so "" is the right answer for them.
        const std::string params = value_after(*args, c.codec == std::string("hevc") ? "-x265-params" : "-x264-params");
        EXPECT_EQ(params, c.params) << c.codec << " " << c.depth;
        EXPECT_EQ(value_after(*args, "-bf"), c.bf) << c.codec << " " << c.depth;
    }
}

TEST(Cards, SilentAudio) {
    struct Case {
        const char* why;
        AudioStream stream;
        // The position becomes the number in each option, as in "-b:a:1". A card can have several
        // audio tracks with different codecs, and an option without the number would apply to all
        // of them.
        std::size_t position;
        Args args;
    } cases[] = {
        {"aac, second track, with a bit rate", audio_of("aac", 6, 48000, 192000), 1,
         {"-c:a:1", "aac", "-b:a:1", "192000", "-ar:a:1", "48000", "-ac:a:1", "6"}},
        {"aac without a bit rate", audio_of("aac", 2, 44100), 0, {"-c:a:0", "aac", "-ar:a:0", "44100", "-ac:a:0", "2"}},
        {"ac3", audio_of("ac3", 6, 48000, 448000), 0, {"-c:a:0", "ac3", "-b:a:0", "448000", "-ar:a:0", "48000", "-ac:a:0", "6"}},
        {"eac3", audio_of("eac3", 8, 48000, 768000), 2, {"-c:a:2", "eac3", "-b:a:2", "768000", "-ar:a:2", "48000", "-ac:a:2", "8"}},
        {"mp2", audio_of("mp2", 2, 48000, 224000), 0, {"-c:a:0", "mp2", "-b:a:0", "224000", "-ar:a:0", "48000", "-ac:a:0", "2"}},
        {"wmav1", audio_of("wmav1", 2, 44100, 64000), 0, {"-c:a:0", "wmav1", "-b:a:0", "64000", "-ar:a:0", "44100", "-ac:a:0", "2"}},
        {"wmav2", audio_of("wmav2", 2, 44100, 128000), 0, {"-c:a:0", "wmav2", "-b:a:0", "128000", "-ar:a:0", "44100", "-ac:a:0", "2"}},
        {"mp3", audio_of("mp3", 2, 44100, 320000), 0, {"-c:a:0", "libmp3lame", "-b:a:0", "320000", "-ar:a:0", "44100", "-ac:a:0", "2"}},
        {"opus", audio_of("opus", 2, 48000, 96000), 0, {"-c:a:0", "libopus", "-b:a:0", "96000", "-ar:a:0", "48000", "-ac:a:0", "2"}},
        {"vorbis", audio_of("vorbis", 1, 22050, 64000), 0,
         {"-c:a:0", "libvorbis", "-b:a:0", "64000", "-ar:a:0", "22050", "-ac:a:0", "1"}},
        {"dts keeps its bit rate", audio_of("dts", 6, 48000, 1509000), 0,
         {"-c:a:0", "dca", "-strict", "-2", "-b:a:0", "1509000", "-ar:a:0", "48000", "-ac:a:0", "6"}},
        {"truehd never gets a bit rate", audio_of("truehd", 8, 48000, 4000000), 1,
         {"-c:a:1", "truehd", "-strict", "-2", "-ar:a:1", "48000", "-ac:a:1", "8"}},
        {"mlp likewise", audio_of("mlp", 6, 48000, 3000000), 0, {"-c:a:0", "mlp", "-strict", "-2", "-ar:a:0", "48000", "-ac:a:0", "6"}},
        {"flac likewise", audio_of("flac", 2, 96000, 1000000), 0, {"-c:a:0", "flac", "-ar:a:0", "96000", "-ac:a:0", "2"}},
        {"alac likewise", audio_of("alac", 2, 44100, 900000), 0, {"-c:a:0", "alac", "-ar:a:0", "44100", "-ac:a:0", "2"}},
        {"24-bit PCM likewise", audio_of("pcm_s24le", 2, 48000, 2304000), 0,
         {"-c:a:0", "pcm_s24le", "-ar:a:0", "48000", "-ac:a:0", "2"}},
        {"any PCM", audio_of("pcm_f32be", 1, 48000), 3, {"-c:a:3", "pcm_f32be", "-ar:a:3", "48000", "-ac:a:3", "1"}},
    };
    // Lossy codecs keep the source's bit rate where it is known; lossless ones never get one,
    // though their streams here have it. Some codecs are made by an encoder of another name, such
    // as dca for dts, and dca, truehd and mlp also get "-strict -2", as ffmpeg counts them as
    // experimental.
    for (const Case& c : cases) {
        auto args = silent_audio_args(c.stream, c.position);
        ASSERT_TRUE(args.ok()) << c.why << ": " << args.error();
        EXPECT_EQ(*args, c.args) << c.why;
    }
    // PCM formats are accepted as a family, but the bare name "pcm" is not one of them. "AAC"
    // shows that case matters here as well, and the two other names are codecs without an encoder
    // to match.
    for (const char* codec : {"wmapro", "pcm", "AAC", "unknown", "cook"}) {
        auto args = silent_audio_args(audio_of(codec, 2, 48000), 0);
        ASSERT_FALSE(args.ok()) << codec;
        EXPECT_EQ(args.error(), std::string("Silent audio cannot be generated for codec '") + codec + "'.");
    }
}

// A card that replaces a piece of the movie has to bring silence for every audio track, in the
// same codec, rate and channel count. 48 frames at 24 fps make the 2.000000 seconds that bound
// both the silent sources and the output.
TEST(CardCommand, ReplaceCardWithSound) {
    TempDir dir;
    CardJob job;
    job.video = video_of("h264", 24, 1, "yuv420p");
    job.audio = {audio_of("aac", 6, 48000, 384000), audio_of("flac", 2, 44100, 900000, "stereo")};
    job.text = "Hello there,\r\nworld";
    // Blanks around the path are dropped and the one inside is kept, as the expected "/fonts/Card
    // Font.ttf" shows.
    job.style.font_file = "  /fonts/Card Font.ttf \t";
    job.style.font_size_ratio = 0.06;
    job.style.text_color = "yellow@0.9";
    job.style.background_color = "0x101010";
    job.style.fade = 1.5;  // more than half the card: half the card
    job.style.preset = "slow";
    job.output = dir / "card-0.mkv";
    job.work_folder = dir.path();
    job.frames = 48;
    // Chooses drawtext; without this line the job would be drawn by libass and need a font file
    // that can be read.
    job.libass = false;

    auto args = card_command(job);
    ASSERT_TRUE(args.ok()) << args.error();
    const std::string filter = "trim=end_frame=48,drawtext=fontfile='/fonts/Card Font.ttf':textfile=" + filter_path_of(dir / "card-0.txt") +
                               ":expansion=none:text_align=M+C:fontcolor=yellow@0.9:fontsize=65:line_spacing=16"
                               ":x=(w-text_w)/2:y=(h-text_h)/2:alpha='if(lt(t\\,1),t/1,if(gt(t\\,2-1),(2-t)/1,1))'"
                               ",setsar=1,format=yuv420p";
    // Input 0 is the background and each audio track is an input of its own after it, so track n
    // is mapped from input n + 1. The first track has no layout and gets "5.1" from its six
    // channels; the FLAC track's bit rate does not appear. The fade of 1.5 s has become 1 s in the
    // filter, half of the card.
    EXPECT_EQ(*args, concat(card_prefix, {"-f", "lavfi", "-i", "color=c=0x101010:s=1920x1080:r=24",
                                          "-f", "lavfi", "-i", "anullsrc=r=48000:cl=5.1:d=2.000000",
                                          "-f", "lavfi", "-i", "anullsrc=r=44100:cl=stereo:d=2.000000",
                                          "-map", "0:v", "-map", "1:a", "-map", "2:a",
                                          "-r", "24", "-t", "2.000000", "-vf", filter,
                                          "-c:v", "libx264", "-preset", "slow", "-crf", "18", "-profile:v", "high",
                                          "-x264-params", "keyint=48:min-keyint=24:repeat-headers=1:bframes=0", "-bf", "0", "-pix_fmt", "yuv420p",
                                          "-c:a:0", "aac", "-b:a:0", "384000", "-ar:a:0", "48000", "-ac:a:0", "6",
                                          "-c:a:1", "flac", "-ar:a:1", "44100", "-ac:a:1", "2",
                                          path_to_utf8(dir / "card-0.mkv")}));
    EXPECT_EQ(read_file(dir / "card-0.txt"), "Hello there,\nworld");
}

// This job has no audio tracks, so no silent source is made and only the picture is mapped. One
// frame at 24000/1001 fps lasts 1001/24000 s, written as 0.041708, and the text size is 720 *
// 0.055 = 39.6, rounded to 40.
TEST(CardCommand, CardOverTheSourceSound) {
    TempDir dir;
    // An older text file of the same card is replaced, not appended to.
    write_file(dir / "-overlay-0.txt", "an older and much longer card text than the new one");
    CardJob job;
    job.video = video_of("vp9", 24000, 1001);
    job.video.width = 1280;
    job.video.height = 720;
    job.text = "Gr\xC3\xBC\xC3\x9F" "e %{pts}";
    job.style.font_file = "/f.ttf";
    job.style.font_size_ratio = 0.055;
    job.style.fade = 0;
    // A relative name that begins with a dash would be read by ffmpeg as an option, so the command
    // is expected to end in "./-overlay-0.mkv". The text file takes the output's name without its
    // ending but lies in the work folder.
    job.output = "-overlay-0.mkv";
    job.work_folder = dir.path();
    job.frames = 1;
    job.libass = false;

    auto args = card_command(job);
    ASSERT_TRUE(args.ok()) << args.error();
    const std::string filter = "trim=end_frame=1,drawtext=fontfile='/f.ttf':textfile=" + filter_path_of(dir / "-overlay-0.txt") +
                               ":expansion=none:text_align=M+C:fontcolor=white:fontsize=40:line_spacing=10"
                               ":x=(w-text_w)/2:y=(h-text_h)/2:alpha='1',setsar=1,format=yuv420p";
    EXPECT_EQ(*args, concat(card_prefix, {"-f", "lavfi", "-i", "color=c=black:s=1280x720:r=24000/1001", "-map", "0:v",
                                          "-r", "24000/1001", "-t", "0.041708", "-vf", filter,
                                          "-c:v", "libvpx-vp9", "-crf", "28", "-b:v", "0", "-g", "48", "-row-mt", "1",
                                          "-bf", "0", "-pix_fmt", "yuv420p", "./-overlay-0.mkv"}));
    // UTF-8 without a byte-order mark; "%{pts}" goes to drawtext as it is.
    EXPECT_EQ(read_file(dir / "-overlay-0.txt"), "Gr\xC3\xBC\xC3\x9F" "e %{pts}");

    // A negative fade is no fade either.
    job.style.fade = -2;
    // The same job is made a second time, so its text file is overwritten once more. Looking for
    // the comma after the quote makes sure that the alpha is the whole constant 1 and not the
    // start of a longer expression.
    auto negative = card_command(job);
    ASSERT_TRUE(negative.ok()) << negative.error();
    EXPECT_NE(value_after(*negative, "-vf").find(":alpha='1',"), std::string::npos) << value_after(*negative, "-vf");
}

// For a drawtext without text_align each line is centred by a filter of its own. The block is
// three lines and two gaps of 9 high; line i, counted from 0, starts i * (line_h + 9) below its
// top. The files are numbered from 1, so "card-2-line3.txt" goes with the factor 2.
TEST(CardCommand, LinesDrawnOneByOneWithoutTextAlign) {
    TempDir dir;
    CardJob job;
    job.video = video_of("h264", 25, 1, "yuv420p");
    job.video.width = 640;
    job.video.height = 360;
    job.text = "First line\n\nThird";
    job.style.font_file = "/f.ttf";
    job.style.font_size_ratio = 0.1;  // font size 36, line spacing 9
    job.output = dir / "card-2.mkv";
    job.work_folder = dir.path();
    job.frames = 30;
    job.drawtext_aligns = false;
    job.libass = false;

    auto args = card_command(job);
    ASSERT_TRUE(args.ok()) << args.error();
    // 1.2 s with the default fade of 0.75 s: 0.6 s in and out. The empty second line keeps
    // its place in the block but has no drawtext of its own.
    const std::string alpha = "alpha='if(lt(t\\,0.6),t/0.6,if(gt(t\\,1.2-0.6),(1.2-t)/0.6,1))'";
    const std::string filter =
        "trim=end_frame=30,drawtext=fontfile='/f.ttf':textfile=" + filter_path_of(dir / "card-2-line1.txt") +
        ":expansion=none:fontcolor=white:fontsize=36:x=(w-text_w)/2:y=(h-(3*line_h+2*9))/2+0*(line_h+9):" + alpha +
        ",drawtext=fontfile='/f.ttf':textfile=" + filter_path_of(dir / "card-2-line3.txt") +
        ":expansion=none:fontcolor=white:fontsize=36:x=(w-text_w)/2:y=(h-(3*line_h+2*9))/2+2*(line_h+9):" + alpha +
        ",setsar=1,format=yuv420p";
    EXPECT_EQ(value_after(*args, "-vf"), filter);
    EXPECT_EQ(read_file(dir / "card-2.txt"), "First line\n\nThird");
    EXPECT_EQ(read_file(dir / "card-2-line1.txt"), "First line");
    EXPECT_EQ(read_file(dir / "card-2-line3.txt"), "Third");
    // An empty line has nothing to draw, so no file is written for it either. Its place is kept by
    // the count of 3 and by the factor that jumps from 0 to 2.
    EXPECT_FALSE(std::filesystem::exists(dir / "card-2-line2.txt"));
}

TEST(CardCommand, NothingToDrawWithoutTextAlign) {
    // A text of Unicode blanks wraps to one empty line: the card is the background alone,
    // and the filter chain must still be one that ffmpeg reads (no empty filter before
    // "setsar").
    TempDir dir;
    CardJob job;
    job.video = video_of("h264", 25, 1, "yuv420p");
    // A no-break space and an ideographic space. Neither is an ASCII blank, so a test for ASCII
    // blanks alone would treat this text as something to draw.
    job.text = "\xC2\xA0\xE3\x80\x80";
    job.style.font_file = "/f.ttf";
    job.output = dir / "card-0.mkv";
    job.work_folder = dir.path();
    job.frames = 25;
    job.drawtext_aligns = false;
    job.libass = false;
    auto args = card_command(job);
    ASSERT_TRUE(args.ok()) << args.error();
    EXPECT_EQ(value_after(*args, "-vf"), "trim=end_frame=25,setsar=1,format=yuv420p");
}

// Besides the messages this pins the order of the checks: the video encoder first, then the sound,
// then the writing of files. A job with two faults must report the first of them.
TEST(CardCommand, Failures) {
    TempDir dir;
    // The font has to be readable, because with libass the card's font is read as well, and a bad
    // one would put a font error in place of the errors wanted here.
    write_file(dir / "f.ttf", card_sans());
    CardJob job;
    job.video = video_of("h264", 24, 1);
    job.text = "Text";
    job.style.font_file = path_to_utf8(dir / "f.ttf");
    job.output = dir / "card-0.mkv";
    job.work_folder = dir.path();
    job.frames = 24;

    const std::string no_video_encoder =
        "The video is encoded with 'vc1', which ffmpeg cannot encode, so text cards cannot be inserted. Remove and Mute still work.";
    struct Case {
        const char* why;
        std::string video_codec;
        std::vector<AudioStream> audio;
        std::filesystem::path work_folder;
        std::string error;
    } cases[] = {
        {"no card encoder for the video", "vc1", {}, dir.path(), no_video_encoder},
        {"no silent encoder for the second track", "h264", {audio_of("aac", 2, 48000), audio_of("wmapro", 2, 48000)}, dir.path(),
         "Silent audio cannot be generated for codec 'wmapro'."},
        {"the video is looked at before the sound", "vc1", {audio_of("wmapro", 2, 48000)}, dir.path(), no_video_encoder},
        {"the text file cannot be written", "h264", {}, dir / "missing", "No such file or directory (os error 2)"},
    };
    // Both ways of drawing must fail with the same words, so every case is run through each of
    // them.
    for (bool libass : {false, true}) {
        for (const Case& c : cases) {
            // One job serves all cases, so each field that a case varies is set anew on every
            // pass; a field left out here would keep its value from the case before.
            job.libass = libass;
            job.video.codec = c.video_codec;
            job.audio = c.audio;
            job.work_folder = c.work_folder;
            auto args = card_command(job);
            ASSERT_FALSE(args.ok()) << c.why << (libass ? " (libass)" : " (drawtext)");
            EXPECT_EQ(args.error(), c.error) << c.why << (libass ? " (libass)" : " (drawtext)");
        }
    }
}

// A font setting of nothing but blanks counts as none. What follows depends on the machine: where
// a default font is found both ways must use it, and where there is none both must fail with the
// same advice.
TEST(CardCommand, BlankFontFileUsesTheDefaultFont) {
    TempDir dir;
    CardJob job;
    job.video = video_of("h264", 24, 1);
    job.text = "Text";
    job.style.font_file = " \t ";
    job.output = dir / "card-0.mkv";
    job.work_folder = dir.path();
    job.frames = 24;

    job.libass = false;
    auto args = card_command(job);
    job.libass = true;
    auto drawn_by_libass = card_command(job);
    if (auto font = default_font_path()) {
        ASSERT_TRUE(args.ok()) << args.error();
        EXPECT_EQ(value_after(*args, "-vf").rfind("trim=end_frame=24,drawtext=fontfile=" + filter_path_of(*font) + ":textfile=", 0), 0u)
            << value_after(*args, "-vf");
        // libass is given a copy of it, which it finds by name.
        ASSERT_TRUE(drawn_by_libass.ok()) << drawn_by_libass.error();
        // The copy keeps its file name and lies in a folder named after the card, which is the
        // folder the filter names as fontsdir. Comparing all the bytes shows that the font is
        // copied whole.
        EXPECT_EQ(read_file(dir / "card-0-font" / font->filename()), read_file(*font));
        auto named = read_card_font(*font);
        ASSERT_TRUE(named.ok()) << named.error();
        EXPECT_NE(read_file(dir / "card-0.ass").find("\nStyle: Card," + named->name + ","), std::string::npos);
    } else {
        for (const auto& failed : {args, drawn_by_libass}) {
            ASSERT_FALSE(failed.ok());
            EXPECT_EQ(failed.error(), "No font found for the title card. Set a font file in Settings.");
        }
    }
}

// A usable name is a Windows one: the full name (id 4) is preferred to the family (id 1), and
// American English to other languages. A name with a comma or a leading "@" is passed over,
// because such a name would not survive in a script's style line or would ask for vertical text.
TEST(CardFont, NameAndLineHeightAsLibassReadsThem) {
    struct Case {
        const char* why;
        std::string bytes;
        std::string name;
        // Height of a line in ems: Windows ascent plus descent over units per em, else ascender
        // minus descender from "hhea", else 1. In the fallback rows (900 + 300) / 1000 gives 1.2.
        // It is multiplied by the font size to get the height in pixels.
        double line_height;
    } cases[] = {
        {"the full name and the Windows ascent to descent", card_sans(), "Card Sans Book", 2384.0 / 2048},
        {"American English before the first language",
         sfnt({head_table(1000), os2_table(800, 200), name_table({{3, 1, 0x407, 4, "Karte"}, {3, 1, 0x409, 4, "Card"}})}), "Card", 1.0},
        {"the first language when there is no English",
         sfnt({head_table(1000), os2_table(800, 200), name_table({{3, 1, 0x411, 4, "\xE3\x82\xAB\xE3\x83\xBC\xE3\x83\x89"}, {3, 1, 0x412, 4, "Other"}})}),
         "\xE3\x82\xAB\xE3\x83\xBC\xE3\x83\x89", 1.0},
        {"Macintosh and Unicode names are not what libass reads",
         sfnt({head_table(1000), os2_table(800, 200),
               name_table({{1, 0, 0, 4, "Mac Name"}, {0, 3, 0, 4, "Unicode Name"}, {3, 1, 0x409, 1, "Windows Family"}})}),
         "Windows Family", 1.0},
        {"a full name with a comma gives way to the family",
         sfnt({head_table(1000), os2_table(800, 200), name_table({{3, 1, 0x409, 4, "Card, Bold"}, {3, 1, 0x409, 1, "Card"}})}), "Card", 1.0},
        {"so does one asking for vertical text",
         sfnt({head_table(1000), os2_table(800, 200), name_table({{3, 1, 0x409, 4, "@Card"}, {3, 1, 0x409, 1, "Card"}})}), "Card", 1.0},
        {"symbol fonts and full Unicode names, with characters beyond the basic plane",
         sfnt({head_table(1000), os2_table(800, 200), name_table({{3, 0, 0x409, 1, "Sym"}, {3, 10, 0x409, 4, "A\xF0\x9D\x94\xB8"}})}),
         "A\xF0\x9D\x94\xB8", 1.0},
        {"hhea when the Windows metrics are zero",
         sfnt({head_table(1000), hhea_table(900, -300), os2_table(0, 0), name_table({{3, 1, 0x409, 4, "N"}})}), "N", 1.2},
        {"hhea when OS/2 is too short to hold them",
         sfnt({head_table(1000), hhea_table(900, -300), os2_table(800, 200, 76), name_table({{3, 1, 0x409, 4, "N"}})}), "N", 1.2},
        {"one em without either", sfnt({head_table(1000), name_table({{3, 1, 0x409, 4, "N"}})}), "N", 1.0},
        {"OpenType with PostScript outlines", sfnt({head_table(1000), os2_table(1100, 400), name_table({{3, 1, 0x409, 4, "N"}})}, 0x4F54544F), "N", 1.5},
        {"the first face of a collection",
         "ttcf" + be32(0x00010000) + be32(2) + be32(20) + be32(0) +
             sfnt({head_table(1000), os2_table(1100, 400), name_table({{3, 1, 0x409, 4, "First"}})}, 0x00010000, 20),
         "First", 1.5},
    };
    // In the collection case the header is five 4-byte fields, so the first face starts at byte
    // 20, and its table offsets still count from the start of the file. The second face's offset
    // is 0, which does no harm as only the first face is used.
    for (const Case& c : cases) {
        auto font = card_font_from_bytes(c.bytes, "f.ttf");
        ASSERT_TRUE(font.ok()) << c.why << ": " << font.error();
        EXPECT_EQ(font->name, c.name) << c.why;
        EXPECT_DOUBLE_EQ(font->line_height, c.line_height) << c.why;
    }
}

TEST(CardFont, FilesThatAreNotFonts) {
    const Table named = name_table({{3, 1, 0x409, 4, "N"}});
    // "name" is the last table, so taking one byte off the file makes exactly this table end one
    // byte too late. The directory itself stays whole, unlike in the case cut at 30 bytes, which
    // ends inside the second entry (12 + 16 = 28).
    std::string past_the_end = sfnt({head_table(1000), named});
    past_the_end.resize(past_the_end.size() - 1);
    struct Case {
        const char* why;
        std::string bytes;
    } cases[] = {
        {"nothing", ""},
        {"a web font", "wOFF" + sfnt({head_table(1000), named}).substr(4)},
        {"a Type 1 font", "%!PS-AdobeFont-1.0: NimbusSans-Regular 1.00\n"},
        {"no name table", sfnt({head_table(1000), os2_table(800, 200)})},
        {"no head table", sfnt({os2_table(800, 200), named})},
        {"no units per em", sfnt({head_table(0), named})},
        {"only names libass does not read", sfnt({head_table(1000), name_table({{1, 0, 0, 4, "Mac"}, {3, 1, 0x409, 4, "@V"}})})},
        {"a table that ends past the end of the file", past_the_end},
        {"a table directory cut short", sfnt({head_table(1000), named}).substr(0, 30)},
        {"an empty collection", "ttcf" + be32(0x00010000) + be32(0)},
        {"a collection whose face lies past the end", "ttcf" + be32(0x00010000) + be32(1) + be32(4000)},
    };
    for (const Case& c : cases) {
        // The path given here is used for the message alone; the bytes come from the case. Its
        // apostrophe must appear as it is, since the message is for reading and not for a filter.
        auto font = card_font_from_bytes(c.bytes, "/fonts/it's.ttf");
        ASSERT_FALSE(font.ok()) << c.why;
        EXPECT_EQ(font.error(), "The card font '/fonts/it's.ttf' is not a TrueType or OpenType font.") << c.why;
    }

    TempDir dir;
    // A file that cannot be read is told apart from one that is no font, so the user learns
    // whether the path or the file is at fault.
    auto missing = read_card_font(dir / "missing.ttf");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "The card font '" + path_to_utf8(dir / "missing.ttf") +
                                   "' cannot be read: No such file or directory (os error 2)");
}

TEST(Cards, AssEventTextShowsWhatWasTyped) {
    // U+2060, the word joiner, has no width. Put between a backslash and one of N, n, h or a
    // brace, it keeps libass from seeing a line break, a hard space or an escaped brace where the
    // user typed two plain characters.
    const std::string joiner = "\xE2\x81\xA0";
    struct Case {
        std::string line;
        std::string text;
    } cases[] = {
        {"plain: 100% 'quoted' \"too\", a:b;c", "plain: 100% 'quoted' \"too\", a:b;c"},
        {"{\\b1}bold? {\\fad(0,0)}", "\\{\\b1\\}bold? \\{\\fad(0,0)\\}"},  // no block: a backslash before other letters stays
        {"a\\Nb a\\nb a\\hb", "a\\" + joiner + "Nb a\\" + joiner + "nb a\\" + joiner + "hb"},
        {"\\{ \\}", "\\" + joiner + "\\{ \\" + joiner + "\\}"},
        {"\\\\N", "\\\\" + joiner + "N"},
        {"C:\\Users\\me\\", "C:\\Users\\me\\"},
        {"{", "\\{"},
        {"", ""},
    };
    // Braces get a backslash, or libass would take what stands between them for style commands and
    // not show it. In "\\N" typed with two backslashes only the second stands before the N, so the
    // joiner goes after that one. A backslash at the end of the text needs nothing.
    for (const Case& c : cases) EXPECT_EQ(ass_event_text(c.line), c.text) << c.line;
}

// Here the text is drawn once by libass from a script, and the single picture is then held and
// faded. The test covers the three things that must agree: the filter, the script with its
// positions, and the font copy that the script's style finds by name.
TEST(CardCommand, TextDrawnByLibass) {
    TempDir dir;
    // The folder's name is full of characters that mean something to a filter. It must not turn up
    // in the command, because the font is copied to "card-0-font" and only that folder is named.
    const std::filesystem::path fonts = dir / "it's \"odd\" [1]; %d, x";
    std::filesystem::create_directories(fonts);
    write_file(fonts / "Card Sans.ttf", card_sans());
    CardJob job;
    job.video = video_of("h264", 25, 1, "yuv420p");
    job.video.width = 640;
    job.video.height = 360;
    job.text = "First {line}\n\nThird \\N";
    job.style.font_file = path_to_utf8(fonts / "Card Sans.ttf");
    job.style.font_size_ratio = 0.1;  // font size 36 (41.90625 from ascent to descent), line spacing 9
    job.style.text_color = "yellow@0.9";
    job.style.background_color = "#102030";
    job.style.fade = 0.5;
    job.output = dir / "card-0.mkv";
    job.work_folder = dir.path();
    job.frames = 50;

    auto args = card_command(job);
    ASSERT_TRUE(args.ok()) << args.error();
    EXPECT_EQ(value_after(*args, "-i"), "color=c=#102030:s=640x360:r=25");
    // libass draws the text on black, so one colour plane is its coverage. Multiplied by the text
    // colour's own alpha, 0.9, it becomes the alpha of a plain coloured picture that is laid over
    // the background. One frame is drawn and 49 are cloned to make 50. The last frame stands at 49
    // / 25 = 1.96 s, so a fade out of 0.5 s starts at 1.46.
    EXPECT_EQ(value_after(*args, "-vf"),
              "trim=end_frame=1[bg];color=c=yellow@0.9:s=640x360:r=25,format=rgba,split[fg][fga];[fga]alphaextract[fa];"
              "color=c=black:s=640x360:r=25,format=rgb24,ass=" + filter_path_of(dir / "card-0.ass") +
                  ":fontsdir=" + filter_path_of(dir / "card-0-font") +
                  ",extractplanes=r[mask];[fa][mask]blend=all_mode=multiply[alpha];[fg][alpha]alphamerge[text];"
                  "[bg][text]overlay=format=auto:shortest=1,setsar=1,format=yuv420p,tpad=stop_mode=clone:stop=49,setpts=N,"
                  "fade=t=in:st=0:d=0.5:color=#102030,fade=t=out:st=1.46:d=0.5:color=#102030");
    // The block of three lines, 3 * 41.90625 + 2 * 9 high, starts at 108.14; the empty second
    // line keeps its place.
    const std::string style_and_events =
        "Style: Card,Card Sans Book,41.91,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,0,0,8,0,0,0,1\n\n"
        "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
        "Dialogue: 0,0:00:00.00,0:00:02.00,Card,,0,0,0,,{\\pos(320,108.14)}First \\{line\\}\n"
        "Dialogue: 0,0:00:00.00,0:00:02.00,Card,,0,0,0,,{\\pos(320,209.95)}Third \\\xE2\x81\xA0N\n";
    // Positions in the script: the block is 3 * 41.90625 + 2 * 9 = 143.72 high, (360 - 143.72) / 2
    // = 108.14 is the first line's top, and the third is 2 * 50.90625 lower, at 209.95. They are
    // tops, not centres, as the style's alignment 8 is top centre.
    const std::string script = read_file(dir / "card-0.ass");
    // The script's own size equals the picture's, so its units are pixels. WrapStyle 2 turns off
    // libass's wrapping; the lines are already wrapped, and a second wrapping would break the
    // positions worked out for them.
    EXPECT_EQ(script.rfind("[Script Info]\nScriptType: v4.00+\nPlayResX: 640\nPlayResY: 360\nWrapStyle: 2\n", 0), 0u) << script;
    EXPECT_NE(script.find("\nYCbCr Matrix: None\n"), std::string::npos) << script;
    // Without this check a script that is too short would make the subtraction below wrap round,
    // and substr would throw instead of giving a plain failure.
    ASSERT_GE(script.size(), style_and_events.size());
    EXPECT_EQ(script.substr(script.size() - style_and_events.size()), style_and_events);
    EXPECT_EQ(read_file(dir / "card-0-font" / "Card Sans.ttf"), card_sans());

    // Without a fade the picture is only held; an end between hundredths is rounded up, so that
    // the text stays to the last frame; hours are written as they come.
    struct Length {
        std::int64_t fps_num, fps_den, frames;
        const char* end;
    } lengths[] = {{24000, 1001, 1, "0:00:00.05"}, {2, 1, 7451, "1:02:05.50"}, {25, 1, 25, "0:00:01.00"}};
    job.style.fade = 0;
    // One frame at 24000/1001 fps lasts 0.0417 s and ends at 0.05, rounded up; 7451 frames at 2
    // fps are 3725.5 s, so 1:02:05.50; and 25 frames at 25 fps stay at exactly 1.00. Each pass
    // writes the script of the same card again, so it must be read after card_command and before
    // the next pass.
    for (const Length& l : lengths) {
        job.video.fps_num = l.fps_num;
        job.video.fps_den = l.fps_den;
        job.frames = l.frames;
        auto made = card_command(job);
        ASSERT_TRUE(made.ok()) << made.error();
        const std::string lines = read_file(dir / "card-0.ass");
        EXPECT_NE(lines.find(std::string("Dialogue: 0,0:00:00.00,") + l.end + ",Card,,0,0,0,,{\\pos(320,108.14)}First \\{line\\}\n"),
                  std::string::npos)
            << lines;
    }
}

TEST(CardCommand, NothingToDrawByLibass) {
    TempDir dir;
    CardJob job;
    job.video = video_of("h264", 25, 1, "yuv420p");
    job.text = "\xC2\xA0\n\xE3\x80\x80";
    // No such file exists, and the command still succeeds: the font is not looked at when every
    // line is blank. The expected filter is the same as that of the drawtext card with nothing to
    // draw.
    job.style.font_file = path_to_utf8(dir / "not read.ttf");
    job.output = dir / "card-0.mkv";
    job.work_folder = dir.path();
    job.frames = 25;
    auto args = card_command(job);
    ASSERT_TRUE(args.ok()) << args.error();
    EXPECT_EQ(value_after(*args, "-vf"), "trim=end_frame=25,setsar=1,format=yuv420p");
}

// The messages are those of read_card_font, passed on unchanged by card_command. The first font
// does not exist, and the second exists but holds plain text.
TEST(CardCommand, LibassFontFailures) {
    TempDir dir;
    write_file(dir / "notes.txt", "not a font");
    CardJob job;
    job.video = video_of("h264", 25, 1, "yuv420p");
    job.text = "Text";
    job.output = dir / "card-0.mkv";
    job.work_folder = dir.path();
    job.frames = 25;
    struct Case {
        std::filesystem::path font;
        std::string error;
    } cases[] = {
        {dir / "missing.ttf", "The card font '" + path_to_utf8(dir / "missing.ttf") + "' cannot be read: No such file or directory (os error 2)"},
        {dir / "notes.txt", "The card font '" + path_to_utf8(dir / "notes.txt") + "' is not a TrueType or OpenType font."},
    };
    for (const Case& c : cases) {
        job.style.font_file = path_to_utf8(c.font);
        auto args = card_command(job);
        ASSERT_FALSE(args.ok()) << c.font;
        EXPECT_EQ(args.error(), c.error);
    }
}

namespace {

// Cards drawn by the real ffmpeg: white text on black, 1920x1080, one frame, read back as
// grey levels, one byte a pixel.
constexpr std::int64_t picture_width = 1920, picture_height = 1080;

// The one description of these test cards, also used by line_rows to work out where the lines
// stand. Both must see the same size and font ratio, or the rows cut out of a picture would not be
// those of the text. Building the job writes nothing; files appear only when card_command is
// called.
CardJob picture_job(const std::filesystem::path& work, const std::string& text, const std::string& font_file) {
    CardJob job;
    job.video = video_of("h264", 25, 1, "yuv420p");
    job.text = text;
    job.style.font_file = font_file;
    job.style.font_size_ratio = 0.03;  // font size 32, line spacing 8
    job.style.fade = 0;
    job.output = work / "card.mkv";
    job.work_folder = work;
    job.frames = 1;
    return job;
}

// Makes the card, then has ffmpeg decode its one frame to raw grey. Problems are reported with
// ADD_FAILURE because the ASSERT macros can only be used in functions that return nothing. The
// output has the same name on every call in a folder and is overwritten, so the picture is
// returned as bytes and not as a path.
std::string card_picture(const std::filesystem::path& work, const std::string& text, const std::string& font_file) {
    const CardJob job = picture_job(work, text, font_file);
    auto args = card_command(job);
    if (!args) {
        ADD_FAILURE() << args.error();
        return "";
    }
    if (auto made = run_tool(tool_path("ffmpeg"), *args); !made) {
        ADD_FAILURE() << made.error();
        return "";
    }
    auto grey = run_tool_bytes(tool_path("ffmpeg"), {"-v", "error", "-i", path_to_utf8(job.output), "-frames:v", "1", "-f",
                                                   "rawvideo", "-pix_fmt", "gray", "-"});
    // At one byte a pixel the frame must be 1920 * 1080 = 2073600 bytes. On any other size the
    // failure is recorded and a black picture of the right size returned, so that the caller's
    // indexing still holds.
    if (!grey || grey->size() != picture_width * picture_height) {
        ADD_FAILURE() << (grey ? "a picture of " + std::to_string(grey->size()) + " bytes" : grey.error());
        return std::string(picture_width * picture_height, '\0');
    }
    return *grey;
}

// The rows of the picture where line `index` of `count` stands, drawn with `font_file`: from
// its top to the top of the gap below it.
std::string line_rows(const std::string& grey, const std::string& font_file, std::size_t index, std::size_t count) {
    const CardJob job = picture_job("", "", font_file);
    const CardLayout layout = card_layout(job.video, job.style);
    std::filesystem::path path = font_file.empty() ? default_font_path().value_or("") : path_from_utf8(font_file);
    auto font = read_card_font(path);
    if (!font) {
        ADD_FAILURE() << font.error();
        return "";
    }
    const double size = static_cast<double>(layout.font_size) * font->line_height;
    const double pitch = size + static_cast<double>(layout.line_spacing);
    const double top = (static_cast<double>(picture_height) - (static_cast<double>(count) * pitch - static_cast<double>(layout.line_spacing))) / 2 +
                       static_cast<double>(index) * pitch;
    const auto first = static_cast<std::size_t>(top), last = static_cast<std::size_t>(top + size);
    // After a failure the picture may be empty, and substr would throw for a start behind its end.
    // An empty result has no lit pixels, so the caller's check fails in the normal way.
    if (grey.size() < last * picture_width) return "";
    return grey.substr(first * picture_width, (last - first) * picture_width);
}

// Pixels lit by the text.
std::size_t ink(const std::string& grey) {
    // The cast is needed where char is signed: white, 255, would otherwise be -1 and count as
    // dark.
    return static_cast<std::size_t>(std::count_if(grey.begin(), grey.end(), [](char c) { return static_cast<unsigned char>(c) > 128; }));
}

// Pixels that are clearly lit in one picture and dark in the other.
std::size_t differing(const std::string& a, const std::string& b) {
    std::size_t count = 0;
    // Stops at the end of the shorter picture, as rows cut for two fonts can differ in height. The
    // high threshold passes over soft glyph edges and the small changes of lossy coding.
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        count += std::abs(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i])) > 96;
    return count;
}

// The text with every character but blanks replaced by one that no font has (the last
// private-use code point): it shows what characters without a glyph look like, be it boxes
// or nothing.
std::string without_glyphs(const std::string& text) {
    // Blanks are kept and each other character is replaced by exactly one, so the text has the
    // same lengths and wraps in the same places. The two cards can then be compared row by row.
    std::u32string points = code_points(text);
    for (char32_t& c : points)
        if (!is_white_space(c)) c = U'\U0010FFFD';
    return to_utf8(points);
}

// A copy of a font file under a name no installed font has (its Windows names rewritten in
// place, same length), so that a card drawn with it can only have found it through the
// card's own font folder.
std::string renamed_font(const std::string& bytes, const std::string& from, const std::string& to) {
    auto utf16 = [](const std::string& ascii) {
        std::string text;
        // The zero byte is made with std::string(1, '\0') because the literal "\0" would be taken
        // for an empty string. For ASCII, a zero before each character is big-endian UTF-16.
        for (char c : ascii) text += std::string(1, '\0') + c;
        return text;
    };
    std::string renamed = bytes;
    const std::string old_name = utf16(from), new_name = utf16(to);
    // The two names must have the same length, as "DejaVu Serif" and "Reelcard Srf" do with 12
    // characters each; a longer or shorter one would move everything behind it and make the table
    // offsets wrong. The search goes on behind the new name, so it ends even if that contained the
    // old one.
    for (auto at = renamed.find(old_name); at != std::string::npos; at = renamed.find(old_name, at + new_name.size()))
        renamed.replace(at, old_name.size(), new_name);
    return renamed;
}

const std::filesystem::path dejavu_serif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";

}  // namespace

TEST(CardPictures, EveryScriptIsDrawn) {
    // One card of many lines, against the same card with characters no font has: boxes (or
    // nothing) where the card's font and its fallbacks lack a character. Characters that come
    // from different fonts stand on lines of their own, an empty line apart, so that one
    // missing font shows.
    TempDir dir;
    struct Case {
        const char* why;
        std::string line;
    } cases[] = {
        {"Latin", "Latin line"},
        {"German", "Zweite Zeile: Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x94 \xC3\x9F \xC3\xA4\xC3\xB6\xC3\xBC \xC2\xAB\xC3\xA7" "a\xC2\xBB"},
        {"Japanese ideographs", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        {"Japanese kana", "\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88"},
        {"Arabic", "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85"},
        {"clapper board", "\xF0\x9F\x8E\xAC"},
        {"grinning face", "\xF0\x9F\x98\x80"},
        {"crab, in colour emoji fonts only", "\xF0\x9F\xA6\x80"},
        {"check mark", "\xE2\x9C\x93"},
    };
    const std::size_t count = std::size(cases) * 2 - 1;
    std::string text, missing_text;
    for (const Case& c : cases) {
        text += (text.empty() ? "" : "\n\n") + c.line;
        missing_text += (missing_text.empty() ? "" : "\n\n") + without_glyphs(c.line);
    }
    const std::string drawn = card_picture(dir.path(), text, "");
    const std::string missing = card_picture(dir.path(), missing_text, "");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string line = line_rows(drawn, "", 2 * i, count), missing_line = line_rows(missing, "", 2 * i, count);
        // Lit pixels alone prove little, since a box drawn for a character without a glyph is lit
        // too. The second check therefore asks that the line differ clearly from the same line
        // made of such characters, by more than a third of its lit pixels.
        EXPECT_GT(ink(line), 50u) << cases[i].why;
        EXPECT_GT(differing(line, missing_line), ink(line) / 3)
            << cases[i].why << ": " << ink(line) << " lit, " << ink(missing_line) << " lit without glyphs";
    }
}

TEST(CardPictures, ChosenFontComesFirst) {
    // The chosen font lives in an oddly named folder under a name only the card's font folder
    // knows; Latin text drawn with it differs from the default font's, and Japanese, which
    // it lacks, still comes from an installed font.
    ASSERT_TRUE(std::filesystem::exists(dejavu_serif)) << "fonts-dejavu-core is not installed";
    TempDir dir;
    const std::filesystem::path odd = dir / "it's \"odd\" [1]; %d, x";
    std::filesystem::create_directories(odd);
    const std::filesystem::path chosen = odd / "Chosen Serif.ttf";
    // The name is changed inside the font, not just the file's name, because fonts are looked up
    // by the names they carry. If an installed DejaVu Serif could answer to it, the test would
    // pass without the card's own font folder.
    write_file(chosen, renamed_font(read_file(dejavu_serif), "DejaVu Serif", "Reelcard Srf"));
    auto font = read_card_font(chosen);
    ASSERT_TRUE(font.ok()) << font.error();
    ASSERT_EQ(font->name, "Reelcard Srf");

    const std::string latin = "Latin text, chosen font", japanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";
    // The oddly named folder is also the work folder here, so the script's path and the font
    // folder's path both carry its quotes, brackets and comma into the filter. The real ffmpeg has
    // to read them back correctly for any text to appear.
    const std::string with_chosen = card_picture(odd, latin + "\n\n" + japanese, path_to_utf8(chosen));
    const std::string with_default = card_picture(odd, latin + "\n\n" + japanese, "");
    const std::string without_japanese = card_picture(odd, latin + "\n\n" + without_glyphs(japanese), path_to_utf8(chosen));
    const std::string chosen_latin = line_rows(with_chosen, path_to_utf8(chosen), 0, 3);
    EXPECT_GT(ink(chosen_latin), 300u);
    // Each picture is cut with the line height of the font it was drawn with. If the chosen font
    // were ignored, both cards would show the default font and hardly differ.
    EXPECT_GT(differing(chosen_latin, line_rows(with_default, "", 0, 3)), ink(chosen_latin) / 4);
    const std::string chosen_japanese = line_rows(with_chosen, path_to_utf8(chosen), 2, 3);
    EXPECT_GT(ink(chosen_japanese), 300u);
    // Compared with the same card whose Japanese is replaced by characters no font has, the line
    // must differ, which shows that real glyphs were found although the chosen font has none.
    EXPECT_GT(differing(chosen_japanese, line_rows(without_japanese, path_to_utf8(chosen), 2, 3)), ink(chosen_japanese) / 3);
}

TEST(CardPictures, ThePictureEndsByItselfAfterItsFrames) {
    // "-t" ends the card's silence; the picture must stop at its frame count without it, at
    // a rate whose frames do not fall on whole microseconds as well.
    TempDir dir;
    for (bool libass : {true, false}) {
        CardJob job = picture_job(dir.path(), "Seven frames", "");
        job.video.fps_num = 24000;
        job.video.fps_den = 1001;
        job.video.width = 320;
        job.video.height = 180;
        job.frames = 7;
        job.libass = libass;
        // Has each line drawn by its own filter, so that the drawtext pass also works with an
        // ffmpeg whose drawtext does not know text_align.
        job.drawtext_aligns = false;
        auto args = card_command(job);
        ASSERT_TRUE(args.ok()) << args.error();
        // The length is replaced by 10 seconds, far more than the 0.29 s of seven frames. If the
        // filter did not end the picture by itself, the file would hold frames for the whole ten
        // seconds.
        auto t = std::find(args->begin(), args->end(), "-t");
        ASSERT_NE(t, args->end());
        *(t + 1) = "10";
        auto made = run_tool(tool_path("ffmpeg"), *args);
        ASSERT_TRUE(made.ok()) << made.error();
        // "-count_frames" makes ffprobe decode the stream and count, so the number does not rest
        // on what the file's header says.
        auto frames = run_tool(tool_path("ffprobe"), {"-v", "error", "-count_frames", "-show_entries", "stream=nb_read_frames", "-of",
                                                    "csv=p=0", path_to_utf8(job.output)});
        ASSERT_TRUE(frames.ok()) << frames.error();
        EXPECT_EQ(std::string(trim(*frames)), "7") << (libass ? "libass" : "drawtext");
    }
}

// mkvmerge appends what follows a card after the card's last picture by the length the file
// gives a picture; a card written without one (ffmpeg 7, the text drawn over the background)
// had the next piece begin a frame early, on the card's last picture.
TEST(CardPictures, WhatIsAppendedAfterACardFollowsItsLastPicture) {
    TempDir dir;
    for (bool libass : {true, false}) {
        SCOPED_TRACE(libass ? "libass" : "drawtext");
        CardJob job = picture_job(dir.path(), "Seven frames", "");
        job.video.width = 320;
        job.video.height = 180;
        job.frames = 7;
        job.libass = libass;
        job.drawtext_aligns = false;
        auto args = card_command(job);
        ASSERT_TRUE(args.ok()) << args.error();
        ASSERT_TRUE(run_tool(tool_path("ffmpeg"), *args).ok());
        const std::filesystem::path joined = dir / "joined.mkv";
        // The "+" tells mkvmerge to append the second file to the first. Using the same card twice
        // gives two pieces of seven pictures whose joint is easy to foresee.
        auto appended = run_tool(tool_path("mkvmerge"), {"-q", "-o", joined.string(), path_to_utf8(job.output), "+", path_to_utf8(job.output)});
        ASSERT_TRUE(appended.ok()) << appended.error();
        auto listing = run_tool(tool_path("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time", "-of",
                                                     "csv=p=0", joined.string()});
        ASSERT_TRUE(listing.ok()) << listing.error();
        std::vector<double> times;
        // Reads one time from each line. A last line without a line feed is handled by taking the
        // end of the text instead, and the step forward is limited to what is left, as
        // remove_prefix must not go past the end. Lines that are not numbers are skipped, and the
        // count checked below would show it.
        for (std::string_view rest = *listing; !rest.empty();) {
            const std::size_t end = std::min(rest.find('\n'), rest.size());
            if (auto t = parse_f64(trim(rest.substr(0, end)))) times.push_back(*t);
            rest.remove_prefix(std::min(end + 1, rest.size()));
        }
        std::sort(times.begin(), times.end());
        ASSERT_EQ(times.size(), 14u);
        // At 25 fps picture i belongs at i * 0.04 s, so the second card must begin at 0.28 s. The
        // tolerance of 1.5 ms leaves room for times stored in whole milliseconds and is far below
        // the 40 ms of a picture that comes a frame early.
        for (std::size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], static_cast<double>(i) * 0.04, 0.0015) << "picture " << i;
    }
}

TEST(CardPictures, TheTextFadesInFromTheBackgroundAndOut) {
    // libass draws the text once and the picture is held and faded; drawtext draws every
    // picture with its own alpha. Both give the same pictures: the background alone at the
    // start, the text coming in and going out linearly, whole in the middle.
    TempDir dir;
    constexpr std::int64_t width = 320, height = 180;
    // The brightest pixel lies inside a letter, where the text covers it fully, so its grey tells
    // how strong the text is at that moment. With no text it is the grey of the background.
    auto brightest = [&](const std::string& frames, std::size_t index) {
        int most = 0;
        for (std::size_t i = index * width * height; i < (index + 1) * width * height; ++i)
            most = std::max(most, static_cast<int>(static_cast<unsigned char>(frames[i])));
        return most;
    };
    std::map<bool, std::string> made;
    for (bool libass : {true, false}) {
        CardJob job = picture_job(dir.path(), "Fading", "");
        job.video.width = width;
        job.video.height = height;
        job.style.font_size_ratio = 0.2;
        job.style.background_color = "#204060";
        job.style.fade = 0.3;
        job.frames = 25;
        job.libass = libass;
        job.drawtext_aligns = false;
        job.output = dir / (libass ? "libass.mkv" : "drawtext.mkv");
        auto args = card_command(job);
        ASSERT_TRUE(args.ok()) << args.error();
        ASSERT_TRUE(run_tool(tool_path("ffmpeg"), *args).ok());
        auto grey = run_tool_bytes(tool_path("ffmpeg"), {"-v", "error", "-i", path_to_utf8(job.output), "-f", "rawvideo", "-pix_fmt", "gray", "-"});
        ASSERT_TRUE(grey.ok()) << grey.error();
        // All 25 frames come back in one block, frame after frame. Stopping here on a wrong size
        // keeps the lookups by frame number below from reading past the end.
        ASSERT_EQ(grey->size(), static_cast<std::size_t>(25 * width * height));
        made[libass] = *grey;
    }
    // The background is grey 58; white text at strength s is 58 + s * 197. The picture at 0.12 s
    // is 0.4 of the way in, the one at 0.96 s 0.87 of the way out.
    struct Frame {
        std::size_t index;
        int expected;
    } frames[] = {{0, 58}, {3, 58 + 197 * 4 / 10}, {12, 255}, {21, 58 + 197 * 6 / 10}, {24, 58 + 197 * 2 / 15}};
    // The tolerance of 24 is about an eighth of the 197 levels between background and text. The
    // two ways cannot agree exactly: the coding is lossy, and the libass card's fade out is timed
    // to the last frame while drawtext's expression reaches zero at the end of the card.
    for (const auto& [libass, grey] : made)
        for (const Frame& f : frames)
            EXPECT_NEAR(brightest(grey, f.index), f.expected, 24) << (libass ? "libass" : "drawtext") << ", frame " << f.index;
}
