#include <gtest/gtest.h>

#include "cards.h"
#include "platform.h"
#include "test_support.h"

using namespace reelcard;
using reelcard::testing::TempDir;
using reelcard::testing::read_file;
using reelcard::testing::write_file;
using Args = std::vector<std::string>;

namespace {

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

Args concat(Args head, const Args& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

std::string filter_path_of(const std::filesystem::path& path) { return filter_path(path_to_utf8(path), this_platform); }

// The value that follows `option` in an argument list, or "" when it is not there.
std::string value_after(const Args& args, const std::string& option) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == option) return args[i + 1];
    return "";
}

const Args card_prefix = {"-hide_banner", "-loglevel", "error", "-y", "-progress", "pipe:1", "-nostats"};

}  // namespace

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
        const std::string why = std::to_string(c.width) + "x" + std::to_string(c.height) + " at " + std::to_string(c.ratio);
        EXPECT_EQ(layout.font_size, c.font_size) << why;
        EXPECT_EQ(layout.line_spacing, c.line_spacing) << why;
        EXPECT_EQ(layout.line_limit, c.line_limit) << why;
    }
}

TEST(Cards, TextWrapping) {
    struct Case {
        const char* why;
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
    auto with = [](VideoStream video, auto change) {
        change(video);
        return video;
    };
    const VideoStream hevc_hdr = with(video_of("hevc", 25, 1, "yuv420p10le"), [](VideoStream& v) {
        v.level = 153;
        v.color_range = "tv";
        v.chroma_location = "left";
        v.color_primaries = "bt2020";
        v.color_transfer = "smpte2084";
        v.color_space = "bt2020nc";
    });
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
        Args args;
    } cases[] = {
        {"h264 10-bit 4:2:2 at NTSC film rate with a level", with(video_of("h264", 24000, 1001, "yuv422p10le"), [](VideoStream& v) { v.level = 41; }),
         {"-c:v", "libx264", "-preset", "slow", "-crf", "18", "-profile:v", "high10", "-level:v", "4.1", "-x264-params",
          "keyint=48:min-keyint=24:bframes=0", "-bf", "0", "-pix_fmt", "yuv422p10le"}},
        {"h264 4:4:4", video_of("h264", 25, 1, "yuv444p"),
         {"-c:v", "libx264", "-preset", "slow", "-crf", "18", "-profile:v", "high444", "-x264-params",
          "keyint=50:min-keyint=25:bframes=0", "-bf", "0", "-pix_fmt", "yuv444p"}},
        {"h264 4:2:2 with a level of 0", with(video_of("h264", 25, 1, "yuv422p"), [](VideoStream& v) { v.level = 0; }),
         {"-c:v", "libx264", "-preset", "slow", "-crf", "18", "-profile:v", "high422", "-x264-params",
          "keyint=50:min-keyint=25:bframes=0", "-bf", "0", "-pix_fmt", "yuv422p"}},
        {"h264 10-bit 4:4:4: 10 is tested first", video_of("h264", 25, 1, "yuv444p10le"),
         {"-c:v", "libx264", "-preset", "slow", "-crf", "18", "-profile:v", "high10", "-x264-params",
          "keyint=50:min-keyint=25:bframes=0", "-bf", "0", "-pix_fmt", "yuv444p10le"}},
        {"h264 at 60 with colour signalling", h264_coloured,
         {"-c:v", "libx264", "-preset", "slow", "-crf", "18", "-profile:v", "high", "-x264-params",
          "keyint=120:min-keyint=60:bframes=0:colorprim=bt709:transfer=iec61966-2-1:colormatrix=smpte170m", "-bf", "0",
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
    for (const Location& l : locations) {
        auto args = video_encoder_args(with(video_of("hevc"), [&](VideoStream& v) { v.chroma_location = l.name; }), "fast");
        ASSERT_TRUE(args.ok()) << l.name;
        EXPECT_EQ(value_after(*args, "-x265-params"),
                  std::string("keyint=48:min-keyint=24:repeat-headers=1:bframes=0:chromaloc=") + l.number)
            << l.name;
    }

    for (const char* codec : {"vc1", "wmv3", "H264", "unknown"}) {
        auto args = video_encoder_args(video_of(codec), "fast");
        ASSERT_FALSE(args.ok()) << codec;
        EXPECT_EQ(args.error(), std::string("The video is encoded with '") + codec +
                                    "', which ffmpeg cannot encode, so text cards cannot be inserted. Remove and Mute still work.");
    }
}

TEST(Cards, ReorderingFollowsTheSource) {
    struct Case {
        const char* codec;
        std::int64_t depth;
        const char* params;  // the encoder's parameter list, "" for codecs without one
        const char* bf;
    } cases[] = {
        {"h264", 0, "keyint=48:min-keyint=24:bframes=0", "0"},
        {"h264", 1, "keyint=48:min-keyint=24:bframes=1:b-pyramid=none", "1"},
        {"h264", 2, "keyint=48:min-keyint=24:bframes=3:b-pyramid=normal", "3"},
        {"h264", 4, "keyint=48:min-keyint=24:bframes=3:b-pyramid=normal", "3"},
        {"hevc", 1, "keyint=48:min-keyint=24:repeat-headers=1:bframes=1:b-pyramid=0:level-idc=5.1", "1"},
        {"hevc", 2, "keyint=48:min-keyint=24:repeat-headers=1:bframes=3:b-pyramid=1:level-idc=5.1", "3"},
        {"vp9", 2, "", "0"},
        {"mpeg2video", 1, "", "0"},
    };
    for (const Case& c : cases) {
        VideoStream video = video_of(c.codec);
        video.reorder_depth = c.depth;
        video.level = 153;
        auto args = video_encoder_args(video, "fast");
        ASSERT_TRUE(args.ok()) << c.codec << " " << c.depth;
        const std::string params = value_after(*args, c.codec == std::string("hevc") ? "-x265-params" : "-x264-params");
        EXPECT_EQ(params, c.params) << c.codec << " " << c.depth;
        EXPECT_EQ(value_after(*args, "-bf"), c.bf) << c.codec << " " << c.depth;
    }
}

TEST(Cards, SilentAudio) {
    struct Case {
        const char* why;
        AudioStream stream;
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
    for (const Case& c : cases) {
        auto args = silent_audio_args(c.stream, c.position);
        ASSERT_TRUE(args.ok()) << c.why << ": " << args.error();
        EXPECT_EQ(*args, c.args) << c.why;
    }
    for (const char* codec : {"wmapro", "pcm", "AAC", "unknown", "cook"}) {
        auto args = silent_audio_args(audio_of(codec, 2, 48000), 0);
        ASSERT_FALSE(args.ok()) << codec;
        EXPECT_EQ(args.error(), std::string("Silent audio cannot be generated for codec '") + codec + "'.");
    }
}

TEST(CardCommand, ReplaceCardWithSound) {
    TempDir dir;
    CardJob job;
    job.video = video_of("h264", 24, 1, "yuv420p");
    job.audio = {audio_of("aac", 6, 48000, 384000), audio_of("flac", 2, 44100, 900000, "stereo")};
    job.text = "Hello there,\r\nworld";
    job.style.font_file = "  /fonts/Card Font.ttf \t";
    job.style.font_size_ratio = 0.06;
    job.style.text_color = "yellow@0.9";
    job.style.background_color = "0x101010";
    job.style.fade = 1.5;  // more than half the card: half the card
    job.style.preset = "slow";
    job.output = dir / "card-0.mkv";
    job.work_folder = dir.path();
    job.frames = 48;

    auto args = card_command(job);
    ASSERT_TRUE(args.ok()) << args.error();
    const std::string filter = "trim=end_frame=48,drawtext=fontfile='/fonts/Card Font.ttf':textfile=" + filter_path_of(dir / "card-48.txt") +
                               ":expansion=none:text_align=M+C:fontcolor=yellow@0.9:fontsize=65:line_spacing=16"
                               ":x=(w-text_w)/2:y=(h-text_h)/2:alpha='if(lt(t\\,1),t/1,if(gt(t\\,2-1),(2-t)/1,1))'"
                               ",setsar=1,format=yuv420p";
    EXPECT_EQ(*args, concat(card_prefix, {"-f", "lavfi", "-i", "color=c=0x101010:s=1920x1080:r=24",
                                          "-f", "lavfi", "-i", "anullsrc=r=48000:cl=5.1",
                                          "-f", "lavfi", "-i", "anullsrc=r=44100:cl=stereo",
                                          "-map", "0:v", "-map", "1:a", "-map", "2:a",
                                          "-t", "2.000000", "-vf", filter,
                                          "-c:v", "libx264", "-preset", "slow", "-crf", "18", "-profile:v", "high",
                                          "-x264-params", "keyint=48:min-keyint=24:bframes=0", "-bf", "0", "-pix_fmt", "yuv420p",
                                          "-c:a:0", "aac", "-b:a:0", "384000", "-ar:a:0", "48000", "-ac:a:0", "6",
                                          "-c:a:1", "flac", "-ar:a:1", "44100", "-ac:a:1", "2",
                                          path_to_utf8(dir / "card-0.mkv")}));
    EXPECT_EQ(read_file(dir / "card-48.txt"), "Hello there,\nworld");
}

TEST(CardCommand, CardOverTheSourceSound) {
    TempDir dir;
    // An older text file of the same frame count is replaced, not appended to.
    write_file(dir / "card-1.txt", "an older and much longer card text than the new one");
    CardJob job;
    job.video = video_of("vp9", 24000, 1001);
    job.video.width = 1280;
    job.video.height = 720;
    job.text = "Gr\xC3\xBC\xC3\x9F" "e %{pts}";
    job.style.font_file = "/f.ttf";
    job.style.font_size_ratio = 0.055;
    job.style.fade = 0;
    job.output = "-overlay-0.mkv";
    job.work_folder = dir.path();
    job.frames = 1;

    auto args = card_command(job);
    ASSERT_TRUE(args.ok()) << args.error();
    const std::string filter = "trim=end_frame=1,drawtext=fontfile='/f.ttf':textfile=" + filter_path_of(dir / "card-1.txt") +
                               ":expansion=none:text_align=M+C:fontcolor=white:fontsize=40:line_spacing=10"
                               ":x=(w-text_w)/2:y=(h-text_h)/2:alpha='1',setsar=1,format=yuv420p";
    EXPECT_EQ(*args, concat(card_prefix, {"-f", "lavfi", "-i", "color=c=black:s=1280x720:r=24000/1001", "-map", "0:v",
                                          "-t", "0.041708", "-vf", filter,
                                          "-c:v", "libvpx-vp9", "-crf", "28", "-b:v", "0", "-g", "48", "-row-mt", "1",
                                          "-bf", "0", "-pix_fmt", "yuv420p", "./-overlay-0.mkv"}));
    // UTF-8 without a byte-order mark; "%{pts}" goes to drawtext as it is.
    EXPECT_EQ(read_file(dir / "card-1.txt"), "Gr\xC3\xBC\xC3\x9F" "e %{pts}");

    // A negative fade is no fade either.
    job.style.fade = -2;
    auto negative = card_command(job);
    ASSERT_TRUE(negative.ok()) << negative.error();
    EXPECT_NE(value_after(*negative, "-vf").find(":alpha='1',"), std::string::npos) << value_after(*negative, "-vf");
}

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

    auto args = card_command(job);
    ASSERT_TRUE(args.ok()) << args.error();
    // 1.2 s with the default fade of 0.75 s: 0.6 s in and out. The empty second line keeps
    // its place in the block but has no drawtext of its own.
    const std::string alpha = "alpha='if(lt(t\\,0.6),t/0.6,if(gt(t\\,1.2-0.6),(1.2-t)/0.6,1))'";
    const std::string filter =
        "trim=end_frame=30,drawtext=fontfile='/f.ttf':textfile=" + filter_path_of(dir / "card-30-line1.txt") +
        ":expansion=none:fontcolor=white:fontsize=36:x=(w-text_w)/2:y=(h-(3*line_h+2*9))/2+0*(line_h+9):" + alpha +
        ",drawtext=fontfile='/f.ttf':textfile=" + filter_path_of(dir / "card-30-line3.txt") +
        ":expansion=none:fontcolor=white:fontsize=36:x=(w-text_w)/2:y=(h-(3*line_h+2*9))/2+2*(line_h+9):" + alpha +
        ",setsar=1,format=yuv420p";
    EXPECT_EQ(value_after(*args, "-vf"), filter);
    EXPECT_EQ(read_file(dir / "card-30.txt"), "First line\n\nThird");
    EXPECT_EQ(read_file(dir / "card-30-line1.txt"), "First line");
    EXPECT_EQ(read_file(dir / "card-30-line3.txt"), "Third");
    EXPECT_FALSE(std::filesystem::exists(dir / "card-30-line2.txt"));
}

TEST(CardCommand, NothingToDrawWithoutTextAlign) {
    // A text of Unicode blanks wraps to one empty line: the card is the background alone,
    // and the filter chain must still be one that ffmpeg reads (no empty filter before
    // "setsar").
    TempDir dir;
    CardJob job;
    job.video = video_of("h264", 25, 1, "yuv420p");
    job.text = "\xC2\xA0\xE3\x80\x80";
    job.style.font_file = "/f.ttf";
    job.output = dir / "card-0.mkv";
    job.work_folder = dir.path();
    job.frames = 25;
    job.drawtext_aligns = false;
    auto args = card_command(job);
    ASSERT_TRUE(args.ok()) << args.error();
    EXPECT_EQ(value_after(*args, "-vf"), "trim=end_frame=25,setsar=1,format=yuv420p");
}

TEST(CardCommand, Failures) {
    TempDir dir;
    CardJob job;
    job.video = video_of("h264", 24, 1);
    job.text = "Text";
    job.style.font_file = "/f.ttf";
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
    for (const Case& c : cases) {
        job.video.codec = c.video_codec;
        job.audio = c.audio;
        job.work_folder = c.work_folder;
        auto args = card_command(job);
        ASSERT_FALSE(args.ok()) << c.why;
        EXPECT_EQ(args.error(), c.error) << c.why;
    }
}

TEST(CardCommand, BlankFontFileUsesTheDefaultFont) {
    TempDir dir;
    CardJob job;
    job.video = video_of("h264", 24, 1);
    job.text = "Text";
    job.style.font_file = " \t ";
    job.output = dir / "card-0.mkv";
    job.work_folder = dir.path();
    job.frames = 24;

    auto args = card_command(job);
    if (auto font = default_font_path()) {
        ASSERT_TRUE(args.ok()) << args.error();
        EXPECT_EQ(value_after(*args, "-vf").rfind("trim=end_frame=24,drawtext=fontfile=" + filter_path_of(*font) + ":textfile=", 0), 0u)
            << value_after(*args, "-vf");
    } else {
        ASSERT_FALSE(args.ok());
        EXPECT_EQ(args.error(), "No font found for the title card. Set a font file in Settings.");
    }
}
