/*
 * Checks the planning half of a render with GoogleTest: requests read from JSON, results written
 * back, and the decisions and command lines worked out in between, without starting ffmpeg or
 * mkvmerge. The tests follow the path of the data: plan_edits validates, sorts and clamps the
 * edits, snap_edits moves their ends onto keyframes, split_edit_lists sorts them by stage, and
 * PiecePlanner turns a stage's edits into parts and pieces. The StageTools tests then cover the
 * arguments and listings used to split, trim and append those pieces. Keyframe lookups come from
 * FakeKeyframes, which also records the times it was asked for, so that needless lookups show up
 * as failures. Most tests are tables whose "why" text is printed with a failure; tests share
 * helpers but no mutable state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "edits.h"
#include "plan.h"
#include "stage_tools.h"

using namespace reelcard;
using Args = std::vector<std::string>;

namespace {

// Fields not named here keep Edit's own defaults. The tests lean on that: an edit counts as
// enabled unless a test sets enabled to false, and number has to be filled in by hand where
// snap_edits is called without plan_edits before it and its message names an edit.
Edit make_edit(const std::string& id, EditKind kind, double start, double end, const std::string& text = "") {
    Edit edit;
    edit.id = id;
    edit.kind = kind;
    edit.start = start;
    edit.end = end;
    edit.text = text;
    return edit;
}

// The marked times and the snapped times are the same, and every edit gets the id "e", so tests
// built on this can tell edits apart only by kind and times. The text is set for a remove or a
// mute too, where plan_edits would not ask for one.
PlannedEdit planned(EditKind kind, double actual_start, double actual_end) {
    return PlannedEdit{make_edit("e", kind, actual_start, actual_end, "card"), actual_start, actual_end};
}

// %g keeps six significant digits and drops trailing zeros, so 24.0 prints as "24" and 20.03 as
// "20.03". This is what lets the expected strings in the tables stay short; a time that needs more
// than six digits would be rounded in them.
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// "0-10 20-24 24-": the split parts, an open end left empty.
std::string describe(const std::vector<SplitPart>& parts) {
    // Parts are joined in list order with one space between them, and an empty list gives an empty
    // string. The test of a movie with everything removed expects exactly that.
    std::string text;
    for (const SplitPart& part : parts)
        text += (text.empty() ? "" : " ") + number(part.start) + "-" + (part.end ? number(*part.end) : "");
    return text;
}

// "keep0 card0 keep1+ keep2": each piece with its index, "+" when it is rewritten in-band.
std::string describe(const std::vector<Piece>& pieces) {
    std::string text;
    // The first operand is wrapped in std::string because the two conditionals otherwise both
    // yield character pointers, which cannot be added. The index is printed as stored, so a wrong
    // link from a piece to its part changes the text.
    for (const Piece& piece : pieces)
        text += std::string(text.empty() ? "" : " ") + (piece.kind == Piece::Kind::Keep ? "keep" : "card") +
                std::to_string(piece.index) + (piece.in_band ? "+" : "");
    return text;
}

// A stand-in for the keyframe lookup over a fixed list of keyframe times: the nearest one,
// the earlier on a tie. Every time asked is noted.
struct FakeKeyframes {
    // Must be in ascending order: the search by side takes the last or the first entry that
    // qualifies, and the nearest lookup prefers the earlier entry on a tie only because it meets
    // that one first.
    std::vector<double> times;
    // Times in the order they were asked for, failed lookups included. Tests compare the whole
    // list, so an extra lookup fails a case even when the resulting plan is right.
    std::vector<double> asked;
    // With infinity no time compares greater, so lookups succeed unless a test lowers this. The
    // limit itself still succeeds; only a later time fails.
    double fails_after = std::numeric_limits<double>::infinity();

    // The returned function holds a pointer to this object, so the object has to outlive it and
    // must not be moved meanwhile. The tests keep both in the same scope, with the fake declared
    // first.
    KeyframeFinder finder() {
        return [this](double t) -> Result<double> {
            // Noted before the failure check, so that a test can see which lookup ended the work:
            // the failing plan further down expects both 24 and the refused 54 here.
            asked.push_back(t);
            char message[64];
            std::snprintf(message, sizeof message, "No keyframe found near %.2fs", t);
            // An empty list fails for any time, since there is no nearest keyframe to give and
            // times.front() below needs at least one entry.
            if (t > fails_after || times.empty()) return fail(message);
            // The strict comparison in the loop keeps the earlier keyframe on a tie: for 195.5
            // between 195 and 196, 195 is met first and 196 is not closer, so 195 stays.
            double best = times.front();
            for (double k : times)
                if (std::abs(k - t) < std::abs(best - t)) best = k;
            return best;
        };
    }

    // The same list searched on a side of a time, as the render's lookup answers: a keyframe
    // within half a millisecond counts as at the time; before the first keyframe is the movie's
    // start, after the last its end.
    KeyframeSearch search(double duration) {
        // The duration is captured by value and the object by pointer, so the same lifetime rule
        // holds as for finder(). The duration is needed because a search forwards can run past the
        // last keyframe.
        return [this, duration](double t, KeyframeSide side) -> Result<double> {
            // This returns before the push below, because the nearest lookup notes the time
            // itself; the other order would record it twice and break the lists of expected
            // lookups.
            if (side == KeyframeSide::Nearest) return finder()(t);
            asked.push_back(t);
            if (t > fails_after) return fail("No keyframe found near " + number(t) + "s");
            if (side == KeyframeSide::AtOrBefore) {
                // Starting from 0 gives the movie's start when no keyframe lies at or before the
                // time.
                double found = 0;
                // There is no early exit: with ascending times the last match is the latest
                // keyframe at or before t. For 4.0004 the limit is 4.0009, so 4 qualifies and 6
                // does not. Half a millisecond of slack also lets a time such as 3.9996 count as
                // being on 4.
                for (double k : times)
                    if (k <= t + 0.0005) found = k;
                return found;
            }
            // The first match is the earliest keyframe at or after t. For 7.9996 the limit is
            // 7.9991, so 8 is taken and not 10.
            for (double k : times)
                if (k >= t - 0.0005) return k;
            // Reached when no keyframe is left: with keyframes up to 20 in a movie of 21 seconds,
            // a search forwards from 20.5 answers 21.
            return duration;
        };
    }
};

// The last second is included, so every_second(80) has 81 entries, 0 and 80 among them.
std::vector<double> every_second(int last) {
    std::vector<double> times;
    for (int s = 0; s <= last; ++s) times.push_back(s);
    return times;
}

// A bare JSON member without braces around it, so that it can be spliced into a request next to
// other members; the caller adds the commas and the closing brace.
const char* const style_json =
    R"("style":{"fontFile":"","fontSizeRatio":0.055,"textColor":"white","backgroundColor":"black","fade":0.75,"preset":"fast"})";

}  // namespace

TEST(Edits, ReadingFromJson) {
    // Only id, kind, start and end are given. The checks below fix what the left-out keys mean:
    // empty text, a fixed duration of 10 seconds, and an enabled edit.
    auto minimal = edit_from_json(json::parse(R"({"id":"e1","kind":"textOverVideo","start":1.5,"end":4})"));
    ASSERT_TRUE(minimal.ok()) << minimal.error();
    EXPECT_EQ(minimal->id, "e1");
    EXPECT_EQ(minimal->kind, EditKind::TextOverVideo);
    EXPECT_EQ(minimal->start, 1.5);
    EXPECT_EQ(minimal->end, 4);
    EXPECT_EQ(minimal->text, "");
    EXPECT_EQ(minimal->duration_mode, DurationMode::Fixed);
    EXPECT_EQ(minimal->duration, 10.0);
    EXPECT_TRUE(minimal->enabled);

    // The text, the duration mode, the duration and the enabled flag all differ from their
    // defaults here, so a key that was silently ignored could not pass unnoticed.
    auto full = edit_from_json(json::parse(
        R"({"id":"e2","kind":"replace","start":0,"end":3,"text":"Hi","durationMode":"match","duration":2.5,"enabled":false})"));
    ASSERT_TRUE(full.ok()) << full.error();
    EXPECT_EQ(full->kind, EditKind::Replace);
    EXPECT_EQ(full->duration_mode, DurationMode::Match);
    EXPECT_EQ(full->duration, 2.5);
    EXPECT_FALSE(full->enabled);
    // Written back with every key, in the record's order.
    EXPECT_EQ(edit_to_json(*full).dump(),
              R"({"id":"e2","kind":"replace","start":0.0,"end":3.0,"text":"Hi","durationMode":"match","duration":2.5,"enabled":false})");

    struct Case {
        const char* why;
        const char* text;
        const char* error;
    } failures[] = {
        {"no end", R"({"id":"e","kind":"mute","start":1})", "missing field `end`"},
        {"no kind", R"({"id":"e","start":1,"end":2})", "missing field `kind`"},
        {"a start given as text", R"({"id":"e","kind":"mute","start":"1","end":2})",
         R"(invalid type: string "1", expected f64)"},
    };
    // The messages are compared word for word, so rewording one in the reader means changing it
    // here too. A number written as text is refused and not converted.
    for (const Case& c : failures) {
        auto edit = edit_from_json(json::parse(c.text));
        ASSERT_FALSE(edit.ok()) << c.why;
        EXPECT_EQ(edit.error(), c.error) << c.why;
    }
    // Each of the four names has to survive the way in and out again, so a kind added to the
    // reader but not to edit_kind_name, or the reverse, has to be added to this list to be caught.
    // Start and end are given as integers here, which the reader accepts.
    for (const char* kind : {"remove", "replace", "textOverVideo", "mute"}) {
        auto edit = edit_from_json(json{{"id", "e"}, {"kind", kind}, {"start", 0}, {"end", 1}});
        ASSERT_TRUE(edit.ok()) << kind;
        EXPECT_EQ(edit_kind_name(edit->kind), kind);
    }
    // Kind names are case-sensitive: "Remove" is an unknown kind, not another spelling of
    // "remove".
    EXPECT_FALSE(edit_from_json(json::parse(R"({"id":"e","kind":"Remove","start":0,"end":1})")).ok());
}

TEST(Edits, RenderRequestFromJson) {
    // An object left open after its last comma. Each use appends the container, any extra members
    // and the style, and then the closing brace, so the string is not valid JSON by itself.
    const std::string head = R"({"path":"/m/a.mkv","edits":[{"id":"e","kind":"remove","start":1,"end":2}],"output":"/m/b.mkv",)";
    struct Case {
        const char* container;
        bool mp4;
    } containers[] = {{"mkv", false}, {"MKV", false}, {"", false}, {"MP4", false}, {"mp4", true}};
    // Only the exact lower-case "mp4" asks for an MP4. The reader does not refuse an unfamiliar
    // container name: "MP4" is accepted, but wants_mp4() answers false for it.
    for (const Case& c : containers) {
        // The raw literal ends with the opening quote of the value, and the "\"," after the
        // container closes it. For "mkv" the result reads "container":"mkv", followed by the
        // style.
        auto request = render_request_from_json(json::parse(head + R"("container":")" + c.container + "\"," + style_json + "}"));
        ASSERT_TRUE(request.ok()) << c.container << ": " << request.error();
        EXPECT_EQ(request->wants_mp4(), c.mp4) << c.container;
        EXPECT_FALSE(request->keep_temp) << c.container;  // keepTemp left out
        EXPECT_EQ(request->snap, SnapRule::Nearest) << c.container;  // and snap
    }

    // How the cut points move onto keyframes.
    auto outward = render_request_from_json(json::parse(head + R"("container":"mkv","snap":"outward",)" + style_json + "}"));
    ASSERT_TRUE(outward.ok()) << outward.error();
    EXPECT_EQ(outward->snap, SnapRule::Outward);
    auto nearest = render_request_from_json(json::parse(head + R"("container":"mkv","snap":"nearest",)" + style_json + "}"));
    ASSERT_TRUE(nearest.ok()) << nearest.error();
    EXPECT_EQ(nearest->snap, SnapRule::Nearest);
    // These are spliced in as raw JSON, which is why the strings carry their own quotes. Leaving
    // snap out gives Nearest, as checked above, but an explicit null is refused; the two are not
    // the same to the reader.
    for (const char* bad : {R"("Outward")", R"("")", "null"}) {
        auto refused = render_request_from_json(json::parse(head + R"("container":"mkv","snap":)" + bad + "," + style_json + "}"));
        ASSERT_FALSE(refused.ok()) << bad;
    }
    EXPECT_EQ(render_request_from_json(json::parse(head + R"("container":"mkv","snap":"sideways",)" + style_json + "}")).error(),
              "unknown variant `sideways` for `snap`, expected `nearest` or `outward`");

    auto kept = render_request_from_json(json::parse(head + R"("container":"mkv","keepTemp":true,)" + style_json + "}"));
    ASSERT_TRUE(kept.ok()) << kept.error();
    EXPECT_TRUE(kept->keep_temp);
    // One check reaches into the edit, to show that the nested list was parsed by the same rules
    // as a single edit and not merely counted.
    ASSERT_EQ(kept->edits.size(), 1u);
    EXPECT_EQ(kept->edits[0].end, 2);
    EXPECT_EQ(kept->style, CardStyle{});

    // The object is closed right after the container. A request without a style is refused here;
    // it does not fall back to a default one.
    EXPECT_EQ(render_request_from_json(json::parse(head + R"("container":"mkv"})")).error(), "missing field `style`");
    // Every field of a style that arrives in a request is required.
    EXPECT_EQ(render_request_from_json(json::parse(head + R"("container":"mkv","style":{"fontFile":""}})")).error(),
              "missing field `fontSizeRatio`");
    // One bad edit fails the whole request with its message.
    EXPECT_EQ(render_request_from_json(json::parse(
                                           R"({"path":"p","edits":[{"id":"e","start":1,"end":2}],"output":"o","container":"mkv",)" +
                                           std::string(style_json) + "}"))
                  .error(),
              "missing field `kind`");
}

TEST(Edits, RenderResultToJson) {
    // Only removals: nothing encoded and no card lengths.
    RenderResult removals;
    // seconds_encoded and snap are not set on this result, so the 0.0 and "nearest" at the end of
    // the expected text are the defaults of RenderResult.
    removals.output = "/m/out.mkv";
    removals.duration = 570.5;
    removals.original_duration = 600;
    removals.warnings = {"first", "second"};
    // The values are positional: id, kind, requested start and end, actual start and end, then the
    // card's length. The first edit has different requested and actual times, so that a mix-up of
    // the two pairs would change the text.
    removals.applied = {AppliedEdit{"a", EditKind::Remove, 10, 20, 9.5, 20.5, std::nullopt},
                        AppliedEdit{"b", EditKind::Remove, 30, 600, 30, 600, std::nullopt}};
    // Whole seconds are written with a decimal, 600 as 600.0, and a missing card length as an
    // explicit null. The key stays in the object, so a reader of the result can count on finding
    // it.
    EXPECT_EQ(render_result_to_json(removals).dump(),
              R"({"output":"/m/out.mkv","duration":570.5,"originalDuration":600.0,"warnings":["first","second"],"applied":[)"
              R"({"id":"a","kind":"remove","requestedStart":10.0,"requestedEnd":20.0,"actualStart":9.5,"actualEnd":20.5,"cardSeconds":null},)"
              R"({"id":"b","kind":"remove","requestedStart":30.0,"requestedEnd":600.0,"actualStart":30.0,"actualEnd":600.0,"cardSeconds":null}],)"
              R"("secondsEncoded":0.0,"snap":"nearest"})");

    // Numbers that are not finite are written as null.
    RenderResult odd;
    // JSON has no notation for infinity or NaN. Each of the fields set to such a value here must
    // turn into null while the finite ones beside it keep their numbers.
    odd.duration = std::numeric_limits<double>::infinity();
    odd.original_duration = std::nan("");
    odd.seconds_encoded = 12.5;
    odd.snap = SnapRule::Outward;
    // The first card length is present but not a number, and is written as null just like an
    // absent one; the 10.0 of the second shows that a finite length does get through.
    odd.applied = {AppliedEdit{"c", EditKind::TextOverVideo, 1, 2, 1, std::nan(""), std::nan("")},
                   AppliedEdit{"d", EditKind::Replace, 3, 4, 3, 4, 10.0}};
    EXPECT_EQ(render_result_to_json(odd).dump(),
              R"({"output":"","duration":null,"originalDuration":null,"warnings":[],"applied":[)"
              R"({"id":"c","kind":"textOverVideo","requestedStart":1.0,"requestedEnd":2.0,"actualStart":1.0,"actualEnd":null,"cardSeconds":null},)"
              R"({"id":"d","kind":"replace","requestedStart":3.0,"requestedEnd":4.0,"actualStart":3.0,"actualEnd":4.0,"cardSeconds":10.0}],)"
              R"("secondsEncoded":12.5,"snap":"outward"})");
}

// The movie is 600 seconds long in these cases. An edit is named by its place in the request,
// counted from 1 with disabled edits included, and never by its id: the edit after a disabled one
// is edit 2. Times that are not finite print as "--:--:--".
TEST(PlanEdits, Refusals) {
    Edit disabled = make_edit("off", EditKind::Remove, 1, 2);
    disabled.enabled = false;
    Edit disabled_bad = make_edit("off", EditKind::Remove, 50, 40);
    disabled_bad.enabled = false;
    // The order of the checks shows in the messages. An infinite start with an end of 5 is
    // reported as not a time, although the end also lies before it. Each edit is checked in
    // request order before sorting and the overlap search, so the textless edit at 50 is reported
    // ahead of the reversed one at 20.
    struct Case {
        const char* why;
        std::vector<Edit> edits;
        std::string error;
    } cases[] = {
        {"nothing at all", {}, "There are no enabled edits to apply."},
        {"one disabled edit only", {disabled}, "There are no enabled edits to apply."},
        {"empty range", {make_edit("a", EditKind::Remove, 10, 10)}, "Edit 1 (00:00:10.000 – 00:00:10.000) must end after it starts."},
        {"end before start", {make_edit("a", EditKind::Mute, 12.25, 3)}, "Edit 1 (00:00:12.250 – 00:00:03.000) must end after it starts."},
        {"negative start", {make_edit("a", EditKind::Remove, -0.5, 5)}, "Edit 1 (-00:00:00.500 – 00:00:05.000) starts before the movie begins."},
        {"start at the end of the movie", {make_edit("a", EditKind::Remove, 600, 610)},
         "Edit 1 (00:10:00.000 – 00:10:10.000) starts at or after the end of the movie (00:10:00.000)."},
        {"start past the end of the movie, named by its place in the list",
         {make_edit("a", EditKind::Remove, 10, 20), make_edit("h00xdq1wi0", EditKind::Remove, 620, 680)},
         "Edit 2 (00:10:20.000 – 00:11:20.000) starts at or after the end of the movie (00:10:00.000)."},
        {"an infinite start", {make_edit("a", EditKind::Remove, std::numeric_limits<double>::infinity(), 5)},
         "Edit 1 (--:--:-- – 00:00:05.000) has a start or an end that is not a time."},
        {"replace without text", {make_edit("r", EditKind::Replace, 1, 2, " \t\r\n ")},
         "Edit 1 (00:00:01.000 – 00:00:02.000) shows a card but has no text for it."},
        {"text over video without text", {make_edit("t", EditKind::TextOverVideo, 1, 2)},
         "Edit 1 (00:00:01.000 – 00:00:02.000) shows a card but has no text for it."},
        {"only Unicode blanks (no-break and ideographic space)",
         {make_edit("u", EditKind::Replace, 1, 2, "\xC2\xA0\xE3\x80\x80")},
         "Edit 1 (00:00:01.000 – 00:00:02.000) shows a card but has no text for it."},
        {"checked in request order, before sorting",
         {make_edit("late", EditKind::Replace, 50, 60), make_edit("early", EditKind::Remove, 20, 10)},
         "Edit 1 (00:00:50.000 – 00:01:00.000) shows a card but has no text for it."},
        {"a disabled edit is not checked but keeps its number", {disabled_bad, make_edit("b", EditKind::Remove, 20, 10)},
         "Edit 2 (00:00:20.000 – 00:00:10.000) must end after it starts."},
        {"overlap by two milliseconds",
         {make_edit("a", EditKind::Remove, 10, 20.002), make_edit("b", EditKind::Remove, 20, 30)},
         "Edit 1 (00:00:10.000 – 00:00:20.002) and edit 2 (00:00:20.000 – 00:00:30.000) overlap."},
        {"overlap found in time order, each edit keeping its number",
         {make_edit("b", EditKind::Remove, 20, 30), make_edit("a", EditKind::Remove, 10, 25.5)},
         "Edit 2 (00:00:10.000 – 00:00:25.500) and edit 1 (00:00:20.000 – 00:00:30.000) overlap."},
        {"ends are compared before they are clamped",
         {make_edit("a", EditKind::Remove, 10, 9999), make_edit("b", EditKind::Remove, 20, 30)},
         "Edit 1 (00:00:10.000 – 02:46:39.000) and edit 2 (00:00:20.000 – 00:00:30.000) overlap."},
        {"a mute inside a remove",
         {make_edit("a", EditKind::Remove, 10, 30), make_edit("m", EditKind::Mute, 15, 20)},
         "Edit 1 (00:00:10.000 – 00:00:30.000) and edit 2 (00:00:15.000 – 00:00:20.000) overlap."},
        {"the first overlapping pair",
         {make_edit("a", EditKind::Remove, 1, 2), make_edit("b", EditKind::Remove, 5, 8), make_edit("c", EditKind::Remove, 7, 9),
          make_edit("d", EditKind::Remove, 8.5, 12)},
         "Edit 2 (00:00:05.000 – 00:00:08.000) and edit 3 (00:00:07.000 – 00:00:09.000) overlap."},
        {"a disabled edit in front counts in the numbers",
         {disabled, make_edit("a", EditKind::Remove, 45, 48), make_edit("b", EditKind::Mute, 46, 52)},
         "Edit 2 (00:00:45.000 – 00:00:48.000) and edit 3 (00:00:46.000 – 00:00:52.000) overlap."},
    };
    // Overlaps are searched in time order, and the first pair found is reported: with 5 to 8, 7 to
    // 9 and 8.5 to 12 it is edits 2 and 3. Ends are compared unclamped, so the message shows 9999
    // seconds as 02:46:39.000 and not the movie's end.
    for (const Case& c : cases) {
        auto plan = plan_edits(c.edits, 600);
        if (plan.ok()) {
            // A wrongly accepted case is recorded and skipped, so that error() is not asked of a
            // successful plan and the remaining cases still run.
            ADD_FAILURE() << c.why << ": accepted";
            continue;
        }
        EXPECT_EQ(plan.error(), c.error) << c.why;
    }

    // A start that is not a number is no range.
    auto nan_start = plan_edits({make_edit("n", EditKind::Remove, std::nan(""), 5)}, 600);
    ASSERT_FALSE(nan_start.ok());
    EXPECT_EQ(nan_start.error(), "Edit 1 (--:--:-- – 00:00:05.000) has a start or an end that is not a time.");
}

TEST(PlanEdits, SortsFiltersAndClamps) {
    Edit disabled = make_edit("off", EditKind::Remove, 15, 25);  // would overlap if it counted
    disabled.enabled = false;
    // Together with the refusals above, these cases bracket the tolerance: an overlap of 1
    // millisecond (20.001 against 20) passes, one of 2 is refused. Edits with equal starts must
    // stay in request order, which calls for a stable sort; their overlap of 0.5 milliseconds
    // falls within the same tolerance.
    struct Case {
        const char* why;
        std::vector<Edit> edits;
        std::vector<std::string> ids;
        std::vector<double> ends;
    } cases[] = {
        {"sorted by start", {make_edit("c", EditKind::Mute, 40, 50), make_edit("a", EditKind::Remove, 10, 20),
                             make_edit("b", EditKind::Replace, 25, 30, "x")},
         {"a", "b", "c"}, {20, 30, 50}},
        {"touching edits pass", {make_edit("b", EditKind::Remove, 20, 30), make_edit("a", EditKind::Remove, 10, 20)},
         {"a", "b"}, {20, 30}},
        {"an overlap of one millisecond passes",
         {make_edit("a", EditKind::Remove, 10, 20.001), make_edit("b", EditKind::Remove, 20, 30)}, {"a", "b"}, {20.001, 30}},
        {"equal starts keep their request order",
         {make_edit("first", EditKind::Mute, 10, 10.0005), make_edit("second", EditKind::Remove, 10, 12)},
         {"first", "second"}, {10.0005, 12}},
        {"an end past the movie is clamped", {make_edit("a", EditKind::Remove, 5, 9999)}, {"a"}, {600}},
        {"an endless end too", {make_edit("a", EditKind::Remove, 5, std::numeric_limits<double>::infinity())}, {"a"}, {600}},
        {"disabled edits are left out", {disabled, make_edit("a", EditKind::Remove, 10, 20), make_edit("b", EditKind::Mute, 20, 30)},
         {"a", "b"}, {20, 30}},
        {"remove and mute need no text", {make_edit("a", EditKind::Remove, 0, 1), make_edit("b", EditKind::Mute, 2, 3)},
         {"a", "b"}, {1, 3}},
    };
    // The ends are compared as exact doubles. That holds because an end is either passed through
    // untouched or replaced by the movie's length, with no arithmetic in between.
    for (const Case& c : cases) {
        auto plan = plan_edits(c.edits, 600);
        ASSERT_TRUE(plan.ok()) << c.why << ": " << plan.error();
        std::vector<std::string> ids;
        std::vector<double> ends;
        for (const Edit& e : *plan) {
            ids.push_back(e.id);
            ends.push_back(e.end);
        }
        EXPECT_EQ(ids, c.ids) << c.why;
        EXPECT_EQ(ends, c.ends) << c.why;
    }

    // Each edit keeps its place in the request's list, disabled edits counted, for the messages
    // that come later.
    auto numbered = plan_edits({disabled, make_edit("b", EditKind::Mute, 30, 40), make_edit("a", EditKind::Remove, 10, 20)}, 600);
    ASSERT_TRUE(numbered.ok()) << numbered.error();
    std::vector<std::size_t> numbers;
    for (const Edit& e : *numbered) numbers.push_back(e.number);
    EXPECT_EQ(numbers, (std::vector<std::size_t>{3, 2}));
}

TEST(SnapEdits, MovesCutsToTheNearestKeyframe) {
    // The movie is 100 seconds long at 16 frames per second. That rate makes a frame 0.0625
    // seconds, which a double holds exactly, so the keyframes 10 and 10.0625 are precisely one
    // frame apart and test the limit itself and not a rounding of it.
    struct Case {
        const char* why;
        std::vector<Edit> edits;
        std::vector<double> keyframes;
        std::vector<std::pair<double, double>> actual;
        // The expected lookups, start before end for each edit. An end 0.04 seconds before the
        // movie's end (99.96) leaves no entry because no lookup is made, while 99.94 does leave
        // one; a mute leaves none at all.
        std::vector<double> asked;
    } cases[] = {
        {"both ends to the nearest keyframe", {make_edit("a", EditKind::Remove, 10.3, 19.6)}, {0, 10, 20, 30}, {{10, 20}},
         {10.3, 19.6}},
        {"either direction", {make_edit("a", EditKind::Replace, 14.9, 26, "x")}, {0, 10, 20, 30}, {{10, 30}}, {14.9, 26}},
        {"an end within 0.05 s of the end runs to the end without a lookup",
         {make_edit("a", EditKind::Remove, 50.2, 99.96)}, {0, 50, 99}, {{50, 100}}, {50.2}},
        {"an end 0.06 s before the end is looked up", {make_edit("a", EditKind::Remove, 50.2, 99.94)}, {0, 50, 99},
         {{50, 99}}, {50.2, 99.94}},
        {"a mute is never snapped", {make_edit("m", EditKind::Mute, 12.34, 17.89)}, {0, 10, 20}, {{12.34, 17.89}}, {}},
        {"exactly one frame apart", {make_edit("a", EditKind::TextOverVideo, 9.99, 10.06, "x")}, {0, 10, 10.0625},
         {{10, 10.0625}}, {9.99, 10.06}},
        {"neighbours that touch after snapping",
         {make_edit("a", EditKind::Remove, 10.2, 14.5), make_edit("b", EditKind::Replace, 14.6, 29, "x")}, {0, 10, 16, 30},
         {{10, 16}, {16, 30}}, {10.2, 14.5, 14.6, 29}},
        {"a mute that ends half a millisecond into the next cut",
         {make_edit("m", EditKind::Mute, 10, 14.0004), make_edit("b", EditKind::Remove, 15, 30)}, {0, 14, 30},
         {{10, 14.0004}, {14, 30}}, {15, 30}},
    };
    // For 14.9 to 26 between keyframes ten seconds apart, 14.9 is 4.9 from 10 and 5.1 from 20, so
    // it goes back, while 26 goes on to 30. A mute ending at 14.0004 before a cut snapped to 14
    // overlaps by 0.4 milliseconds, which is tolerated.
    for (const Case& c : cases) {
        FakeKeyframes keyframes{c.keyframes, {}};
        auto snapped = snap_edits(c.edits, 100, 16, SnapRule::Nearest, keyframes.search(100));
        ASSERT_TRUE(snapped.ok()) << c.why << ": " << snapped.error();
        std::vector<std::pair<double, double>> actual;
        for (const PlannedEdit& p : *snapped) actual.emplace_back(p.actual_start, p.actual_end);
        EXPECT_EQ(actual, c.actual) << c.why;
        EXPECT_EQ(keyframes.asked, c.asked) << c.why;
        // Stops the test on a wrong count, since the loop below indexes the result by the
        // positions of the input.
        ASSERT_EQ(snapped->size(), c.edits.size()) << c.why;
        for (std::size_t i = 0; i < c.edits.size(); ++i) {
            // The edit itself travels unchanged with its snapped times.
            EXPECT_EQ((*snapped)[i].edit.id, c.edits[i].id) << c.why;
            EXPECT_EQ((*snapped)[i].edit.start, c.edits[i].start) << c.why;
            EXPECT_EQ((*snapped)[i].edit.end, c.edits[i].end) << c.why;
        }
    }
}

TEST(SnapEdits, Refusals) {
    // An edit is refused when its snapped ends are less than one frame apart. At 24 frames per
    // second a frame lasts about 0.042 seconds, so ends snapped to 10 and 10.03 are too close,
    // just as two ends snapped to the same keyframe are.
    struct Case {
        const char* why;
        std::vector<Edit> edits;
        std::vector<double> keyframes;
        std::string error;
    } cases[] = {
        {"both ends in one group of pictures", {make_edit("a", EditKind::Remove, 12.25, 14)}, {0, 10, 20},
         "Edit 1 (00:00:12.250 – 00:00:14.000) is shorter than the distance between keyframes there (keyframes here are at "
         "00:00:10.000 and 00:00:20.000); nothing can be cut without re-encoding. Widen it so that its ends move to different keyframes."},
        {"keyframes closer than one frame", {make_edit("a", EditKind::Remove, 9.9, 10.1)}, {0, 10, 10.03, 20},
         "Edit 1 (00:00:09.900 – 00:00:10.100) is shorter than the distance between keyframes there (keyframes here are at "
         "00:00:10.000 and 00:00:10.030); nothing can be cut without re-encoding. Widen it so that its ends move to different keyframes."},
        // Between keyframes half a minute apart "a little" is most of that: both are named, and
        // so is every edit that cannot be cut, not only the first.
        {"sparse keyframes, two edits",
         {make_edit("a", EditKind::Remove, 5, 11), make_edit("m", EditKind::Mute, 12, 13), make_edit("b", EditKind::Replace, 20, 26)},
         {0, 31.25},
         "Edit 1 (00:00:05.000 – 00:00:11.000) is shorter than the distance between keyframes there (keyframes here are at "
         "00:00:00.000 and 00:00:31.250); nothing can be cut without re-encoding. Widen it so that its ends move to different keyframes. "
         "Edit 3 (00:00:20.000 – 00:00:26.000) is shorter than the distance between keyframes there (keyframes here are at "
         "00:00:00.000 and 00:00:31.250); nothing can be cut without re-encoding. Widen it so that its ends move to different keyframes."},
        {"a cut that reaches back over a mute",
         {make_edit("m", EditKind::Mute, 10, 14.9), make_edit("b", EditKind::Remove, 15, 30)}, {0, 14, 30},
         "After snapping to keyframes, edit 1 (00:00:10.000 – 00:00:14.900) and edit 2 (00:00:15.000 – 00:00:30.000) "
         "overlap. Move them a little further apart."},
        {"a cut that reaches forward over a mute",
         {make_edit("a", EditKind::Remove, 40, 47.5), make_edit("m", EditKind::Mute, 48, 49)}, {0, 40, 48.5},
         "After snapping to keyframes, edit 1 (00:00:40.000 – 00:00:47.500) and edit 2 (00:00:48.000 – 00:00:49.000) "
         "overlap. Move them a little further apart."},
        {"the lookup's message", {make_edit("a", EditKind::Remove, 10, 20), make_edit("b", EditKind::Remove, 70.5, 80)},
         {0, 10, 20, 70, 80}, "No keyframe found near 70.50s"},
    };
    // In the sparse case 5 and 11 both go to 0, and 20 and 26 both go to 31.25, so edits 1 and 3
    // are both named. The mute between them is not snapped and not reported. The overlap messages
    // quote the marked times: the cut marked at 15 is snapped to 14, inside the mute that ends at
    // 14.9.
    for (const Case& c : cases) {
        FakeKeyframes keyframes{c.keyframes, {}};
        // Only the last case asks for a time past 60: its second edit starts at 70.5. The lookup's
        // message is expected unchanged, without an edit number in front.
        keyframes.fails_after = 60;
        // Numbered as plan_edits numbers them.
        std::vector<Edit> edits = c.edits;
        for (std::size_t i = 0; i < edits.size(); ++i) edits[i].number = i + 1;
        auto snapped = snap_edits(edits, 100, 24, SnapRule::Nearest, keyframes.search(100));
        ASSERT_FALSE(snapped.ok()) << c.why;
        EXPECT_EQ(snapped.error(), c.error) << c.why;
    }
}

// Outward, a cut takes in all that was marked: the start goes back to a keyframe, the end on
// to one (or to the end of the movie), never the other way, ties included.
TEST(SnapEdits, OutwardCoversEverythingMarked) {
    // The movie is 21 seconds long in this test, so the last keyframe lies a second before its
    // end. That leaves room both for an end that finds no further keyframe and for one close
    // enough to the end to skip the lookup.
    const std::vector<double> every_two = {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20};
    struct Case {
        const char* why;
        std::vector<Edit> edits;
        std::vector<std::pair<double, double>> actual;
        std::vector<double> asked;
    } cases[] = {
        {"between keyframes: 5 to 9 becomes 4 to 10 (nearest: 4 to 8)", {make_edit("a", EditKind::Remove, 5, 9)}, {{4, 10}}, {5, 9}},
        {"a card over 10 to 13 covers 10 to 14 (nearest: 10 to 12)", {make_edit("t", EditKind::TextOverVideo, 10, 13, "x")},
         {{10, 14}}, {10, 13}},
        {"just past and just before keyframes go a whole keyframe further",
         {make_edit("a", EditKind::Replace, 6.01, 11.99, "x")}, {{6, 12}}, {6.01, 11.99}},
        {"ends on keyframes stay", {make_edit("a", EditKind::Remove, 6, 12)}, {{6, 12}}, {6, 12}},
        {"within half a millisecond of a keyframe is on it", {make_edit("a", EditKind::Remove, 4.0004, 7.9996)}, {{4, 8}},
         {4.0004, 7.9996}},
        {"a start near 0 is the movie's start", {make_edit("a", EditKind::Remove, 0.03, 1)}, {{0, 2}}, {0.03, 1}},
        {"an end after the last keyframe is the movie's end", {make_edit("a", EditKind::Remove, 19, 20.5)}, {{18, 21}}, {19, 20.5}},
        {"an end within 0.05 s of the end needs no lookup", {make_edit("a", EditKind::Remove, 19, 20.97)}, {{18, 21}}, {19}},
        {"a mute is never snapped", {make_edit("m", EditKind::Mute, 5.5, 6.5)}, {{5.5, 6.5}}, {}},
        {"neighbours that meet on a keyframe after snapping",
         {make_edit("a", EditKind::Remove, 3, 5.9), make_edit("b", EditKind::Replace, 6.1, 9, "x")}, {{2, 6}, {6, 10}},
         {3, 5.9, 6.1, 9}},
    };
    // For 5 to 9 the start is searched backwards and gives 4, the end forwards and gives 10. Both
    // marks are ties between two keyframes, so the nearest rule, which takes the earlier one,
    // would give 4 to 8 and leave out the last marked second.
    for (const Case& c : cases) {
        FakeKeyframes keyframes{every_two, {}};
        auto snapped = snap_edits(c.edits, 21, 16, SnapRule::Outward, keyframes.search(21));
        ASSERT_TRUE(snapped.ok()) << c.why << ": " << snapped.error();
        std::vector<std::pair<double, double>> actual;
        for (const PlannedEdit& p : *snapped) actual.emplace_back(p.actual_start, p.actual_end);
        EXPECT_EQ(actual, c.actual) << c.why;
        // The lookups are the marked times themselves: the search by side is asked directly, not
        // after a nearest lookup, and there is no entry for a mute or for an end at 20.97.
        EXPECT_EQ(keyframes.asked, c.asked) << c.why;
    }

    // The refusals follow the rule: edits apart as marked that come to overlap, and an edit
    // between keyframes closer than a frame.
    struct Refusal {
        const char* why;
        std::vector<Edit> edits;
        std::vector<double> keyframes;
        std::string error;
    } refusals[] = {
        {"apart as marked, overlapping once widened",
         {make_edit("a", EditKind::Remove, 3, 5), make_edit("b", EditKind::Remove, 5.5, 9)}, every_two,
         "After snapping to keyframes, edit 1 (00:00:03.000 – 00:00:05.000) and edit 2 (00:00:05.500 – 00:00:09.000) overlap. "
         "Move them a little further apart."},
        {"a mute inside the widened cut",
         {make_edit("a", EditKind::Remove, 2.5, 5), make_edit("m", EditKind::Mute, 5.2, 5.8)}, every_two,
         "After snapping to keyframes, edit 1 (00:00:02.500 – 00:00:05.000) and edit 2 (00:00:05.200 – 00:00:05.800) overlap. "
         "Move them a little further apart."},
        {"keyframes closer than one frame", {make_edit("a", EditKind::Remove, 10.01, 10.02)}, {0, 10, 10.03, 20},
         "Edit 1 (00:00:10.010 – 00:00:10.020) is shorter than the distance between keyframes there (keyframes here are at "
         "00:00:10.000 and 00:00:10.030); nothing can be cut without re-encoding. Widen it so that its ends move to different keyframes."},
    };
    // Widening can create an overlap: 3 to 5 becomes 2 to 6 and 5.5 to 9 becomes 4 to 10, although
    // half a second lay between them as marked. The mute at 5.2 to 5.8 keeps its times and ends up
    // inside the cut widened to 2 to 6.
    for (const Refusal& c : refusals) {
        FakeKeyframes keyframes{c.keyframes, {}};
        std::vector<Edit> edits = c.edits;
        for (std::size_t i = 0; i < edits.size(); ++i) edits[i].number = i + 1;
        auto snapped = snap_edits(edits, 21, 24, SnapRule::Outward, keyframes.search(21));
        ASSERT_FALSE(snapped.ok()) << c.why;
        EXPECT_EQ(snapped.error(), c.error) << c.why;
    }
}

TEST(SnapEdits, ListsPerStage) {
    // The four kinds are interleaved and each edit has its own start, the only thing that tells
    // two edits of one kind apart here.
    std::vector<PlannedEdit> all = {planned(EditKind::Mute, 1, 2), planned(EditKind::Replace, 3, 4),
                                    planned(EditKind::TextOverVideo, 5, 6), planned(EditKind::Remove, 7, 8),
                                    planned(EditKind::Mute, 9, 10), planned(EditKind::TextOverVideo, 11, 12)};
    EditLists lists = split_edit_lists(all);
    auto starts = [](const std::vector<PlannedEdit>& list) {
        std::vector<double> values;
        for (const PlannedEdit& p : list) values.push_back(p.actual_start);
        return values;
    };
    // Removes and replaces share the cut list, as both take a stretch out of the movie; text over
    // video and mutes each get their own list. Within a list the incoming order is kept, which the
    // planner needs because it walks the edits in time order.
    EXPECT_EQ(starts(lists.mute), (std::vector<double>{1, 9}));
    EXPECT_EQ(starts(lists.overlay), (std::vector<double>{5, 11}));
    EXPECT_EQ(starts(lists.cut), (std::vector<double>{3, 7}));
}

TEST(PiecePlanner, PiecesOfAStage) {
    const auto remove = EditKind::Remove, replace = EditKind::Replace, over = EditKind::TextOverVideo;
    // The movie is 80 seconds long at 24 frames per second, so half a frame is about 0.0208
    // seconds: a gap of 0.02 between two edits makes no part, one of 0.03 does. The parts are what
    // the movie is split into; the pieces are the order in which kept parts and cards are joined
    // again.
    struct Case {
        const char* why;
        PieceStage stage;
        std::string codec;
        std::vector<PlannedEdit> edits;
        std::vector<double> keyframes;
        // In the notation of the two describe functions. A kept piece's index is its place in the
        // list of parts. In the overlay stage the card's own stretch is a part too, so card0 is
        // followed by keep2 and part 1 is not kept; in the split stage that stretch is no part,
        // and keep1 follows.
        std::string parts, pieces;
        std::vector<double> asked;
        // Most cases start the picture at 0. A later start moves the first part with it: at 0.08 a
        // remove of 10 to 20 leaves "0.08-10 20-".
        double picture_start = 0;
        // Stretches of this video that already carry text over video. They count as cards in two
        // ways: a kept stretch that ends with one makes the next stretch follow a card, and one
        // that begins inside a stretch ends the need for rewriting there.
        std::vector<std::pair<double, double>> cards_in_video = {};
    } cases[] = {
        {"H.264: the long stretch after a card is cut at the keyframe nearest 4 s in", PieceStage::Split, "h264",
         {planned(replace, 10, 20)}, every_second(80), "0-10 20-24 24-", "keep0 card0 keep1+ keep2", {24}},
        {"HEVC likewise", PieceStage::Split, "hevc", {planned(replace, 10, 20)}, {0, 10, 20, 23, 26, 80},
         "0-10 20-23 23-", "keep0 card0 keep1+ keep2", {24}},
        {"other codecs keep the stretch whole and unflagged", PieceStage::Split, "vp9", {planned(replace, 10, 20)},
         every_second(80), "0-10 20-", "keep0 card0 keep1", {}},
        {"the codec name must match exactly", PieceStage::Split, "H264", {planned(replace, 10, 20)}, every_second(80),
         "0-10 20-", "keep0 card0 keep1", {}},
        {"after a remove nothing is rewritten", PieceStage::Split, "h264", {planned(remove, 10, 20)}, every_second(80),
         "0-10 20-", "keep0 keep1", {}},
        {"a stretch of 8 s is rewritten whole", PieceStage::Split, "h264", {planned(replace, 10, 20), planned(remove, 28, 80)},
         every_second(80), "0-10 20-28", "keep0 card0 keep1+", {}},
        {"no keyframe more than 0.5 s inside the stretch", PieceStage::Split, "h264", {planned(replace, 10, 20)},
         {0, 10, 20, 80}, "0-10 20-", "keep0 card0 keep1+", {24}},
        {"the keyframe must lie 0.5 s before the stretch ends", PieceStage::Split, "h264",
         {planned(replace, 10, 20), planned(remove, 29, 80)}, {0, 10, 28.6, 29, 80}, "0-10 20-29", "keep0 card0 keep1+",
         {24}},
        {"a remove right after a replace leaves the card's headers in force", PieceStage::Split, "h264",
         {planned(replace, 10, 20), planned(remove, 20, 30)}, every_second(80), "0-10 30-34 34-", "keep0 card0 keep1+ keep2",
         {34}},
        {"a kept stretch between a card and a remove ends the card's influence", PieceStage::Split, "h264",
         {planned(replace, 10, 20), planned(remove, 22, 30)}, every_second(80), "0-10 20-22 30-", "keep0 card0 keep1+ keep2",
         {}},
        {"cards back to back", PieceStage::Split, "h264", {planned(replace, 10, 20), planned(replace, 20, 30)},
         every_second(80), "0-10 30-34 34-", "keep0 card0 card1 keep1+ keep2", {34}},
        {"a gap under half a frame makes no piece", PieceStage::Split, "vp9",
         {planned(remove, 10, 20), planned(remove, 20.02, 30)}, {}, "0-10 30-", "keep0 keep1", {}},
        {"a gap over half a frame does", PieceStage::Split, "vp9", {planned(remove, 10, 20), planned(remove, 20.03, 30)}, {},
         "0-10 20-20.03 30-", "keep0 keep1 keep2", {}},
        {"an edit within half a frame of the start", PieceStage::Split, "h264", {planned(replace, 0.02, 10), planned(remove, 12, 80)},
         every_second(80), "10-12", "card0 keep0+", {}},
        {"an edit within half a frame of the end", PieceStage::Split, "vp9", {planned(remove, 10, 79.98)}, {}, "0-10",
         "keep0", {}},
        {"everything removed", PieceStage::Split, "h264", {planned(remove, 0, 30), planned(remove, 30, 80)}, {}, "", "", {}},
        {"a replace over the whole movie", PieceStage::Split, "h264", {planned(replace, 0, 80)}, {}, "", "card0", {}},
        {"overlay: the card's own stretch is a part too", PieceStage::Overlay, "h264", {planned(over, 10, 20)},
         every_second(80), "0-10 10-20 20-24 24-", "keep0 card0 keep2+ keep3", {24}},
        {"overlay: cards back to back, then a short stretch", PieceStage::Overlay, "vp8",
         {planned(over, 0, 5), planned(over, 5, 9), planned(over, 12, 80)}, {}, "0-5 5-9 9-12 12-80",
         "card0 card1 keep2 card2", {}},
        {"overlay on HEVC: the first stretch after each card", PieceStage::Overlay, "hevc",
         {planned(over, 10, 20), planned(over, 22, 30)}, every_second(80), "0-10 10-20 20-22 22-30 30-34 34-",
         "keep0 card0 keep2+ card1 keep4+ keep5", {34}},
        {"the walk starts where the picture starts", PieceStage::Split, "vp9", {planned(remove, 10, 20)}, {}, "0.08-10 20-",
         "keep0 keep1", {}, 0.08},
        {"an edit at 0 when the picture starts later", PieceStage::Split, "vp9", {planned(remove, 0, 20)}, {}, "20-", "keep0",
         {}, 0.08},
        {"text over video, then a remove: the stretch after it follows the card", PieceStage::Split, "h264",
         {planned(remove, 4, 10)}, every_second(80), "0-4 10-14 14-", "keep0 keep1+ keep2", {14}, 0, {{2, 4}}},
        {"the rewrite after a card stops where text over video begins", PieceStage::Split, "hevc",
         {planned(replace, 10, 20)}, every_second(80), "0-10 20-22 22-", "keep0 card0 keep1+ keep2", {24}, 0, {{22, 26}}},
        {"a stretch that begins with text over video brings its own headers", PieceStage::Split, "hevc",
         {planned(replace, 10, 20)}, every_second(80), "0-10 20-", "keep0 card0 keep1", {}, 0, {{20, 26}}},
        {"text over video ending elsewhere changes nothing", PieceStage::Split, "h264", {planned(remove, 4, 10)},
         every_second(80), "0-4 10-", "keep0 keep1", {}, 0, {{1, 3}}},
    };
    // After a card, H.264 and HEVC stretches start with a piece rewritten in-band. Up to 8 seconds
    // it is the whole stretch, without a lookup. A longer one is cut at the keyframe nearest 4
    // seconds in, provided that lies more than half a second from both ends. From 20 to 29 the
    // lookup for 24 finds 28.6, only 0.4 before the end, so the stretch stays whole.
    for (const Case& c : cases) {
        FakeKeyframes keyframes{c.keyframes, {}};
        // A new planner and a new fake for each case keep the recorded lookups apart. The planner
        // gets a function that points into the fake, so the fake has to be declared first.
        PiecePlanner planner{80, 24, c.codec, keyframes.finder(), c.picture_start, c.cards_in_video};
        auto plan = planner.plan(c.edits, c.stage);
        ASSERT_TRUE(plan.ok()) << c.why << ": " << plan.error();
        // What matters is the last kept material before a stretch. With a replace of 10 to 20 and
        // a remove of 20 to 30 nothing is kept in between, so the stretch at 30 still follows the
        // card and is flagged. With the remove at 22, the flagged part 20 to 22 comes between them
        // and the stretch at 30 is not.
        EXPECT_EQ(describe(plan->parts), c.parts) << c.why;
        EXPECT_EQ(describe(plan->pieces), c.pieces) << c.why;
        // A case with text over video at 22 to 26 still asks for the keyframe near 24, then cuts
        // at 22, the earlier of the two. Where the text begins right at 20, nothing is flagged and
        // nothing is asked.
        EXPECT_EQ(keyframes.asked, c.asked) << c.why;
    }
}

TEST(PiecePlanner, LookupFailureEndsThePlan) {
    FakeKeyframes keyframes{every_second(80), {}};
    // The first card's stretch asks near 24 and succeeds; the second begins at 50 and asks near
    // 54, past this limit. The whole plan has to fail then, not return the pieces found so far.
    keyframes.fails_after = 30;
    PiecePlanner planner{80, 24, "h264", keyframes.finder(), 0, {}};
    auto plan = planner.plan({planned(EditKind::Replace, 10, 20), planned(EditKind::Replace, 40, 50)}, PieceStage::Split);
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error(), "No keyframe found near 54.00s");
    EXPECT_EQ(keyframes.asked, (std::vector<double>{24, 54}));
}

TEST(PiecePlanner, KeptStretchAppendsAfterEarlierParts) {
    FakeKeyframes keyframes{every_second(200), {}};
    PiecePlanner planner{200, 25, "hevc", keyframes.finder(), 0, {}};
    PiecePlan plan;
    // The plan starts with two parts already in it, and with a card whose index, 3, matches
    // neither list's length. The next kept piece must get index 2, the number of parts so far; an
    // index taken from the pieces or from the last card would show up in the text.
    plan.parts = {SplitPart{0, 5}, SplitPart{5, 10}};
    plan.pieces = {Piece{Piece::Kind::Keep, false, 0}, Piece{Piece::Kind::Card, false, 3}};
    // The last argument says that the stretch follows a card. From 10 to 100 it is longer than 8
    // seconds, so it is cut near 14 and adds two parts and two pieces, of which only the first is
    // flagged.
    ASSERT_TRUE(planner.add_kept_stretch(plan, 10, 100, true).ok());
    EXPECT_EQ(describe(plan.parts), "0-5 5-10 10-14 14-100");
    EXPECT_EQ(describe(plan.pieces), "keep0 card3 keep2+ keep3");
    // Without a card before it the stretch goes in whole and unflagged, and no lookup is made,
    // although it is just as long; the list of asked times at the end shows no entry for it.
    ASSERT_TRUE(planner.add_kept_stretch(plan, 120, std::nullopt, false).ok());
    EXPECT_EQ(describe(plan.parts), "0-5 5-10 10-14 14-100 120-");
    EXPECT_EQ(describe(plan.pieces), "keep0 card3 keep2+ keep3 keep4");
    // An open stretch is measured to the end of the movie.
    ASSERT_TRUE(planner.add_kept_stretch(plan, 191.5, std::nullopt, true).ok());
    EXPECT_EQ(describe(plan.parts), "0-5 5-10 10-14 14-100 120- 191.5-195 195-");
    EXPECT_EQ(keyframes.asked, (std::vector<double>{14, 195.5}));
}

TEST(PiecePlanner, ReplaceCardFrames) {
    // Sets both possible sources of the length at once. A fixed card over a range of 3 seconds
    // that wrongly used the range would give 72 frames at 24 instead of 240, and the matching
    // cards carry a fixed duration of 10 that must not be used.
    auto with = [](DurationMode mode, double duration, double actual_start, double actual_end) {
        PlannedEdit p = planned(EditKind::Replace, actual_start, actual_end);
        p.edit.duration_mode = mode;
        p.edit.duration = duration;
        return p;
    };
    const auto fixed = DurationMode::Fixed, match = DurationMode::Match;
    // Converting a double beyond the range of the integer type is undefined in C++, so the
    // function has to limit the value before the conversion; 1e300 seconds must come out as this
    // maximum.
    const std::int64_t most = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* why;
        PlannedEdit edit;
        double frame_rate;
        std::int64_t frames;
    } cases[] = {
        {"fixed: ten seconds at 24", with(fixed, 10, 0, 3), 24, 240},
        {"fixed at NTSC film rate", with(fixed, 10, 0, 3), 24000.0 / 1001, 240},
        {"match: the snapped range", with(match, 10, 12, 15.5), 24, 84},
        {"halves round away from zero", with(fixed, 0.5, 0, 3), 25, 13},
        {"a short fixed length is raised to 0.5 s", with(fixed, 0.1, 0, 3), 25, 13},
        {"a negative length too", with(fixed, -4, 0, 3), 24, 12},
        {"not a number too", with(fixed, std::nan(""), 0, 3), 24, 12},
        {"match is not raised, but at least one frame", with(match, 10, 12, 12.001), 24, 1},
        {"beyond 64 bits saturates", with(fixed, 1e300, 0, 3), 24, most},
    };
    // The count is the length times the frame rate, rounded: 10 seconds at 24000/1001 is 239.76
    // and gives 240, and 0.5 seconds at 25 is 12.5 and gives 13. The floor of half a second holds
    // for fixed lengths only; a matching range of 0.001 seconds rounds to 0 and is raised to a
    // single frame.
    for (const Case& c : cases) EXPECT_EQ(replace_card_frames(c.edit, c.frame_rate), c.frames) << c.why;
}

TEST(StageTools, FfmpegPrefixAndContainers) {
    // The list ends with "-i", so the input path has to be the very next argument a caller adds.
    // Progress goes to standard output through pipe:1, while the log level keeps all but errors
    // out of the log.
    EXPECT_EQ(ffmpeg_prefix(), (Args{"-hide_banner", "-loglevel", "error", "-y", "-progress", "pipe:1", "-nostats", "-fflags", "+genpts", "-i"}));

    struct Case {
        const char* container;
        bool direct;
    } cases[] = {
        {"matroska,webm", true}, {"matroska", true}, {"webm", true}, {"mov,mp4,m4a,3gp,3g2,mj2", true}, {"mp4", true},
        {"ismv,mp4", true},      {"mov", true},      {"avi", true},  {"mpegts", false},                 {"mpeg", false},
        {"flv", false},          {"asf", false},     {"AVI", false}, {"avisynth", false},               {"x-matroska", false},
        {"", false},
    };
    // The name can be a comma-separated list, and one known entry is enough: "ismv,mp4" passes by
    // its second. Entries are compared whole and with their case, so "avisynth" and "x-matroska"
    // fail although they contain known names.
    for (const Case& c : cases) EXPECT_EQ(reads_directly(c.container), c.direct) << c.container;
}

TEST(StageTools, SplitPartsArgument) {
    struct Case {
        const char* why;
        std::vector<SplitPart> parts;
        std::string value;
    } cases[] = {
        {"a closed and an open part", {{0, 12.5}, {30, std::nullopt}}, "parts:0.0000s-12.4995s,29.9995s-"},
        {"times up to a millisecond are written as 0", {{0.0008, 5}, {0.001, 7}}, "parts:0.0000s-4.9995s,0.0000s-6.9995s"},
        {"just past a millisecond", {{0.0011, 2.25}}, "parts:0.0006s-2.2495s"},
        {"one open part", {{0, std::nullopt}}, "parts:0.0000s-"},
        {"long times", {{3600, 7322.5}}, "parts:3599.9995s-7322.4995s"},
    };
    // Half a millisecond is taken off each time, so 12.5 is written as 12.4995; a keyframe whose
    // stored time was rounded down by up to that much still lies at or after the written one.
    // Times up to a millisecond become 0, and 0.0011 is the first here to be written as something
    // else, 0.0006. An open part ends in a bare hyphen.
    for (const Case& c : cases) EXPECT_EQ(parts_argument(c.parts), c.value) << c.why;
}

TEST(StageTools, SplitOutputNames) {
    using Paths = std::vector<std::filesystem::path>;
    // The numbers start at 1 and are padded to three digits, as mkvmerge names the files of a
    // split. The names have to match what is really written, because later steps open the files by
    // them. A base name without an extension gets .mkv.
    EXPECT_EQ(split_output_names("/w/seg.mkv", 2), (Paths{"/w/seg-001.mkv", "/w/seg-002.mkv"}));
    EXPECT_EQ(split_output_names("/w/aud.mka", 1), (Paths{"/w/aud-001.mka"}));
    EXPECT_EQ(split_output_names("/w/vid", 1), (Paths{"/w/vid-001.mkv"}));
    EXPECT_EQ(split_output_names("/w/seg.mkv", 0), Paths{});
    // The padding is a minimum width and not a limit: part 1000 takes four digits and none is cut
    // off.
    auto many = split_output_names("/w/seg.mkv", 1000);
    ASSERT_EQ(many.size(), 1000u);
    EXPECT_EQ(many[9], std::filesystem::path("/w/seg-010.mkv"));
    EXPECT_EQ(many[999], std::filesystem::path("/w/seg-1000.mkv"));
}

TEST(StageTools, AppendArguments) {
    // The "+" stands between files and not before the first. Without it mkvmerge would take the
    // next file as a source of additional tracks instead of something to append.
    EXPECT_EQ(append_arguments("/w/va.mkv", {"/w/seg-001.mkv", "/w/card-0.mkv", "/w/seg-002.mkv"}),
              (Args{"-o", "/w/va.mkv", "/w/seg-001.mkv", "+", "/w/card-0.mkv", "+", "/w/seg-002.mkv"}));
    EXPECT_EQ(append_arguments("/w/va.mkv", {"/w/seg-001.mkv"}), (Args{"-o", "/w/va.mkv", "/w/seg-001.mkv"}));
    // A relative name that starts with "-" must not read as an option.
    EXPECT_EQ(append_arguments("-va.mkv", {"-a.mkv", "b.mkv"}), (Args{"-o", "./-va.mkv", "./-a.mkv", "+", "b.mkv"}));
}

TEST(StageTools, JoinPlacesEachPieceByItsPackets) {
    // Track 0 is the picture, 1 an AAC sound with frames of 21.333 ms.
    auto piece = [](const char* file, bool card, PacketSpan picture, PacketSpan sound) {
        // A span holds, in order, the first packet's time, the end of the last one and the start
        // of the last one. The piece's two other fields, sound_late and codec_delays, stay empty
        // until the loop below fills them for the cases that need them.
        return JoinPiece{file, FileSpans{{0, picture}, {1, sound}}, card};
    };
    // In track mode each appended track follows the end of the same track before it, and --sync
    // corrects that in milliseconds. In the first case the second picture goes to 2 and its sound
    // belongs 0.016 after it, at 2.016. Unaided it would land at 2.005 plus 0.016, which is 2.021,
    // so the sound is shifted by -5.
    struct Case {
        const char* why;
        std::vector<JoinPiece> pieces;
        Args args;
        // Where the joined movie's picture begins. It is 0 except when a kept first piece starts
        // later, as at 0.08; such a piece is not pulled back, and the caller learns the offset
        // from this value.
        double origin;
        // How much too late the split stored the kept sound, in seconds. With 0.001 the first
        // piece's sound is moved by -1. In the second the wanted place is still 2.016, but the
        // unaided one is 2.005 plus 0.017, or 2.022, hence -6.
        double sound_late = 0;  // of the kept pieces' sound, as their split left it
        // Counts only if the movie's sound has a delay too. With 0.021333 in both, the card's
        // sound belongs at 2.0213 and unaided starts at 2.005, so it moves by 16. If the movie has
        // none, it belongs at 2 and moves by -5.
        double card_delay = 0;  // the codec delay of the cards' sound
        // Also covers the reverse order. After an opening card with a delay of 0.025, a kept
        // piece's sound belongs at 1 plus 0.016 plus 0.025, or 1.041. Unaided it lands at 1.029
        // plus 0.016, or 1.045, hence -4.
        double keep_delay = 0;  // and of the kept pieces' sound
    } cases[] = {
        {"a second kept piece: its picture goes where the first one's ends, its sound as far from it as in the piece",
         {piece("a.mkv", false, {0, 2, 1.96}, {0, 2.005, 1.984}), piece("b.mkv", false, {0, 4, 3.96}, {0.016, 4.016, 3.995})},
         {"-o", "va.mkv", "--append-mode", "track", "a.mkv", "+", "--sync", "1:-5", "b.mkv"}, 0},
        {"a card's picture starts late in its file (its sound was primed); its sound starts with its picture",
         {piece("a.mkv", false, {0, 2, 1.96}, {0, 1.995, 1.974}), piece("card.mkv", true, {0.021, 1.021, 0.981}, {0, 1.029, 1.008})},
         {"-o", "va.mkv", "--append-mode", "track", "a.mkv", "+", "--sync", "0:-21", "--sync", "1:5", "card.mkv"}, 0},
        {"sound that would begin before the middle of the last packet before it waits for it",
         {piece("a.mkv", false, {0, 2, 1.96}, {0, 2.02, 1.999}), piece("b.mkv", false, {0, 2, 1.96}, {0, 2, 1.979})},
         {"-o", "va.mkv", "--append-mode", "track", "a.mkv", "+", "--sync", "1:-10", "b.mkv"}, 0},
        {"a movie that begins with a card shows it from 0",
         {piece("card.mkv", true, {0.021, 1.021, 0.981}, {0, 1.029, 1.008})},
         {"-o", "va.mkv", "--append-mode", "track", "--sync", "0:-21", "card.mkv"}, 0},
        {"sound that the split read a millisecond late is put back beside its picture",
         {piece("a.mkv", false, {0, 2, 1.96}, {0.001, 2.006, 1.985}), piece("b.mkv", false, {0, 4, 3.96}, {0.017, 4.017, 3.996})},
         {"-o", "va.mkv", "--append-mode", "track", "--sync", "1:-1", "a.mkv", "+", "--sync", "1:-6", "b.mkv"}, 0, 0.001},
        {"in a movie whose sound has a codec delay, a card's sound is stored that much after its picture, to play from it",
         {piece("a.mkv", false, {0, 2, 1.96}, {0, 2.005, 1.984}), piece("card.mkv", true, {0.021, 1.021, 0.981}, {0, 1.002, 0.981})},
         {"-o", "va.mkv", "--append-mode", "track", "a.mkv", "+", "--sync", "0:-21", "--sync", "1:16", "card.mkv"}, 0, 0, 0.021333,
         0.021333},
        {"a card's codec delay that the movie's sound lacks is not taken off: its sound plays from its picture, priming and all",
         {piece("a.mkv", false, {0, 2, 1.96}, {0, 2.005, 1.984}), piece("card.mkv", true, {0.021, 1.021, 0.981}, {0, 1.002, 0.981})},
         {"-o", "va.mkv", "--append-mode", "track", "a.mkv", "+", "--sync", "0:-21", "--sync", "1:-5", "card.mkv"}, 0, 0, 0.025},
        {"after a card that begins the movie, whose codec delay the movie takes, the sound of a piece without one is stored that much later",
         {piece("card.mkv", true, {0.021, 1.021, 0.981}, {0, 1.029, 1.008}), piece("b.mkv", false, {0, 4, 3.96}, {0.016, 4.016, 3.995})},
         {"-o", "va.mkv", "--append-mode", "track", "--sync", "0:-21", "card.mkv", "+", "--sync", "1:-4", "b.mkv"}, 0, 0, 0.025},
        {"a kept piece rewritten without the leading pictures of its keyframe begins later than 0; mkvmerge counts its times from there",
         {piece("a.mkv", false, {0, 2, 1.96}, {0, 2.005, 1.984}), piece("b.mkv", false, {0.04, 4.04, 4.0}, {0.056, 4.056, 4.035})},
         {"-o", "va.mkv", "--append-mode", "track", "a.mkv", "+", "--sync", "1:-5", "b.mkv"}, 0},
        {"a first kept piece stays where its picture is",
         {piece("a.mkv", false, {0.08, 2.08, 2.04}, {0.08, 2.08, 2.059})},
         {"-o", "va.mkv", "--append-mode", "track", "a.mkv"}, 0.08},
    };
    // Taken by reference to non-const, because the delays of a case are written into its pieces
    // before planning. Cards and kept pieces are filled separately, as their sound comes from
    // different encoders.
    for (Case& c : cases) {
        for (JoinPiece& p : c.pieces) {
            if (c.sound_late > 0 && !p.card) p.sound_late = {{1, c.sound_late}};
            if (c.card_delay > 0 && p.card) p.codec_delays = {{1, c.card_delay}};
            if (c.keep_delay > 0 && !p.card) p.codec_delays = {{1, c.keep_delay}};
        }
        // A card's picture is stored 0.021 seconds into its file, so it is moved by -21 to meet
        // the picture before it. Sound may reach back no further than the middle of the previous
        // packet: a last packet from 1.999 to 2.02 has its middle at 2.0095, so sound wanted at 2
        // waits until about 2.01, a shift of -10 and not -20.
        const JoinPlan plan = plan_join("va.mkv", c.pieces);
        EXPECT_EQ(plan.args, c.args) << c.why;
        EXPECT_DOUBLE_EQ(plan.origin, c.origin) << c.why;
        // One length for each piece, cards included, so that a caller can match the two lists by
        // position.
        ASSERT_EQ(plan.picture_lengths.size(), c.pieces.size()) << c.why;
    }
}

TEST(StageTools, LeadingPicturesOfAPiecesFirstKeyframe) {
    struct Case {
        const char* why;
        std::vector<double> picture;  // in the file's order
        std::optional<double> end;
    } cases[] = {
        {"an open GOP: pictures decoded after the keyframe are shown before it", {0.12, 0.04, 0.0, 0.08, 0.28, 0.2}, 0.12},
        {"a closed GOP with B-frames shows every picture after its keyframe", {0.0, 0.12, 0.04, 0.08, 0.28}, std::nullopt},
        {"no B-frames", {0.04, 0.08, 0.12}, std::nullopt},
        {"a picture less than half a millisecond earlier is the keyframe's rounding", {0.12, 0.1196, 0.16}, std::nullopt},
        {"no picture", {}, std::nullopt},
    };
    // The first entry is the keyframe, since the list is in file order. In the open GOP, 0.04, 0.0
    // and 0.08 come after it in the file but are shown before 0.12, so the answer is 0.12, the
    // time at which the pictures to keep begin. A picture at 0.1196, only 0.4 milliseconds
    // earlier, does not count.
    for (const Case& c : cases) EXPECT_EQ(leading_pictures_end(c.picture), c.end) << c.why;
    // Dropped by their times as they are read, so that the keyframe, and the times of what is
    // kept, stay where they are.
    EXPECT_EQ(without_leading_pictures_command("/w/seg-002.mkv", 0.12, "hevc_mp4toannexb", "/w/seg-002-ib.mkv"),
              (Args{"-hide_banner", "-loglevel", "error", "-y", "-progress", "pipe:1", "-nostats", "-fflags", "+genpts", "-i",
                    "/w/seg-002.mkv", "-copyts", "-map", "0", "-c", "copy", "-bsf:v",
                    "noise=drop=lt(pts*tb\\,0.1195),hevc_mp4toannexb", "/w/seg-002-ib.mkv"}));
    // Without a picture time or a follow-up filter there is no -bsf:v at all. Track 2 is addressed
    // as a:1, because the audio streams are counted by themselves from 0 and track 0 is the
    // picture. The limit is again half a millisecond early, 2.3585 for 2.359. The backslash keeps
    // the comma inside the expression from separating two filters.
    EXPECT_EQ(without_leading_pictures_command("/w/seg-001.mkv", std::nullopt, "", "/w/seg-001-led.mkv", {{2, 2.359}}),
              (Args{"-hide_banner", "-loglevel", "error", "-y", "-progress", "pipe:1", "-nostats", "-fflags", "+genpts", "-i",
                    "/w/seg-001.mkv", "-copyts", "-map", "0", "-c", "copy", "-bsf:a:1", "noise=drop=gte(pts*tb\\,2.3585)",
                    "/w/seg-001-led.mkv"}));
}

TEST(StageTools, SoundPastAPiecesPicture) {
    struct Case {
        const char* why;
        FileSpans spans;
        // Codec delays by track, in seconds. They are subtracted from the stored times before the
        // comparison with the picture's end.
        std::map<int, double> delays;
        // The tracks to be trimmed, each with the time from which its packets go. That time is the
        // picture's end as it is, without the track's delay added, even in the case that has one.
        std::map<int, double> from;
    } cases[] = {
        {"a stretch that ends at an open GOP's keyframe: its picture ends three frames short of the sound",
         {{0, {0, 2.38, 2.34}}, {1, {0, 2.432, 2.411}}}, {}, {{1, 2.38}}},
        {"the split keeps the packet that crosses the keyframe: it begins before the picture ends",
         {{0, {0, 2.5, 2.46}}, {1, {0, 2.517, 2.496}}}, {}, {}},
        {"a codec delay: its packets play that much before their stored times", {{0, {0, 2.38, 2.34}}, {1, {0.021, 2.453, 2.432}}},
         {{1, 0.021}}, {{1, 2.38}}},
        {"stored at the picture's end, played before it (ffmpeg 7's AAC in a closed GOP's piece)",
         {{0, {0, 2.0, 1.96}}, {1, {0.021, 2.0213, 2.0}}}, {{1, 0.0213}}, {}},
        {"only the tracks that run on", {{0, {0, 2.38, 2.34}}, {1, {0, 2.39, 2.369}}, {2, {0, 2.412, 2.38}}}, {}, {{2, 2.38}}},
        {"no picture", {{1, {0, 2.432, 2.411}}}, {}, {}},
    };
    // The start of a track's last packet decides, not its end. Sound last starting at 2.411 runs
    // past a picture ending at 2.38, but a packet that starts at 2.496 and crosses a picture's end
    // at 2.5 is kept. With a delay of 0.0213, a packet stored at 2.0 plays from 1.9787 and stays
    // too. A start exactly at the picture's end counts as past it.
    for (const Case& c : cases) EXPECT_EQ(sound_past_picture(c.spans, c.delays), c.from) << c.why;
}

TEST(StageTools, PacketSpansLeaveOutDroppedSamples) {
    const std::string listing = R"({"packets":[
        {"stream_index":0,"pts_time":"0.040000","duration_time":"0.040000"},
        {"stream_index":0,"pts_time":"0.000000","duration_time":"0.040000"},
        {"stream_index":1,"pts_time":"1.515000","duration_time":"0.026000"},
        {"stream_index":1,"pts_time":"1.541000","duration_time":"0.026000","side_data_list":[{"discard_padding":983}]},
        {"stream_index":2,"pts_time":"N/A","duration_time":"0.5"},
        {"stream_index":3,"pts_time":"1.515000","duration_time":"0.026000"},
        {"stream_index":3,"pts_time":"1.541000","duration_time":"0.026000","side_data_list":[{"discard_padding":1147}]}],
        "streams":[{"index":0},{"index":1,"sample_rate":"44100"},{"index":3,"sample_rate":"44100"}]})";
    // Stream 0 is listed out of time order, as pictures with B-frames are, so its first time and
    // its end have to be taken as the minimum and the maximum over all packets and not from the
    // first and last lines.
    const FileSpans spans = parse_packet_spans(listing);
    // Stream 2 has a packet but no usable time for it, and gets no entry, not one that begins at
    // 0.
    ASSERT_EQ(spans.size(), 3u);
    // A last packet nearly all padding ends a hair before the one before it: it is still the
    // last, or sound appended after it would begin at its time.
    EXPECT_DOUBLE_EQ(spans.at(3).last_start, 1.541);
    // Padding of 1147 samples at 44100 is slightly longer than the packet's 0.026 seconds, so that
    // packet would end about 9 microseconds before 1.541. The end stays at 1.541, where the packet
    // before it ends.
    EXPECT_NEAR(spans.at(3).end, 1.541, 1e-9);
    EXPECT_DOUBLE_EQ(spans.at(0).first, 0);
    EXPECT_DOUBLE_EQ(spans.at(0).end, 0.08);
    EXPECT_DOUBLE_EQ(spans.at(1).first, 1.515);
    // The padding is counted in samples and needs the stream's sample rate to become seconds: 983
    // at 44100 is about 0.0223, which takes the end from 1.567 to about 1.5447. The start of the
    // last packet is not affected.
    EXPECT_NEAR(spans.at(1).end, 1.567 - 983.0 / 44100, 1e-9);
    EXPECT_DOUBLE_EQ(spans.at(1).last_start, 1.541);
    // A listing that cannot be parsed gives an empty map, with no exception and no message, so a
    // caller has to treat missing spans as a possible answer.
    EXPECT_TRUE(parse_packet_spans("not json").empty());
    // mkvmerge reports the delay in nanoseconds, and 6500000 becomes 0.0065 seconds. A track
    // without one is left out of the map instead of being entered as 0.
    EXPECT_EQ(parse_mkvmerge_codec_delays(R"({"tracks":[{"id":0},{"id":1,"properties":{"codec_delay":6500000}}]})"),
              (std::map<int, double>{{1, 0.0065}}));
}

TEST(StageTools, MkvmergeDuration) {
    struct Case {
        const char* why;
        std::string output;
        std::string answer;  // seconds with six decimals, or the message
    } cases[] = {
        {"whole nanoseconds", R"({"container":{"properties":{"duration":12500000000}}})", "12.500000"},
        {"a real number", R"({"container":{"properties":{"duration":1.5e9}},"tracks":[]})", "1.500000"},
        {"no duration", R"({"container":{"properties":{}}})", "mkvmerge did not report a duration"},
        {"no properties", R"({"container":{"recognized":false}})", "mkvmerge did not report a duration"},
        {"a duration as text", R"({"container":{"properties":{"duration":"12500000000"}}})",
         "mkvmerge did not report a duration"},
        {"not an object", R"([1,2])", "mkvmerge did not report a duration"},
        {"not JSON", "oops",
         "parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: 'o'"},
    };
    // Success and failure are compared through one string, so a case expects either a number or a
    // message. The duration arrives in nanoseconds: 12500000000 gives 12.500000. For text that is
    // not JSON, the expected message is the JSON library's own, without the bracketed exception
    // name that it puts in front.
    for (const Case& c : cases) {
        auto seconds = parse_mkvmerge_duration(c.output);
        // Filled, and read below, only when there is a value.
        char text[32];
        if (seconds) std::snprintf(text, sizeof text, "%.6f", *seconds);
        EXPECT_EQ(seconds ? std::string(text) : seconds.error(), c.answer) << c.why;
    }
}
