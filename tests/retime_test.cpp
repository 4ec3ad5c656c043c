/*
 * Checks how times of the source are carried over to the edited movie, and how subtitles and
 * chapters are rewritten to match. A Timeline lists kept stretches and cards in output order; its
 * map_span and map_instant give the new time, or nothing when the moment was cut. The ASS, SRT and
 * chapter tests run text through that mapping and compare the result character by character, and
 * the last test checks the files written from it and the mkvmerge arguments that name them. Most
 * of them share the small timeline with_card(), in which source time 22 s becomes 15 s.
 */
#include <gtest/gtest.h>

#include "platform.h"
#include "retime.h"
#include "test_support.h"
#include "timeline.h"

using namespace reelcard;
using reelcard::testing::TempDir;
using reelcard::testing::read_file;
using Args = std::vector<std::string>;
using Span = std::optional<std::pair<double, double>>;

namespace {

// The length is given apart from the two source times because a stretch may come out longer or
// shorter than their difference; 0–10 s with a measured length of 10.25 s appears below.
TimelineEntry keep(double source_start, double source_end, double length) {
    return TimelineEntry{TimelineEntry::Kind::Keep, source_start, source_end, length};
}

// A card comes from nowhere in the source, so both source times are 0 and its length alone counts.
TimelineEntry card(double length) { return TimelineEntry{TimelineEntry::Kind::Card, 0, 0, length}; }

// 0–10 kept, a card of 3 s in place of 10–20, 20–30 kept.
Timeline with_card() { return Timeline({keep(0, 10, 10), card(3), keep(20, 30, 10)}); }

// The title goes in as it is, so a caller must pass it already escaped. Both texts are part of an
// exact comparison, down to the line break after each atom.
std::string chapter_atom(const std::string& time, const std::string& title) {
    return "<ChapterAtom><ChapterTimeStart>" + time + "</ChapterTimeStart><ChapterDisplay><ChapterString>" + title +
           "</ChapterString><ChapterLanguage>eng</ChapterLanguage></ChapterDisplay></ChapterAtom>\n";
}

const std::string chapters_head =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE Chapters SYSTEM \"matroskachapters.dtd\">\n<Chapters><EditionEntry>\n";
const std::string chapters_tail = "</EditionEntry></Chapters>\n";

// Language, title and the flags keep their defaults; a test that needs them sets them afterwards.
SubtitleStream subtitle_stream(const std::string& codec, bool text) {
    SubtitleStream stream;
    stream.codec = codec;
    stream.text = text;
    return stream;
}

}  // namespace

// An offset is the sum of the lengths before an entry: 0, then 10, then 10 + 3 = 13. The last
// entry's own length does not show up in the list.
TEST(Timeline, OffsetsAndWholeMovie) {
    EXPECT_EQ(with_card().offsets(), (std::vector<double>{0, 10, 13}));
    EXPECT_EQ(Timeline({keep(0, 10, 10.25), card(2.5), keep(20, 24, 4), keep(24, 80, 56)}).offsets(),
              (std::vector<double>{0, 10.25, 12.75, 16.75}));

    Timeline whole = Timeline::whole(600);
    ASSERT_EQ(whole.entries().size(), 1u);
    EXPECT_EQ(whole.entries()[0].kind, TimelineEntry::Kind::Keep);
    EXPECT_EQ(whole.entries()[0].source_start, 0);
    EXPECT_EQ(whole.entries()[0].source_end, 600);
    EXPECT_EQ(whole.entries()[0].length, 600);
    EXPECT_EQ(whole.offsets(), (std::vector<double>{0}));
    // The start is kept and the end is pulled back from 700 to the end of the movie. The end
    // itself is outside: 600 as a single moment maps to nothing.
    EXPECT_EQ(whole.map_span(5, 700), (Span{{5, 600}}));
    EXPECT_EQ(whole.map_instant(600), std::nullopt);
}

TEST(Timeline, MappingSpansAndInstants) {
    // Measured lengths count for the offsets, and a stretch split after a card is two entries.
    const Timeline split({keep(0, 10, 10.25), card(2.5), keep(20, 24, 4), keep(24, 80, 56)});
    // The start decides: it has to lie in a kept stretch, from its first moment up to but not
    // including its end. The end is then cut where the kept material stops. Entries 20–24 and
    // 24–80 follow on in the source and count as one run, so 22–90 becomes 10.25 + 2.5 + 2 = 14.75
    // to 16.75 + 56 = 72.75, while 0–10 followed by 20–30 has a gap and 8–22 stops at 10. The 0.08
    // given to the last timeline is added to both ends.
    struct Case {
        const char* why;
        Timeline timeline;
        double a, b;
        Span span;
    } cases[] = {
        {"inside the removed stretch", with_card(), 12, 15, std::nullopt},
        {"running into the cut is shortened", with_card(), 5, 12, Span{{5, 10}}},
        {"after the card", with_card(), 22, 24, Span{{15, 17}}},
        {"at the very start", with_card(), 0, 1, Span{{0, 1}}},
        {"starting where the cut starts", with_card(), 10, 11, std::nullopt},
        {"starting in the cut, ending in kept material", with_card(), 15, 25, std::nullopt},
        {"running past the end", with_card(), 29.5, 31, Span{{22.5, 23}}},
        {"after the end", with_card(), 30, 31, std::nullopt},
        {"before the start", with_card(), -1, 2, std::nullopt},
        {"empty", with_card(), 5, 5, std::nullopt},
        {"backwards", with_card(), 6, 5, std::nullopt},
        {"measured lengths", split, 21, 22, Span{{13.75, 14.75}}},
        {"a cue across a split that is no cut keeps its length", split, 22, 26, Span{{14.75, 18.75}}},
        {"the next entry starts at its own start", split, 24, 25, Span{{16.75, 17.75}}},
        {"across a split, cut where the kept stretch ends", split, 22, 90, Span{{14.75, 72.75}}},
        {"a cut between two keep entries still cuts", Timeline({keep(0, 10, 10), keep(20, 30, 10)}), 8, 22, Span{{8, 10}}},
        {"a joined movie that starts later", Timeline({keep(0, 10, 10), card(2)}, 0.08), 1, 2, Span{{1.08, 2.08}}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.timeline.map_span(c.a, c.b), c.span) << c.why;

    // The same half-open rule for single moments: 10 is where the cut starts and maps to nothing,
    // while 20 is the first kept moment after it and lands at 13, behind the card.
    struct Instant {
        double t;
        std::optional<double> mapped;
    } instants[] = {{25, 18}, {15, std::nullopt}, {0, 0}, {9.5, 9.5}, {10, std::nullopt},
                    {20, 13}, {30, std::nullopt}, {-0.5, std::nullopt}};
    for (const Instant& i : instants) EXPECT_EQ(with_card().map_instant(i.t), i.mapped) << i.t;
}

TEST(CueTimes, ParsingAndWriting) {
    // Each further field multiplies what came before by 60, with no limit on their number: 1:2:3:4
    // is ((1 × 60 + 2) × 60 + 3) × 60 + 4 = 223384. Point and comma both mark decimals. Blanks
    // around a field are ignored, but a blank inside a number, an empty field or a stray letter
    // makes the whole time unreadable.
    struct Parse {
        const char* text;
        std::optional<double> seconds;
    } parses[] = {
        {"1:02:03.5", 3723.5},      {"7.25", 7.25},        {"00:00:22,000", 22},     {" 0:00:15.00 ", 15},
        {"00: 01 :02", 62},         {"1,5", 1.5},          {"1:2:3:4", 223384},      {"0:00:05.00\t", 5},
        {"", std::nullopt},         {"1::2", std::nullopt}, {"abc", std::nullopt},    {"0:00:1x", std::nullopt},
        {"12:", std::nullopt},      {"1 2", std::nullopt},
    };
    for (const Parse& p : parses) EXPECT_EQ(parse_cue_time(p.text), p.seconds) << "'" << p.text << "'";

    // ASS keeps hundredths and SRT thousandths, so 59.999 s rounds up to a full minute in one and
    // stays in the other; the rounding has to carry into the minutes and must not print 60
    // seconds. Negative times become 0, and hours may grow past two digits.
    struct Write {
        double seconds;
        const char* ass;
        const char* srt;
    } writes[] = {
        {15, "0:00:15.00", "00:00:15,000"},
        {3723.5, "1:02:03.50", "01:02:03,500"},
        {59.999, "0:01:00.00", "00:00:59,999"},
        {0.125, "0:00:00.13", "00:00:00,125"},  // half a centisecond rounds up
        {-2, "0:00:00.00", "00:00:00,000"},
        {360000, "100:00:00.00", "100:00:00,000"},
    };
    for (const Write& w : writes) {
        EXPECT_EQ(ass_time(w.seconds), w.ass) << w.seconds;
        EXPECT_EQ(srt_time(w.seconds), w.srt) << w.seconds;
    }
}

TEST(Retime, XmlEscape) {
    EXPECT_EQ(xml_escape(R"(Tom & Jerry <live> "at" Joe's)"), "Tom &amp; Jerry &lt;live&gt; &quot;at&quot; Joe's");
    // Text that already looks escaped is escaped once more, so a title that contains &lt;
    // literally reads the same after an XML parser has been over it.
    EXPECT_EQ(xml_escape("&lt;"), "&amp;lt;");
    EXPECT_EQ(xml_escape(""), "");
}

TEST(Retime, AssTrack) {
    // A Dialogue line is changed if both times can be read, and dropped if its start was cut, as
    // with the one at 12 s. Other lines pass through as they are: comments, the lower-case
    // keyword, the unreadable time and the line with too few fields.
    const std::string input =
        "[Script Info]\r\n"
        "; a comment line\r\n"
        "\r\n"
        "[Events]\r\n"
        "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\r\n"
        "Dialogue: 0,0:00:22.00,0:00:24.00,Default,,0,0,0,,Hello, world, again\r\n"
        "Dialogue: 1,0:00:12.00,0:00:15.00,Default,,0,0,0,,cut out\r\n"
        "Dialogue: 0,0:00:05.00,0:00:12.00,Sign,Bob,10,20,30,fx,Shortened\r\n"
        "Comment: 0,0:00:22.00,0:00:24.00,Default,,0,0,0,,not a cue\r\n"
        "Dialogue: 0,later,0:00:24.00,Default,,0,0,0,,unreadable time\r\n"
        "Dialogue: 0,0:00:01.00\r\n"
        "dialogue: 0,0:00:22.00,0:00:24.00,Default,,0,0,0,,lower case\r\n"
        "Dialogue: 2,0:00:22.00,0:00:24.00\r\n"
        "Dialogue:0,0:00:29.50,0:00:31.00,Default,,0,0,0,,{\\i1}tight{\\i0}";
    // Line ends become plain \n, and the last line gets one although the input had none. Within a
    // cue the two times alone change, so commas in the text, the missing blank after "Dialogue:"
    // and the style tags survive. 29.5–31 s becomes 22.5–23 s, cut at the end of the movie.
    const std::string output =
        "[Script Info]\n"
        "; a comment line\n"
        "\n"
        "[Events]\n"
        "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
        "Dialogue: 0,0:00:15.00,0:00:17.00,Default,,0,0,0,,Hello, world, again\n"
        "Dialogue: 0,0:00:05.00,0:00:10.00,Sign,Bob,10,20,30,fx,Shortened\n"
        "Comment: 0,0:00:22.00,0:00:24.00,Default,,0,0,0,,not a cue\n"
        "Dialogue: 0,later,0:00:24.00,Default,,0,0,0,,unreadable time\n"
        "Dialogue: 0,0:00:01.00\n"
        "dialogue: 0,0:00:22.00,0:00:24.00,Default,,0,0,0,,lower case\n"
        "Dialogue: 2,0:00:15.00,0:00:17.00\n"
        "Dialogue:0,0:00:22.50,0:00:23.00,Default,,0,0,0,,{\\i1}tight{\\i0}\n";
    EXPECT_EQ(retime_ass(input, with_card()), output);

    // A final line break makes no extra line; an empty line before it stays.
    EXPECT_EQ(retime_ass("[Events]\n\n", with_card()), "[Events]\n\n");
    EXPECT_EQ(retime_ass("", with_card()), "");
}

TEST(Retime, SrtTrack) {
    // Mixes cues that stay with ones that go: number 8 starts in the cut, one block has no timing
    // line and number 10 has a start that cannot be read. Extra blank lines, blanks after the
    // times and an arrow without spaces must not disturb the reading.
    const std::string cues =
        "7\n00:00:22,000 --> 00:00:24,500   \nHello\nWorld\n\n"
        "8\n00:00:12,000 --> 00:00:15,000\ncut out\n\n"
        "9\n00:00:05,000 --> 00:00:12,000 X1:100 X2:600 align:start\nShortened\n\n"
        "no timing here\n\n"
        "10\nsoon --> 00:00:29,000\nunreadable\n\n\n\n"
        "11\n00:00:29,500-->00:00:31,000\nTight\nwith --> in the text";
    // Unlike in an ASS track, a cue with unreadable times is dropped. What stays is numbered from
    // 1 again, so 7, 9 and 11 become 1, 2 and 3. The position settings after the times are kept,
    // and an arrow in the text is not taken for a timing line.
    const std::string retimed =
        "1\n00:00:15,000 --> 00:00:17,500\nHello\nWorld\n\n"
        "2\n00:00:05,000 --> 00:00:10,000 X1:100 X2:600 align:start\nShortened\n\n"
        "3\n00:00:22,500 --> 00:00:23,000\nTight\nwith --> in the text\n\n";
    auto with_line_ends = [](std::string text, const std::string& line_end) {
        std::string out;
        for (char c : text) out += c == '\n' ? line_end : std::string(1, c);
        return out;
    };
    // All three kinds of line end, \n, \r\n and a lone \r, have to give the same output with \n.
    EXPECT_EQ(retime_srt(cues, with_card()), retimed);
    EXPECT_EQ(retime_srt(with_line_ends(cues, "\r\n"), with_card()), retimed);
    EXPECT_EQ(retime_srt(with_line_ends(cues, "\r"), with_card()), retimed);

    // Numbers restart for each track and count only what is written; a cue without its
    // number line is fine.
    EXPECT_EQ(retime_srt("00:00:01,000 --> 00:00:02,000\nA\n", with_card()), "1\n00:00:01,000 --> 00:00:02,000\nA\n\n");
    // The one cue was cut, so the track comes out empty, without even a line break.
    EXPECT_EQ(retime_srt("1\n00:00:12,000 --> 00:00:13,000\nA\n\n", with_card()), "");
    EXPECT_EQ(retime_srt("", with_card()), "");
}

TEST(Retime, ChaptersXml) {
    // The second and the last chapter lie wholly inside the cut and disappear. The third moves
    // from 25 to 18 s, and titles are escaped on the way out.
    const std::vector<Chapter> chapters = {{0, 12, "Intro & <Start>"}, {15, 18, "Cut out"}, {25, 30, "He said \"go\""},
                                           {10, 15, "Where the cut starts"}};
    EXPECT_EQ(chapters_xml(chapters, with_card()),
              chapters_head + chapter_atom("00:00:00.000", "Intro &amp; &lt;Start&gt;") +
                  chapter_atom("00:00:18.000", "He said &quot;go&quot;") + chapters_tail);

    // Chapters are written in the order given, not sorted by time. 3725.5 s is 1 h 2 min 5.5 s,
    // and 0.0004 s rounds to zero thousandths.
    EXPECT_EQ(chapters_xml({{3725.5, 4000, "Late"}, {0.0004, 1, "Early"}}, Timeline::whole(10000)),
              chapters_head + chapter_atom("01:02:05.500", "Late") + chapter_atom("00:00:00.000", "Early") + chapters_tail);

    // No chapter left, no file.
    EXPECT_EQ(chapters_xml({{12, 14, "Gone"}}, with_card()), std::nullopt);
    EXPECT_EQ(chapters_xml({}, with_card()), std::nullopt);
}

// A chapter whose start was cut begins where the cut ends (after its card), so that what is
// left of it keeps its name rather than running on under the chapter before.
TEST(Retime, ChaptersWhoseStartIsCut) {
    // A start inside a cut moves to the next kept moment, provided the chapter lasts beyond it:
    // "Two" at 15–25 moves to 20 s, which is 13 s in the output, while 12–14 ends before 20 and
    // goes. An end equal to the start means that none was given, and the next chapter's start is
    // used instead. If two chapters land on the same moment, the later one stays.
    struct Case {
        const char* why;
        Timeline timeline;
        std::vector<Chapter> chapters;
        std::vector<std::pair<double, std::string>> expected;
    } cases[] = {
        {"starts in the cut shown as a card, runs past it", with_card(), {{0, 15, "One"}, {15, 25, "Two"}, {25, 30, "Three"}},
         {{0, "One"}, {13, "Two"}, {18, "Three"}}},
        {"cut out whole, up to its end", with_card(), {{0, 12, "One"}, {12, 14, "Gone"}, {14, 30, "Two"}}, {{0, "One"}, {13, "Two"}}},
        {"no end given: it runs to the next chapter", with_card(), {{12, 12, "One"}, {25, 25, "Two"}}, {{13, "One"}, {18, "Two"}}},
        {"no end given, the last one, nothing kept after it", Timeline({keep(0, 10, 10)}), {{0, 0, "One"}, {15, 15, "Tail"}}, {{0, "One"}}},
        {"the opening cut", Timeline({keep(5, 10, 5)}), {{0, 10, "Opening"}}, {{0, "Opening"}}},
        {"exactly where the cut starts", with_card(), {{0, 10, "One"}, {10, 30, "Two"}}, {{0, "One"}, {13, "Two"}}},
        {"exactly where the cut ends", with_card(), {{0, 20, "One"}, {20, 30, "Two"}}, {{0, "One"}, {13, "Two"}}},
        {"two in one cut, the first cut out whole", with_card(), {{11, 14, "A"}, {14, 25, "B"}}, {{13, "B"}}},
        {"overlapping ones that land together: the later stays", with_card(), {{11, 25, "A"}, {14, 25, "B"}}, {{13, "B"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<std::pair<double, std::string>> got;
        for (const RetimedChapter& chapter : retimed_chapters(c.chapters, c.timeline)) got.emplace_back(chapter.start, chapter.title);
        EXPECT_EQ(got, c.expected);
    }
    // Both chapter files take them so.
    EXPECT_EQ(chapters_xml({{0, 15, "One"}, {15, 25, "Two"}}, with_card()),
              chapters_head + chapter_atom("00:00:00.000", "One") + chapter_atom("00:00:13.000", "Two") + chapters_tail);
}

TEST(Retime, WritingTracksAndChapters) {
    TempDir dir;
    MediaInfo media;
    // The two picture tracks come first on purpose: files are numbered by the place in this list,
    // not by how many are written, so the first text track becomes sub-02.
    media.subtitles = {subtitle_stream("hdmv_pgs_subtitle", false), subtitle_stream("dvd_subtitle", false),
                       subtitle_stream("subrip", true), subtitle_stream("ass", true)};
    media.subtitles[2].forced = true;
    media.subtitles[3].language = "ger";
    media.subtitles[3].title = "Signs & Songs";
    media.subtitles[3].is_default = true;
    media.chapters = {{25, 30, "Middle"}};
    const std::string ass = "[Events]\nDialogue: 0,0:00:22.00,0:00:24.00,Default,,0,0,0,,Hi\n";
    // Every cue of the SRT track is dropped; the track is still written.
    const std::vector<std::optional<SubtitleText>> tracks = {std::nullopt, std::nullopt,
                                                             SubtitleText{"srt", "1\n00:00:12,000 --> 00:00:13,000\nA\n\n"},
                                                             SubtitleText{"ass", ass}};

    auto args = write_retimed_files(media, tracks, with_card(), dir.path());
    ASSERT_TRUE(args.ok()) << args.error();
    // mkvmerge applies options to the file named after them, so each track's options stand before
    // its path. The 0 is the track's number within that file, which holds a single track. Both
    // flags are spelled out as yes or no, a missing language becomes "und", and a track name is
    // passed only for the track that has a title.
    EXPECT_EQ(args->subtitles,
              (Args{"--language", "0:und", "--default-track-flag", "0:no", "--forced-display-flag", "0:yes",
                    path_to_utf8(dir / "sub-02.srt"), "--language", "0:ger", "--track-name", "0:Signs & Songs",
                    "--default-track-flag", "0:yes", "--forced-display-flag", "0:no", path_to_utf8(dir / "sub-03.ass")}));
    EXPECT_EQ(args->chapters, (Args{"--chapters", path_to_utf8(dir / "chapters.xml")}));
    EXPECT_EQ(read_file(dir / "sub-02.srt"), "");
    EXPECT_EQ(read_file(dir / "sub-03.ass"), "[Events]\nDialogue: 0,0:00:15.00,0:00:17.00,Default,,0,0,0,,Hi\n");
    EXPECT_EQ(read_file(dir / "chapters.xml"), chapters_head + chapter_atom("00:00:18.000", "Middle") + chapters_tail);
    // Tracks without text get neither a file nor arguments.
    EXPECT_FALSE(std::filesystem::exists(dir / "sub-00.srt"));

    // No chapter survives: no chapters file and no chapter arguments.
    TempDir other;
    // The files go to a fresh folder this time, since a chapters.xml left by the first call would
    // spoil the check that none is written.
    media.chapters = {{15, 16, "Cut out"}};
    auto without = write_retimed_files(media, tracks, with_card(), other.path());
    ASSERT_TRUE(without.ok()) << without.error();
    EXPECT_EQ(without->chapters, Args{});
    EXPECT_FALSE(std::filesystem::exists(other / "chapters.xml"));

    // Positions past 9 keep their digits.
    MediaInfo many;
    // Eleven tracks, of which the last alone has text, so its index 10 has to appear in the name
    // in full.
    many.subtitles.assign(11, subtitle_stream("subrip", true));
    std::vector<std::optional<SubtitleText>> last(11);
    last[10] = SubtitleText{"srt", ""};
    auto eleventh = write_retimed_files(many, last, with_card(), other.path());
    ASSERT_TRUE(eleventh.ok()) << eleventh.error();
    ASSERT_FALSE(eleventh->subtitles.empty());
    EXPECT_EQ(eleventh->subtitles.back(), path_to_utf8(other / "sub-10.srt"));

    // The folder does not exist and is not created on the way; the failure comes back as a result
    // with the system's message for error 2, ENOENT.
    auto failed = write_retimed_files(media, tracks, with_card(), dir / "missing");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "No such file or directory (os error 2)");
}
