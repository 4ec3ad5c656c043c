#include <gtest/gtest.h>

#include "preview.h"
#include "subs.h"

using namespace reelcard;
using Args = std::vector<std::string>;

TEST(Preview, FrameCommandLines) {
    EXPECT_EQ(frame_arguments(FrameRequest{"m.mkv", 12.5, 1280, true}),
              (Args{"-hide_banner", "-loglevel", "error", "-threads", "8", "-ss", "12.500", "-i", "m.mkv", "-map", "0:V:0",
                    "-frames:v", "1", "-vf", "scale=1280:-2:flags=fast_bilinear,format=yuv420p", "-f", "image2pipe", "-c:v",
                    "mjpeg", "-q:v", "4", "-strict", "unofficial", "-"}));
    // Fast frames decode keyframes only; the time and width are clamped.
    EXPECT_EQ(frame_arguments(FrameRequest{"m.mkv", -1, 10, false}),
              (Args{"-hide_banner", "-loglevel", "error", "-threads", "8", "-noaccurate_seek", "-skip_frame", "nokey", "-ss",
                    "0.000", "-i", "m.mkv", "-map", "0:V:0", "-frames:v", "1", "-vf",
                    "scale=64:-2:flags=fast_bilinear,format=yuv420p", "-f", "image2pipe", "-c:v", "mjpeg", "-q:v", "4",
                    "-strict", "unofficial", "-"}));
}

TEST(Preview, ClipCommandLines) {
    const Args tail = {"-sn", "-dn", "-map_chapters", "-1", "-map_metadata", "-1", "-vf", "scale=-2:144:flags=fast_bilinear,format=yuv420p", "-c:v", "libx264", "-preset",
                       "ultrafast", "-tune", "zerolatency", "-crf", "27", "-g", "48", "-c:a", "aac", "-b:a", "128k", "-ac",
                       "2", "-movflags", "frag_keyframe+empty_moov+default_base_moof", "-f", "mp4", "-"};
    Args silent = {"-hide_banner", "-loglevel", "error", "-ss", "0.000", "-i", "m.mkv", "-t", "0.500", "-map", "0:V:0"};
    silent.insert(silent.end(), tail.begin(), tail.end());
    EXPECT_EQ(clip_arguments(ClipRequest{"m.mkv", -3, 0.2, 100, std::nullopt}), silent);

    Args with_sound = {"-hide_banner", "-loglevel", "error", "-ss", "12.500", "-i", "m.mkv", "-t", "8.000", "-map", "0:V:0",
                       "-map", "0:2"};
    with_sound.insert(with_sound.end(), tail.begin(), tail.end());
    with_sound[with_sound.size() - tail.size() + 7] = "scale=-2:360:flags=fast_bilinear,format=yuv420p";
    EXPECT_EQ(clip_arguments(ClipRequest{"m.mkv", 12.5, 8, 360, 2}), with_sound);
}

TEST(Preview, Base64) {
    EXPECT_EQ(to_base64(""), "");
    EXPECT_EQ(to_base64(std::string("\xff\xfe\x00", 3)), "//4A");
    EXPECT_EQ(to_base64("ab"), "YWI=");
}

TEST(Subtitles, ExtractionTable) {
    struct Case {
        const char* codec;
        const char* c_s;     // "" when refused
        const char* format;
    } cases[] = {
        {"subrip", "copy", "srt"}, {"srt", "copy", "srt"},          {"ass", "copy", "ass"},
        {"ssa", "copy", "ass"},    {"mov_text", "subrip", "srt"},   {"webvtt", "subrip", "srt"},
        {"text", "subrip", "srt"}, {"hdmv_pgs_subtitle", "", ""},   {"dvd_subtitle", "", ""},
    };
    for (const Case& c : cases) {
        auto extraction = subtitle_extraction_for(c.codec);
        if (!*c.c_s) {
            EXPECT_FALSE(extraction.has_value()) << c.codec;
            continue;
        }
        ASSERT_TRUE(extraction.has_value()) << c.codec;
        EXPECT_EQ(extraction->codec, c.c_s) << c.codec;
        EXPECT_EQ(extraction->format, c.format) << c.codec;
    }
    SubtitleStream stream;
    stream.index = 4;
    stream.codec = "mov_text";
    EXPECT_EQ(subtitle_arguments("m.mp4", stream, *subtitle_extraction_for("mov_text")),
              (Args{"-hide_banner", "-loglevel", "error", "-i", "m.mp4", "-map", "0:4", "-c:s", "subrip", "-f", "srt", "-"}));

    // A picture track is refused before anything runs (the ffmpeg path does not even exist).
    stream.codec = "hdmv_pgs_subtitle";
    EXPECT_EQ(extract_subtitle("/nonexistent/ffmpeg", "m.mkv", stream).error(),
              "Subtitle format 'hdmv_pgs_subtitle' is not text based and cannot be previewed or retimed.");
}
