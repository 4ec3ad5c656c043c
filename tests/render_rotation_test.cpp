// Movies whose picture a player turns before showing it, as phones store an upright clip: the
// edited copy keeps the turn, and its cards show upright beside the movie, in both containers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "render_support.h"

using namespace reelcard;
using namespace reelcard::testing;
namespace fs = std::filesystem;

namespace {

// A 6 s H.264 + AAC movie of `size`, keyframes every 2 s, in Matroska.
void make_movie(const fs::path& file, const std::string& size) {
    auto made = run_tool(tool_path("ffmpeg"),
                         {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25:duration=6", "-f", "lavfi",
                          "-i", "sine=frequency=440:sample_rate=48000:duration=6", "-c:v", "libx264", "-preset", "veryfast", "-g",
                          "50", "-keyint_min", "50", "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", file.string()});
    ASSERT_TRUE(made.ok()) << made.error();
}

// The card's picture at `seconds` as a player shows it (ffmpeg turns it as the file says),
// each pixel: is it text?
std::vector<bool> shown_text(const fs::path& file, double seconds, std::size_t pixels) {
    auto gray = run_tool_bytes(tool_path("ffmpeg"), {"-v", "error", "-ss", std::to_string(seconds), "-i", file.string(), "-frames:v",
                                                     "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    std::vector<bool> text;
    if (!gray) return text;
    for (unsigned char pixel : *gray) text.push_back(pixel > 128);
    EXPECT_EQ(text.size(), pixels) << file << ": the picture is not shown at the size it is meant to be";
    return text;
}

// How many of the text pixels of either picture the other one lacks, as a share of them all.
double text_mismatch(const std::vector<bool>& a, const std::vector<bool>& b) {
    std::size_t either = 0, differ = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        either += a[i] || b[i];
        differ += a[i] != b[i];
    }
    return either == 0 ? 1.0 : static_cast<double>(differ) / static_cast<double>(either);
}

}  // namespace

TEST(RenderRotation, ATurnedPictureStaysTurnedAndItsCardsShowUpright) {
    TempDir dir;
    make_movie(dir / "wide.mkv", "320x180");
    make_movie(dir / "tall.mkv", "180x320");
    const std::string edits =
        R"([{"id":"a","kind":"remove","start":0,"end":2},{"id":"b","kind":"replace","start":2,"end":4,"text":"Upright","duration":2},)"
        R"({"id":"c","kind":"textOverVideo","start":4,"end":6,"text":"Upright"}])";
    // The cards as they look in a movie that is shown as it is stored, at each size: the one in
    // place of a cut at 1 s of the edited movie, the one over the picture at 3 s.
    std::map<std::string, std::vector<bool>> upright, upright_over;
    for (const std::string name : {"wide", "tall"}) {
        RenderRun run;
        auto rendered = run.render(request_for(dir / (name + ".mkv"), edits, dir / (name + "-out.mkv")));
        ASSERT_TRUE(rendered.ok()) << rendered.error();
        upright[name] = shown_text(dir / (name + "-out.mkv"), 1.0, 320 * 180);
        upright_over[name] = shown_text(dir / (name + "-out.mkv"), 3.0, 320 * 180);
    }

    // A player shows "wide" turned by the file's roll; the turn is written as mkvmerge writes it,
    // which ffprobe 5.1 and 7.1 both read, and an MP4 copy of it keeps the turn in its matrix.
    for (int rotation : {90, -90, 180}) {
        const std::string name = "turned" + std::to_string(std::abs(rotation)) + (rotation < 0 ? "ccw" : "");
        auto turned = run_tool(tool_path("mkvmerge"), {"-q", "-o", (dir / (name + ".mkv")).string(), "--projection-type", "0:0",
                                                       "--projection-pose-roll", "0:" + std::to_string(rotation),
                                                       (dir / "wide.mkv").string()});
        ASSERT_TRUE(turned.ok()) << turned.error();
        auto copied = run_tool(tool_path("ffmpeg"), {"-v", "error", "-y", "-i", (dir / (name + ".mkv")).string(), "-c", "copy",
                                                     (dir / (name + ".mp4")).string()});
        ASSERT_TRUE(copied.ok()) << copied.error();
        const std::string shown = rotation == 180 ? "wide" : "tall";

        for (const std::string source : {".mkv", ".mp4"}) {
            const MediaInfo in = probe_file(tool_path("ffprobe"), (dir / (name + source)).string()).value();
            ASSERT_EQ(in.video->rotation, rotation) << name << source << ": the fixture is not turned";
            for (const std::string container : {"mkv", "mp4"}) {
                const fs::path output = dir / (name + source.substr(1) + "-out." + container);
                SCOPED_TRACE(output.filename().string());
                RenderRun run;
                auto rendered = run.render(request_for(dir / (name + source), edits, output, container));
                ASSERT_TRUE(rendered.ok()) << rendered.error();
                const MediaInfo out = probe_file(tool_path("ffprobe"), output.string()).value();
                EXPECT_EQ(out.video->rotation, rotation);
                EXPECT_EQ(decode_errors(output), "");
                // The card's text where an upright card has it: turned the wrong way, the
                // text pixels of the two would hardly meet.
                EXPECT_LT(text_mismatch(shown_text(output, 1.0, 320 * 180), upright[shown]), 0.3);
                EXPECT_LT(text_mismatch(shown_text(output, 3.0, 320 * 180), upright_over[shown]), 0.3);
            }
        }
    }
}
