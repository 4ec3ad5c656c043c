/*
 * Runs tables of inputs through the settings folder lookup, the default font list, system error
 * messages and small text helpers, and compares the exact results. The platform, the environment
 * and the roaming folder are passed in as values, so Windows and Posix rows run side by side
 * without touching the real environment. Each table row is checked with EXPECT, so one wrong row
 * does not hide the rows after it.
 */
#include <gtest/gtest.h>

#include <map>

#include "platform.h"
#include "text.h"

using namespace reelcard;

namespace {

// The returned function holds its own copy of the map, so it outlives the argument. A missing name
// gives nullopt while a name set to "" gives an empty string; the XDG_CONFIG_HOME rows need both
// cases.
EnvLookup env_of(std::map<std::string, std::string> values) {
    return [values](const std::string& name) -> std::optional<std::string> {
        auto found = values.find(name);
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
}

}  // namespace

TEST(Platform, SettingsFolder) {
    using P = std::filesystem::path;
    struct Case {
        const char* why;
        Platform platform;
        std::map<std::string, std::string> env;
        // The roaming folder comes in apart from the environment; with nullopt on Windows there is
        // no settings folder at all.
        std::optional<P> roaming;
        std::optional<P> folder;
    } cases[] = {
        {"Windows uses the roaming folder", Platform::Windows, {{"HOME", "/h"}}, P("C:/Users/a/AppData/Roaming"),
         P("C:/Users/a/AppData/Roaming") / "org.reelcard.Reelcard"},
        {"Windows without a roaming folder", Platform::Windows, {}, std::nullopt, std::nullopt},
        {"XDG_CONFIG_HOME wins", Platform::Posix, {{"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}, std::nullopt,
         P("/x/org.reelcard.Reelcard")},
        {"empty XDG_CONFIG_HOME falls back to HOME", Platform::Posix, {{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}}, std::nullopt,
         P("/h/.config/org.reelcard.Reelcard")},
        {"neither", Platform::Posix, {}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(settings_folder(c.platform, env_of(c.env), c.roaming), c.folder) << c.why;
}

TEST(Platform, DefaultFontCandidatesInOrder) {
    auto windows = default_font_candidates(Platform::Windows);
    // Stops the test here if the count is off, since the next lines index into the list.
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_EQ(windows[0], "C:/Windows/Fonts/arial.ttf");
    EXPECT_EQ(windows[1], "C:/Windows/Fonts/segoeui.ttf");
    EXPECT_EQ(windows[2], "C:/Windows/Fonts/calibri.ttf");
    EXPECT_EQ(default_font_candidates(Platform::Posix).front(), "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
}

TEST(Platform, SystemErrorText) {
    // One overload takes a bare error number, the other a std::error_code; both append the number,
    // so permission_denied (EACCES) ends in 13.
    EXPECT_EQ(system_error_text(2), "No such file or directory (os error 2)");
    EXPECT_EQ(system_error_text(std::make_error_code(std::errc::permission_denied)), "Permission denied (os error 13)");
}

// A count of one reads singular, every other count plural (none, several, and a count below
// zero, as a difference of lengths can be).
TEST(Text, CountedNouns) {
    struct Case {
        long long count;
        const char* noun;
        // An empty plural means the noun plus "s"; "match" has to bring its own "matches". Minus
        // one is expected to read singular, as "-1 second".
        const char* plural;
        const char* text;
    } cases[] = {
        {1, "second", "", "1 second"},   {0, "second", "", "0 seconds"},   {2, "second", "", "2 seconds"},
        {-1, "second", "", "-1 second"}, {1, "piece", "", "1 piece"},      {11, "mute edit", "", "11 mute edits"},
        {1, "match", "matches", "1 match"}, {3, "match", "matches", "3 matches"},
    };
    for (const Case& c : cases) EXPECT_EQ(counted(c.count, c.noun, c.plural), c.text) << c.count << " " << c.noun;
}

TEST(Text, Utf8) {
    struct Case {
        std::string bytes;
        bool valid;
        // Each byte that fits no valid sequence becomes its own U+FFFD (EF BF BD), so the three
        // bytes of a surrogate give three marks, not one. Literals such as "a\xFF" "b" are split
        // because the hex escape would otherwise take in the b.
        std::string lossy;
    } cases[] = {
        {"plain", true, "plain"},
        {"\xC3\xA9\xE2\x80\x94\xF0\x9F\x8E\xAC", true, "\xC3\xA9\xE2\x80\x94\xF0\x9F\x8E\xAC"},
        {"a\xFF" "b", false, "a\xEF\xBF\xBD" "b"},
        {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong "/"
        {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a UTF-16 surrogate
        {"end\xE2\x80", false, "end\xEF\xBF\xBD\xEF\xBF\xBD"},  // cut short
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
        EXPECT_EQ(to_lossy_utf8(c.bytes), c.lossy) << c.bytes;
    }
    EXPECT_EQ(trim(" \t a b \r\n"), "a b");
    EXPECT_EQ(trim("  "), "");
}
