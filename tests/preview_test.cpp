/*
 * Compares the ffmpeg argument lists for still pictures, clips and subtitles word for word, and
 * runs ffmpeg on test media to see which picture a given time selects. It also covers base64
 * output and the rule by which a newer picture request stops older ones. The argument tests start
 * no process, while the exact picture test needs a working ffmpeg and the media files. Argument
 * order is part of what is compared, because ffmpeg applies an option to the input or output that
 * follows it.
 */
#include <gtest/gtest.h>

#include "media_support.h"
#include "preview.h"
#include "subs.h"

using namespace reelcard;
using namespace reelcard::testing;
using Args = std::vector<std::string>;

TEST(Preview, FrameCommandLines) {
    // With -ss before -i ffmpeg seeks in the input instead of decoding everything up to the time.
    // The capital V in 0:V:0 leaves out attached pictures such as covers, and -2 keeps the aspect
    // ratio with an even height, which yuv420p needs. In the fast request below, time -1 becomes
    // 0.000000 and width 10 becomes 64.
    EXPECT_EQ(frame_arguments(FrameRequest{"m.mkv", 12.5, 1280, true}),
              (Args{"-hide_banner", "-loglevel", "error", "-ss", "12.500000", "-i", "m.mkv", "-map", "0:V:0",
                    "-frames:v", "1", "-vf", "scale=1280:-2:flags=fast_bilinear,format=yuv420p", "-f", "image2pipe", "-c:v",
                    "mjpeg", "-q:v", "4", "-strict", "unofficial", "-"}));
    // Fast frames decode keyframes only; the time and width are clamped.
    EXPECT_EQ(frame_arguments(FrameRequest{"m.mkv", -1, 10, false}),
              (Args{"-hide_banner", "-loglevel", "error", "-threads", "1", "-noaccurate_seek", "-skip_frame", "nokey", "-ss",
                    "0.000000", "-i", "m.mkv", "-map", "0:V:0", "-frames:v", "1", "-vf",
                    "scale=64:-2:flags=fast_bilinear,format=yuv420p", "-f", "image2pipe", "-c:v", "mjpeg", "-q:v", "4",
                    "-strict", "unofficial", "-"}));
}

// The exact picture at a time is the frame whose span holds that time, as a player shows it,
// not the next one; also where Matroska rounded a 23.976 movie's frame starts to the
// millisecond, after or before their places on the frame grid.
TEST(Preview, TheExactPictureIsTheFrameWhoseSpanHoldsTheTime) {
    TempDir dir;
    const std::filesystem::path ntsc = dir / "ntsc.mkv";
    // Copies the video stream without encoding it again, so the pictures stay the same and only
    // the container's timestamps change to Matroska's rounded ones.
    ASSERT_TRUE(run_tool(tool_path("ffmpeg"), {"-v", "error", "-i", test_media("kinds-hevc.mp4").string(), "-map", "0:v", "-c", "copy",
                                            ntsc.string()})
                    .ok());
    // Gives back either the picture's bytes or the error text. Two grabs failing with the same
    // message would look like equal pictures, which the ASSERT_NE checks on the reference pictures
    // catch.
    auto picture = [](const std::filesystem::path& movie, double time, double frame_seconds) {
        auto grabbed = grab_frame(tool_path("ffmpeg"), FrameRequest{movie.string(), time, 160, true, frame_seconds});
        return grabbed ? *grabbed : grabbed.error();
    };
    const std::filesystem::path pal = test_media("full.mkv");
    // Without the frame's length: the first frame that starts at or after the time.
    const std::string at_9 = picture(pal, 9.0, 0), at_9_04 = picture(pal, 9.04, 0);
    // Neighbouring frames must differ, or the table below could not tell a right pick from one
    // that is a frame off.
    ASSERT_NE(at_9, at_9_04);
    // One frame at 23.976 frames per second lasts about 0.0417083 s.
    const double ntsc_frame = 1001.0 / 24000;
    // Frame 100 starts at 4.170833 on the grid and at 4.171 in the file; frame 101 at 4.2125 and 4.213.
    const std::string frame_100 = picture(ntsc, 4.171, 0), frame_101 = picture(ntsc, 4.213, 0);
    ASSERT_NE(frame_100, frame_101);
    struct Case {
        const char* why;
        // The movie and the expected picture are references to the locals above, which have to
        // stay alive as long as the table.
        const std::filesystem::path& movie;
        double time, frame_seconds;
        const std::string& expected;
    } cases[] = {
        {"a frame's start", pal, 9.0, 0.04, at_9},
        {"inside the frame's span", pal, 9.013, 0.04, at_9},
        {"a little before the next frame", pal, 9.037, 0.04, at_9},
        {"the next frame's start", pal, 9.04, 0.04, at_9_04},
        {"NTSC: the grid's start of frame 100, before the file's", ntsc, 100 * ntsc_frame, ntsc_frame, frame_100},
        {"NTSC: inside frame 100", ntsc, 4.2, ntsc_frame, frame_100},
        {"NTSC: the grid's start of frame 101", ntsc, 101 * ntsc_frame, ntsc_frame, frame_101},
    };
    // Compares inside EXPECT_TRUE so that a failure prints the label and not the raw image bytes.
    // At 9.037 with 0.04 s frames, the frame from 9.00 lasts until 9.04, so at_9 is still right.
    for (const Case& c : cases) EXPECT_TRUE(picture(c.movie, c.time, c.frame_seconds) == c.expected) << c.why;
}

TEST(Preview, ClipCommandLines) {
    // The output part shared by both clips. A plain mp4 needs a seekable output to finish its
    // index, so the movflags ask for a fragmented one that can be written to a pipe. Entry 7 is
    // the scale filter, which the second clip replaces by position.
    const Args tail = {"-sn", "-dn", "-map_chapters", "-1", "-map_metadata", "-1", "-vf", "scale=-2:144:flags=fast_bilinear,format=yuv420p", "-c:v", "libx264", "-preset",
                       "ultrafast", "-tune", "zerolatency", "-crf", "27", "-g", "48", "-c:a", "aac", "-b:a", "128k", "-ac",
                       "2", "-movflags", "frag_keyframe+empty_moov+default_base_moof", "-f", "mp4", "-"};
    Args silent = {"-hide_banner", "-loglevel", "error", "-ss", "0.000", "-i", "m.mkv", "-t", "0.500", "-map", "0:V:0"};
    silent.insert(silent.end(), tail.begin(), tail.end());
    // Out of range values are raised to the lowest allowed: start -3 to 0.000, length 0.2 to 0.500
    // and height 100 to 144. Without an audio stream there is no second -map.
    EXPECT_EQ(clip_arguments(ClipRequest{"m.mkv", -3, 0.2, 100, std::nullopt}), silent);

    Args with_sound = {"-hide_banner", "-loglevel", "error", "-ss", "12.500", "-i", "m.mkv", "-t", "8.000", "-map", "0:V:0",
                       "-map", "0:2"};
    with_sound.insert(with_sound.end(), tail.begin(), tail.end());
    // Thirteen arguments precede the tail here, so this is entry 20, the scale filter. Reordering
    // the tail means changing the 7 as well.
    with_sound[with_sound.size() - tail.size() + 7] = "scale=-2:360:flags=fast_bilinear,format=yuv420p";
    EXPECT_EQ(clip_arguments(ClipRequest{"m.mkv", 12.5, 8, 360, 2}), with_sound);
}

TEST(Preview, Base64) {
    EXPECT_EQ(to_base64(""), "");
    // The length is given because the literal holds a zero byte that would end it early. Three
    // bytes fill four characters exactly; the two bytes of "ab" need one "=" as padding.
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
        // A refused codec has no extraction to look into, so the loop moves on before the value is
        // read.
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
    // The stream is picked by its index in the whole file, so index 4 becomes 0:4, whatever its
    // place among the subtitle tracks.
    EXPECT_EQ(subtitle_arguments("m.mp4", stream, *subtitle_extraction_for("mov_text")),
              (Args{"-hide_banner", "-loglevel", "error", "-i", "m.mp4", "-map", "0:4", "-c:s", "subrip", "-f", "srt", "-"}));

    // A picture track is refused before anything runs (the ffmpeg path does not even exist).
    stream.codec = "hdmv_pgs_subtitle";
    EXPECT_EQ(extract_subtitle("/nonexistent/ffmpeg", "m.mkv", stream).error(),
              "Subtitle format 'hdmv_pgs_subtitle' is not text based and cannot be previewed or retimed.");
}

// Which earlier picture runs a new ask stops: a row is the asks in order, and for each the
// asks after it that stop it (the index of the first such ask), or -1 when none does.
TEST(Preview, PictureAsksStopTheRunsNoLongerWanted) {
    using enum PictureUse;
    struct Row {
        const char* what;
        std::vector<PictureUse> asks;
        std::vector<int> stopped_by;
    };
    const std::vector<Row> rows = {
        {"a drag's quick pictures stay wanted while it moves", {Quick, Quick, Quick}, {-1, -1, -1}},
        {"letting go stops the drag's quick pictures", {Quick, Quick, Exact}, {2, 2, -1}},
        {"an exact picture is never stopped", {Exact, Quick, Exact, Ahead}, {-1, 2, -1, -1}},
        {"a drag that moves on stops the picture made ahead", {Quick, Ahead, Quick}, {-1, 2, -1}},
        {"a newer rest of the drag stops the older one's", {Ahead, Quick, Ahead}, {1, -1, -1}},
        {"letting go elsewhere stops it; a picture made ahead leaves quick ones be", {Ahead, Exact}, {1, -1}},
    };
    for (const Row& row : rows) {
        // Each row gets a fresh PictureAsks, so no earlier row's requests can stop this row's
        // runs.
        PictureAsks asks;
        std::vector<StopAsking> stops;
        std::vector<int> stopped_by(row.asks.size(), -1);
        for (std::size_t i = 0; i < row.asks.size(); ++i) {
            // Each ask hands back a function that tells whether its run should stop. An empty one
            // is allowed and counts as a run that is never stopped.
            stops.push_back(asks.ask(row.asks[i]));
            // After each new ask, all runs so far are polled again, the new one included, and only
            // the first stop is written down. For Exact, Quick, Exact, Ahead, the ask at index 2
            // stops the quick run at index 1, and the last ask stops nothing, which gives -1, 2,
            // -1, -1.
            for (std::size_t earlier = 0; earlier <= i; ++earlier)
                if (stopped_by[earlier] < 0 && stops[earlier] && stops[earlier]()) stopped_by[earlier] = static_cast<int>(i);
        }
        EXPECT_EQ(stopped_by, row.stopped_by) << row.what;
    }
}
