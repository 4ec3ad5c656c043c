// Whether the edited movie fits a container is asked of ffmpeg's muxer before the render: the
// editor offers only what works, and the render refuses what does not before it makes anything.
#include <gtest/gtest.h>

#include "output_check.h"
#include "probe.h"
#include "render_support.h"
#include "tool_runs.h"

using namespace reelcard;
using namespace reelcard::testing;
namespace fs = std::filesystem;

namespace {

// A two-second movie as another encoder writes it.
fs::path make_movie(const TempDir& dir, const std::string& name, const std::vector<std::string>& codecs) {
    // Needs an ffmpeg built with the encoders named in the codecs. The extension of the name picks
    // the container, as no output format is given.
    const fs::path movie = dir.path() / name;
    // Both inputs are generated and end after two seconds, which ends the run too: 25 frames a
    // second gives 50 frames of picture.
    std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2",
                                     "-f", "lavfi", "-i", "sine=duration=2:sample_rate=44100"};
    // ffmpeg applies options to the next file named, so the codecs must follow both inputs and
    // come before the output path.
    args.insert(args.end(), codecs.begin(), codecs.end());
    args.push_back(movie.string());
    auto made = run_tool(tool_path("ffmpeg"), args);
    // A failure is recorded but the path is still returned, so callers go on with a movie that may
    // not exist.
    EXPECT_TRUE(made.ok()) << made.error();
    return movie;
}

}  // namespace

TEST(OutputCheck, AsksTheMuxerOfEachContainer) {
    TempDir dir;
    struct Case {
        const char* why;
        std::string name;
        std::vector<std::string> codecs;
        // The exact refusal expected from each container; nullopt means that the container takes
        // the movie.
        std::optional<std::string> mkv, mp4;
        std::vector<std::string> whole;
    } cases[] = {
        {"cinepak has no MP4 form", "cinepak.avi", {"-c:v", "cinepak", "-c:a", "mp2"}, std::nullopt,
         "MP4 cannot hold the cinepak video of this movie. Make the edited movie as MKV instead.", {}},
        {"MPEG-4 with Vorbis fits both; a mute encodes the Vorbis again", "vorbis.mkv", {"-c:v", "mpeg4", "-c:a", "libvorbis"}, std::nullopt,
         std::nullopt, {"Sound track 1 (vorbis)"}},
        {"uncompressed sound is not carried into MP4", "pcm.mkv", {"-c:v", "mpeg4", "-c:a", "pcm_s16le"}, std::nullopt,
         "MP4 cannot hold this movie's uncompressed sound (pcm_s16le). Choose Matroska for the edited movie; every edit works there.", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const fs::path movie = make_movie(dir, c.name, c.codecs);
        auto media = probe_file(tool_path("ffprobe"), movie.string());
        ASSERT_TRUE(media.ok()) << media.error();
        auto mkv = container_refusal(tool_path("ffmpeg"), movie.string(), *media, "mkv");
        auto mp4 = container_refusal(tool_path("ffmpeg"), movie.string(), *media, "mp4");
        // A refusal is a value inside an ok result, so this fails only when the question itself
        // could not be answered.
        ASSERT_TRUE(mkv.ok() && mp4.ok());
        EXPECT_EQ(*mkv, c.mkv);
        EXPECT_EQ(*mp4, c.mp4);
        EXPECT_EQ(sound_encoded_whole(*media), c.whole);
    }
}

TEST(OutputCheck, TheRenderRefusesBeforeMakingAnything) {
    TempDir dir;
    // The -g option asks for a keyframe every 10 frames, 0.4 seconds at 25 frames a second, and
    // the cut below runs from frame 10 to frame 30.
    const fs::path movie = make_movie(dir, "cinepak.avi", {"-c:v", "cinepak", "-g", "10", "-c:a", "mp2"});
    const fs::path out = dir.path() / "out";
    // The source movie stays outside this folder, so anything found in it later came from the
    // render.
    fs::create_directory(out);
    RenderRun run;
    auto result = run.render(request_for(movie, R"([{"id":"a","kind":"remove","start":0.4,"end":1.2}])", out / "edited.mp4", "mp4"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "MP4 cannot hold the cinepak video of this movie. Make the edited movie as MKV instead.");
    EXPECT_TRUE(fs::is_empty(out));
    // The same movie renders as MKV.
    auto mkv = run.render(request_for(movie, R"([{"id":"a","kind":"remove","start":0.4,"end":1.2}])", out / "edited.mkv", "mkv"));
    EXPECT_TRUE(mkv.ok()) << mkv.error();
}
