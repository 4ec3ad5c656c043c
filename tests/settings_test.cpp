/*
 * Checks how settings are parsed from text, written out, loaded from disk and saved through
 * commands, and which card colours are accepted. The parsing and writing tests work on strings in
 * memory, while the loading and command tests use files in a temporary folder and compare memory,
 * file and reply. The colour tests hold is_ffmpeg_color against answers from an ffmpeg run, so
 * they need that tool and the two JSON files named by the REELCARD_ macros.
 */
#include <gtest/gtest.h>

#include "cards.h"
#include "commands.h"
#include "settings_store.h"
#include "test_support.h"
#include "tool_runs.h"

using namespace reelcard;
using reelcard::testing::TempDir;
using reelcard::testing::read_file;
using reelcard::testing::tool_path;
using reelcard::testing::write_file;

namespace {

// The default settings file, byte for byte.
const std::string default_file_text =
    "{\n"
    "  \"tools\": {\n"
    "    \"ffmpeg\": null,\n"
    "    \"ffprobe\": null,\n"
    "    \"mkvmerge\": null\n"
    "  },\n"
    "  \"card\": {\n"
    "    \"fontFile\": \"\",\n"
    "    \"fontSizeRatio\": 0.055,\n"
    "    \"textColor\": \"white\",\n"
    "    \"backgroundColor\": \"black\",\n"
    "    \"fade\": 0.75,\n"
    "    \"preset\": \"fast\"\n"
    "  },\n"
    "  \"previewWidth\": 1280,\n"
    "  \"csvExtension\": \"csv\",\n"
    "  \"outputSuffix\": \" (edited)\",\n"
    "  \"defaultCardSeconds\": 10.0,\n"
    "  \"snap\": \"nearest\",\n"
    "  \"muteWords\": [],\n"
    "  \"screenShare\": null,\n"
    "  \"screenShareHeight\": null\n"
    "}";

// Holds all six card keys, because a card object that lacks one is refused and not filled up with
// defaults. The whole number 1 for fade also shows that an integer is read into a floating-point
// field.
const std::string full_card =
    R"({"fontFile":"/f.ttf","fontSizeRatio":0.06,"textColor":"yellow","backgroundColor":"navy","fade":1,"preset":"slow"})";

struct ReadCase {
    const char* why;
    std::string text;
    std::string error;  // empty: the text reads
};

}  // namespace

// The top level is lenient about absent and unknown keys, but a duplicate key or a value of the
// wrong type fails the whole text. Error messages are compared in full, so changing the wording in
// the parser means changing it here too.
TEST(Settings, ReadingRules) {
    const ReadCase cases[] = {
        {"empty object gives the defaults", "{}", ""},
        {"unknown keys are ignored at every level", R"({"newer":1,"tools":{"vlc":"x"}})", ""},
        {"a whole card", R"({"card":)" + full_card + "}", ""},
        {"card without preset", R"({"card":{"fontFile":"","fontSizeRatio":0.055,"textColor":"white","backgroundColor":"black","fade":0.75}})",
         "missing field `preset`"},
        {"duplicate top-level key", R"({"previewWidth":1,"previewWidth":2})", "duplicate field `previewWidth`"},
        {"duplicate nested key", R"({"tools":{"ffmpeg":null,"ffmpeg":"x"}})", "duplicate field `ffmpeg`"},
        {"text for a number", R"({"previewWidth":"960"})", "invalid type: string \"960\", expected i64"},
        {"fraction for a whole number", R"({"previewWidth":960.5})", "invalid type: floating point `960.5`, expected i64"},
        {"null card", R"({"card":null})", "invalid type: null, expected struct CardStyle"},
        {"number for a tool path", R"({"tools":{"ffmpeg":5}})", "invalid type: integer `5`, expected a string"},
        {"not an object", "[]", "invalid type: sequence, expected struct Settings"},
        {"cuts outward", R"({"snap":"outward"})", ""},
        {"an unknown rule for cuts", R"({"snap":"sideways"})", "unknown variant `sideways` for `snap`, expected `nearest` or `outward`"},
        {"a rule that is not text", R"({"snap":true})", "invalid type: boolean `true`, expected a string"},
        {"a word list", R"({"muteWords":["damn*","oh my god"]})", ""},
        {"a word list that is not a list", R"({"muteWords":"damn"})", "invalid type: string \"damn\", expected a sequence"},
        {"a word that is not text", R"({"muteWords":["damn",5]})", "invalid type: integer `5`, expected a string"},
        {"a screen share", R"({"screenShare":0.4})", ""},
        {"no screen share chosen", R"({"screenShare":null})", ""},
        {"a screen share that is not a number", R"({"screenShare":"half"})", "invalid type: string \"half\", expected f64"},
        {"the window a screen share was chosen in", R"({"screenShare":0.4,"screenShareHeight":640})", ""},
        {"trailing text", "{} x", "parse error at line 1, column 4: syntax error while parsing value - invalid literal; last read: '{} x'; expected end of input"},
    };
    for (const ReadCase& c : cases) {
        auto settings = parse_settings_text(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(settings.ok()) << c.why << ": " << (settings ? "" : settings.error());
        } else {
            // Ends the test when a bad text is accepted, since error() on the next line needs a
            // failed result. The rows after it are then not tried.
            ASSERT_FALSE(settings.ok()) << c.why;
            EXPECT_EQ(settings.error(), c.error) << c.why;
        }
    }
}

TEST(Settings, MissingKeysTakeDefaultsAndGivenOnesAreKept) {
    // Gives two of the three tools, one of them as null, and leaves out most other keys, so given,
    // null and absent values are mixed in one text.
    auto settings = parse_settings_text(R"({"previewWidth":960,"tools":{"ffmpeg":"  C:/ff  ","ffprobe":null},"card":)" + full_card + "}");
    ASSERT_TRUE(settings.ok());
    // Starting from the defaults and comparing whole structs also proves that keys absent from the
    // text, such as mkvmerge or snap, keep their default values.
    Settings expected;
    expected.preview_width = 960;
    expected.tools.ffmpeg = "  C:/ff  ";  // kept as typed; the search trims it
    expected.card = CardStyle{"/f.ttf", 0.06, "yellow", "navy", 1.0, "slow"};
    EXPECT_EQ(*settings, expected);
}

TEST(Settings, DefaultFileIsWrittenByteForByte) {
    EXPECT_EQ(settings_file_text(Settings{}), default_file_text);

    // Takes values other than the defaults, so a field that the writer dropped would come back as
    // its default and fail the comparison at the end.
    Settings odd;
    odd.default_card_seconds = 2.5;
    odd.card.fade = 1.0;
    odd.tools.mkvmerge = "/opt/mkv";
    odd.snap = SnapRule::Outward;
    odd.mute_words = {"damn*", "Straße"};
    odd.screen_share = 0.375;
    odd.screen_share_height = 640;
    const std::string text = settings_file_text(odd);
    // The neighbouring keys are part of the searched text, so their order, the commas and the
    // two-space indent are checked along with the values.
    EXPECT_NE(text.find("\"defaultCardSeconds\": 2.5,\n  \"snap\": \"outward\",\n"), std::string::npos) << text;
    // The height is set as 640 but written as 640.0, because numbers held as floating point keep a
    // decimal part. The closing brace shows that this key comes last, with no comma after it.
    EXPECT_NE(text.find("\"muteWords\": [\n    \"damn*\",\n    \"Straße\"\n  ],\n  \"screenShare\": 0.375,\n  \"screenShareHeight\": 640.0\n}"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"fade\": 1.0,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"mkvmerge\": \"/opt/mkv\"\n"), std::string::npos) << text;
    // Closes the circle: what the writer produces, the parser must read back as an equal struct,
    // the non-ASCII mute word included.
    EXPECT_EQ(parse_settings_text(text).value(), odd);
}

TEST(Settings, LoadFallsBackToDefaultsSilentlyAndLeavesTheFile) {
    TempDir dir;
    // A file that does not exist is no error; load_settings returns a plain Settings and has no
    // way to report a failure.
    EXPECT_EQ(load_settings(dir / "missing.json"), Settings{});

    const std::string broken[] = {
        "{\"previewWidth\": 960",                                   // cut short
        "{\"previewWidth\": 960, \"card\": {\"fontFile\": \"\"}}",  // incomplete card drops everything
        "\xff\xfe{}",                                               // not UTF-8
    };
    for (const std::string& text : broken) {
        write_file(dir / "settings.json", text);
        // The defaults come back whole. In the first two texts previewWidth is 960 before the
        // trouble starts, and that value must not survive on its own.
        EXPECT_EQ(load_settings(dir / "settings.json"), Settings{}) << text;
        EXPECT_EQ(read_file(dir / "settings.json"), text);
    }

    // A good file at the same path shows that the defaults above came from the broken contents and
    // not from the path.
    write_file(dir / "settings.json", "{\"previewWidth\": 960}");
    EXPECT_EQ(load_settings(dir / "settings.json").preview_width, 960);
}

namespace {

// Runs one command as the application would, against the caller's state, so changes carry over
// from one call to the next although the table is built anew each time. The name must be one the
// table holds, because the result of find is dereferenced at once.
Result<ordered_json> call(AppState& state, const std::string& name, const json& args) {
    CommandTable table = make_command_table();
    CommandContext context{state, nullptr};
    return table.find(name)->handler(CommandArgs(name, args), context);
}

}  // namespace

TEST(SettingsCommands, SaveWritesTheFileFirstThenMemory) {
    TempDir dir;
    const auto path = dir / "profile" / "org.reelcard.Reelcard" / "settings.json";  // folders do not exist yet
    AppState state(Settings{}, path);

    // The settings sent are partial and carry an unknown key. The file is expected to hold the
    // full default layout with the ffmpeg path filled in, and no trace of "extra".
    auto saved = call(state, "save_settings", {{"settings", {{"tools", {{"ffmpeg", "/usr/bin/ffmpeg"}}}, {"extra", 1}}}});
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_TRUE(saved->is_null());

    Settings expected;
    expected.tools.ffmpeg = "/usr/bin/ffmpeg";
    EXPECT_EQ(state.settings(), expected);
    EXPECT_EQ(read_file(path), settings_file_text(expected));
    // Comparing the dumped texts checks the order of the keys as well as their values.
    EXPECT_EQ(call(state, "get_settings", json::object())->dump(), settings_to_json(expected).dump());
}

TEST(SettingsCommands, FailedSaveChangesNothing) {
    TempDir dir;
    // A plain file stands where the save needs a folder, so creating the folders for settings.json
    // fails whatever rights the user has.
    write_file(dir / "not-a-folder", "x");
    Settings before;
    // Differs from the default 1280, so a memory overwritten with the settings parsed from the
    // empty object would be noticed.
    before.preview_width = 640;
    AppState state(before, dir / "not-a-folder" / "app" / "settings.json");

    auto saved = call(state, "save_settings", {{"settings", json::object()}});
    ASSERT_FALSE(saved.ok());
    // The message is the system's own text with its error number; 20 is ENOTDIR on Linux.
    EXPECT_EQ(saved.error(), "Not a directory (os error 20)");
    EXPECT_EQ(state.settings(), before);

    // A call without its argument is refused with the names of the argument and the command, and
    // leaves the state alone too.
    auto missing = call(state, "save_settings", json::object());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "invalid args `settings` for command `save_settings`: missing field `settings`");
    EXPECT_EQ(state.settings(), before);
}

// ffmpeg's own verdict on a colour, read where a card's background is: the lavfi colour
// source, with the value quoted as the cards quote it.
static bool ffmpeg_reads_color(const std::string& color) {
    // One 16x16 frame sent to the null output is enough to make ffmpeg parse the colour, and no
    // file is written. The run's success or failure is the verdict.
    auto ran = run_tool(tool_path("ffmpeg"), {"-v", "error", "-f", "lavfi", "-i", "color=c=" + filter_value(color) + ":s=16x16",
                                              "-frames:v", "1", "-f", "null", "-"});
    return ran.ok();
}

// The shared cases (tests/card-color-cases.json), which the settings dialog's check reads too.
static json color_cases() {
    std::ifstream in(REELCARD_CARD_COLOR_CASES, std::ios::binary);
    // With exceptions turned off, an absent or malformed file gives a discarded value, which the
    // caller's is_object check turns into an ordinary test failure.
    return json::parse(in, nullptr, false);
}

TEST(CardColors, ReadAsFfmpegReadsThem) {
    const json cases = color_cases();
    // The lower bound keeps the test from passing on an empty or badly shortened list, where the
    // loop would check little or nothing.
    ASSERT_TRUE(cases.is_object() && cases["cases"].size() > 20);
    for (const json& c : cases["cases"]) {
        const std::string color = c["color"];
        SCOPED_TRACE("\"" + color + "\"");
        EXPECT_EQ(is_ffmpeg_color(color), c["accepted"].get<bool>());
        // ffmpeg is expected to agree with "accepted" unless the case says otherwise in
        // "ffmpegReadsIt", which marks the colours where the program's check and ffmpeg part ways.
        EXPECT_EQ(ffmpeg_reads_color(color), c.value("ffmpegReadsIt", c["accepted"].get<bool>()));
    }
}

TEST(CardColors, EveryNameFfmpegListsIsACardColor) {
    auto listed = run_tool(tool_path("ffmpeg"), {"-hide_banner", "-colors"});
    ASSERT_TRUE(listed.ok()) << listed.error();
    std::ifstream table(REELCARD_COLOR_NAMES, std::ios::binary);
    const json dialog_names = json::parse(table, nullptr, false);
    ASSERT_TRUE(dialog_names.is_object());
    std::istringstream lines(*listed);
    std::string name, hex;
    std::getline(lines, name);  // the heading
    int names = 0;
    // Each line holds a name and its #RRGGBB value, so reading two words at a time walks the list
    // and stops at its end.
    while (lines >> name >> hex) {
        SCOPED_TRACE(name);
        ++names;
        EXPECT_TRUE(is_ffmpeg_color(name));
        std::string upper = name;
        // The cast to unsigned char is needed because toupper is undefined for negative values,
        // which a plain char can hold.
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_TRUE(is_ffmpeg_color(upper));
        EXPECT_TRUE(is_ffmpeg_color(hex + "@0.5"));
        // The settings dialog shows each name in ffmpeg's colour.
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The fallback text makes an absent name show up as a readable mismatch instead of an
        // exception.
        EXPECT_EQ(dialog_names.value(lower, std::string("(missing)")), hex);
    }
    EXPECT_GT(names, 100);
    // Each listed name was found in the dialog's table above, so equal counts mean that the table
    // holds no extra names.
    EXPECT_EQ(dialog_names.size(), static_cast<std::size_t>(names));
    // A name ffmpeg does not list is no colour, whatever a browser makes of it.
    EXPECT_FALSE(is_ffmpeg_color("rebeccapurple"));
}

TEST(CardColors, TheCheckNamesTheColourAndWhereToChangeIt) {
    CardStyle style;
    EXPECT_TRUE(check_card_colors(style).ok());
    style.background_color = "notacolour";
    auto checked = check_card_colors(style);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error(),
              "The card background colour \"notacolour\" is not a colour ffmpeg knows. Use a colour name such as white or gold, "
              "or #RRGGBB, with @0.5 after it for half see-through; change it in Settings.");
    // Both colours are bad now and the text colour is the one reported, so it is checked first.
    // The first 50 characters reach into the word "knows", enough to cover the name and the empty
    // quotes.
    style.text_color = "";
    EXPECT_EQ(check_card_colors(style).error().substr(0, 50), "The card text colour \"\" is not a colour ffmpeg kno");
}
