/*
 * Tests the pictures gathered at a movie's keyframes, the peaks of its sound, and the cache that
 * keeps both on disk. A MovieStamp of path, size and modification ties a cached file to one state
 * of one movie, so a changed movie must not get old data back. The parsing and file format tests
 * work on bytes built by hand. The two that gather from a movie run ffmpeg on real test media, and
 * check its result against what ffprobe reports.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "file_io.h"
#include "keyframes.h"
#include "sound_shape.h"
#include "media_support.h"
#include "probe.h"
#include "test_support.h"

using namespace reelcard;
using namespace reelcard::testing;
namespace fs = std::filesystem;

namespace {

// A JPEG's shape: the start and end markers around some bytes.
std::string fake_jpeg(char fill, std::size_t size = 10) { return "\xFF\xD8" + std::string(size, fill) + "\xFF\xD9"; }

// The middle picture is longer than its neighbours, so a reader that assumed one size for them
// would split the bytes in the wrong places.
KeyframePictures three_pictures() { return KeyframePictures{{0, 2, 4}, {fake_jpeg('a'), fake_jpeg('b', 30), fake_jpeg('c')}}; }

}  // namespace

TEST(Keyframes, TheKeyTellsMoviesAndTheirChangesApart) {
    const MovieStamp movie{"/films/a.mkv", 1000, 5};
    EXPECT_EQ(stamp_key(movie), stamp_key(MovieStamp{"/films/a.mkv", 1000, 5}));
    EXPECT_EQ(stamp_key(movie).size(), 16u);
    // Each of these differs from the movie in one field only, so a key that left out the path, the
    // size or the modification would fail on its own row.
    for (const MovieStamp& other : {MovieStamp{"/films/b.mkv", 1000, 5}, MovieStamp{"/films/a.mkv", 1001, 5},
                                    MovieStamp{"/films/a.mkv", 1000, 6}})
        EXPECT_NE(stamp_key(movie), stamp_key(other)) << other.path << " " << other.size << " " << other.modified;
}

TEST(Keyframes, CacheFilesReadBackOnlyWhenWholeAndTheSameMovie) {
    const MovieStamp movie{"/films/a.mkv", 1000, 5};
    const std::string bytes = cache_file_bytes(movie, three_pictures());
    auto read = read_cache_file_bytes(bytes, movie);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->times, three_pictures().times);
    EXPECT_EQ(read->pictures, three_pictures().pictures);

    // The first three rows keep the bytes whole and change only the stamp asked for; the others
    // ask for the right stamp and spoil the bytes.
    const struct {
        const char* why;
        std::string bytes;
        MovieStamp expected;
    } refused[] = {
        {"the movie changed since (modified)", bytes, MovieStamp{"/films/a.mkv", 1000, 6}},
        {"the movie changed since (size)", bytes, MovieStamp{"/films/a.mkv", 999, 5}},
        {"another movie", bytes, MovieStamp{"/films/b.mkv", 1000, 5}},
        {"cut short", bytes.substr(0, bytes.size() - 3), movie},
        {"longer than it says", bytes + "x", movie},
        {"no header line", "nothing here", movie},
        {"a header that is not JSON", "{nope\n" + fake_jpeg('a'), movie},
        {"a picture that is not a JPEG",
         cache_file_bytes(movie, KeyframePictures{{0}, {"not a picture"}}), movie},
        {"another version", std::string(R"({"version":2})") + "\n", movie},
    };
    for (const auto& c : refused) EXPECT_FALSE(read_cache_file_bytes(c.bytes, c.expected)) << c.why;
}

TEST(Keyframes, TheCacheKeepsToItsLimitAndDropsBrokenFiles) {
    TempDir dir;
    const MovieStamp first{"/films/1.mkv", 1, 1}, second{"/films/2.mkv", 2, 2}, third{"/films/3.mkv", 3, 3};
    const std::uint64_t one_file = cache_file_bytes(first, three_pictures()).size();
    // Room for two files and 10 bytes more. The stamps have paths and numbers of the same length,
    // so a third file goes over the limit and one must go.
    const KeyframeCache cache(dir / "cache", 2 * one_file + 10);
    ASSERT_TRUE(cache.store(first, three_pictures()).ok());
    ASSERT_TRUE(cache.store(second, three_pictures()).ok());
    // The first is used again, so the second is the one used longest ago when a third comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(cache.load(first));
    // The pauses on both sides of the load keep the times of use apart, so that which file is
    // oldest does not hang on how finely the clock counts.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(cache.store(third, three_pictures()).ok());
    EXPECT_TRUE(cache.load(first));
    EXPECT_FALSE(cache.load(second));
    EXPECT_TRUE(cache.load(third));

    // A broken file is not served, and is gone so that it is made again.
    ASSERT_TRUE(write_file_bytes(cache.file_of(third), "broken").ok());
    // This load is what removes the broken file, so it has to come before the check that the file
    // is gone.
    EXPECT_FALSE(cache.load(third));
    EXPECT_FALSE(fs::exists(cache.file_of(third)));
    EXPECT_FALSE(cache.load(MovieStamp{"/films/never.mkv", 1, 1}));
}

TEST(Keyframes, PicturesAndTimesAreTakenFromFfmpegsOutput) {
    // Two whole pictures and the start of a third, as when a read from a pipe ends in the middle
    // of a picture.
    std::string stream = fake_jpeg('a') + fake_jpeg('b') + "\xFF\xD8" + "half";
    std::vector<std::string> pictures;
    take_jpegs(stream, pictures);
    EXPECT_EQ(pictures, (std::vector<std::string>{fake_jpeg('a'), fake_jpeg('b')}));
    EXPECT_EQ(stream, std::string("\xFF\xD8") + "half");
    // With its end arrived, the third picture is joined from both parts and the stream is left
    // empty. This works only if the caller keeps the unfinished bytes and appends to them.
    stream += std::string("rest") + "\xFF\xD9";
    take_jpegs(stream, pictures);
    EXPECT_EQ(pictures.back(), std::string("\xFF\xD8") + "halfrest" + "\xFF\xD9");
    EXPECT_EQ(stream, "");

    // Only the lines of frames give a time. The input, config and side data lines are passed over,
    // a line may end in \r\n, and the seconds come from pts_time: 4.04, not the pts of 4040.
    const std::string errors =
        "Input #0, matroska,webm, from 'movie.mkv':\n"
        "[Parsed_showinfo_2 @ 0x55] config in time_base: 1/1000, frame_rate: 25/1\n"
        "[Parsed_showinfo_2 @ 0x55] n:   0 pts:      0 pts_time:0       duration:40 fmt:yuv420p\n"
        "[Parsed_showinfo_2 @ 0x55] n:   1 pts:   2000 pts_time:2       duration:40 fmt:yuv420p\r\n"
        "[Parsed_showinfo_2 @ 0x55]   side data - ...\n"
        "[Parsed_showinfo_2 @ 0x55] n:   2 pts:   4040 pts_time:4.04    duration:40 fmt:yuv420p\n";
    EXPECT_EQ(parse_showinfo_times(errors), (std::vector<double>{0, 2, 4.04}));
}

TEST(Keyframes, EveryKeyframeOfAMovieIsGathered) {
    // long.mkv has a keyframe every 2 s.
    std::atomic<bool> stop{false};
    int progress_calls = 0;
    auto gathered = gather_keyframe_pictures(tool_path("ffmpeg"), test_media("long.mkv").string(), 160, stop,
                                             [&](const KeyframePictures&) { ++progress_calls; });
    ASSERT_TRUE(gathered.ok()) << gathered.error();
    // The range from 0 to 1e9 seconds takes in the whole movie, so ffprobe lists every keyframe to
    // compare with.
    auto listed = keyframes_between(tool_path("ffprobe"), test_media("long.mkv").string(), 0, 1e9);
    ASSERT_TRUE(listed.ok()) << listed.error();
    // Must stop the test on a mismatch, since the loop below indexes the gathered times by the
    // listed count.
    ASSERT_EQ(gathered->times.size(), listed->size());
    for (std::size_t i = 0; i < listed->size(); ++i) EXPECT_NEAR(gathered->times[i], (*listed)[i], 0.002) << i;
    for (const std::string& picture : gathered->pictures) EXPECT_EQ(picture.substr(0, 2), "\xFF\xD8");
    EXPECT_GE(progress_calls, 1);

    // Set before the call, so the gathering must end with an error and not pass off a partial
    // result as complete.
    stop = true;
    auto stopped = gather_keyframe_pictures(tool_path("ffmpeg"), test_media("long.mkv").string(), 160, stop, {});
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error(), "Stopped");
}

TEST(SoundShape, PeaksOfEachStep) {
    // Little-endian 16-bit samples: the loudest of each step of three, a shorter last step too.
    auto sample = [](std::int16_t value) {
        // Made unsigned first, so that the mask and shift work on the plain bit pattern: -32767 is
        // 0x8001 and becomes the bytes 01 80.
        const auto bits = static_cast<std::uint16_t>(value);
        return std::string{static_cast<char>(bits & 0xFF), static_cast<char>(bits >> 8)};
    };
    // In threes: (0, 100, -32767), (16384, 0, 0) and (0, -1). Out of 32767 the loudest give 255,
    // then 16384 * 255 / 32767 = 127.5, expected as 127, and for the last far less than 1, so 0.
    const std::string samples = sample(0) + sample(100) + sample(-32767) + sample(16384) + sample(0) + sample(0) + sample(0) + sample(-1);
    const std::string peaks = sound_peaks(samples, 3);
    ASSERT_EQ(peaks.size(), 3u);
    EXPECT_EQ(static_cast<unsigned char>(peaks[0]), 255);  // a negative full-scale sample is as loud
    EXPECT_EQ(static_cast<unsigned char>(peaks[1]), 127);
    EXPECT_EQ(static_cast<unsigned char>(peaks[2]), 0);
}

TEST(SoundShape, ASilencedStretchShowsAsSilence) {
    // beeps.mkv: a short beep at every x.5 s and silence between.
    TempDir dir;
    const KeyframeCache cache(dir / "cache", 1 << 20);
    const fs::path movie = test_media("beeps.mkv");
    auto media = probe_file(tool_path("ffprobe"), movie.string());
    ASSERT_TRUE(media.ok()) << media.error();
    auto shape = sound_shape_of(tool_path("ffmpeg"), movie.string(), static_cast<std::int64_t>(media->audio.at(0).index), cache);
    ASSERT_TRUE(shape.ok()) << shape.error();
    // There is one byte for each step, so the count divided by the steps in a second is the length
    // in seconds.
    EXPECT_NEAR(static_cast<double>(shape->peaks.size()) / SoundShape::steps_per_second, media->duration, 0.1);
    // Turns a time into the index of its step. The cast matters where char is signed: a peak of
    // 200 would otherwise read as -56.
    auto at = [&](double time) { return static_cast<unsigned char>(shape->peaks.at(static_cast<std::size_t>(time * SoundShape::steps_per_second))); };
    EXPECT_GT(at(2.52), 40);  // a beep
    EXPECT_LT(at(3.0), 5);    // between beeps

    // Read back from the cache; a file of the movie as it was before is not.
    auto stamp = stamp_movie(movie.string());
    ASSERT_TRUE(stamp.ok());
    // The shape was stored by sound_shape_of above, under the movie's stamp and a suffix with the
    // track's index, so each track has a file of its own.
    auto bytes = cache.load_file(*stamp, "-sound" + std::to_string(media->audio.at(0).index));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(read_sound_shape_file_bytes(*bytes, *stamp, static_cast<std::int64_t>(media->audio.at(0).index))->peaks, shape->peaks);
    MovieStamp before = *stamp;
    before.modified -= 1;
    EXPECT_FALSE(read_sound_shape_file_bytes(*bytes, before, static_cast<std::int64_t>(media->audio.at(0).index)));
    // The stamp is right here, but the file was written for another track and must be refused for
    // that alone.
    EXPECT_FALSE(read_sound_shape_file_bytes(*bytes, *stamp, 99));
}
