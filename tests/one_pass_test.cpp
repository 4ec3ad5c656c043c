// The pure parts of writing removes in one pass: the concat list, the packets found around the
// joins and the filters made of them, and the chapters file.
#include <gtest/gtest.h>

#include <functional>

#include "media_support.h"
#include "codecs.h"
#include "file_io.h"
#include "matroska_spans.h"
#include "one_pass.h"
#include "probe.h"
#include "test_support.h"
#include "tool_runs.h"

using namespace reelcard;

namespace reelcard {
void PrintTo(const StrayPacket& p, std::ostream* os) { *os << "{pts " << p.pts << " pos " << p.pos << " group " << p.group << "}"; }
void PrintTo(const DecodeTime& p, std::ostream* os) { *os << "{pts " << p.pts << " pos " << p.pos << " dts " << p.dts << "}"; }
}  // namespace reelcard
using namespace reelcard::testing;
namespace fs = std::filesystem;

TEST(OnePass, EntriesPlaceEachKeptStretch) {
    struct Case {
        const char* name;
        std::vector<SplitPart> parts;
        double picture_start;
        double movie_start;
        std::vector<ConcatEntry> entries;
    } cases[] = {
        // From the first picture: read from 0 without a seek, so the movie keeps its own times
        // and the sound before that picture.
        {"from the start", {{0.04, 4.0}, {6.0, std::nullopt}}, 0.04, 0, {{0, 4.0, 4.0, 0, false}, {6.0, std::nullopt, 6.0, 4.0}}},
        // A movie whose sound starts before 0 (Opus) is sought to 0 to keep its times.
        {"sound before 0", {{0.0, 4.0}}, 0.0, -0.0065, {{0, 4.0, 4.0, 0, true}}},
        {"a cut first", {{2.0, 6.0}, {8.0, 10.0}}, 0.0, 0, {{2.0, 6.0, 4.0, 0}, {8.0, 10.0, 2.0, 4.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto entries = concat_entries(c.parts, c.picture_start, 12.0, c.movie_start);
        ASSERT_EQ(entries.size(), c.entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_DOUBLE_EQ(entries[i].inpoint, c.entries[i].inpoint) << i;
            EXPECT_EQ(entries[i].outpoint, c.entries[i].outpoint) << i;
            EXPECT_DOUBLE_EQ(entries[i].duration, c.entries[i].duration) << i;
            EXPECT_DOUBLE_EQ(entries[i].start, c.entries[i].start) << i;
            EXPECT_EQ(entries[i].seek, c.entries[i].seek) << i;
        }
        // Source times land where the entries put them.
        const Timeline timeline = one_pass_timeline(c.parts, entries, 12.0);
        for (std::size_t i = 0; i < c.parts.size(); ++i)
            EXPECT_NEAR(timeline.map_instant(c.parts[i].start + 0.5).value(), entries[i].start + c.parts[i].start - entries[i].inpoint + 0.5,
                        1e-9);
    }
}

TEST(OnePass, TheListQuotesThePathAndReadsPastEachEnd) {
    const std::string text = concat_list_text("/films/it's here.mkv", {{0, 6.0, 6.0, 0, false}, {8.0, std::nullopt, 4.0, 6.0}});
    EXPECT_EQ(text,
              "ffconcat version 1.0\n"
              "file '/films/it'\\''s here.mkv'\noption fflags +noparse\noutpoint 6.500000\nduration 6.000000\n"
              "file '/films/it'\\''s here.mkv'\noption fflags +noparse\noption analyzeduration 0\noption probesize 32768\n"
              "inpoint 8.000000\nduration 4.000000\n");
    // An entry that can stop exactly stops there.
    ConcatEntry stopping{2.0, 6.0, 4.0, 0};
    stopping.stop = 5.992;
    EXPECT_NE(concat_list_text("/m.mkv", {stopping}).find("inpoint 2.000000\noutpoint 5.992000\nduration 4.000000\n"), std::string::npos);
}

// A listing like ffprobe's of a B-frame movie cut at 4 s and 6 s: the next keyframe and a
// picture read past the first entry's end, a sound packet from before the second entry's
// start, and the second entry's first pictures with guessed decoding times.
TEST(OnePass, PacketsAroundTheJoins) {
    const std::vector<ConcatEntry> entries = {{0, 4.0, 4.0, 0}, {6.0, std::nullopt, 4.0, 4.0}};
    auto line = [](int stream, int pts, const std::string& dts, int pos, int start) {
        return "packet|stream_index=" + std::to_string(stream) + "|pts=" + std::to_string(pts) + "|pts_time=" + std::to_string(pts / 1000.0) +
               "|dts=" + dts + "|dts_time=" + (dts == "N/A" ? dts : std::to_string(std::stoi(dts) / 1000.0)) + "|duration=40|pos=" +
               std::to_string(pos) + "|tag:lavf.concatdec.start_time=" + std::to_string(start * 1000) +
               "|tag:lavf.concatdec.duration=4000000|side_data|\n";
    };
    const std::string listing = line(0, 3960, "3880", 100, 0) + line(1, 3990, "3990", 110, 0) + line(0, 4000, "3920", 120, 0) +
                                line(0, 4160, "3960", 130, 0) + line(1, 4010, "4010", 140, 0) +
                                // the second entry, from its beginning
                                line(0, 4000, "4000", 500, 4000) + line(1, 3985, "3985", 505, 4000) + line(0, 4160, "4160", 510, 4000) +
                                line(0, 4080, "4000", 520, 4000) + line(0, 4040, "4040", 530, 4000) + line(1, 4005, "4005", 540, 4000) +
                                // an interval read twice
                                line(1, 3985, "3985", 505, 4000);
    const JoinPackets joins = parse_join_packets(listing, entries, 0);
    // The first entry's join read past its end (group 1), the second's before its start (group 2).
    EXPECT_EQ(joins.strays.at(0), (std::vector<StrayPacket>{{4000, 120, 1}, {4160, 130, 1}}));
    EXPECT_EQ(joins.strays.at(1), (std::vector<StrayPacket>{{4010, 140, 1}, {3985, 505, 2}}));
    // Counted back from the B-frame's 4000: the keyframe and the P-frame before it.
    EXPECT_EQ(joins.decode_times.at(0), (std::vector<DecodeTime>{{4160, 510, 3960}, {4000, 500, 3920}}));
    EXPECT_EQ(joins.decode_times.count(1), 0u);
    // The keyframe that ends the first entry is decoded before the sound that belongs ahead of
    // it: the entry cannot stop there, and is read on past its end.
    EXPECT_TRUE(entry_stops(joins, entries, {0, 1}).empty());

    // No packet that stays lies among the strays' times and places: they go as one box.
    EXPECT_EQ(join_filters(joins.strays.at(0), joins.kept.at(0), joins.decode_times.at(0)),
              "noise=drop=if(between(pts\\,4000\\,4160)\\,between(pts\\,4000\\,4160)*between(pos\\,120\\,130)\\,0),"
              "setts=pts=PTS:dts=DTS+if(between(PTS\\,4000\\,4160)\\,eq(POS\\,500)*eq(PTS\\,4000)*(3920-DTS)+eq(POS\\,510)*eq(PTS\\,"
              "4160)*(3960-DTS)\\,0)");
    EXPECT_EQ(join_filters({}, {}, {}), "");

    // Read after a little of another file (a region list's filler), the first pictures of an
    // entry get decoding times guessed on from that file's: 0.4 s for pictures shown at 4 s.
    // They are not the entry's own, and are counted back like missing ones.
    const std::string guessed = line(0, 3960, "3880", 100, 0) + line(0, 4000, "419", 500, 4000) + line(0, 4160, "459", 510, 4000) +
                                line(0, 4080, "4000", 520, 4000) + line(0, 4040, "4040", 530, 4000);
    EXPECT_EQ(parse_join_packets(guessed, entries, 0).decode_times.at(0),
              (std::vector<DecodeTime>{{4160, 510, 3960}, {4000, 500, 3920}}));
}

// Where the reading of an entry can stop between its last packet and the first past its end,
// so that no filter need drop what was read past it: for every stream (one list), and for the
// picture alone (a list of its own, the sound read through another). The first entry ends at
// 4 s; the second (from 6 s in the file) begins there.
TEST(OnePass, WhereAnEntryCanStop) {
    struct Read {
        std::uint64_t stream;
        int pts;
        int dts;  // -1: none
    };
    auto listing_of = [](const std::vector<Read>& reads) {
        std::string listing;
        int pos = 100;
        for (const Read& r : reads) {
            const std::string dts = r.dts < 0 ? "N/A" : std::to_string(r.dts);
            const std::string dts_time = r.dts < 0 ? "N/A" : std::to_string(r.dts / 1000.0);
            listing += "packet|stream_index=" + std::to_string(r.stream) + "|pts=" + std::to_string(r.pts) +
                       "|pts_time=" + std::to_string(r.pts / 1000.0) + "|dts=" + dts + "|dts_time=" + dts_time +
                       "|duration=20|pos=" + std::to_string(pos += 10) +
                       "|tag:lavf.concatdec.start_time=0|tag:lavf.concatdec.duration=4000000|\n";
        }
        return listing;
    };
    // What comes before the end, from well before it.
    const std::vector<Read> lead = {{0, 3400, 3400}, {1, 3410, 3410}, {0, 3960, 3960}};
    auto with_lead = [&](std::vector<Read> end) {
        std::vector<Read> reads = lead;
        reads.insert(reads.end(), end.begin(), end.end());
        return reads;
    };
    struct Case {
        const char* name;
        std::vector<Read> reads;
        std::optional<double> every, picture;  // where the entry stops
    } cases[] = {
        // Stored in time order, without B-frames: between the last sound packet and the keyframe.
        {"in time order", with_lead({{1, 3980, 3980}, {0, 4000, 4000}, {1, 4000, 4000}, {0, 4040, 4040}}), 3.990, 3.990},
        // In decoding order (ffmpeg's), a sound packet that belongs before the keyframe is stored
        // after it: the picture alone stops there.
        {"sound after the keyframe", with_lead({{0, 4000, 4000}, {1, 3993, 3993}, {1, 4013, 4013}}), std::nullopt, 3.980},
        // In time order (mkvmerge's) with B-frames, the keyframe is decoded before the sound
        // stored ahead of it.
        {"B-frames in time order", with_lead({{1, 3950, 3950}, {0, 4000, 3920}, {0, 4160, 3960}, {1, 4010, 4010}}), std::nullopt,
         std::nullopt},
        // Decoded a millisecond apart: rounding may put the stop on either side.
        {"too close", with_lead({{1, 3999, 3999}, {0, 4000, 4000}}), std::nullopt, std::nullopt},
        // The first packet past the end has no decoding time, so it cannot stop the reading.
        {"no decoding time", with_lead({{1, 3980, 3980}, {0, 4000, -1}, {0, 4040, 4040}}), std::nullopt, std::nullopt},
        // Only the packets just before the end were read: what came before them is unknown.
        {"no lead", {{1, 3980, 3980}, {0, 4000, 4000}, {1, 4000, 4000}}, std::nullopt, std::nullopt},
        // Nothing was read past the end.
        {"no end", lead, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<ConcatEntry> entries = {{0, 4.0, 4.0, 0}, {6.0, 8.0, 2.0, 4.0}};
        const JoinPackets joins = parse_join_packets(listing_of(c.reads), entries, 0);
        for (const auto& [streams, stop] : {std::pair{std::vector<std::uint64_t>{0, 1}, c.every}, std::pair{std::vector<std::uint64_t>{0}, c.picture}}) {
            SCOPED_TRACE(streams.size() == 2 ? "every stream" : "the picture");
            const auto stops = entry_stops(joins, entries, streams);
            ASSERT_EQ(stops.count(0), stop ? 1u : 0u);
            if (!stop) continue;
            EXPECT_NEAR(stops.at(0), *stop, 1e-9);
            // Stopped there, the entry no longer reads the strays past its end.
            std::vector<ConcatEntry> stopped = entries;
            JoinPackets left = joins;
            stop_exactly(stopped, left, stops);
            EXPECT_NEAR(stopped[0].stop.value(), *stop, 1e-9);
            EXPECT_FALSE(stopped[1].stop);
            EXPECT_TRUE(left.strays.empty());
        }
    }
    // A stop is set in the entry's own file: the second entry's 2 s on the list are its 6 s.
    std::vector<ConcatEntry> entries = {{0, 4.0, 4.0, 0}, {6.0, 8.0, 2.0, 4.0}};
    JoinPackets joins;
    joins.strays[1] = {{3985, 505, 2}, {6000, 600, 3}};
    stop_exactly(entries, joins, {{1, 5.99}});
    EXPECT_NEAR(entries[1].stop.value(), 7.99, 1e-9);
    // What strays in before the entry's start is still dropped.
    EXPECT_EQ(joins.strays.at(1), (std::vector<StrayPacket>{{3985, 505, 2}}));
}

TEST(OnePass, ChaptersLastUntilTheNextOne) {
    const Timeline timeline({TimelineEntry{TimelineEntry::Kind::Keep, 2.0, 6.0, 4.0}, TimelineEntry{TimelineEntry::Kind::Keep, 8.0, 12.0, 4.0}});
    const std::vector<Chapter> chapters = {{0, 2, "Cut"}, {3, 9, "Two; = #2"}, {9, 12, "Three"}};
    EXPECT_EQ(ffmetadata_chapters(chapters, timeline, 8.0).value(),
              ";FFMETADATA1\n"
              "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=5000\ntitle=Two\\; \\= \\#2\n"
              "[CHAPTER]\nTIMEBASE=1/1000\nSTART=5000\nEND=8000\ntitle=Three\n");
    EXPECT_EQ(ffmetadata_chapters({{0, 2, "Cut"}}, timeline, 8.0), std::nullopt);
    // One whose start was cut begins where the cut ends, and the one before ends there.
    EXPECT_EQ(ffmetadata_chapters({{3, 7, "Two"}, {7, 12, "Three"}}, timeline, 8.0).value(),
              ";FFMETADATA1\n"
              "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=4000\ntitle=Two\n"
              "[CHAPTER]\nTIMEBASE=1/1000\nSTART=4000\nEND=8000\ntitle=Three\n");
}

// A packet that stays among the strays of a join has them named one by one; ffmpeg refuses an
// expression of more than about a hundred calls, so many of them make a chain of filters.
TEST(OnePass, ManyStraysMakeAChainOfFilters) {
    std::vector<StrayPacket> strays;
    for (int i = 0; i < 75; ++i) strays.push_back(StrayPacket{i, 1000 + i, 1});
    const std::string chain = join_filters(strays, {{10, 1050}}, {});
    EXPECT_EQ(chain.find("noise=drop=if(between(pts\\,0\\,29)\\,eq(pos\\,1000)*"), 0u);
    EXPECT_NE(chain.find(",noise=drop=if(between(pts\\,30\\,59)\\,eq(pos\\,1030)*"), std::string::npos);
    EXPECT_NE(chain.find(",noise=drop=if(between(pts\\,60\\,74)\\,eq(pos\\,1060)*"), std::string::npos);
    EXPECT_EQ(chain.find("eq(pos\\,1075)"), std::string::npos);
    // and ffmpeg takes it.
    auto ran = run_tool(tool_path("ffmpeg"), {"-v", "error", "-nostdin", "-i", reelcard::testing::test_media("kinds-h264.mkv").string(), "-map", "0:a:0",
                                            "-c", "copy", "-bsf:a", chain, "-f", "null", "-"});
    EXPECT_TRUE(ran.ok()) << ran.error();

    // A stream counted in other units than the millisecond is looked for both ways each packet
    // can reach the filters, in as many calls: half as many terms go in each filter, decoding
    // times too.
    std::vector<DecodeTime> decode_times;
    for (int i = 0; i < 40; ++i) decode_times.push_back(DecodeTime{48000 + 1024 * i, 2000 + i, 47000 + 1024 * i});
    const std::string counted = join_filters(strays, {{10, 1050}}, decode_times, TimeUnit{1, 48000});
    EXPECT_EQ(counted.find("noise=drop=if((between(pts*tb\\,-0.000600\\,0.000892)+between(pts*0.001\\,-0.000600\\,0.000892))\\,eq(pos\\,1000)*"), 0u)
        << counted.substr(0, 200);
    EXPECT_NE(counted.find("eq(POS\\,2000)*(between(PTS*TB\\,0.999400\\,1.000600)*(round(0.979166667/TB)-DTS)+between(PTS*0.001\\,0.999400\\,"
                           "1.000600)*(round(0.979166667*1000)-DTS))"),
              std::string::npos);
    auto occurrences = [&](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = counted.find(what); at != std::string::npos; at = counted.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(occurrences("noise=drop="), 5u) << "75 strays, 15 to a filter";
    EXPECT_EQ(occurrences("setts="), 3u) << "40 decoding times, 15 to a filter";
    ran = run_tool(tool_path("ffmpeg"), {"-v", "error", "-nostdin", "-i", reelcard::testing::test_media("kinds-heaac.mp4").string(), "-map", "0:a:0",
                                         "-c", "copy", "-bsf:a", counted, "-f", "null", "-"});
    EXPECT_TRUE(ran.ok()) << ran.error();

    // Into an MP4, ffmpeg 5 hands them on in the MP4's units (here a sound track's 48000ths), a
    // Matroska movie's milliseconds in ffmpeg 7; an MP4's own units read alike with both.
    const std::string into_mp4 = join_filters(strays, {{10, 1050}}, decode_times, TimeUnit{}, TimeUnit{1, 48000});
    EXPECT_EQ(into_mp4.find("noise=drop=if((between(pts*tb\\,-0.000600\\,0.014600)+between(pts/48000\\,-0.000600\\,0.014600))"), 0u)
        << into_mp4.substr(0, 200);
    EXPECT_NE(into_mp4.find("*(round(47.000000000*48000)-DTS))"), std::string::npos);
    EXPECT_EQ(join_filters(strays, {{10, 1050}}, {}, TimeUnit{1, 48000}, TimeUnit{1, 48000}).find("noise=drop=if(between(pts\\,0\\,29)"), 0u);
    ran = run_tool(tool_path("ffmpeg"), {"-v", "error", "-nostdin", "-i", reelcard::testing::test_media("kinds-h264.mkv").string(), "-map", "0:a:0",
                                         "-c", "copy", "-bsf:a", into_mp4, "-f", "mp4", "-y", (TempDir() / "out.mp4").string()});
    EXPECT_TRUE(ran.ok()) << ran.error();
}

// The pass names the timescale of an MP4's picture as ffmpeg's MP4 muxer would choose it
// (ffmpeg 5 hands the filters the packets in it), and each sound track counts in its samples.
TEST(OnePass, UnitsTheMp4IsWrittenIn) {
    struct Case {
        std::int64_t num, den;
        std::optional<std::int64_t> timescale;
    } cases[] = {{1, 1000, 16000}, {1, 25, 12800}, {1, 16000, 16000}, {1, 10000, 10000}, {1001, 30000, std::nullopt}};
    for (const Case& c : cases) {
        SourceMovie movie;
        movie.video.time_base_num = c.num;
        movie.video.time_base_den = c.den;
        EXPECT_EQ(mp4_video_timescale(movie), c.timescale) << c.num << "/" << c.den;
    }
    SourceMovie movie;
    AudioStream sound;
    sound.sample_rate = 44100;
    movie.media.audio = {sound};
    const auto mp4 = written_units(movie, true);
    EXPECT_EQ(mp4.at("v:0").den, 16000);
    EXPECT_EQ(mp4.at("a:0").den, 44100);
    EXPECT_EQ(written_units(movie, false).at("a:0").den, 1000);
}

TEST(OnePass, WhichRendersItTakes) {
    auto planned = [](EditKind kind, double start = 2.0) {
        PlannedEdit e;
        e.edit.kind = kind;
        e.actual_start = start;
        e.actual_end = start + 2;
        return e;
    };
    SourceMovie movie;
    movie.path = "/films/movie.mkv";
    movie.media.container = "matroska,webm";
    movie.video.index = 0;
    AudioStream sound;
    sound.index = 1;
    movie.media.audio = {sound, sound};
    movie.media.audio[1].index = 2;
    const EditLists removes{{}, {}, {planned(EditKind::Remove)}};
    const EditLists with_cards{{}, {}, {planned(EditKind::Remove), planned(EditKind::Replace, 6.0)}};
    EXPECT_TRUE(suits_one_pass(movie, removes, {}));
    EXPECT_TRUE(suits_one_pass(movie, with_cards, {}));
    // Removes alone take the streams in any order.
    SourceMovie picture_last = movie;
    picture_last.video.index = 2;
    picture_last.media.audio[1].index = 0;
    EXPECT_TRUE(suits_one_pass(picture_last, removes, {}));
    // Sound from before 0 (Opus's codec delay), the picture from 0: the seek to 0 drops nothing.
    SourceMovie opus = movie;
    opus.media.start_time = -0.007;
    EXPECT_TRUE(suits_one_pass(opus, removes, {}));
    // An MP4's packets carry their times and places too.
    SourceMovie mp4 = movie;
    mp4.media.container = "mov,mp4,m4a,3gp,3g2,mj2";
    EXPECT_TRUE(suits_one_pass(mp4, removes, {}));
    // Its cards are written in its units: the picture's own, each sound track's its samples.
    mp4.video.time_base_den = 16000;
    for (AudioStream& track : mp4.media.audio) track.time_base_den = track.sample_rate = 44100;
    EXPECT_TRUE(suits_one_pass(mp4, with_cards, {}));
    // A Matroska movie's cards take its one scale, here 100 µs.
    SourceMovie fine = movie;
    fine.video.time_base_den = 10000;
    for (AudioStream& track : fine.media.audio) track.time_base_den = 10000;
    EXPECT_TRUE(suits_one_pass(fine, with_cards, {}));

    struct Case {
        const char* name;
        std::function<void(SourceMovie&, EditLists&, RemuxNeed&)> change;
    } cases[] = {
        {"a mute", [&](SourceMovie&, EditLists& lists, RemuxNeed&) { lists.mute.push_back(planned(EditKind::Mute)); }},
        {"text over the picture", [&](SourceMovie&, EditLists& lists, RemuxNeed&) { lists.overlay.push_back(planned(EditKind::TextOverVideo)); }},
        {"no cut", [](SourceMovie&, EditLists& lists, RemuxNeed&) { lists.cut.clear(); }},
        // Its packets carry decoding times alone.
        {"AVI", [](SourceMovie& m, EditLists&, RemuxNeed&) { m.media.container = "avi"; }},
        // A raw elementary stream has no times at all.
        {"raw MPEG video", [](SourceMovie& m, EditLists&, RemuxNeed&) { m.media.container = "mpegvideo"; }},
        // ffmpeg writes an MP4 card's sound in its samples: the list would read it in other units.
        {"a card in an MP4 whose sound counts in 1/90000 s", [](SourceMovie& m, EditLists&, RemuxNeed&) {
             m.media.container = "mov,mp4,m4a,3gp,3g2,mj2";
             m.video.time_base_den = 12800;
             for (AudioStream& track : m.media.audio) track.time_base_den = 90000;
         }},
        {"FLAC carried as PCM", [](SourceMovie&, EditLists&, RemuxNeed& remux) { remux.flac_positions = {0}; }},
        {"an attached file", [](SourceMovie& m, EditLists&, RemuxNeed&) { m.media.other_streams = 1; }},
        {"a cover picture", [](SourceMovie& m, EditLists&, RemuxNeed&) { m.media.attached_pictures = {3}; }},
        // A line feed would end the list's line: ffmpeg read "Invalid data" and the render failed.
        {"a line feed in the path", [](SourceMovie& m, EditLists&, RemuxNeed&) { m.path = "/films/new\nline/movie.mkv"; }},
        // The list's first entry gives the finished file its headers: a card's would be wrong
        // for the movie after it.
        {"a card that begins the movie", [&](SourceMovie&, EditLists& lists, RemuxNeed&) { lists.cut = {planned(EditKind::Replace, 0.0)}; }},
        // A card's streams are its picture and then its sound tracks, and the concat demuxer
        // pairs them with the movie's by number.
        {"a card and a subtitle track between the sound tracks", [](SourceMovie& m, EditLists&, RemuxNeed&) { m.media.audio[1].index = 3; }},
        // HEVC pictures after the movie's headers and the card's came out grey.
        {"a card in an HEVC movie", [](SourceMovie& m, EditLists&, RemuxNeed&) { m.video.codec = "hevc"; }},
        // The first stretch would be sought to 0, and the seek drops the sound before the
        // first keyframe.
        {"sound before a late first picture, from before 0", [](SourceMovie& m, EditLists&, RemuxNeed&) {
             m.media.start_time = -0.007;
             m.video.start_time = 0.287;
         }},
        {"sound before a late first picture, from after 0", [](SourceMovie& m, EditLists&, RemuxNeed&) {
             m.media.start_time = 0.1;
             m.video.start_time = 0.3;
         }},
        {"a card and the picture after the sound", [](SourceMovie& m, EditLists&, RemuxNeed&) {
             m.video.index = 2;
             m.media.audio[1].index = 0;
         }},
    };
    for (const Case& c : cases) {
        SourceMovie changed = movie;
        EditLists lists = with_cards;
        RemuxNeed remux;
        c.change(changed, lists, remux);
        EXPECT_FALSE(suits_one_pass(changed, lists, remux)) << c.name;
    }
}

// A card's H.264 stream headers take the lowest number the movie's do not use, so that a
// decoder keeps the movie's beside them.
TEST(OnePass, CardsNumberTheirHeadersApartFromTheMovies) {
    auto bytes = [](std::initializer_list<int> values) {
        std::string text;
        for (int value : values) text += static_cast<char>(value);
        return text;
    };
    // kinds-h264.mkv's: SPS 0 and PPS 0.
    const std::string movie = bytes({0x01, 0x64, 0x00, 0x0c, 0xff, 0xe1, 0x00, 0x1a, 0x67, 0x64, 0x00, 0x0c, 0xac, 0xd9, 0x41, 0x41, 0x9f,
                                     0x9f, 0x01, 0x10, 0x00, 0x00, 0x03, 0x00, 0x10, 0x00, 0x00, 0x03, 0x03, 0x20, 0xf1, 0x42, 0x99,
                                     0x60, 0x01, 0x00, 0x04, 0x68, 0xef, 0x8f, 0xcb});
    // SPS 1 (its number "010"), and PPS 0 on SPS 1 ("1", "010").
    const std::string sps_one = bytes({0x01, 0x64, 0x00, 0x0c, 0xff, 0xe1, 0x00, 0x05, 0x67, 0x64, 0x00, 0x0c, 0x40, 0x01, 0x00, 0x02, 0x68, 0xa0});
    EXPECT_EQ(free_h264_header_id(movie), 1);
    EXPECT_EQ(free_h264_header_id(sps_one), 2);
    EXPECT_EQ(free_h264_header_id(""), std::nullopt);
    EXPECT_EQ(free_h264_header_id(sps_one.substr(0, 12)), std::nullopt);  // cut short
    EXPECT_EQ(free_h264_header_id(bytes({0x00, 0x00, 0x00, 0x01, 0x67, 0x64, 0x00})), std::nullopt);  // Annex B, no record
}

// An MP4's avcC is read through ffprobe's dump of it, as the Matroska reader reads the same
// record of a Matroska copy: without it an MP4's cards could not number their headers apart,
// and the movie's were written again before each of its keyframes.
TEST(OnePass, AnMp4sStreamHeadersAreReadByFfprobe) {
    struct Case {
        const char* name;
        std::string dump;
        std::optional<std::string> bytes;
    } cases[] = {
        {"a short last line", "extradata=\n00000000: 0164 000c ffe1 001a 6764 000c acd9 4141  .d......gd....AA\n"
                              "00000010: 9960 01                                .`.\n\n",
         std::string("\x01\x64\x00\x0c\xff\xe1\x00\x1a\x67\x64\x00\x0c\xac\xd9\x41\x41\x99\x60\x01", 19)},
        // The characters column of bytes that print as hex digits is not read as bytes.
        {"characters like digits", "00000000: 3031 3233                                0123\n", std::string("0123")},
        {"no dump", "extradata=\n", std::nullopt},
        {"not hex", "00000000: 01zz                                     ..\n", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_data_dump(c.dump), c.bytes) << c.name;

    TempDir dir;
    const fs::path copy = dir / "copy.mkv";
    ASSERT_TRUE(run_tool(tool_path("ffmpeg"), {"-v", "error", "-i", test_media("kinds-heaac.mp4").string(), "-map", "0:v", "-c", "copy", copy.string()}).ok());
    const auto from_mp4 = read_codec_private(tool_path("ffprobe"), test_media("kinds-heaac.mp4").string(), 0);
    ASSERT_TRUE(from_mp4.has_value());
    EXPECT_EQ(from_mp4, read_matroska_codec_private(copy, 0));
    EXPECT_EQ(free_h264_header_id(*from_mp4), 1);
    EXPECT_EQ(read_codec_private(tool_path("ffprobe"), (dir / "none.mp4").string(), 0), std::nullopt);
}

// The packets around the joins are read by an ffprobe started with the render, before the
// joins are known: it reads a list of its own, of each entry's first and last second. What it
// finds must be what the pass meets reading the whole list, for movies stored in decoding order
// (ffmpeg's, with and without B-frames), in time order with laced sound (mkvmerge's), and one
// that starts before 0 (the WebM's Opus); for stretches from the start (not sought), short ones
// (read whole), long ones (read at both ends) and one to the end.
TEST(OnePass, TheJoinsReadFromAListOfTheirOwnAreTheListsJoins) {
    TempDir dir;
    const fs::path by_mkvmerge = dir / "by-mkvmerge.mkv";
    ASSERT_TRUE(run_tool(tool_path("mkvmerge"), {"-q", "-o", by_mkvmerge.string(), test_media("kinds-h264.mkv").string()}).ok());
    const fs::path no_b_frames = dir / "no-b-frames.mkv";
    ASSERT_TRUE(run_tool(tool_path("ffmpeg"), {"-v", "error", "-i", test_media("kinds-h264.mkv").string(), "-map", "0", "-c", "copy", "-c:v",
                                             "libx264", "-preset", "veryfast", "-bf", "0", "-g", "50", "-keyint_min", "50", "-sc_threshold",
                                             "0", no_b_frames.string()})
                    .ok());
    const std::vector<std::vector<SplitPart>> cuts = {
        {{0, 2.0}, {4.0, 6.0}, {8.0, std::nullopt}},  // short stretches, the first not sought
        {{0, 6.0}, {8.0, std::nullopt}},              // long ones
        {{2.0, 8.0}, {10.0, std::nullopt}},           // sought from the start
        {{4.0, 10.0}},                                // one stretch, which ends before the movie does
    };
    int read_in_shares = 0;
    for (const fs::path& movie : {test_media("kinds-h264.mkv"), by_mkvmerge, no_b_frames, test_media("kinds-vp9.webm"), test_media("full.mkv")}) {
        const MediaInfo info = probe_file(tool_path("ffprobe"), movie.string()).value();
        const std::uint64_t picture = info.video->index;
        for (const std::vector<SplitPart>& parts : cuts) {
            SCOPED_TRACE(movie.filename().string() + ", from " + std::to_string(parts.front().start) + ", " + std::to_string(parts.size()) +
                         " stretches");
            const std::vector<ConcatEntry> entries = concat_entries(parts, 0, info.duration, info.start_time);
            const fs::path list = dir / "kept.ffconcat";
            ASSERT_TRUE(write_file_bytes(list, concat_list_text(movie.string(), entries)).ok());
            // The whole list read from its start, as the pass reads it.
            std::vector<std::string> whole_read = join_probe_arguments(list, entries);
            const auto intervals = std::find(whole_read.begin(), whole_read.end(), "-read_intervals");
            whole_read.erase(intervals, intervals + 2);
            auto through_list = run_tool(tool_path("ffprobe"), whole_read);
            ASSERT_TRUE(through_list.ok()) << through_list.error();

            const JoinPackets expected = parse_join_packets(*through_list, entries, picture);
            EXPECT_FALSE(expected.reads.empty());
            std::vector<std::uint64_t> every = {picture};
            for (const AudioStream& stream : info.audio) every.push_back(stream.index);

            // Read by one ffprobe, and in shares by several side by side.
            const std::vector<ProbeRegion> regions = join_probe_regions(entries, info.start_time);
            for (std::size_t readers : {1, 2, 3}) {
                SCOPED_TRACE(std::to_string(readers) + " readers");
                std::vector<RegionRead> reads;
                for (const std::vector<ProbeRegion>& share : share_regions(regions, readers)) {
                    std::vector<ConcatEntry> region_entries;
                    for (const ProbeRegion& region : share) region_entries.push_back(region.entry);
                    const fs::path listing = dir / ("joins-" + std::to_string(reads.size()) + ".txt");
                    PrimedRun primed(tool_path("ffprobe"), primed_join_probe_arguments(listing));
                    auto ran = primed.finish(concat_list_text(movie.string(), region_entries, ListRead::PacketsFromInput));
                    ASSERT_TRUE(ran.ok()) << ran.error();
                    auto own_list = read_file_bytes(listing);
                    ASSERT_TRUE(own_list.ok()) << own_list.error();
                    reads.push_back({*own_list, share});
                }
                EXPECT_LE(reads.size(), readers);
                if (reads.size() > 1) ++read_in_shares;
                const JoinPackets found = parse_join_packets(listing_by_entry(reads, entries), entries, picture);
                EXPECT_EQ(found.strays, expected.strays);
                EXPECT_EQ(found.decode_times, expected.decode_times);
                EXPECT_EQ(entry_stops(found, entries, every), entry_stops(expected, entries, every));
                EXPECT_EQ(entry_stops(found, entries, {picture}), entry_stops(expected, entries, {picture}));
            }
        }
    }
    EXPECT_GT(read_in_shares, 0);
}
