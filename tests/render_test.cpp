// Real renders of the generated test movies through the render command.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <QCoreApplication>

#include "file_commands.h"
#include "media_support.h"
#include "render_command.h"
#include "render_support.h"
#include "stages.h"

using namespace reelcard;
using namespace reelcard::testing;
namespace fs = std::filesystem;

namespace {

// Looks at the direct entries of the folder alone and matches by the start of the name, so a work
// folder counts whatever follows the prefix. The folder has to exist, as directory_iterator throws
// otherwise.
bool work_folder_left(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(".reelcard-work-", 0) == 0) return true;
    return false;
}

// The times are on the file's own time line, so a caller that compares them with edit times must
// first take off where that line starts. The upper bound of 1e6 s is about eleven and a half days,
// far past the end of a test movie.
std::vector<double> source_keyframes(const fs::path& source) {
    return keyframes_between(tool_path("ffprobe"), source.string(), 0, 1e6).value();
}

// One render of the table below: the movie, its edits as JSON, and the container, which also
// becomes the extension of the output file.
struct RenderCase {
    const char* why;
    const char* source;
    std::string edits;
    const char* container;
    double start_offset = 0;  // where the source's time line starts (a transport stream's 11.4 s)
};

}  // namespace

TEST(Render, RealRendersOfTheTestMovies) {
    // The marks sit 0.1 s off the even seconds, so that snapping has something to move. r1 goes
    // without a replacement, c1 gets a card shorter than what was marked, and c2 names a mode in
    // place of a duration, so the length sum further down meets all three.
    const std::string remove_and_cards =
        R"([{"id":"r1","kind":"remove","start":0.1,"end":1.9},
            {"id":"c1","kind":"replace","start":2.1,"end":3.9,"text":"A fixed card","duration":1.5},
            {"id":"c2","kind":"replace","start":4.1,"end":7.9,"text":"Matching card, two lines","durationMode":"match"}])";
    const std::string short_movie =
        R"([{"id":"r1","kind":"remove","start":0.1,"end":1.9},
            {"id":"c1","kind":"replace","start":2.1,"end":3.9,"text":"Card","duration":1}])";
    // This edit is there to reach the end of the movie, where no keyframe need lie; the keyframe
    // check below accepts the source's duration for that reason.
    const std::string to_the_end = R"([{"id":"e","kind":"remove","start":3.9,"end":6.2}])";
    const RenderCase cases[] = {
        {"H.264 Matroska, two audio streams, several edits", "full.mkv", remove_and_cards, "mkv"},
        {"the same as MP4", "full.mkv", remove_and_cards, "mp4"},
        {"HEVC 10-bit", "hevc10.mkv", short_movie, "mkv"},
        {"HEVC 10-bit as MP4", "hevc10.mkv", short_movie, "mp4"},
        {"VP9 WebM", "vp9.webm", short_movie, "mkv"},
        {"MPEG-4 AVI (remuxed for its cards)", "mpeg4.avi", short_movie, "mkv"},
        {"transport stream starting at 11.4 s", "offset.ts", short_movie, "mp4", 11.4},
        {"MP4 starting at 0, an edit to the end", "movtext.mp4", to_the_end, "mkv"},
        {"MP4 with a cover picture", "cover.mp4", short_movie, "mkv"},
        {"no audio", "noaudio.mkv", short_movie, "mp4"},
    };
    // Each case gets a fresh folder, so the work folder check cannot trip over leftovers of the
    // case before. A failed ASSERT leaves the whole test and the cases after it do not run, while
    // a failed EXPECT lets the loop go on.
    for (const RenderCase& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir dir;
        const fs::path source = test_media(c.source);
        // Has to be taken before the render; afterwards a changed source would be compared with
        // itself.
        const QByteArray before = file_hash(source);
        const fs::path output = dir / (std::string("out.") + c.container);
        RenderRun run;
        auto result = run.render(request_for(source, c.edits, output, c.container));
        ASSERT_TRUE(result.ok()) << result.error();

        // The file decodes cleanly and is as long as the source less what went, plus the cards.
        EXPECT_EQ(decode_errors(output), "");
        const MediaInfo source_info = probe_file(tool_path("ffprobe"), source.string()).value();
        const MediaInfo out_info = probe_file(tool_path("ffprobe"), output.string()).value();
        // Works with the snapped times, not the ones asked for. A remove that snapped to 0–2 s
        // takes off 2 s; a replace of 2–4 s with a 1 s card takes off 2 s and adds 1 s, so
        // together they make the movie 3 s shorter. The sum fits because the cases hold removes
        // and replaces alone: a mute or a covered stretch leaves the length as it was and must not
        // be subtracted.
        double expected = source_info.duration;
        int cuts = 0;
        for (const AppliedEdit& applied : result->applied) {
            expected -= applied.actual_end - applied.actual_start;
            if (applied.kind == EditKind::Replace) expected += *applied.card_seconds;
            ++cuts;
        }
        // Each edit may shift the length by up to one frame, and 50 ms are allowed on top. Three
        // edits at 25 frames a second give 3 × 0.04 + 0.05 = 0.17 s.
        const double frame = 1 / source_info.video->frame_rate();
        EXPECT_NEAR(out_info.duration, expected, frame * cuts + 0.05);
        // No tolerance here: the result has to report the very number ffprobe gives for the
        // finished file.
        EXPECT_EQ(result->duration, out_info.duration);
        EXPECT_EQ(result->original_duration, source_info.duration);

        // Every audio stream lasts as long as the picture, within 50 ms.
        const std::vector<double> lengths = stream_durations(output);
        ASSERT_FALSE(lengths.empty());
        // Entry 0 is taken as the picture and the entries after it as the audio streams. The
        // second bound keeps the loop inside the list if it is shorter than expected; entries past
        // the audio are not compared.
        for (std::size_t i = 1; i <= out_info.audio.size() && i < lengths.size(); ++i)
            EXPECT_NEAR(lengths[i], lengths[0], 0.05) << "audio stream " << i;

        // The same audio streams, in the same order, with their languages.
        ASSERT_EQ(out_info.audio.size(), source_info.audio.size());
        for (std::size_t i = 0; i < out_info.audio.size(); ++i) {
            // A stream without a language and one tagged "und" count as the same, since one
            // container may write the undetermined tag where another has none.
            EXPECT_EQ(out_info.audio[i].language.value_or("und"), source_info.audio[i].language.value_or("und"));
        }

        // Cuts land on keyframes of the source.
        const std::vector<double> keyframes = source_keyframes(source);
        // Edit times count from 0 while keyframes keep the file's own times, hence the offset: in
        // the transport stream a keyframe at 13.4 s stands for 2 s. The very start and end of the
        // source pass without a keyframe. Elsewhere a difference of 0.1 s is already too much.
        auto near_a_keyframe = [&](double t) {
            if (std::abs(t - source_info.duration) < 0.001 || t == 0) return true;
            for (double k : keyframes)
                if (std::abs(k - c.start_offset - t) < 0.1) return true;
            return false;
        };
        // Both ends matter: the copied stretch before the edit stops at its start, and copying
        // resumes at its end, where a decoder needs a keyframe to begin with.
        for (const AppliedEdit& applied : result->applied) {
            EXPECT_TRUE(near_a_keyframe(applied.actual_start)) << applied.id << " starts at " << applied.actual_start;
            EXPECT_TRUE(near_a_keyframe(applied.actual_end)) << applied.id << " ends at " << applied.actual_end;
        }

        // The source is untouched and the work folder is gone.
        EXPECT_EQ(file_hash(source), before);
        EXPECT_FALSE(work_folder_left(dir.path()));
        // Calling back() on an empty list is undefined, so an empty one has to end the test first.
        ASSERT_FALSE(run.stages().empty());
        EXPECT_EQ(run.stages().back(), "done");
    }
}

TEST(Render, CardsShowTheirTextAndReportTheirLength) {
    TempDir dir;
    const fs::path output = dir / "cards.mkv";
    RenderRun run;
    // The 3 s card stands in for 2 s of picture, so whatever follows it moves 1 s later: text
    // asked for at 6–8 s of the source shows at 7–9 s of the output.
    auto result = run.render(request_for(test_media("full.mkv"),
                                         R"([{"id":"c","kind":"replace","start":2,"end":4,"text":"Hello there","duration":3},
                                             {"id":"t","kind":"textOverVideo","start":6,"end":8,"text":"Over the sound"}])",
                                         output));
    ASSERT_TRUE(result.ok()) << result.error();
    // The replace card sits from 2 s to 5 s of the output; the covered stretch from 7 s to 9 s.
    for (double at : {3.5, 8.0}) {
        // Both moments lie in the middle of their stretch, well away from its edges. The two
        // limits work together: a plain black picture would pass the first and fail the second.
        Brightness card = frame_brightness(output, at);
        EXPECT_LT(card.mean, 40) << at;   // a black background …
        EXPECT_GT(card.max, 120) << at;   // … with light text on it
    }
    // This moment comes before the first edit. It shows that the limit of 40 really tells a card
    // from the movie, which a movie dark throughout would not do.
    Brightness picture = frame_brightness(output, 1.0);
    EXPECT_GT(picture.mean, 40);  // the test picture itself
    ASSERT_EQ(result->applied.size(), 2u);
    // The covered stretch is listed first although it was asked for second and lies later in the
    // movie, so edits in the result are better looked up by id than by position.
    EXPECT_EQ(result->applied[0].id, "t");
    // This edit was given no duration: text over video lasts as long as the stretch it covers, 8 −
    // 6 = 2 s.
    EXPECT_NEAR(*result->applied[0].card_seconds, 2.0, 1e-9);
    EXPECT_EQ(result->applied[1].id, "c");
    EXPECT_NEAR(*result->applied[1].card_seconds, 3.0, 1e-9);
    // That is 3 s of card plus 2 s of covered picture. A larger figure would mean that kept
    // stretches were encoded again instead of copied.
    EXPECT_NEAR(result->seconds_encoded, 5.0, 0.05);
    // The covered stretch brings in the overlay stage, ahead of the split. There is no mute in the
    // request and the output is Matroska, so neither "mute" nor "mp4" may appear.
    EXPECT_EQ(run.stages(), (std::vector<std::string>{"probe", "snap", "overlay", "split", "cards", "join", "subs", "mux", "done"}));
}

namespace {

// The MD5 of every decoded picture, in order: the test movies' pictures all differ, and a
// picture copied without re-encoding decodes to the same pixels.
std::vector<std::string> picture_hashes(const fs::path& file) {
    // With passthrough ffmpeg neither repeats nor drops pictures to reach a steady rate, so the
    // listing has one line for each decoded picture and its position can be used as a frame
    // number.
    auto listing = run_tool(tool_path("ffmpeg"), {"-v", "error", "-i", file.string(), "-map", "0:v:0", "-fps_mode", "passthrough",
                                                "-f", "framemd5", "-"});
    // An ASSERT cannot be used in a function that returns a value, so the failure is recorded here
    // and the caller gets an empty list.
    EXPECT_TRUE(listing.ok()) << file << ": " << (listing.ok() ? "" : listing.error());
    std::vector<std::string> hashes;
    if (!listing) return hashes;
    std::istringstream lines(*listing);
    for (std::string line; std::getline(lines, line);) {
        // Lines that begin with # are the listing's header. In the others the hash is the last
        // field, after the last comma and the spaces that pad it.
        if (line.empty() || line[0] == '#') continue;
        const auto comma = line.rfind(',');
        if (comma != std::string::npos) hashes.push_back(line.substr(line.find_first_not_of(' ', comma + 1)));
    }
    return hashes;
}

}  // namespace

// "Cover everything I marked": every cut widens to the keyframes around what was marked, so
// not one marked picture is left in the edited movie.
TEST(Render, OutwardSnapLeavesNoMarkedPicture) {
    TempDir dir;
    const fs::path source = test_media("long.mkv");  // 60 s at 25 fps, a keyframe every 2 s from 0 to 58
    const fs::path output = dir / "outward.mkv";
    RenderRun run;
    // The marks cover three situations: ends that lie between keyframes, a start already on one
    // (30 s), and an end with no keyframe after it (59 s).
    RenderRequest request = request_for(source,
                                        R"([{"id":"r1","kind":"remove","start":5,"end":9},
                                            {"id":"t","kind":"textOverVideo","start":30,"end":33,"text":"Covered"},
                                            {"id":"r2","kind":"remove","start":57.5,"end":59}])",
                                        output);
    request.snap = SnapRule::Outward;
    auto result = run.render(request);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->snap, SnapRule::Outward);
    EXPECT_EQ(render_result_to_json(*result)["snap"], "outward");

    // Nearest would cut 4 to 8 s and cover 30 to 32 s, and refuse the last edit (both of its
    // ends nearest to 58 s); outward they widen to 4 to 10 s, 30 to 34 s and 56 s to the end.
    const double duration = result->original_duration;
    // Keyed by id, so the order in which the edits were applied plays no part in the comparison.
    std::map<std::string, std::pair<double, double>> actual;
    for (const AppliedEdit& a : result->applied) actual[a.id] = {a.actual_start, a.actual_end};
    // The times are compared exactly. 30 s stays where it is, being a keyframe already, and the
    // last keyframe is at 58 s, so an end at 59 s can only widen to the end of the source.
    EXPECT_EQ(actual, (std::map<std::string, std::pair<double, double>>{{"r1", {4, 10}}, {"t", {30, 34}}, {"r2", {56, duration}}}));

    // Picture by picture: the source's frames 0–99, 250–749, a card for 750–849, then 850–1399.
    const std::vector<std::string> before = picture_hashes(source);
    const std::vector<std::string> after = picture_hashes(output);
    ASSERT_EQ(before.size(), 1500u);
    std::vector<std::optional<std::size_t>> expected;  // the source frame shown; nothing for the card
    // The loop stops at 1400 = 56 × 25, where the last remove begins. Frames 100 to 249 (4–10 s)
    // are left out, so the list ends up with 1250 entries and source frame 250 stands at place
    // 100. The 100 card frames stay in as empty entries, because covering a stretch keeps its
    // length.
    for (std::size_t i = 0; i < 1400; ++i) {
        if (i >= 100 && i < 250) continue;
        expected.push_back(i >= 750 && i < 850 ? std::nullopt : std::optional<std::size_t>(i));
    }
    // The loop below reads both lists with one index, so a difference in length has to stop the
    // test here.
    ASSERT_EQ(after.size(), expected.size());
    const std::set<std::string> source_pictures(before.begin(), before.end());
    // A kept frame must equal the source frame expected at its place, which also catches a picture
    // shown twice or skipped. A card frame must equal no picture of the source.
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (expected[i]) EXPECT_EQ(after[i], before[*expected[i]]) << "frame " << i << " of the edited movie";
        else EXPECT_EQ(source_pictures.count(after[i]), 0u) << "frame " << i << " of the edited movie is no card";
    }
    // None of the marked pictures is there: 5–9 s, 30–33 s and 57.5–59 s of the source.
    const std::set<std::string> kept(after.begin(), after.end());
    // Frame numbers are seconds times 25, with the last one left out: 5 and 9 s give 125 and 225.
    // 57.5 × 25 = 1437.5 is rounded down, so that the picture still on show at 57.5 s counts as
    // marked.
    for (auto [first, last] : {std::pair{125, 225}, std::pair{750, 825}, std::pair{1437, 1475}})
        for (int frame = first; frame < last; ++frame) EXPECT_EQ(kept.count(before[frame]), 0u) << "marked frame " << frame << " is left in";
    EXPECT_EQ(decode_errors(output), "");
}

// Bands are fractions of the whole bar. Each has to start where the one before it ended, so adding
// or resizing a stage means shifting the bases after it as well, and the spans must still add up
// to 1.
TEST(RenderStages, TheBandsFollowEachOtherToTheEnd) {
    double reached = 0;
    for (std::size_t i = 0; i < render_stages.size(); ++i) {
        const StageInfo& info = render_stages[i];
        // The table keeps the order of the enum, so a stage's value is also its index in the
        // table.
        EXPECT_EQ(static_cast<std::size_t>(info.stage), i) << info.name;
        EXPECT_NEAR(info.base, reached, 1e-9) << info.name;
        EXPECT_FALSE(info.message.empty()) << info.name;
        reached = info.base + info.span;
    }
    EXPECT_NEAR(reached, 1.0, 1e-9);
}

TEST(RenderStages, EachKindOfRenderAnnouncesItsStagesInOrder) {
    // Each stage a render needs begins at its band's start with its own message, in the
    // table's order, even where an earlier stage already did its work; the bar never goes back.
    TempDir dir;
    // The expected lists show what brings a stage in: "remux" a source that needs it, "mute" and
    // "overlay" edits of those kinds, "mp4" that container. "split", "cards" and "join" come as a
    // set once something is removed or replaced, so "cards" is announced even for cuts alone.
    const struct {
        const char* why;
        const char* movie;
        const char* edits;
        const char* container;
        std::vector<std::string> stages;
    } cases[] = {
        {"cuts alone", "beeps.mkv", R"([{"id":"a","kind":"remove","start":4.1,"end":9.9}])", "mkv",
         {"probe", "snap", "split", "cards", "join", "subs", "mux", "done"}},
        {"a cut of a movie with subtitles and chapters", "full.mkv", R"([{"id":"a","kind":"remove","start":1.9,"end":4.1}])", "mkv",
         {"probe", "snap", "split", "cards", "join", "subs", "mux", "done"}},
        {"cuts and a card, written in one pass", "full.mkv",
         R"([{"id":"a","kind":"remove","start":1.9,"end":4.1},{"id":"c","kind":"replace","start":6,"end":8,"text":"Card","duration":1}])",
         "mp4", {"probe", "snap", "split", "cards", "join", "subs", "mux", "mp4", "done"}},
        {"mutes alone", "beeps.mkv", R"([{"id":"m","kind":"mute","start":3,"end":5}])", "mkv",
         {"probe", "snap", "mute", "subs", "mux", "done"}},
        {"every kind, to MP4", "full.mkv",
         R"([{"id":"c","kind":"replace","start":2,"end":4,"text":"Card","duration":1},
             {"id":"m","kind":"mute","start":5,"end":5.5},
             {"id":"t","kind":"textOverVideo","start":6,"end":8,"text":"Over"}])",
         "mp4", {"probe", "snap", "mute", "overlay", "split", "cards", "join", "subs", "mux", "mp4", "done"}},
        {"a source that is remuxed first", "offset.ts", R"([{"id":"a","kind":"remove","start":1.9,"end":4.1}])", "mkv",
         {"probe", "remux", "snap", "split", "cards", "join", "subs", "mux", "done"}},
    };
    for (const auto& c : cases) {
        RenderRun run;
        // Several cases write the same out.mkv in turn, so later ones render over the file of an
        // earlier case; the requests from request_for have to permit that.
        const fs::path output = dir / (std::string("out.") + c.container);
        auto result = run.render(request_for(test_media(c.movie), c.edits, output, c.container));
        ASSERT_TRUE(result.ok()) << c.why << ": " << result.error();
        EXPECT_EQ(run.stages(), c.stages) << c.why;
        double furthest = 0;
        // Equal values pass, so a stage may report the same figure twice; a smaller one may not
        // follow a larger.
        for (const RenderProgress& event : run.progress) {
            EXPECT_GE(event.percent, furthest) << c.why << ", " << event.stage;
            furthest = event.percent;
        }
        // Walks the table rather than the events, so a stage this render does not use is passed
        // over. For the others the first event counts: a stage with a base of 0.25 would have to
        // open at 25 percent.
        for (const StageInfo& info : render_stages) {
            auto first = std::find_if(run.progress.begin(), run.progress.end(),
                                      [&](const RenderProgress& event) { return event.stage == info.name; });
            if (first == run.progress.end()) continue;
            EXPECT_EQ(first->message, info.message) << c.why;
            EXPECT_NEAR(first->percent, info.base * 100, 1e-9) << c.why << ", " << info.name;
        }
        EXPECT_NEAR(run.progress.back().percent, 100, 1e-9) << c.why;
    }
}

TEST(Render, RefusalsLeaveNothingBehind) {
    TempDir dir;
    const fs::path source = test_media("full.mkv");
    // Plain text, so that anything written over it shows at once in the comparison below.
    write_file(dir / "kept.mkv", "an earlier good result");
    // Messages are compared whole, edit number and times included. In the first case the two
    // removes meet at 5 s and leave no gap between them; in the last, 2.2 and 2.6 s lie nearest to
    // the same keyframe, so the snapped cut would have no length.
    struct Case {
        const char* why;
        std::string edits;
        fs::path output;
        std::string message;
    } cases[] = {
        {"nothing left", R"([{"id":"a","kind":"remove","start":0,"end":5},{"id":"b","kind":"remove","start":5,"end":11}])",
         dir / "kept.mkv", "Everything would be removed; nothing left to write."},
        {"over the source", R"([{"id":"a","kind":"remove","start":2,"end":4}])", source,
         "The edited movie cannot be written over its source. Choose another name for it."},
        {"inside one group of pictures", R"([{"id":"a","kind":"remove","start":2.2,"end":2.6}])", dir / "kept.mkv",
         "Edit 1 (00:00:02.200 – 00:00:02.600) is shorter than the distance between keyframes there; nothing can be cut "
         "without re-encoding. Widen it a little."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        RenderRun run;
        auto result = run.render(request_for(source, c.edits, c.output));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.message);
        EXPECT_EQ(read_file(dir / "kept.mkv"), "an earlier good result");
        EXPECT_FALSE(work_folder_left(dir.path()));
        // The flag has to come down on a refusal too; left up, it would say that a render is still
        // at work.
        EXPECT_FALSE(run.state.render_busy.load());
    }
}

TEST(Render, ACardColourFfmpegCannotReadStopsTheRenderBeforeItStarts) {
    TempDir dir;
    const fs::path source = test_media("full.mkv");
    // The text has to end in }] exactly: the loop below strips the opening bracket and these two
    // characters to append "enabled":false to the same card.
    const std::string card = R"([{"id":"a","kind":"replace","start":2,"end":4,"text":"Later","durationMode":"fixed","duration":1}])";
    RenderRun run;
    RenderRequest request = request_for(source, card, dir / "out.mkv");
    request.style.text_color = "notacolour";
    auto refused = run.render(request);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "The card text colour \"notacolour\" is not a colour ffmpeg knows. Use a colour name such as white or "
                               "gold, or #RRGGBB, with @0.5 after it for half see-through; change it in Settings.");
    // Not even "probe" was announced, so the colour is checked ahead of the first stage.
    EXPECT_EQ(run.stages(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(dir / "out.mkv"));
    EXPECT_FALSE(work_folder_left(dir.path()));

    // Without a card (or with the card switched off) the colour is not used, and the movie is made.
    for (const std::string& edits : {std::string(R"([{"id":"a","kind":"remove","start":2,"end":4}])"),
                                     R"([{"id":"a","kind":"remove","start":2,"end":4},)" + card.substr(1, card.size() - 3) + R"(,"enabled":false}])"}) {
        // In the second list the card has the same id and times as the remove but is switched off,
        // so it may neither clash with the remove nor bring its colour into use.
        SCOPED_TRACE(edits);
        RenderRun other;
        RenderRequest cut = request_for(source, edits, dir / "cut.mkv");
        cut.style.text_color = "notacolour";
        auto made = other.render(cut);
        EXPECT_TRUE(made.ok()) << made.error();
    }
}

TEST(Render, AFileAtTheOutputIsReplacedOnlyWhenTheUserAgreed) {
    TempDir dir;
    write_file(dir / "kept.mkv", "an earlier good result");
    // Goes through the JSON reader and has no overwrite entry, to show that a request which says
    // nothing about it counts as a no.
    const json asked = {{"path", test_media("noaudio.mkv").string()},
                        {"edits", json::parse(R"([{"id":"a","kind":"remove","start":1.9,"end":4.1}])")},
                        {"output", (dir / "kept.mkv").string()},
                        {"container", "mkv"},
                        {"style", json::parse(style_json)}};
    RenderRequest request = render_request_from_json(asked).value();

    RenderRun run;
    auto refused = run.render(request);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "There is already a file at " + (dir / "kept.mkv").string() +
                                   ". It was left as it is; choose another name for the edited movie.");
    EXPECT_EQ(read_file(dir / "kept.mkv"), "an earlier good result");
    EXPECT_FALSE(work_folder_left(dir.path()));

    request.overwrite = true;
    // The same run is used again after its refusal, so the refusal must have left the shared state
    // ready for another render.
    auto replaced = run.render(request);
    ASSERT_TRUE(replaced.ok()) << replaced.error();
    // The old text could not be decoded as a movie, so a decode without errors shows that the new
    // file took its place.
    EXPECT_EQ(decode_errors(dir / "kept.mkv"), "");
}

TEST(Render, PathsThatLookLikeOptions) {
    TempDir dir;
    fs::copy_file(test_media("noaudio.mkv"), dir / "-source.mkv");
    const fs::path before = fs::current_path();
    // The names must reach the tools bare, with the dash in front; an absolute path begins with a
    // slash and would prove nothing. That makes the current folder matter, which belongs to the
    // whole process.
    fs::current_path(dir.path());
    RenderRun run;
    auto result = run.render(request_for("-source.mkv", R"([{"id":"a","kind":"replace","start":1.9,"end":4.1,"text":"x"}])",
                                         "-edited.mkv"));
    // Put back before the first ASSERT, which would leave the test at once and strand later tests
    // in the temporary folder.
    fs::current_path(before);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(fs::exists(dir / "-edited.mkv"));
    EXPECT_EQ(decode_errors(dir / "-edited.mkv"), "");
    EXPECT_FALSE(work_folder_left(dir.path()));
}

TEST(Render, KeepTempKeepsTheWorkFolder) {
    TempDir dir;
    RenderRun run;
    RenderRequest request = request_for(test_media("noaudio.mkv"), R"([{"id":"a","kind":"remove","start":1.9,"end":4.1}])",
                                        dir / "out.mkv");
    request.keep_temp = true;
    ASSERT_TRUE(run.render(request).ok());
    // The folder's name depends on the output path and a process id. The render runs inside this
    // process, so its own id leads to the folder that was used.
    const fs::path work = work_folder_for((dir / "out.mkv").string(), QCoreApplication::applicationPid());
    // Removes alone are read through a list of the kept stretches.
    EXPECT_TRUE(fs::exists(work / "kept.ffconcat"));
}

TEST(Render, OneAtATimeAndStoppable) {
    TempDir dir;
    write_file(dir / "out.mkv", "an earlier good result");
    RenderRun run;
    RenderRequest request = request_for(test_media("long.mkv"),
                                        R"([{"id":"a","kind":"replace","start":9.9,"end":12.1,"text":"One","duration":30},
                                            {"id":"b","kind":"replace","start":29.9,"end":32.1,"text":"Two","duration":30}])",
                                        dir / "out.mkv");
    request.style.preset = "veryslow";  // long enough to be stopped while it works

    // Holds a failure until the worker stores the real outcome. The two threads share it without a
    // lock, so it may be read only after join().
    Result<RenderResult> first = fail("not run");
    std::thread worker([&] { first = run.render(request); });
    // Wait until a card's ffmpeg is running, then ask for a second render and stop the first.
    for (int i = 0; i < 3000; ++i) {
        bool encoding = false;
        {
            // The logs grow on the render's side while this thread reads them, hence the lock.
            std::lock_guard guard(run.lock);
            for (const auto& line : run.logs) encoding |= line.find("color=c=black") != std::string::npos;
        }
        // Both signs are needed: a process id alone could belong to another tool of the render,
        // and the log line alone does not show that a process is running.
        if (encoding && run.state.child_pid->load() != 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Kept in a variable because the state is back at 0 once the render has ended, while the
    // process group is looked up after that.
    const std::uint32_t child = run.state.child_pid->load();
    ASSERT_NE(child, 0u);

    // Built on the state of the running render, which is how the second one can learn that it has
    // to refuse.
    CommandContext context{run.state, nullptr};
    auto second = run_render(context, request);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "A render is already running.");

    // The order counts: cancelling ends the child, and the join then waits until the render has
    // tidied up and stored its result, so the checks below see the final state.
    cancel_render(run.state);
    worker.join();
    ASSERT_FALSE(first.ok());
    // Only the start of the message is compared, which leaves room for more text after the signal.
    EXPECT_EQ(first.error().rfind("ffmpeg exited with signal: 9 (SIGKILL)", 0), 0u) << first.error();
    // The child's id is used as the id of its process group, so processes it started in that group
    // count as well.
    EXPECT_EQ(live_processes_in_group(static_cast<int>(child)), 0);
    EXPECT_EQ(read_file(dir / "out.mkv"), "an earlier good result");
    EXPECT_FALSE(work_folder_left(dir.path()));
    EXPECT_FALSE(run.state.render_busy.load());
    EXPECT_EQ(run.state.child_pid->load(), 0u);
}
