// The core's edit list reader and writer, run over the same table of files as the page's
// (tests/edit-list-cases.json), so that both read and write a list alike.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "edit_list.h"

using namespace reelcard;
using nlohmann::json;

namespace {

// A file that cannot be opened gives a null value and bad JSON gives a discarded one, since
// exceptions are turned off for the parse. Neither is an object, which the tests assert before
// they look up a group.
json load_table() {
    std::ifstream in(REELCARD_EDIT_LIST_CASES, std::ios::binary);
    if (!in) return json();
    return json::parse(in, nullptr, false);
}

// Finds the kind by comparing against the names `edit_kind_name` gives. An unknown name records a
// failure and carries on as Remove, so the remaining cases still run.
EditKind kind_named(const std::string& name) {
    for (EditKind kind : {EditKind::Remove, EditKind::Replace, EditKind::TextOverVideo, EditKind::Mute})
        if (edit_kind_name(kind) == name) return kind;
    ADD_FAILURE() << "no kind " << name;
    return EditKind::Remove;
}

// `at` throws on a missing key, so a case must spell out every field. The id keeps its default
// because the table has none.
Edit edit_from_case(const json& value) {
    Edit edit;
    edit.kind = kind_named(value.at("kind").get<std::string>());
    edit.start = value.at("start").get<double>();
    edit.end = value.at("end").get<double>();
    edit.text = value.at("text").get<std::string>();
    edit.duration_mode = value.at("durationMode").get<std::string>() == "match" ? DurationMode::Match : DurationMode::Fixed;
    edit.duration = value.at("duration").get<double>();
    edit.enabled = value.at("enabled").get<bool>();
    return edit;
}

std::vector<Edit> edits_from_case(const json& values) {
    std::vector<Edit> edits;
    for (const json& value : values) edits.push_back(edit_from_case(value));
    return edits;
}

// Everything but the ids, times compared exactly.
void expect_same_edits(const std::vector<Edit>& actual, const std::vector<Edit>& expected) {
    // Stops the loop from indexing past the shorter list. The assertion leaves only this helper,
    // and the calling test goes on.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE("edit " + std::to_string(i));
        EXPECT_EQ(edit_kind_name(actual[i].kind), edit_kind_name(expected[i].kind));
        EXPECT_EQ(actual[i].start, expected[i].start);
        EXPECT_EQ(actual[i].end, expected[i].end);
        EXPECT_EQ(actual[i].text, expected[i].text);
        EXPECT_EQ(duration_mode_name(actual[i].duration_mode), duration_mode_name(expected[i].duration_mode));
        EXPECT_EQ(actual[i].duration, expected[i].duration);
        EXPECT_EQ(actual[i].enabled, expected[i].enabled);
    }
}

const std::regex kIdForm("^[0-9a-z]{10}$");

// Uniqueness is checked within the one vector passed in. To compare ids from several reads, join
// the lists first.
void expect_fresh_ids(const std::vector<Edit>& edits) {
    std::set<std::string> seen;
    for (const Edit& edit : edits) {
        EXPECT_TRUE(std::regex_match(edit.id, kIdForm)) << edit.id;
        EXPECT_TRUE(seen.insert(edit.id).second) << "id used twice: " << edit.id;
    }
}

// The file a case reads: its text, or the hand-written file it names under tests/.
std::string case_text(const json& c) {
    if (!c.contains("fixture")) return c.at("text").get<std::string>();
    // Fixtures are found beside the table, so the working directory of the test run does not
    // matter.
    const auto file = std::filesystem::path(REELCARD_EDIT_LIST_CASES).parent_path() / c.at("fixture").get<std::string>();
    std::ifstream in(file, std::ios::binary);
    // A fatal assertion cannot be used in a function that returns a value, so an unreadable
    // fixture is reported and then read as empty text.
    EXPECT_TRUE(in) << "cannot read " << file;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The name the list is read under, which chooses its format.
std::string case_name(const json& c) {
    // An explicit name wins, then the fixture's file name, then `list.csv` for cases with inline
    // text.
    return c.value("name", c.value("fixture", std::string("list.csv")));
}

// A missing key and a null both mean unknown, which the reader receives as an empty optional and
// not as zero.
std::optional<double> known(const json& movie, const char* key) {
    if (!movie.contains(key) || movie.at(key).is_null()) return std::nullopt;
    return movie.at(key).get<double>();
}

MovieFacts case_movie(const json& c) {
    const json movie = c.value("movie", json::object());
    return MovieFacts{known(movie, "length"), known(movie, "frameRate")};
}

// Works for zero and above, since a negative remainder would index before the digits. The loop
// runs at least once, so 0 gives "0". For 71 the remainder 35 gives "z", then 1 goes in front,
// making "1z".
std::string base36(long long value) {
    std::string text;
    do {
        text.insert(text.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[value % 36]);
        value /= 36;
    } while (value > 0);
    return text;
}

}  // namespace

TEST(EditListCases, ReadEveryFile) {
    const json table = load_table();
    ASSERT_TRUE(table.is_object() && table.contains("read")) << "cannot read " << REELCARD_EDIT_LIST_CASES;
    for (const json& c : table.at("read")) {
        SCOPED_TRACE(c.at("why").get<std::string>());
        const EditListRead read =
            read_edit_list_file(case_name(c), case_text(c), case_movie(c), c.at("defaultCardSeconds").get<double>());
        expect_same_edits(read.edits, edits_from_case(c.at("edits")));
        // Messages must match in wording and order. Edits and errors come from the same read, so a
        // case can expect both.
        EXPECT_EQ(read.errors, c.at("errors").get<std::vector<std::string>>());
        expect_fresh_ids(read.edits);
    }
}

TEST(EditListCases, WriteAndReadBack) {
    const json table = load_table();
    ASSERT_TRUE(table.is_object() && table.contains("write")) << "cannot read " << REELCARD_EDIT_LIST_CASES;
    for (const json& c : table.at("write")) {
        SCOPED_TRACE(c.at("why").get<std::string>());
        std::vector<Edit> edits = edits_from_case(c.at("write"));
        for (std::size_t i = 0; i < edits.size(); ++i) edits[i].id = "id" + std::to_string(i);  // never written
        const std::string text = c.at("text").get<std::string>();
        // The second argument is always empty here, so the case's name alone decides which writer
        // is tested.
        if (edit_list_format(case_name(c), "") == EditListFormat::Edl) {
            const EdlWrite written = write_edl(edits);
            EXPECT_EQ(written.text, text);
            // The EDL writer also reports what it could not include, and that list is part of the
            // expected result.
            EXPECT_EQ(written.left_out, c.at("leftOut").get<std::vector<std::string>>());
        } else {
            EXPECT_EQ(write_edit_list(edits), text);
        }

        // Reads the table's expected text, not the output just written, so a writer failure does
        // not spill over into the reading checks.
        const EditListRead read = read_edit_list_file(case_name(c), text, MovieFacts{}, c.value("defaultCardSeconds", 10.0));
        // A case gives `edits` when reading back yields something other than what was written.
        // Otherwise the original list must return unchanged.
        expect_same_edits(read.edits, edits_from_case(c.contains("edits") ? c.at("edits") : c.at("write")));
        EXPECT_TRUE(read.errors.empty());
    }
}

TEST(EditListCases, InvalidBytesAreReadAsReplacementCharacters) {
    // In UTF-8 the byte E9 opens a three-byte sequence, but a carriage return follows it. It must
    // become one U+FFFD, the bytes EF BF BD, without swallowing the line ending.
    const EditListRead read = read_edit_list("0:01,0:02,card,caf\xE9\r\n", 10);
    ASSERT_EQ(read.edits.size(), 1u);
    EXPECT_EQ(read.edits[0].text, "caf\xEF\xBF\xBD");
}

// Long enough that an unstable sort would reorder equal starts.
TEST(EditListCases, EqualStartsKeepFileOrderInLongLists) {
    std::string text;
    // Starts run 4, 3, 2, 1, 0 and repeat, giving twelve rows for each start. The text holds the
    // row number, so rows 0, 5 and 10 all start at 4 and must stay in that order.
    for (int i = 0; i < 60; ++i) text += std::to_string(4 - i % 5) + ",9,text," + std::to_string(i) + "\r\n";
    const EditListRead read = read_edit_list(text, 10);
    ASSERT_EQ(read.edits.size(), 60u);
    for (std::size_t i = 1; i < read.edits.size(); ++i) {
        const Edit& a = read.edits[i - 1];
        const Edit& b = read.edits[i];
        // Checking neighbours is enough to prove the order of the whole list: the start rises, or
        // it ties and the row number rises.
        ASSERT_TRUE(a.start < b.start || (a.start == b.start && std::stoi(a.text) < std::stoi(b.text)))
            << a.text << " before " << b.text;
    }
}

TEST(EditListIds, LongListGetsDistinctIdsEveryRead) {
    std::string text;
    for (int i = 0; i < 300; ++i) text += std::to_string(i) + "," + std::to_string(i) + ".5,cut\n";
    EditListRead first = read_edit_list(text, 10);
    const EditListRead second = read_edit_list(text, 10);
    ASSERT_EQ(first.edits.size(), 300u);
    // Joining both reads lets one set catch an id repeated between them as well as within one.
    first.edits.insert(first.edits.end(), second.edits.begin(), second.edits.end());
    expect_fresh_ids(first.edits);
}

TEST(EditListIds, EndWithTheClockInBase36) {
    using namespace std::chrono;
    // The clock is read on both sides of the call, so the time used for the id lies between the
    // two values.
    const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const std::string id = new_edit_id();
    const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    ASSERT_TRUE(std::regex_match(id, kIdForm)) << id;
    std::set<std::string> clock_ends;
    // Collects the last four base-36 digits of every millisecond in that span, because the exact
    // one is not known. Four digits repeat only after 36^4 milliseconds, about 28 minutes.
    for (auto millis = before; millis <= after; ++millis) clock_ends.insert(base36(millis).substr(base36(millis).size() - 4));
    // The last four of the ten characters carry the clock. The first six are checked only for
    // their form.
    EXPECT_TRUE(clock_ends.count(id.substr(6))) << id;
}

TEST(EditListTime, ParseTimeReadsEveryForm) {
    // Each colon multiplies what came before by 60, so 1:02:03.5 is 3600 + 120 + 3.5 = 3723.5.
    // Parts may exceed 59, as 1:75 is 60 + 75 = 135. A sign belongs to its own part: -1:30 is -60
    // + 30 = -30, and 1:-30 is 60 - 30 = 30.
    const std::vector<std::pair<std::string, double>> cases = {
        {"75", 75}, {"1:15", 75}, {"1:02:03.5", 3723.5}, {"  1:02:03.5  ", 3723.5}, {"\t1:02:03.5\n", 3723.5},
        {"00:01:10,000", 70}, {"12s", 12}, {"12S", 12}, {"90s", 90}, {"1:30", 90}, {"1:75", 135}, {"1.5:00", 90},
        {",5", 0.5}, {".5", 0.5}, {"5.", 5}, {"0", 0}, {"007", 7}, {"1e2", 100}, {"1.5E1", 15}, {"2e-1", 0.2},
        {"+5", 5}, {"-5", -5}, {"-1:30", -30}, {"1:-30", 30}, {"1 : 30", 90}, {"12 s", 12}, {"1:02:03,5", 3723.5},
        {"0:0:0", 0}, {"\xEF\xBB\xBF" "5\xE3\x80\x80", 5},  // byte-order mark and ideographic space
        {"1e-400", 0},                                     // too small is zero, not an error
    };
    for (const auto& [text, seconds] : cases) {
        const std::optional<double> parsed = parse_time(text);
        ASSERT_TRUE(parsed.has_value()) << text;
        EXPECT_EQ(*parsed, seconds) << text;
    }
}

TEST(EditListTime, ParseTimeRefusesEverythingElse) {
    // 1e999 is refused because it overflows a double, unlike the tiny 1e-400 accepted above. The
    // last literal is split before its 5 because a hex escape takes in every hex digit that
    // follows.
    for (const std::string text :
         {"", "   ", "s", " S ", "ss", "12ss", ":30", "1:", "1::2", "1:2:3:4", "abc", "1,5,5", "1,5:2,5", "1.2.3",
          "1:30ms", "0x10", "Infinity", "inf", "NaN", "1e", "e5", ".", "-", "+-1", "1 2", "\xC2\xBD", "1e999", "1e+",
          "1E-", "\xC2\x85" "5"}) {  // the page's trim leaves U+0085 in place
        EXPECT_FALSE(parse_time(text).has_value()) << text;
    }
}

TEST(EditListTime, FormatTime) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Time is rounded to whole milliseconds before it is split, so a carry reaches the minutes and
    // hours: 59.9996 becomes 60000 ms and prints 00:01:00.000, while 59.9994 stays at 59.999.
    // Negative times print as zero, values that are not finite print as dashes, and hours may grow
    // past two digits.
    const std::vector<std::pair<double, std::string>> with_millis = {
        {0, "00:00:00.000"},          {186.25, "00:03:06.250"},       {59.9996, "00:01:00.000"},
        {59.9994, "00:00:59.999"},    {0.0625, "00:00:00.063"},       {0.0004, "00:00:00.000"},
        {3599.9995, "01:00:00.000"},  {3723.5, "01:02:03.500"},       {360000 - 0.0004, "100:00:00.000"},
        {1234567.891, "342:56:07.891"}, {-3, "00:00:00.000"},         {nan, "--:--:--"},
        {inf, "--:--:--"},            {-inf, "--:--:--"},
    };
    for (const auto& [seconds, text] : with_millis) EXPECT_EQ(format_time(seconds), text) << seconds;

    // The same rounding to milliseconds comes first, then the fraction is dropped. So 59.9996
    // carries to 00:01:00, but 59.9 stays at 00:00:59.
    const std::vector<std::pair<double, std::string>> without_millis = {
        {596.47, "00:09:56"}, {59.9996, "00:01:00"}, {59.9, "00:00:59"}, {-10, "00:00:00"}, {90061, "25:01:01"}, {nan, "--:--:--"},
    };
    for (const auto& [seconds, text] : without_millis) EXPECT_EQ(format_time(seconds, false), text) << seconds;
}

// The page writes card seconds with JavaScript's String(); these are where its form changes.
TEST(EditListNumbers, ShortestDecimalWritesNumbersAsThePageDoes) {
    const double inf = std::numeric_limits<double>::infinity();
    // Plain digits hold from 0.000001 up to just below 1e21, and exponents take over outside that
    // range, with a plus sign for large values. Negative zero loses its sign. The smallest and
    // largest doubles show that only the digits needed to restore the value are written.
    const std::vector<std::pair<double, std::string>> cases = {
        {8, "8"},
        {7.5, "7.5"},
        {-0.0, "0"},
        {0.000001, "0.000001"},
        {0.0000015, "0.0000015"},
        {1.5e-7, "1.5e-7"},
        {1e20, "100000000000000000000"},
        {1.5e20, "150000000000000000000"},
        {1e21, "1e+21"},
        {1.25e21, "1.25e+21"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {-123.456, "-123.456"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {inf, "Infinity"},
        {-inf, "-Infinity"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(edit_list_number(value), text);
}
