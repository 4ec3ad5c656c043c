// Words found in cues, run over the same table as the page's (tests/word-find-cases.json),
// and the masking of whole subtitle tracks that only the core does.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "word_find.h"

using namespace reelcard;
using nlohmann::json;

namespace {

json load_table() {
    // A missing file gives a null value and malformed JSON a discarded one, because parse is told
    // not to throw. Neither is an object, so TheSharedTableIsThere reports both.
    std::ifstream in(REELCARD_WORD_FIND_CASES, std::ios::binary);
    if (!in) return json();
    return json::parse(in, nullptr, false);
}

const json& table() {
    // Read once, on first use, then shared by the tests below. It is const, so no test can change
    // the cases for another.
    static const json cases = load_table();
    return cases;
}

std::vector<std::string> strings(const json& values) { return values.get<std::vector<std::string>>(); }

// Looks the name up through edit_kind_name, so the table has to spell kinds as the core does. An
// unknown name records a failure and yields Remove, which lets the remaining checks run.
EditKind kind_named(const std::string& name) {
    for (EditKind kind : {EditKind::Remove, EditKind::Replace, EditKind::TextOverVideo, EditKind::Mute})
        if (edit_kind_name(kind) == name) return kind;
    ADD_FAILURE() << "no kind " << name;
    return EditKind::Remove;
}

}  // namespace

TEST(WordFind, TheSharedTableIsThere) {
    ASSERT_TRUE(table().is_object()) << "cannot read " << REELCARD_WORD_FIND_CASES;
    // An empty part would let its test loop zero times and pass without checking anything.
    for (const char* part : {"entries", "matches", "mutes"}) EXPECT_FALSE(table().at(part).empty()) << part;
}

TEST(WordFind, Entries) {
    for (const json& c : table().at("entries")) {
        SCOPED_TRACE(c.at("why").get<std::string>());
        // A case holds its input under "typed" or "list", and the key picks the parser. Both must
        // give the same form of result, a plain list of entries.
        const auto entries = c.contains("typed") ? typed_entries(c.at("typed").get<std::string>())
                                                 : word_list_entries(c.at("list").get<std::string>());
        EXPECT_EQ(entries, strings(c.at("entries")));
    }
}

TEST(WordFind, MatchesAndMasks) {
    for (const json& c : table().at("matches")) {
        SCOPED_TRACE(c.at("why").get<std::string>());
        const WordMatcher matcher(strings(c.at("words")));
        const std::string text = c.at("text").get<std::string>();
        std::vector<std::string> found;
        // A span is a half-open range of byte offsets into the text, so begin 3 and end 7 give the
        // four bytes from 3 to 6.
        for (const WordSpan& span : matcher.find(text)) found.push_back(text.substr(span.begin, span.end - span.begin));
        EXPECT_EQ(found, strings(c.at("matches")));
        EXPECT_EQ(matcher.mask(text), c.at("masked").get<std::string>());
    }
}

TEST(WordFind, MuteStretches) {
    for (const json& c : table().at("mutes")) {
        SCOPED_TRACE(c.at("why").get<std::string>());
        std::vector<Edit> edits;
        // The ids that went in, kept so that an added edit can be shown not to reuse one of them.
        std::set<std::string> old_ids;
        for (const json& e : c.at("edits")) {
            Edit edit;
            edit.id = e.at("id").get<std::string>();
            edit.kind = kind_named(e.at("kind").get<std::string>());
            edit.start = e.at("start").get<double>();
            edit.end = e.at("end").get<double>();
            // The table may leave "enabled" out, and the edit is then on.
            edit.enabled = e.value("enabled", true);
            edits.push_back(edit);
            old_ids.insert(edit.id);
        }
        std::vector<Stretch> stretches;
        for (const json& s : c.at("stretches")) stretches.push_back({s.at(0).get<double>(), s.at(1).get<double>()});

        // The last argument is the duration that an added edit must carry, checked below as
        // edit.duration.
        const MutedList muted = mute_stretches(edits, stretches, c.at("duration").get<double>(), 10);
        const json& expected = c.at("result");
        // Stops this test on a mismatch, because the loop below indexes both lists by the expected
        // size. The order of the edits is compared too.
        ASSERT_EQ(muted.edits.size(), expected.size());
        std::set<std::string> ids;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const Edit& edit = muted.edits[i];
            const json& want = expected[i];
            SCOPED_TRACE("edit " + std::to_string(i));
            // A null id in the table marks an edit that mute_stretches made. Its id cannot be
            // written down beforehand, so it only has to be new, and the fields the table leaves
            // out are checked against fixed values. An edit that was there before must keep its
            // id.
            if (want.at("id").is_null()) {
                EXPECT_FALSE(old_ids.count(edit.id)) << edit.id;
                EXPECT_EQ(edit.text, "");
                EXPECT_EQ(edit.duration_mode, DurationMode::Fixed);
                EXPECT_EQ(edit.duration, 10);
                EXPECT_TRUE(edit.enabled);
            } else {
                EXPECT_EQ(edit.id, want.at("id").get<std::string>());
            }
            // insert gives false in second when the id was already seen, so this catches two edits
            // in one result sharing an id.
            EXPECT_TRUE(ids.insert(edit.id).second) << "the id " << edit.id << " twice";
            EXPECT_EQ(edit.kind, kind_named(want.at("kind").get<std::string>()));
            EXPECT_DOUBLE_EQ(edit.start, want.at("start").get<double>());
            EXPECT_DOUBLE_EQ(edit.end, want.at("end").get<double>());
        }
        EXPECT_EQ(muted.added, c.at("added").get<std::size_t>());
        EXPECT_EQ(muted.lengthened, c.at("lengthened").get<std::size_t>());
        EXPECT_EQ(muted.merged, c.at("merged").get<std::size_t>());
        EXPECT_EQ(muted.under_cards, c.at("underCards").get<std::size_t>());

        // Muting the same stretches again changes nothing.
        const MutedList again = mute_stretches(muted.edits, stretches, c.at("duration").get<double>(), 10);
        // The counts are unsigned and cannot cancel out, so a sum of zero means that nothing was
        // added, lengthened or merged.
        EXPECT_EQ(again.added + again.lengthened + again.merged, 0u);
        ASSERT_EQ(again.edits.size(), muted.edits.size());
        for (std::size_t i = 0; i < again.edits.size(); ++i) {
            EXPECT_EQ(again.edits[i].id, muted.edits[i].id);
            // Compared exactly, unlike the table values above, which allow for rounding: a second
            // pass has to hand back the very same times.
            EXPECT_EQ(again.edits[i].start, muted.edits[i].start);
            EXPECT_EQ(again.edits[i].end, muted.edits[i].end);
        }
    }
}

// Whole tracks as the render extracts them: only the cue texts change, and a phrase is found
// across the lines of one cue but not across two cues.
TEST(WordFind, MaskedTracks) {
    // The star matches any ending, including none: "Damned" and "damn" are both masked, while
    // "dam" is left. Case does not matter, and each word of the phrase gets its own three stars
    // whatever its length, so line breaks and tags between the words survive.
    const WordMatcher matcher({"damn*", "oh my god"});
    // CR LF input comes back with plain LF. In the second case the blank line ends the cue, so the
    // "Damn" after it has no timing line and stays. In the ASS case the word also stands in the
    // title, in the style field and on a Comment line, and stays in all three.
    const struct {
        const char* why;
        SubtitleText track;
        std::string masked;
    } cases[] = {
        {"SRT, CR LF line ends",
         {"srt",
          "1\r\n00:00:01,000 --> 00:00:02,500\r\nOh my\r\n<i>God</i>, damn it.\r\n\r\n"
          "2\r\n00:00:03,000 --> 00:00:04,000 X1:40\r\nOh my\r\n\r\n"
          "3\r\n00:00:04,000 --> 00:00:05,000\r\ngod, the dam.\r\n\r\n"},
         "1\n00:00:01,000 --> 00:00:02,500\n*** ***\n<i>***</i>, *** it.\n\n"
         "2\n00:00:03,000 --> 00:00:04,000 X1:40\nOh my\n\n"
         "3\n00:00:04,000 --> 00:00:05,000\ngod, the dam.\n\n"},
        {"SRT: a number line and a timing line are not cue text",
         {"srt", "1\n00:00:01,000 --> 00:00:02,000\nDamned 1\n\nDamn\n"},
         "1\n00:00:01,000 --> 00:00:02,000\n*** 1\n\nDamn\n"},
        {"ASS: only the text of Dialogue lines, commas in it kept",
         {"ass",
          "[Script Info]\nTitle: damn\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
          "Dialogue: 0,0:00:01.00,0:00:02.00,Damn,,0,0,0,,{\\i1}Oh my\\NGod{\\i0}, damn, it\n"
          "Comment: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,damn\n"},
         "[Script Info]\nTitle: damn\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
         "Dialogue: 0,0:00:01.00,0:00:02.00,Damn,,0,0,0,,{\\i1}*** ***\\N***{\\i0}, ***, it\n"
         "Comment: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,damn\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_subtitle_text(c.track, matcher), c.masked) << c.why;
}

TEST(WordFind, CuesOfATrack) {
    const auto cues_of = [](const SubtitleText& track) {
        std::vector<std::string> out;
        // Flattens a cue to one string that is easy to compare. to_string writes six decimals, so
        // 2.5 becomes "2.500000" and its first four characters "2.50". That keeps two decimals
        // only for times under ten seconds, which the tracks below stay within.
        for (const SubtitleCue& cue : subtitle_cues(track))
            out.push_back(std::to_string(cue.start).substr(0, 4) + "-" + std::to_string(cue.end).substr(0, 4) + " " + cue.text);
        return out;
    };
    // A block without a number, cue settings after the end, a block whose times do not read.
    EXPECT_EQ(cues_of({"srt", "00:00:01,000 --> 00:00:02,500 X1:40\r\nOne\r\n<i>two</i>\r\n\r\n\r\n"
                              "2\n00:00:0x,000 --> 00:00:04,000\nbad\n\n3\n00:00:05,000 --> 00:00:06,000\nthree\n"}),
              (std::vector<std::string>{"1.00-2.50 One\n<i>two</i>", "5.00-6.00 three"}));
    // Sorted by start; the text keeps its commas and tags; a line with fewer fields is skipped.
    EXPECT_EQ(cues_of({"ass", "Dialogue: 0,0:00:05.00,0:00:06.00,Default,,0,0,0,,{\\i1}Un, deux{\\i0}\n"
                              "Dialogue: 0,0:00:01.50,0:00:03.50,Default,,0,0,0,,Bonjour\\Nà tous\n"
                              "Dialogue: 0,0:00:07.00,0:00:08.00,Default\n"}),
              (std::vector<std::string>{"1.50-3.50 Bonjour\\Nà tous", "5.00-6.00 {\\i1}Un, deux{\\i0}"}));
}
