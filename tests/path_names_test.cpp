// Folder and file names that hold characters the tools read specially: quotes, colons,
// percent signs, the separators of filter graphs, backslashes, and leading signs. Every
// stage writes into the output's folder, and the cards read their font and text files from
// inside a filter graph, so each of these must reach the tools unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "cards.h"
#include "media_support.h"
#include "render_support.h"

using namespace reelcard;
using namespace reelcard::testing;
namespace fs = std::filesystem;

namespace {

const fs::path system_font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// One folder name per character, and the names that mkvmerge or an option parser could read
// as something else.
const std::vector<std::string> odd_names = {
    "it's", "say \"cheese\"", "a:b", "100%", "one, two", "this; that", "[draft]", "back\\slash",
    "take %d", "take %03d", "-dash", "+plus",
};

// drawtext falls back to a font of the system's when its font file cannot be read. With a
// font set-up that knows no fonts at all, a font path that does not read back fails ffmpeg.
struct NoSystemFonts {
    TempDir dir;
    fs::path config = [this] {
        write_file(dir / "fonts.conf", "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n");
        return dir / "fonts.conf";
    }();
    ScopedEnv env{"FONTCONFIG_FILE", config.string()};
};

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Renders full.mkv into a folder of that name, with the font from the same folder, and checks
// the movie that comes out.
void render_into_folder_named(const std::string& name, const std::string& container) {
    // Cut and card, a card over the picture and a mute, with subtitles and chapters, so that
    // every stage runs.
    const std::string edits =
        R"([{"id":"c","kind":"replace","start":2.1,"end":3.9,"text":"A card: it's \"here\", 100% [sure]; a\\b","duration":1},
            {"id":"o","kind":"textOverVideo","start":4.1,"end":5.9,"text":"Over, the %{pts} picture"},
            {"id":"m","kind":"mute","start":6.5,"end":7.5}])";
    const fs::path source = test_media("full.mkv");
    TempDir dir;
    const fs::path folder = dir / name;
    fs::create_directories(folder);
    fs::copy_file(system_font, folder / "DejaVuSans.ttf");
    const fs::path output = folder / ("edited " + name + "." + container);

    RenderRequest request = request_for(source, edits, output, container);
    request.style.font_file = (folder / "DejaVuSans.ttf").string();
    NoSystemFonts no_fonts;
    RenderRun run;
    auto result = run.render(request);
    ASSERT_TRUE(result.ok()) << result.error();

    // Nothing was written beside the folder (mkvmerge numbers the folder of a split output
    // when its name holds "%d"), and nothing but the font and the movie is left inside.
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{name});
    EXPECT_EQ(names_in(folder), (std::set<std::string>{"DejaVuSans.ttf", output.filename().string()}));

    // A complete movie: the picture, both sound tracks and the text subtitles, as long as the
    // source less the cut plus the card.
    auto info = probe_file(tool_path("ffprobe"), output.string());
    ASSERT_TRUE(info.ok()) << info.error();
    ASSERT_TRUE(info->video.has_value());
    EXPECT_EQ(info->audio.size(), 2u);
    EXPECT_EQ(info->subtitles.size(), 2u);
    double expected = probe_file(tool_path("ffprobe"), source.string()).value().duration;
    for (const AppliedEdit& applied : result->applied)
        if (applied.kind == EditKind::Replace) expected += *applied.card_seconds - (applied.actual_end - applied.actual_start);
    EXPECT_NEAR(info->duration, expected, 0.1);
    EXPECT_EQ(decode_errors(output), "");
}

}  // namespace

TEST(PathNames, DrawtextReadsFontAndTextFilesBack) {
    // The smallest graph that opens both files: ffmpeg fails when a quoted path does not read
    // back as the file's own.
    NoSystemFonts no_fonts;
    TempDir dir;
    std::vector<std::string> names = odd_names;
    names.push_back(" blanks at both ends ");
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const fs::path folder = dir / name;
        fs::create_directories(folder);
        fs::copy_file(system_font, folder / (name + ".ttf"));
        write_file(folder / name, "Card");  // a name that may end with a blank
        const std::string graph = "drawtext=fontfile=" + filter_path((folder / (name + ".ttf")).string(), Platform::Posix) +
                                  ":textfile=" + filter_path((folder / name).string(), Platform::Posix) +
                                  ":expansion=none:fontcolor=" + filter_value("white");
        auto ran = run_tool(tool_path("ffmpeg"), {"-v", "error", "-f", "lavfi", "-i", "color=c=black:s=64x32:d=0.04", "-vf", graph,
                                                "-frames:v", "1", "-f", "null", "-"});
        EXPECT_TRUE(ran.ok()) << graph << "\n" << ran.error();
    }
}

TEST(PathNames, LibassReadsScriptAndFontFolderBack) {
    // Without system fonts libass draws text only with a font from its font folder: a lit
    // picture shows that both the script's path and the folder's read back.
    NoSystemFonts no_fonts;
    TempDir dir;
    std::vector<std::string> names = odd_names;
    names.push_back(" blanks at both ends ");
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const fs::path folder = dir / name;
        fs::create_directories(folder / name);
        fs::copy_file(system_font, folder / name / "DejaVuSans.ttf");
        write_file(folder / (name + ".ass"),
                   "[Script Info]\nScriptType: v4.00+\nPlayResX: 160\nPlayResY: 40\n\n[V4+ Styles]\n"
                   "Format: Name, Fontname, Fontsize, PrimaryColour, Alignment\nStyle: Card,DejaVu Sans,30,&H00FFFFFF,5\n\n"
                   "[Events]\nFormat: Layer, Start, End, Style, Text\nDialogue: 0,0:00:00.00,0:00:01.00,Card,Card\n");
        const std::string graph = "ass=" + filter_path((folder / (name + ".ass")).string(), Platform::Posix) +
                                  ":fontsdir=" + filter_path((folder / name).string(), Platform::Posix);
        auto grey = run_tool_bytes(tool_path("ffmpeg"), {"-v", "error", "-f", "lavfi", "-i", "color=c=black:s=160x40:d=0.04", "-vf",
                                                       graph, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
        ASSERT_TRUE(grey.ok()) << graph << "\n" << grey.error();
        EXPECT_GT(std::count_if(grey->begin(), grey->end(), [](char c) { return static_cast<unsigned char>(c) > 128; }), 100)
            << graph;
    }
}

TEST(PathNames, RendersIntoOddlyNamedFolders) {
    for (std::size_t i = 0; i < odd_names.size(); ++i) {
        const std::string container = i % 2 ? "mp4" : "mkv";
        SCOPED_TRACE(odd_names[i] + " (" + container + ")");
        render_into_folder_named(odd_names[i], container);
    }
}
