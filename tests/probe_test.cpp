/*
 * Checks how ffprobe's JSON turns into a MediaInfo, how its packet listing turns into keyframe
 * times, and how a search for a keyframe widens its scans. The JSON tests feed literal output to
 * the parser. The search tests replace ffprobe with a function over a fixed list of keyframes that
 * writes down each window it is asked for, so both the answer and the scans made to reach it are
 * compared. No ffprobe process is started.
 */
#include <gtest/gtest.h>

#include "probe.h"

using namespace reelcard;

namespace {

// ffprobe output with one stream and a valid duration around it.
std::string with_stream(const std::string& stream) {
    // The argument must be a complete JSON object, braces included. The duration is there because
    // parsing fails without a usable one.
    return R"({"format":{"format_name":"matroska,webm","duration":"10.5"},"streams":[)" + stream + "]}";
}

// Reports a failed parse without ending the test and hands back an empty MediaInfo, so callers
// still have to check an optional such as video before reading it.
MediaInfo probe_text(const std::string& output) {
    auto info = parse_probe_output("/movies/a.mkv", output);
    EXPECT_TRUE(info.ok()) << info.error();
    return info ? *info : MediaInfo{};
}

}  // namespace

TEST(Probe, FrameRates) {
    struct Case {
        const char* why;
        std::string fields;
        // The rate stays a fraction, so 24000/1001 is not rounded to 23.976. The average is tried
        // first, then the real rate, then 24/1: with "25/0" and "30/0" both are refused for their
        // zero denominator and 24/1 is left. A negative rate such as -5/2 is accepted.
        std::int64_t num, den;
    } cases[] = {
        {"average 0/0 falls back to the real rate", R"("avg_frame_rate":"0/0","r_frame_rate":"25/1")", 25, 1},
        {"neither gives 24/1", R"("codec_name":"h264")", 24, 1},
        {"an NTSC average", R"("avg_frame_rate":"24000/1001","r_frame_rate":"90000/1")", 24000, 1001},
        {"the real rate is taken as it is", R"("avg_frame_rate":"x","r_frame_rate":"-5/2")", -5, 2},
        {"a zero denominator is no rate", R"("avg_frame_rate":"25/0","r_frame_rate":"30/0")", 24, 1},
        {"no slash is no rate", R"("avg_frame_rate":"25")", 24, 1},
    };
    for (const Case& c : cases) {
        MediaInfo info = probe_text(with_stream(R"({"index":0,"codec_type":"video",)" + c.fields + "}"));
        // The fields below are read through the optional, so a missing video has to stop the test
        // here.
        ASSERT_TRUE(info.video.has_value()) << c.why;
        EXPECT_EQ(info.video->fps_num, c.num) << c.why;
        EXPECT_EQ(info.video->fps_den, c.den) << c.why;
    }
}

TEST(Probe, FieldReadersAndFallbacks) {
    // The raw string needs the json delimiter because "5.1(side)" contains the two characters that
    // would end a plain one. The streams mix numbers with numbers written as text, lower and upper
    // case tags, and missing fields, so that each reader meets both its normal input and its
    // fallback.
    MediaInfo info = probe_text(R"json({
      "format": {"format_name": "matroska,webm", "duration": 12.25, "size": "12345", "tags": {"TITLE": "Upper"}},
      "streams": [
        {"index": 0, "codec_type": "video", "codec_name": "h264", "disposition": {"attached_pic": 1}, "width": 600},
        {"index": 1, "codec_type": "video", "codec_name": "unknown", "color_range": "unknown", "pix_fmt": "yuv420p",
         "width": 320, "height": "240", "level": 41, "tags": {"NUMBER_OF_FRAMES": "3000"}},
        {"index": 2, "codec_type": "video", "codec_name": "hevc"},
        {"index": 3, "codec_type": "audio", "sample_rate": "44100", "disposition": {"default": 1},
         "tags": {"language": "eng", "title": 5, "TITLE": "never read"}},
        {"index": 4, "codec_type": "audio", "codec_name": "ac3", "channels": 6, "channel_layout": "5.1(side)",
         "disposition": {"default": "1"}},
        {"codec_type": "audio", "codec_name": "opus", "sample_rate": 48000.5, "disposition": {"default": 0}},
        {"index": 6, "codec_name": "bin_data"},
        {"index": 7, "codec_type": "data", "codec_name": "bin_data"},
        {"index": 8, "codec_type": "subtitle", "codec_name": "subrip", "disposition": {"default": 1, "forced": 1}},
        {"index": 9, "codec_type": "subtitle", "codec_name": "hdmv_pgs_subtitle", "tags": {"LANGUAGE": "ger"}},
        {"index": 10, "codec_type": "subtitle", "codec_name": "ass"},
        {"index": 11, "codec_type": "subtitle", "codec_name": "mov_text"},
        {"index": 12, "codec_type": "subtitle", "codec_name": "webvtt"},
        {"index": 13, "codec_type": "subtitle", "codec_name": "dvd_subtitle"},
        {"index": 14, "codec_type": "attachment", "codec_name": "ttf", "tags": {"filename": "Font.ttf", "mimetype": "font/ttf"}},
        {"index": 15, "codec_type": "attachment", "tags": {"filename": "notes.txt"}}
      ],
      "chapters": [
        {"start_time": "0.000000", "end_time": "4.5", "tags": {"title": "One"}},
        {"end_time": 9}
      ]
    })json");

    EXPECT_EQ(info.path, "/movies/a.mkv");
    EXPECT_EQ(info.file_name, "a.mkv");
    EXPECT_EQ(info.container, "matroska,webm");
    EXPECT_EQ(info.duration, 12.25);
    // The size is text in the JSON, while the duration above is a plain number; both forms are
    // read.
    EXPECT_EQ(info.size, 12345u);
    // The upper case tag is used because the format has no lower case "title" at all.
    EXPECT_EQ(info.title, "Upper");

    // The cover picture is skipped and a second real video stream ignored.
    ASSERT_TRUE(info.video.has_value());
    // Index 0 is marked as an attached picture, so index 1 is the first real video and index 2
    // comes too late.
    EXPECT_EQ(info.video->index, 1u);
    // The word "unknown" is kept as a codec name, but as a color range it counts as no value.
    EXPECT_EQ(info.video->codec, "unknown");
    EXPECT_EQ(info.video->color_range, std::nullopt);
    EXPECT_EQ(info.video->pix_fmt, "yuv420p");
    EXPECT_EQ(info.video->height, 240);
    EXPECT_EQ(info.video->level, 41);
    // This stream has no nb_frames field, so the count comes from its NUMBER_OF_FRAMES tag.
    EXPECT_EQ(info.video->nb_frames, 3000);

    ASSERT_EQ(info.audio.size(), 3u);
    // A missing codec name reads "unknown" and a missing channel count reads 2.
    EXPECT_EQ(info.audio[0].codec, "unknown");
    EXPECT_EQ(info.audio[0].sample_rate, 44100);
    EXPECT_EQ(info.audio[0].channels, 2);
    EXPECT_EQ(info.audio[0].language, "eng");
    EXPECT_EQ(info.audio[0].title, std::nullopt);  // a number under "title"; "TITLE" is not tried
    EXPECT_TRUE(info.audio[0].is_default);
    EXPECT_EQ(info.audio[1].channels, 6);
    EXPECT_EQ(info.audio[1].channel_layout, "5.1(side)");
    EXPECT_FALSE(info.audio[1].is_default);  // a string is not the flag
    // A stream without an index gets 0, so an index of 0 does not prove that the stream comes
    // first in the file.
    EXPECT_EQ(info.audio[2].index, 0u);
    EXPECT_EQ(info.audio[2].sample_rate, 48000);  // a fraction is no whole number
    EXPECT_FALSE(info.audio[2].is_default);

    ASSERT_EQ(info.subtitles.size(), 6u);
    std::vector<bool> text;
    for (const auto& s : info.subtitles) text.push_back(s.text);
    // In stream order: subrip, hdmv_pgs_subtitle, ass, mov_text, webvtt and dvd_subtitle. The two
    // picture formats are the ones that are not text.
    EXPECT_EQ(text, (std::vector<bool>{true, false, true, true, true, false}));
    EXPECT_TRUE(info.subtitles[0].is_default);
    EXPECT_TRUE(info.subtitles[0].forced);
    EXPECT_EQ(info.subtitles[1].language, "ger");

    // An attached file is kept with its name and type; one without a type, as the data
    // streams, the stream of no type and the second picture, is another stream.
    ASSERT_EQ(info.attachments.size(), 1u);
    EXPECT_EQ(info.attachments[0].index, 14u);
    EXPECT_EQ(info.attachments[0].file_name, "Font.ttf");
    EXPECT_EQ(info.attachments[0].mime_type, "font/ttf");
    // The four are indexes 2, 6, 7 and 15. The cover picture at index 0 is skipped without being
    // counted.
    EXPECT_EQ(info.other_streams, 4u);

    ASSERT_EQ(info.chapters.size(), 2u);
    EXPECT_EQ(info.chapters[0].end, 4.5);
    EXPECT_EQ(info.chapters[0].title, "One");
    // The second chapter has only an end time, so its start falls back to 0 and its title to an
    // empty string.
    EXPECT_EQ(info.chapters[1].start, 0);
    EXPECT_EQ(info.chapters[1].end, 9);
    EXPECT_EQ(info.chapters[1].title, "");
}

TEST(Probe, DisplayRotation) {
    // ffprobe's display matrix as 5.1 and 7.1 print it, beside the other side data of a stream.
    struct Case {
        // Each text starts with its own comma because it is spliced in behind the codec name; the
        // empty one still leaves valid JSON.
        const char* side_data;
        // The angle is rounded to a whole degree and brought into the range above -180 up to 180.
        // So 89.96 gives 90, 270 gives -90, -270 gives 90 and -180 gives 180.
        int rotation;
    };
    const Case cases[] = {
        {"", 0},
        {R"(,"side_data_list":[])", 0},
        {R"(,"side_data_list":[{"side_data_type":"Display Matrix","displaymatrix":"...","rotation":90}])", 90},
        {R"(,"side_data_list":[{"side_data_type":"Display Matrix","rotation":-90}])", -90},
        {R"(,"side_data_list":[{"side_data_type":"Display Matrix","rotation":270}])", -90},
        {R"(,"side_data_list":[{"side_data_type":"Display Matrix","rotation":-180}])", 180},
        {R"(,"side_data_list":[{"side_data_type":"Display Matrix","rotation":89.96}])", 90},
        {R"(,"side_data_list":[{"side_data_type":"CPB properties"},{"side_data_type":"Display Matrix","rotation":-270}])", 90},
        {R"(,"side_data_list":[{"side_data_type":"Display Matrix","rotation":"90"}])", 90},
    };
    for (const Case& c : cases) {
        // The matrix may stand behind other side data, as in the row with the CPB properties, so
        // looking at the first entry alone would not do.
        MediaInfo info = probe_text(with_stream(std::string(R"({"index":0,"codec_type":"video","codec_name":"h264")") + c.side_data + "}"));
        ASSERT_TRUE(info.video.has_value()) << c.side_data;
        EXPECT_EQ(info.video->rotation, c.rotation) << c.side_data;
    }
}

TEST(Probe, FrameCountTag) {
    // A count with a fraction is dropped, not cut to 30.
    MediaInfo fraction = probe_text(with_stream(R"({"codec_type":"video","tags":{"NUMBER_OF_FRAMES":"30.5"}})"));
    EXPECT_EQ(fraction.video->nb_frames, std::nullopt);
    // The stream's own nb_frames goes before the tag: 250 is taken and 3000 ignored.
    MediaInfo direct = probe_text(with_stream(R"({"codec_type":"video","nb_frames":"250","tags":{"NUMBER_OF_FRAMES":"3000"}})"));
    EXPECT_EQ(direct.video->nb_frames, 250);
}

TEST(Probe, Failures) {
    struct Case {
        const char* why;
        std::string output;
        // A zero duration and JSON of the wrong shape, such as a bare array, give the same message
        // as a missing duration. Only text that is not JSON gives the parse message, which
        // includes the JSON library's own wording, so a change of that wording breaks the last
        // row.
        std::string error;
    } cases[] = {
        {"duration as text that is no number", R"({"format":{"duration":"N/A"}})", "Could not determine the duration of this file."},
        {"no duration", R"({"format":{}})", "Could not determine the duration of this file."},
        {"zero duration", R"({"format":{"duration":0}})", "Could not determine the duration of this file."},
        {"no format at all", R"([])", "Could not determine the duration of this file."},
        {"not JSON", "oops",
         "ffprobe output could not be parsed: parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: 'o'"},
    };
    for (const Case& c : cases) {
        auto info = parse_probe_output("x.mkv", c.output);
        ASSERT_FALSE(info.ok()) << c.why;
        EXPECT_EQ(info.error(), c.error) << c.why;
    }
}

TEST(Probe, JsonAnswerHasEveryKey) {
    MediaInfo info = probe_text(with_stream(R"({"index":0,"codec_type":"audio","codec_name":"aac"})"));
    // The whole text is compared, so the order of the keys counts too. Missing values are written
    // as null instead of being left out, apart from those with a fallback, such as size 0, 2
    // channels and a sample rate of 48000. Attachments and the count of other streams are not part
    // of this answer.
    EXPECT_EQ(media_info_to_json(info).dump(),
              R"({"path":"/movies/a.mkv","fileName":"a.mkv","container":"matroska,webm","duration":10.5,"size":0,"title":null,)"
              R"("video":null,"audio":[{"index":0,"codec":"aac","profile":null,"channels":2,"channelLayout":null,)"
              R"("sampleRate":48000,"bitRate":null,"language":null,"title":null,"default":false}],"subtitles":[],"chapters":[]})");
}

TEST(Keyframes, ReadingThePacketListing) {
    // Each line holds a presentation time, a decoding time and flags. A K anywhere in the flags
    // marks a keyframe, as the last line shows with "_K".
    const std::string listing =
        "1.960,1.960,__\n"      // before the window: ffprobe starts at a seek point
        "9.9996,9.9996,K_\n"    // 0.0004 s early: kept
        "9.999,9.999,K_\n"      // 0.001 s early: dropped
        "N/A,8.341,K__\r\n"     // no presentation time: the decoding time counts
        "12.000,12.000,K_\n"
        "12.000,12.000,K_\n"    // listed once
        "13.000,13.000,__\n"    // not a keyframe
        "14.000,K\n"            // two fields only
        "N/A,N/A,K_\n"
        "20.0004,20.0004,_K\n"; // 0.0004 s late: kept
    // The times come back sorted and without repeats, although 9.9996 is listed before 9.999 and
    // 8.341. With the window starting at 8.0, 9.999 lies well inside it; the call below starts at
    // 10.0 and drops it as a full millisecond early.
    EXPECT_EQ(parse_keyframe_listing(listing, 8.0, 20.0), (std::vector<double>{8.341, 9.999, 9.9996, 12.0, 20.0004}));
    EXPECT_EQ(parse_keyframe_listing(listing, 10.0, 20.0), (std::vector<double>{9.9996, 12.0, 20.0004}));

    auto args = keyframe_scan_arguments("m.mkv", 12.5, 27.5);
    // The scan reads one second past the end asked for, so 27.5 becomes 28.500. The decoding time
    // is requested as well, since the parser falls back on it, and p=0 leaves out the section name
    // so that a line begins with its first time.
    EXPECT_EQ(args, (std::vector<std::string>{"-v", "error", "-select_streams", "V:0", "-show_entries",
                                              "packet=pts_time,dts_time,flags", "-read_intervals", "12.500%28.500", "-of",
                                              "csv=p=0", "m.mkv"}));
}

namespace {

// A stand-in for ffprobe's keyframe scan of a file whose keyframes are `keyframes`: each window
// asked for is written down as ffprobe's read interval; `slack` widens what it finds.
auto scan_of(const std::vector<double>& keyframes, std::vector<std::string>& windows, double slack) {
    // Keyframes and windows are captured by reference, so both must outlive the returned function;
    // the slack is copied.
    return [&keyframes, &windows, slack](double start, double end) -> Result<std::vector<double>> {
        // A search near the beginning may ask for a negative start. Time 12 with 15 seconds on
        // either side gives -3 to 27, which is written down as 0.000%27.000.
        start = std::max(start, 0.0);
        char text[64];
        std::snprintf(text, sizeof text, "%.3f%%%.3f", start, end);
        windows.push_back(text);
        std::vector<double> inside;
        for (double k : keyframes)
            if (k >= start - slack && k <= end + slack) inside.push_back(k);
        return inside;
    };
}

// A search's answer as the tables write it: the time with three decimals, or the message.
std::string answer_text(const Result<double>& found) {
    // Putting the value and the error into one string lets a table row expect either in the same
    // column.
    if (!found) return found.error();
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", *found);
    return text;
}

}  // namespace

TEST(Keyframes, NearestKeyframeSearch) {
    // The nearest search looks 15, then 60, then 300 seconds to either side and stops at the first
    // window that holds a keyframe. Around 700 that is 685 to 715, 640 to 760 and 400 to 1000, so
    // a keyframe at 500 is found in the third window, and one at 250 is out of reach and gives the
    // message.
    struct Case {
        const char* why;
        std::vector<double> keyframes;  // the whole file's
        // A known duration cuts the window off: at 90 of 100 seconds it runs from 75 to 100, not
        // to 105. NaN stands for an unknown duration and sets no upper limit.
        double time, duration;
        std::string answer;                 // the time with three decimals, or the message
        std::vector<std::string> windows;   // the scans made
    } cases[] = {
        {"near the start: no scan", {0, 10}, 0.03, 100, "0.000", {}},
        {"a tie goes to the earlier", {10, 14}, 12.0, 100, "10.000", {"0.000%27.000"}},
        {"otherwise the closer", {10, 14}, 12.1, 100, "14.000", {"0.000%27.100"}},
        {"the window stops at the end", {88}, 90, 100, "88.000", {"75.000%100.000"}},
        {"found in the third window", {500}, 700, 2000, "500.000", {"685.000%715.000", "640.000%760.000", "400.000%1000.000"}},
        {"too far away", {250}, 700, 2000, "No keyframe found near 700.00s",
         {"685.000%715.000", "640.000%760.000", "400.000%1000.000"}},
        {"duration unknown", {120}, 100, std::nan(""), "120.000", {"85.000%115.000", "40.000%160.000"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> windows;
        auto scan = scan_of(c.keyframes, windows, 0);
        EXPECT_EQ(answer_text(find_nearest_keyframe_with(scan, c.time, c.duration)), c.answer) << c.why;
        // Comparing the windows also shows that no further scan is made once a keyframe is found,
        // and none at all for a time close to 0.
        EXPECT_EQ(windows, c.windows) << c.why;
    }

    // A failing scan ends the search at once.
    int scans = 0;
    // Counts its calls, because the message alone would not show whether wider windows were tried
    // after the first failure.
    auto failing = [&](double, double) -> Result<std::vector<double>> {
        ++scans;
        return fail("ffprobe exited with exit code: 1:\nboom");
    };
    // The scan's message has to come through unchanged, without the search's own wording around
    // it.
    EXPECT_EQ(find_nearest_keyframe_with(failing, 50, 100).error(), "ffprobe exited with exit code: 1:\nboom");
    EXPECT_EQ(scans, 1);
}

// A keyframe on one side of a time: wider scans on that side only, and the movie's start or
// end where no keyframe is found before reaching it.
TEST(Keyframes, KeyframeSearchOnOneSide) {
    const KeyframeSide before = KeyframeSide::AtOrBefore, after = KeyframeSide::AtOrAfter;
    // Here one edge of the window stays at the time while the other moves out by 15, 60 and 300
    // seconds. A fourth scan then reaches the movie's start or its known end: from 700 of 2000
    // seconds, the search forward finds 1500 in the window from 700 to 2000.
    struct Case {
        const char* why;
        KeyframeSide side;
        std::vector<double> keyframes;  // the whole file's
        // If the window reaches the movie's edge and holds no keyframe, that edge is the answer:
        // at 88 of 100 seconds with a single keyframe at 20, searching forward gives 100.000. With
        // a NaN duration there is no edge ahead, so the search ends with the message after three
        // scans.
        double time, duration;
        std::string answer;                // the time with three decimals, or the message
        std::vector<std::string> windows;  // the scans made
    } cases[] = {
        {"before: the last one, not the nearest", before, {10, 14}, 13.9, 100, "10.000", {"0.000%13.900"}},
        {"after: the first one, not the nearest", after, {10, 14}, 10.1, 100, "14.000", {"10.100%25.100"}},
        {"before: a keyframe half a millisecond later is at the time", before, {10, 14}, 13.9996, 100, "14.000",
         {"0.000%14.000"}},
        {"after: a keyframe half a millisecond earlier is at the time", after, {10, 14}, 10.0004, 100, "10.000",
         {"10.000%25.000"}},
        {"before: near the start, no scan", before, {0, 10}, 0.04, 100, "0.000", {}},
        {"after: near the start is the start too", after, {0, 10}, 0.04, 100, "0.000", {}},
        {"before: none up to the movie's start is the start", before, {20}, 12, 100, "0.000", {"0.000%12.000"}},
        {"after: none up to the movie's end is the end", after, {20}, 88, 100, "100.000", {"88.000%100.000"}},
        {"before: found in the third window", before, {400}, 700, 2000, "400.000",
         {"685.000%700.000", "640.000%700.000", "400.000%700.000"}},
        {"before: past the third window, back to the start", before, {250}, 700, 2000, "250.000",
         {"685.000%700.000", "640.000%700.000", "400.000%700.000", "0.000%700.000"}},
        {"after: past the third window, on to the end", after, {1500}, 700, 2000, "1500.000",
         {"700.000%715.000", "700.000%760.000", "700.000%1000.000", "700.000%2000.000"}},
        {"after, duration unknown: no end to fall back on", after, {1500}, 700, std::nan(""), "No keyframe found near 700.00s",
         {"700.000%715.000", "700.000%760.000", "700.000%1000.000"}},
        {"nearest: as the nearest search", KeyframeSide::Nearest, {10, 14}, 12.1, 100, "14.000", {"0.000%27.100"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> windows;
        // The slack stands in for the tolerance of the listing parser, which keeps times 0.0004 s
        // outside the window. The rows with a keyframe half a millisecond away depend on it:
        // 13.9996 plus 0.0005 is 14.0001, which takes in the keyframe at 14, while a slack of 0
        // would miss it.
        auto scan = scan_of(c.keyframes, windows, 0.0005);
        EXPECT_EQ(answer_text(find_keyframe_with(scan, c.time, c.duration, c.side)), c.answer) << c.why;
        // Checks that the window never grows towards the side that was not asked for.
        EXPECT_EQ(windows, c.windows) << c.why;
    }

    // A failing scan ends the search at once, on either side.
    for (KeyframeSide side : {before, after}) {
        // Declared inside the loop so that the count starts at zero for each side.
        int scans = 0;
        auto failing = [&](double, double) -> Result<std::vector<double>> {
            ++scans;
            return fail("ffprobe exited with exit code: 1:\nboom");
        };
        EXPECT_EQ(find_keyframe_with(failing, 50, 100, side).error(), "ffprobe exited with exit code: 1:\nboom");
        EXPECT_EQ(scans, 1);
    }
}
