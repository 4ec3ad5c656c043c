// The media commands on the generated test movies, through the dispatcher as the editor
// calls them.
#include <gtest/gtest.h>

#include <tuple>

#include <QByteArray>
#include <QEventLoop>
#include <QTimer>

#include "dispatcher.h"
#include "media_support.h"
#include "subs.h"

using namespace reelcard;
using namespace reelcard::testing;
namespace fs = std::filesystem;

namespace {

// What invoke brings back. Only one of `value` and `message` is filled: after a failure `value`
// stays a null json, so tests assert `ok` before reading fields from it.
struct Answer {
    bool ok = false;
    json value;           // when ok
    std::string message;  // when not
};

// One command through a dispatcher with the default settings (the tools found on PATH).
Answer invoke(const std::string& command, const json& args, AppState* state = nullptr) {
    // Built even when the caller passes a state. It is declared ahead of the dispatcher and so
    // destroyed after it, which keeps it alive for as long as the dispatcher may use it.
    AppState defaults(Settings{}, "unused-settings.json");
    Dispatcher dispatcher(state ? *state : defaults, make_command_table(), nullptr);
    Answer answer;
    bool arrived = false;
    QEventLoop loop;
    // The callback writes to the locals of this call by reference. It may run inside dispatch
    // itself or later from the event loop, and `arrived` tells the two apart below.
    dispatcher.dispatch(command, args.dump(), [&](const Result<ordered_json>& result) {
        arrived = true;
        answer.ok = result.ok();
        // The answer is read back from its text, so the tests compare what that text says rather
        // than the object the command built.
        if (result) answer.value = json::parse(answer_text(*result));
        else answer.message = result.error();
        loop.quit();
    });
    // Needed because QEventLoop::quit does nothing to a loop that is not running yet: had the
    // callback already run inside dispatch, exec would sit here until the timeout.
    if (!arrived) {
        // Ends the wait after 60 s, so that a command that never answers fails its test instead of
        // hanging the run; the answer is then not ok and has an empty message. The timer is tied
        // to `loop` and does nothing once that is gone.
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return answer;
}

std::string media(const std::string& name) { return test_media(name).string(); }

// Turns a picture or clip answer back into its bytes. The answer must hold a string, as get throws
// on the null value of a failed command. Malformed base64 gives an empty array, where Qt's default
// would skip the bad characters and return damaged data.
QByteArray decoded(const Answer& answer) {
    return QByteArray::fromBase64(QByteArray::fromStdString(answer.value.get<std::string>()), QByteArray::AbortOnBase64DecodingErrors);
}

}  // namespace

// Reads one rich movie field by field, then several other containers by their main facts. An
// `index` here counts over all streams of the file, not within a kind: full.mkv has its picture at
// 0, sound at 1 and 2, and subtitles at 3 to 5.
TEST(MediaProbe, TheTestMovies) {
    Answer full = invoke("probe_media", {{"path", media("full.mkv")}});
    ASSERT_TRUE(full.ok) << full.message;
    const json& info = full.value;
    EXPECT_EQ(info["fileName"], "full.mkv");
    EXPECT_EQ(info["container"], "matroska,webm");
    EXPECT_EQ(info["title"], "Test Movie");
    EXPECT_NEAR(info["duration"].get<double>(), 10.016, 0.01);
    EXPECT_EQ(info["video"]["index"], 0);
    EXPECT_EQ(info["video"]["codec"], "h264");
    EXPECT_EQ(info["video"]["fpsNum"], 25);
    EXPECT_EQ(info["video"]["fpsDen"], 1);
    // The sizes are asserted, not just expected, because the lines after them index into the
    // arrays.
    ASSERT_EQ(info["audio"].size(), 2u);
    EXPECT_EQ(info["audio"][0]["index"], 1);
    EXPECT_EQ(info["audio"][0]["language"], "eng");
    EXPECT_EQ(info["audio"][0]["title"], "Commentary-free");
    EXPECT_EQ(info["audio"][0]["default"], true);
    EXPECT_EQ(info["audio"][1]["index"], 2);
    EXPECT_EQ(info["audio"][1]["channels"], 6);
    EXPECT_EQ(info["audio"][1]["language"], "ger");
    EXPECT_EQ(info["audio"][1]["default"], false);
    ASSERT_EQ(info["subtitles"].size(), 3u);
    EXPECT_EQ(info["subtitles"][0]["codec"], "subrip");
    EXPECT_EQ(info["subtitles"][0]["default"], true);
    EXPECT_EQ(info["subtitles"][1]["codec"], "ass");
    EXPECT_EQ(info["subtitles"][1]["text"], true);
    // The third subtitle track: place 2 in the array but stream 5 of the file. It is a picture
    // format, hence `text` is false.
    EXPECT_EQ(info["subtitles"][2]["index"], 5);
    EXPECT_EQ(info["subtitles"][2]["text"], false);
    EXPECT_EQ(info["subtitles"][2]["forced"], true);
    ASSERT_EQ(info["chapters"].size(), 3u);
    EXPECT_EQ(info["chapters"][1]["title"], "Middle");
    EXPECT_NEAR(info["chapters"][1]["start"].get<double>(), 4.0, 1e-6);

    // One row per movie: the codec and stream number of its picture, and how many sound and
    // subtitle tracks it has.
    struct Case {
        const char* file;
        const char* video_codec;  // "" for none
        std::size_t audio, subtitles;
        std::uint64_t video_index;
    } cases[] = {
        {"movtext.mp4", "h264", 1, 1, 0}, {"vp9.webm", "vp9", 1, 1, 0},   {"hevc10.mkv", "hevc", 1, 0, 0},
        {"mpeg4.avi", "mpeg4", 1, 0, 0},  {"offset.ts", "h264", 1, 0, 0}, {"noaudio.mkv", "h264", 0, 0, 0},
        {"cover.mp4", "h264", 1, 0, 1},  // the cover picture ahead of the video is skipped
    };
    for (const Case& c : cases) {
        Answer answer = invoke("probe_media", {{"path", media(c.file)}});
        // An assert leaves the whole test, so after a failed probe the remaining movies are not
        // tried; the file name in the message tells which one it was.
        ASSERT_TRUE(answer.ok) << c.file << ": " << answer.message;
        EXPECT_EQ(answer.value["video"]["codec"], c.video_codec) << c.file;
        EXPECT_EQ(answer.value["video"]["index"], c.video_index) << c.file;
        EXPECT_EQ(answer.value["audio"].size(), c.audio) << c.file;
        EXPECT_EQ(answer.value["subtitles"].size(), c.subtitles) << c.file;
    }
    // The pixel format shows that the 10-bit depth is reported and not flattened to plain yuv420p.
    EXPECT_EQ(invoke("probe_media", {{"path", media("hevc10.mkv")}}).value["video"]["pixFmt"], "yuv420p10le");
    EXPECT_EQ(invoke("probe_media", {{"path", media("movtext.mp4")}}).value["subtitles"][0]["text"], true);
}

// Three ways a probe fails: a file that is read but has no known length, a file ffprobe rejects,
// and a path where nothing exists.
TEST(MediaProbe, Failures) {
    TempDir dir;
    // A bare H.264 stream has no container around it to state a length, so ffprobe can read the
    // file and the probe still has to refuse it.
    ASSERT_EQ(run_tool(tool_path("ffmpeg"), {"-v", "error", "-f", "lavfi", "-i", "testsrc=d=1", "-c:v", "libx264", "-f", "h264",
                                           (dir / "raw.h264").string()})
                  .ok(),
              true);
    struct Case {
        std::string path;
        std::string message;
    } cases[] = {
        // What happened comes first, in the user's words; the tool's own text after a blank line.
        {(dir / "raw.h264").string(), "This file is not a movie Reelcard can read.\n\nCould not determine the duration of this file."},
        {media("notamovie.txt"), "This file is not a movie Reelcard can read.\n\nffprobe exited with exit code: 1:\n" +
                                     media("notamovie.txt") + ": Invalid data found when processing input"},
        {(dir / "missing.mkv").string(), "Reelcard cannot find the file \u201c" + (dir / "missing.mkv").string() +
                                             "\u201d.\n\nffprobe exited with exit code: 1:\n" + (dir / "missing.mkv").string() +
                                             ": No such file or directory"},
    };
    for (const Case& c : cases) {
        Answer answer = invoke("probe_media", {{"path", c.path}});
        ASSERT_FALSE(answer.ok) << c.path;
        // The full text is compared, ffprobe's own wording included, so another wording in the
        // tool would fail this as well.
        EXPECT_EQ(answer.message, c.message);
    }
}

// `window` reaches to both sides of `time`: 30 with a window of 5 covers 25 to 35 s, which holds
// the five keyframes from 26 to 34.
TEST(MediaKeyframes, RealLookups) {
    Answer near = invoke("keyframes_near", {{"path", media("long.mkv")}, {"time", 30.0}, {"window", 5.0}});
    ASSERT_TRUE(near.ok) << near.message;
    EXPECT_EQ(near.value, json::parse("[26.0,28.0,30.0,32.0,34.0]"));
    // The cover picture of an MP4 does not count as the video.
    EXPECT_EQ(invoke("keyframes_near", {{"path", media("cover.mp4")}, {"time", 3.0}, {"window", 3.0}}).value,
              json::parse("[0.0,2.0,4.0]"));

    // `duration` is handed in by the caller, as the command takes it as an argument. The distances
    // decide the answer: in sparse.mkv, 9.0 is 9 s from the keyframe at 0 and 11 s from the one at
    // 20, so 0 wins.
    struct Case {
        const char* file;
        double time, duration;
        std::string answer;  // the time, or the message
    } cases[] = {
        {"long.mkv", 0.03, 60.01, "0"},
        {"long.mkv", 31.1, 60.01, "32"},
        {"long.mkv", 31.0, 60.01, "30"},  // a tie goes to the earlier keyframe
        {"sparse.mkv", 16.0, 30.0, "20"},
        {"sparse.mkv", 9.0, 30.0, "0"},
        // Keyframes where x264 found scene changes: 0, 2, 2.68, 4.4, 6.4, 7.64, 9.64, 10.
        {"written-scenecut.mkv", 2.5, 12.0, "2.68"},
        {"written-scenecut.mkv", 3.6, 12.0, "4.4"},
        {"written-scenecut.mkv", 7.1, 12.0, "7.64"},
        {"written-scenecut.mkv", 9.9, 12.0, "10"},
        // Keyframes 34 s apart (0, 4, 38): beyond the first window, found in the second.
        {"written-longgop.mkv", 20.0, 45.0, "4"},
        {"written-longgop.mkv", 22.0, 45.0, "38"},
        // AVI keeps decoding times alone; B-frames do not move its keyframes.
        {"written-h264.avi", 5.1, 12.0, "6"},
        // Every picture a keyframe.
        {"written-cinepak.avi", 5.05, 12.0, "5.04"},
    };
    for (const Case& c : cases) {
        Answer answer = invoke("nearest_keyframe", {{"path", media(c.file)}, {"time", c.time}, {"duration", c.duration}});
        ASSERT_TRUE(answer.ok) << answer.message;
        // Compared as text because json counts 32 and 32.0 as equal, while their dumps differ:
        // this also checks that the answer is a floating-point number. The table's answers must be
        // numbers, since std::stod throws on other text.
        EXPECT_EQ(answer.value.dump(), json(std::stod(c.answer)).dump()) << c.file << " " << c.time;
    }
}

// Each time is widened by 3 s to both sides and cut to the movie's 0 to 60 s; the windows come out
// sorted, and overlapping ones are joined.
TEST(MediaKeyframes, WindowsAroundTimes) {
    using Windows = std::vector<std::pair<double, double>>;
    // Times need not be in order. 10 and 12 give 7 to 13 and 9 to 15, joined to 7 to 15; 58 would
    // reach 61 and is cut to 60.
    EXPECT_EQ(windows_around({30, 10, 12, 58}, 3, 60), (Windows{{7, 15}, {27, 33}, {55, 60}}));
    EXPECT_EQ(windows_around({1, 7}, 3, 60), (Windows{{0, 10}}));  // windows that meet are one
    // Half a second further on, the windows end at 4 and begin at 4.5, so the gap keeps them
    // apart.
    EXPECT_EQ(windows_around({1, 7.5}, 3, 60), (Windows{{0, 4}, {4.5, 10.5}}));
    EXPECT_EQ(windows_around({}, 3, 60), Windows{});
}

// Keyframes read ahead in one run answer as the search of each time on its own does, or
// leave the time to it where they cannot be sure.
TEST(MediaKeyframes, ReadAheadAnswersAsTheOneByOneSearch) {
    struct Movie {
        std::string name;
        double duration;
        std::vector<double> times;
    } movies[] = {
        // A keyframe every 2 s: every time is settled, a tie (1.0, 11.0) goes to the earlier one.
        {"long.mkv", 60.01, {0.9, 1.0, 11.0, 11.3, 30.99, 57.5, 59.9, 60.01}},
        // Keyframes at 0 and 20 only: 3 s windows settle nothing far from them.
        {"sparse.mkv", 30.0, {1.0, 9.0, 18.5, 21.0, 29.0}},
    };
    for (const Movie& movie : movies) {
        SCOPED_TRACE(movie.name);
        // One read covers the windows of all the times together; each time is then looked up in
        // what it found.
        auto ahead = read_keyframes_ahead(tool_path("ffprobe"), media(movie.name), windows_around(movie.times, 3, movie.duration));
        ASSERT_TRUE(ahead.ok()) << ahead.error();
        int settled = 0;
        for (double time : movie.times) {
            auto one = find_nearest_keyframe(tool_path("ffprobe"), media(movie.name), time, movie.duration);
            ASSERT_TRUE(one.ok()) << one.error();
            // An empty result means the windows cannot settle this time and is no failure here.
            // The counts after the loop make sure that the lookup does not pass by settling
            // nothing.
            if (auto found = nearest_keyframe_ahead(*ahead, time, movie.duration)) {
                EXPECT_EQ(*found, *one) << time;
                ++settled;
            }
        }
        if (movie.name == "long.mkv") {
            EXPECT_EQ(settled, static_cast<int>(movie.times.size()));
        } else {
            // The windows are 0 to 4, 6 to 12, 15.5 to 24 and 26 to 30. Those around 9.0 and 29.0
            // hold no keyframe, so the nearest one lies outside them and the time stays open.
            EXPECT_EQ(settled, 3);  // 1.0 (0), 18.5 and 21.0 (20)
        }
    }
}

// The same on one side of each time: the keyframe at or before it (the movie's start where
// none is) and the one at or after it (the movie's end where none is).
TEST(MediaKeyframes, EachSideReadAheadAnswersAsTheOneByOneSearch) {
    struct Movie {
        std::string name;
        double duration;
        // Parallel lists: before[i] and after[i] are the answers for times[i], so all three need
        // the same length.
        std::vector<double> times, before, after;
        // How many of the times the read-ahead must settle on each side; the others are left to
        // the single search.
        int settled_before, settled_after;
    } movies[] = {
        // A keyframe every 2 s from 0 to 58: every time is settled; past 58 s only the end follows.
        {"long.mkv", 60.01, {0.9, 1.0, 11.0, 11.3, 30.99, 57.5, 59.9}, {0, 0, 10, 10, 30, 56, 58}, {2, 2, 12, 12, 32, 58, 60.01}, 7, 7},
        // Keyframes at 0 and 20 only: the 3 s windows settle a side only where they hold its
        // keyframe (21.0 before, 18.5 after) or reach the movie's start (1.0) or end (29.0).
        {"sparse.mkv", 30.0, {1.0, 9.0, 18.5, 21.0, 29.0}, {0, 0, 0, 20, 20}, {20, 20, 20, 30, 30}, 2, 2},
    };
    for (const Movie& movie : movies) {
        SCOPED_TRACE(movie.name);
        auto ahead = read_keyframes_ahead(tool_path("ffprobe"), media(movie.name), windows_around(movie.times, 3, movie.duration));
        ASSERT_TRUE(ahead.ok()) << ahead.error();
        // Runs the same checks once for each side, with that side's expected times and count. The
        // one read above serves both.
        for (auto [side, expected, settled_count] : {std::tuple{KeyframeSide::AtOrBefore, movie.before, movie.settled_before},
                                                    std::tuple{KeyframeSide::AtOrAfter, movie.after, movie.settled_after}}) {
            int settled = 0;
            for (std::size_t i = 0; i < movie.times.size(); ++i) {
                const double time = movie.times[i];
                auto one = find_keyframe(tool_path("ffprobe"), media(movie.name), time, movie.duration, side);
                ASSERT_TRUE(one.ok()) << one.error();
                // The single search is held to known times first, so that the comparison below is
                // not just two routes agreeing on the same wrong answer.
                EXPECT_NEAR(*one, expected[i], 0.0005) << time;
                if (auto found = keyframe_ahead(*ahead, time, movie.duration, side)) {
                    // Exact equality, unlike the check above: both routes must give the very same
                    // number, not merely a close one.
                    EXPECT_EQ(*found, *one) << time;
                    ++settled;
                }
            }
            EXPECT_EQ(settled, settled_count) << (side == KeyframeSide::AtOrBefore ? "before" : "after");
        }
    }
}

// The ends of a window belong to it, with a little slack for rounding. The rows place that slack
// between 0.4 ms, where 8 and 14 still count, and 1 ms, where both drop out.
TEST(MediaKeyframes, WindowsHoldBothEnds) {
    // long.mkv has a keyframe every 2 s from 0 to 58 and runs 60.01 s.
    struct Case {
        const char* why;
        double start, end;
        std::vector<double> keyframes;
    } cases[] = {
        {"keyframes right on both ends", 8, 14, {8, 10, 12, 14}},
        {"within the slack of both ends", 8.0004, 13.9996, {8, 10, 12, 14}},
        {"just past the slack of both ends", 8.001, 13.999, {10, 12}},
        {"the first keyframe at the start", 0, 2, {0, 2}},
        {"a start before the movie", -3, 2, {0, 2}},
        {"the last keyframe at the end", 56, 58, {56, 58}},
        {"to the end of the movie", 55, 60.01, {56, 58}},
        {"between two keyframes", 10.5, 11.5, {}},
    };
    for (const Case& c : cases) {
        auto listed = keyframes_between(tool_path("ffprobe"), media("long.mkv"), c.start, c.end);
        ASSERT_TRUE(listed.ok()) << listed.error();
        EXPECT_EQ(*listed, c.keyframes) << c.why;
    }
    // The command keeps the same rule: 11 with a window of 3 is 8 to 14, and the keyframes on both
    // ends are listed.
    Answer near = invoke("keyframes_near", {{"path", media("long.mkv")}, {"time", 11.0}, {"window", 3.0}});
    ASSERT_TRUE(near.ok) << near.message;
    EXPECT_EQ(near.value, json::parse("[8.0,10.0,12.0,14.0]"));
}

TEST(MediaPreview, FramesAndClips) {
    Answer fast = invoke("frame_at", {{"path", media("full.mkv")}, {"time", 3.3}, {"width", 160}, {"accurate", false}});
    ASSERT_TRUE(fast.ok) << fast.message;
    EXPECT_TRUE(decoded(fast).startsWith("\xFF\xD8"));  // a JPEG picture
    Answer exact = invoke("frame_at", {{"path", media("full.mkv")}, {"time", 3.3}, {"width", 10}, {"accurate", true}});
    ASSERT_TRUE(exact.ok) << exact.message;
    EXPECT_NE(decoded(exact), decoded(fast));  // not the keyframe's picture

    // full.mkv runs about 10 s, so there is no picture at 30 s, and the command must say so rather
    // than answer with an empty picture.
    Answer past = invoke("frame_at", {{"path", media("full.mkv")}, {"time", 30.0}, {"width", 160}, {"accurate", true}});
    EXPECT_FALSE(past.ok);
    EXPECT_EQ(past.message, "ffmpeg produced no frame at that position");

    TempDir dir;
    // `audioIndex` is the stream's number in the file, so 2 is the second sound track, the one
    // with six channels.
    Answer clip = invoke("preview_clip", {{"path", media("full.mkv")}, {"start", 2.5}, {"duration", 2.0}, {"height", 144}, {"audioIndex", 2}});
    ASSERT_TRUE(clip.ok) << clip.message;
    // ffprobe reads files, so the clip's bytes are written out before they are probed.
    write_file(dir / "clip.mp4", decoded(clip).toStdString());
    const MediaInfo info = probe_file(tool_path("ffprobe"), (dir / "clip.mp4").string()).value();
    EXPECT_EQ(info.video->height, 144);
    ASSERT_EQ(info.audio.size(), 1u);
    EXPECT_EQ(info.audio[0].channels, 2);  // the 5.1 stream, mixed down
    EXPECT_NEAR(info.duration, 2.0, 0.1);

    // A null `audioIndex` asks for a clip without sound, which must then have no sound stream at
    // all.
    Answer silent = invoke("preview_clip", {{"path", media("full.mkv")}, {"start", 2.5}, {"duration", 2.0}, {"height", 144}, {"audioIndex", nullptr}});
    ASSERT_TRUE(silent.ok) << silent.message;
    write_file(dir / "silent.mp4", decoded(silent).toStdString());
    EXPECT_TRUE(probe_file(tool_path("ffprobe"), (dir / "silent.mp4").string()).value().audio.empty());

    Answer no_such_stream = invoke("preview_clip", {{"path", media("full.mkv")}, {"start", 0}, {"duration", 1}, {"height", 144}, {"audioIndex", 9}});
    EXPECT_FALSE(no_such_stream.ok);
    // rfind from position 0 can match only at the very start, so this tests the beginning of the
    // message. What follows is ffmpeg's own text and is left open.
    EXPECT_EQ(no_such_stream.message.rfind(tool_path("ffmpeg") + " failed:\n", 0), 0u) << no_such_stream.message;
}

TEST(MediaPreview, ClipsHoldPictureAndSoundOnly) {
    // full.mkv has chapters, subtitles and tags besides its picture and two sound tracks.
    TempDir dir;
    struct Case {
        // A json value, so that a row can hold either a stream number or null.
        json audio_index;
        std::string streams;  // the clip's stream kinds, one a line
    } cases[] = {{1, "video\naudio\n"}, {2, "video\naudio\n"}, {nullptr, "video\n"}};
    for (const Case& c : cases) {
        Answer clip = invoke("preview_clip",
                             {{"path", media("full.mkv")}, {"start", 0.5}, {"duration", 2.0}, {"height", 144}, {"audioIndex", c.audio_index}});
        ASSERT_TRUE(clip.ok) << clip.message;
        const fs::path file = dir / "clip.mp4";
        write_file(file, decoded(clip).toStdString());
        auto streams = run_tool(tool_path("ffprobe"), {"-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", file.string()});
        ASSERT_TRUE(streams.ok()) << streams.error();
        // ffprobe prints one bare kind per stream, in stream order, so comparing the whole text
        // catches an extra stream as well as a missing one.
        EXPECT_EQ(*streams, c.streams) << c.audio_index;
        // Chapters are listed apart from the streams, so the comparison above does not cover them.
        EXPECT_TRUE(probe_file(tool_path("ffprobe"), file.string()).value().chapters.empty()) << c.audio_index;
    }
}

// Text tracks come back as `srt` or `ass`: the MP4 and WebM tracks are turned into srt, while an
// ass track keeps its own format. Picture subtitles and a number that belongs to a sound track are
// refused.
TEST(MediaSubtitles, TextTracks) {
    struct Case {
        const char* file;
        int index;
        std::string format;  // "" when it must fail
        // With a format given, a piece that the text must contain; without one, the whole error
        // message. The literal with the umlauts is split after \x9F because the "e" that follows
        // would otherwise be read as another hex digit.
        std::string contains_or_message;
    } cases[] = {
        {"full.mkv", 3, "srt", "00:00:06,000 --> 00:00:07,500\nGr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln"},
        {"full.mkv", 4, "ass", "Dialogue: 0,0:00:01.50,0:00:03.50"},
        {"movtext.mp4", 2, "srt", "00:00:00,500 --> 00:00:02,000"},
        {"vp9.webm", 2, "srt", "First cue."},
        {"full.mkv", 5, "", "Subtitle format 'dvd_subtitle' is not text based and cannot be previewed or retimed."},
        {"full.mkv", 1, "", "subtitle stream not found"},
    };
    for (const Case& c : cases) {
        Answer answer = invoke("subtitle_text", {{"path", media(c.file)}, {"streamIndex", c.index}});
        if (c.format.empty()) {
            EXPECT_FALSE(answer.ok) << c.file << " " << c.index;
            EXPECT_EQ(answer.message, c.contains_or_message);
            continue;
        }
        ASSERT_TRUE(answer.ok) << c.file << " " << c.index << ": " << answer.message;
        EXPECT_EQ(answer.value["format"], c.format);
        EXPECT_NE(answer.value["text"].get<std::string>().find(c.contains_or_message), std::string::npos)
            << answer.value["text"].get<std::string>();
    }
}

// Makes mkvmerge unfindable by pointing PATH at a folder that holds links to ffmpeg and ffprobe
// alone. Probing and single frames must go on working, and just the render has to refuse.
TEST(MediaTools, WithoutMkvmergeThePreviewWorksAndTheRenderRefuses) {
    TempDir dir;
    fs::create_directories(dir / "bin");
    // The links are made before PATH changes, so tool_path gives their targets while the usual
    // PATH still holds.
    fs::create_symlink(tool_path("ffmpeg"), dir / "bin" / "ffmpeg");
    fs::create_symlink(tool_path("ffprobe"), dir / "bin" / "ffprobe");
    ScopedEnv path("PATH", (dir / "bin").string());
    // Created after PATH was changed and shared by the three commands below, so they all work
    // under the reduced PATH with default settings.
    AppState state(Settings{}, dir / "settings.json");
    EXPECT_TRUE(invoke("probe_media", {{"path", media("noaudio.mkv")}}, &state).ok);
    EXPECT_TRUE(invoke("frame_at", {{"path", media("noaudio.mkv")}, {"time", 1}, {"width", 64}, {"accurate", false}}, &state).ok);
    // A request that is complete apart from the missing tool: no edits, an output path and the
    // default card style. The refusal is thus about mkvmerge and not about an argument.
    Answer render = invoke("render", {{"request", {{"path", media("noaudio.mkv")}, {"edits", json::array()}, {"output", (dir / "o.mkv").string()},
                                                   {"container", "mkv"}, {"style", settings_to_json(Settings{})["card"]}}}},
                           &state);
    EXPECT_FALSE(render.ok);
    EXPECT_EQ(render.message, "mkvmerge (part of MKVToolNix) was not found. Install MKVToolNix or set its location in Settings.");
    // A refused render must not leave an output file behind.
    EXPECT_FALSE(fs::exists(dir / "o.mkv"));
}
