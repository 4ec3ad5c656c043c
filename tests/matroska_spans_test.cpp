// The track spans read from a Matroska file itself against ffprobe's packet listing, on the
// kinds of files the render joins: pieces mkvmerge split from every kind of test movie
// (short and long ones, where only the head and, through the cues, the tail are read) and
// cards ffmpeg wrote with each kind of sound.
#include <gtest/gtest.h>

#include <cmath>

#include "matroska_spans.h"
#include "media_support.h"
#include "mute.h"
#include "probe.h"
#include "stage_tools.h"
#include "test_support.h"
#include "tool_runs.h"

using namespace reelcard;
using namespace reelcard::testing;
namespace fs = std::filesystem;

namespace {

// What ffprobe says, as the render read it before: mkvmerge's length and codec delays, then
// the packets of the first and last seconds.
FileSpans ffprobe_spans(const fs::path& file) {
    auto identification = run_tool(tool_path("mkvmerge"), {"-J", file.string()});
    EXPECT_TRUE(identification.ok()) << identification.error();
    auto length = parse_mkvmerge_duration(identification.value());
    EXPECT_TRUE(length.ok()) << length.error();
    auto spans = packet_spans(tool_path("ffprobe"), file, length.value(), parse_mkvmerge_codec_delays(identification.value()));
    EXPECT_TRUE(spans.ok()) << spans.error();
    return spans.ok() ? *spans : FileSpans{};
}

// Whether the reader read the file; when it did, its spans must be ffprobe's.
bool same_spans_if_read(const fs::path& file, const std::string& what) {
    const std::optional<FileSpans> read = read_matroska_spans(file);
    if (!read) return false;
    const FileSpans expected = ffprobe_spans(file);
    EXPECT_EQ(read->size(), expected.size()) << what;
    for (const auto& [track, span] : expected) {
        if (!read->count(track)) {
            ADD_FAILURE() << what << ": no track " << track;
            continue;
        }
        const PacketSpan& got = read->at(track);
        EXPECT_NEAR(got.first, span.first, 1e-6) << what << ": track " << track << " first";
        EXPECT_NEAR(got.end, span.end, 1e-6) << what << ": track " << track << " end";
        EXPECT_NEAR(got.last_start, span.last_start, 1e-6) << what << ": track " << track << " last start";
    }
    return true;
}

// A test movie, and whether the reader reads it (else it is left to ffprobe).
struct Movie {
    fs::path file;
    bool read;
    Movie(const char* name, bool read) : file(test_media(name)), read(read) {}
    Movie(fs::path file, bool read) : file(std::move(file)), read(read) {}
};

// MP3 in Matroska as ffmpeg writes it: its last block tells the decoder to drop the encoder's
// padding (DiscardPadding, in nanoseconds), which mkvmerge keeps when it copies the track. No
// other test movie carries it.
fs::path mp3_by_ffmpeg(const TempDir& dir) {
    const fs::path movie = dir / "mp3-by-ffmpeg.mkv";
    auto made = run_tool(tool_path("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                             "testsrc2=size=160x90:rate=25:duration=6", "-f", "lavfi", "-i",
                                             "sine=frequency=440:sample_rate=44100:duration=6", "-c:v", "libx264", "-preset",
                                             "ultrafast", "-g", "50", "-pix_fmt", "yuv420p", "-c:a", "libmp3lame", movie.string()});
    EXPECT_TRUE(made.ok()) << made.error();
    return movie;
}

}  // namespace

// mkvmerge gives every track of these a packet length, so their pieces are read; VP9 with
// Opus and the Vorbis of beeps.mkv leave some packets' lengths to the codec, and are left
// to ffprobe (a FLAC source is first made Matroska by ffmpeg, as a card is).
TEST(MatroskaSpans, PiecesOfEveryKindOfMovie) {
    TempDir made;
    for (const Movie& movie : {Movie{"kinds-h264.mkv", true}, Movie{"kinds-hevc.mp4", true}, Movie{"kinds-mpeg2.ts", true},
                               Movie{"kinds-mpeg4.avi", true}, Movie{"kinds-vp9.webm", false}, Movie{"beeps.mkv", false},
                               Movie{"beeps-ac.mkv", true}, Movie{"long.mkv", true}, Movie{"full.mkv", true}, Movie{"offset.ts", true},
                               Movie{mp3_by_ffmpeg(made), true}}) {
        const std::string name = movie.file.filename().string();
        TempDir dir;
        const fs::path pattern = dir.path() / "seg.mkv";
        auto split = run_tool(tool_path("mkvmerge"), {"--disable-lacing", "-o", pattern.string(), "--no-subtitles", "--no-chapters",
                                                    "--no-attachments", movie.file.string(), "--split",
                                                    "parts:00:00:00-00:00:02,00:00:02-00:00:04,00:00:04-"});
        ASSERT_TRUE(split.ok()) << name << ": " << split.error();
        int pieces = 0;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            const std::string what = name + " " + entry.path().filename().string();
            EXPECT_EQ(same_spans_if_read(entry.path(), what), movie.read) << what;
            ++pieces;
        }
        EXPECT_EQ(pieces, 3) << name;
    }
}

TEST(MatroskaSpans, CardsWithEveryKindOfSound) {
    for (const char* codec : {"aac", "ac3", "libopus", "flac", "libvorbis", "mp2"}) {
        TempDir dir;
        const fs::path card = dir.path() / "card.mkv";
        auto made = run_tool(tool_path("ffmpeg"),
                             {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "color=black:s=320x180:r=25:d=2", "-f",
                              "lavfi", "-i", "anullsrc=r=48000:cl=stereo", "-t", "2", "-c:v", "libx264", "-preset", "ultrafast",
                              "-c:a", codec, card.string()});
        ASSERT_TRUE(made.ok()) << codec << ": " << made.error();
        same_spans_if_read(card, codec);
    }
}

// A movie's sound tracks as the mutes take them out of it: every packet the reader lists is
// ffprobe's, in the same order, with the same samples to drop. A track's codec delay (Opus;
// AAC, AC-3 and MP3 as ffmpeg 7 writes them) is taken off its times as ffprobe takes it off.
// Vorbis and Opus leave packets' lengths to the codec, and are left to ffprobe.
TEST(MatroskaSpans, EveryPacketOfTheSoundTracks) {
    TempDir made;
    const fs::path mp3 = mp3_by_ffmpeg(made);
    for (const Movie& movie : {Movie{"kinds-h264.mkv", true}, Movie{"kinds-hevc.mp4", true}, Movie{"kinds-mpeg2.ts", true},
                               Movie{"kinds-mpeg4.avi", true}, Movie{"kinds-flac.mkv", true}, Movie{"beeps-ac.mkv", true},
                               Movie{"beeps.mp4", true}, Movie{"full.mkv", true}, Movie{"kinds-vp9.webm", false}, Movie{"beeps.mkv", false},
                               Movie{"kinds-opus-mkvmerge.mkv", false}, Movie{mp3, true}}) {
        SCOPED_TRACE(movie.file.filename().string());
        TempDir dir;
        const fs::path sound = dir.path() / "sound.mka";
        auto extracted = run_tool(tool_path("mkvmerge"), {"--disable-lacing", "-o", sound.string(), "--no-video", "--no-subtitles",
                                                        "--no-chapters", "--no-global-tags", "--no-track-tags", movie.file.string()});
        ASSERT_TRUE(extracted.ok()) << extracted.error();
        const std::optional<TrackPackets> read = read_matroska_packets(sound);
        ASSERT_EQ(read.has_value(), movie.read);
        if (!read) continue;
        auto probed = probe_file(tool_path("ffprobe"), sound.string());
        ASSERT_TRUE(probed.ok()) << probed.error();
        const MediaInfo& media = *probed;
        std::map<int, std::int64_t> rates;
        for (std::size_t k = 0; k < media.audio.size(); ++k) rates[static_cast<int>(k)] = media.audio[k].sample_rate;
        auto listing = run_tool(tool_path("ffprobe"), {"-v", "error", "-show_entries",
                                                     "packet=stream_index,pts_time,duration_time:packet_side_data=discard_padding",
                                                     "-of", "csv=p=0", sound.string()});
        ASSERT_TRUE(listing.ok()) << listing.error();
        const auto expected = parse_sound_packets(*listing, rates);
        const auto got = sound_packets_of(*read, rates);
        ASSERT_EQ(got.size(), expected.size());
        for (const auto& [track, packets] : expected) {
            SCOPED_TRACE("track " + std::to_string(track));
            ASSERT_EQ(got.at(track).size(), packets.size());
            for (std::size_t i = 0; i < packets.size(); ++i) {
                EXPECT_NEAR(got.at(track)[i].pts, packets[i].pts, 1e-6) << "packet " << i;
                EXPECT_NEAR(got.at(track)[i].duration, packets[i].duration, 1e-6) << "packet " << i;
                EXPECT_NEAR(got.at(track)[i].dropped, packets[i].dropped, 1e-9) << "packet " << i;
            }
        }
    }
}

// A render's length is read from its file's head, and must be the length ffprobe gives,
// to the microsecond, for files of either writer.
TEST(MatroskaSpans, TheLengthIsFfprobes) {
    TempDir dir;
    const fs::path by_mkvmerge = dir.path() / "hevc.mkv";
    ASSERT_TRUE(run_tool(tool_path("mkvmerge"), {"-q", "-o", by_mkvmerge.string(), test_media("kinds-hevc.mp4").string()}).ok());
    for (const fs::path& file : {test_media("kinds-h264.mkv"), test_media("kinds-vp9.webm"), test_media("full.mkv"), test_media("beeps.mkv"),
                                 test_media("long.mkv"), by_mkvmerge}) {
        auto probed = probe_file(tool_path("ffprobe"), file.string());
        ASSERT_TRUE(probed.ok()) << probed.error();
        EXPECT_EQ(read_matroska_duration(file), std::optional<double>(probed->duration)) << file.filename();
    }
    EXPECT_EQ(read_matroska_duration(test_media("kinds-hevc.mp4")), std::nullopt);
    EXPECT_EQ(read_matroska_duration(test_media("notamovie.txt")), std::nullopt);
}

// Which laced movies the one pass can seek in. mkvmerge laces AAC and AC-3 (with the codec
// delays ffmpeg 7 writes for them, 21.333 and 5.333 ms) so that a block before a keyframe's
// cluster holds only packets that begin before it; its blocks of Opus, untimed or timed by a
// default length, run past the keyframe (the 6.5 ms delay puts their start before it), and a
// seek there loses what they hold after it.
TEST(MatroskaSpans, LacedBlocksThatASeekLosesPartOf) {
    TempDir dir;
    auto copy = [&](const char* name, const char* movie, std::vector<std::string> options) {
        const fs::path file = dir.path() / name;
        std::vector<std::string> args = {"-q", "-o", file.string()};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(test_media(movie).string());
        EXPECT_TRUE(run_tool(tool_path("mkvmerge"), args).ok()) << name;
        return file;
    };
    const struct {
        fs::path file;
        bool lost;
    } cases[] = {
        {test_media("kinds-h264.mkv"), false},  // as ffmpeg writes it: nothing laced
        {copy("aac-ac3.mkv", "kinds-h264.mkv", {}), false},
        {copy("opus.mkv", "kinds-vp9.webm", {}), true},
        {copy("opus-timed.mkv", "kinds-vp9.webm", {"--default-duration", "1:20ms"}), true},
    };
    for (const auto& c : cases) EXPECT_EQ(matroska_laced_untimed(c.file), std::optional<bool>(c.lost)) << c.file.filename();
}

TEST(MatroskaSpans, WhatItCannotReadIsLeftToFfprobe) {
    TempDir dir;
    EXPECT_FALSE(read_matroska_spans(dir.path() / "missing.mkv"));
    const fs::path text = dir.path() / "not.mkv";
    write_file(text, "not a Matroska file at all");
    EXPECT_FALSE(read_matroska_spans(text));
    // Cut short in the middle of a cluster.
    const fs::path whole = test_media("kinds-h264.mkv");
    const fs::path cut = dir.path() / "cut.mkv";
    fs::copy_file(whole, cut);
    fs::resize_file(cut, fs::file_size(whole) / 2);
    EXPECT_FALSE(read_matroska_spans(cut));
}
