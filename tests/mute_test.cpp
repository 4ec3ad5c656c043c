/*
 * These tests check the steps that silence stretches of a movie's sound. Mute ranges first become
 * a run of kept and muted parts, and those parts are then moved onto packet boundaries, since a
 * track is cut only between packets. Further tests cover the length of silence to request from an
 * encoder that gives whole frames, and the reading of the packet listing that supplies times and
 * dropped samples. Most checks run over tables whose text names the failing case.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "mute.h"

using namespace reelcard;

namespace {

// Writes parts as text such as "K0.00-2.00 M2.00-3.00 K3.00-": K is kept, M is muted, and a part
// without an end stops at the dash. The flags are read by the part's index, so there must be one
// for each part. Times are rounded to two decimals, so smaller differences do not show.
std::string describe(const MuteParts& parts) {
    std::string text;
    for (std::size_t j = 0; j < parts.parts.size(); ++j) {
        char buffer[64];
        const SplitPart& part = parts.parts[j];
        if (part.end)
            std::snprintf(buffer, sizeof buffer, "%s%.2f-%.2f", parts.muted[j] ? "M" : "K", part.start, *part.end);
        else
            std::snprintf(buffer, sizeof buffer, "%s%.2f-", parts.muted[j] ? "M" : "K", part.start);
        text += (text.empty() ? "" : " ") + std::string(buffer);
    }
    return text;
}

// A track of `count` packets of 20 ms from 0, the last one dropping `dropped` seconds.
std::vector<SoundPacket> packets_of(std::size_t count, double dropped = 0) {
    std::vector<SoundPacket> packets;
    for (std::size_t i = 0; i < count; ++i) packets.push_back(SoundPacket{0.02 * static_cast<double>(i), 0.02, 0});
    // Needs a count of at least 1, as back() on an empty vector is undefined.
    packets.back().dropped = dropped;
    return packets;
}

}  // namespace

TEST(Mute, PartsOfATrack) {
    const struct {
        const char* why;
        std::vector<SplitPart> mutes;
        double least;
        const char* parts;
    } cases[] = {
        {"one mute in the middle", {{2, 3}}, 0, "K0.00-2.00 M2.00-3.00 K3.00-"},
        {"a mute from the start", {{0, 1}}, 0, "M0.00-1.00 K1.00-"},
        {"a mute to the end", {{8, 10}}, 0, "K0.00-8.00 M8.00-10.00"},
        {"overlapping mutes become one", {{2, 4}, {3, 5}}, 0, "K0.00-2.00 M2.00-5.00 K5.00-"},
        {"touching mutes become one", {{2, 3}, {3, 4}}, 0, "K0.00-2.00 M2.00-4.00 K4.00-"},
        {"a short mute is widened to the least", {{2, 2.01}}, 0.07, "K0.00-2.00 M2.00-2.07 K2.07-"},
        {"mutes closer than the least become one", {{2, 3}, {3.05, 4}}, 0.07, "K0.00-2.00 M2.00-4.00 K4.00-"},
        {"a mute that ends near the end runs to it", {{9, 9.95}}, 0.07, "K0.00-9.00 M9.00-10.00"},
        {"without a least a sliver at the end stays", {{9, 9.95}}, 0, "K0.00-9.00 M9.00-9.95 K9.95-"},
    };
    // The track lasts 10 s, so a mute ending at 10 leaves no kept part after it. With a least of
    // 0.07, the 0.05 s left after 9.95 is too short to stand alone and joins the mute.
    for (const auto& c : cases) EXPECT_EQ(describe(mute_parts(c.mutes, 10, c.least)), c.parts) << c.why;
}

// A later piece is split half a packet before its first packet: packet 15 starts at 0.30, so the
// split is at 0.29. In the case inside one packet, 0.301 and 0.305 would both lead to packet 16,
// so the part after the mute moves on to packet 17.
TEST(Mute, TracksAreCutBetweenPackets) {
    const struct {
        const char* why;
        std::vector<SplitPart> parts;
        std::vector<bool> muted;
        std::vector<std::size_t> firsts;   // each piece's first packet
        std::vector<double> split_starts;  // where mkvmerge is asked to begin each part
    } cases[] = {
        {"a mute on packet starts", {{0, 0.3}, {0.3, 0.5}, {0.5, std::nullopt}}, {false, true, false}, {0, 15, 25}, {0, 0.29, 0.49}},
        {"a start half a millisecond late still takes the packet there", {{0, 0.3004}, {0.3004, 0.5}, {0.5, std::nullopt}},
         {false, true, false}, {0, 15, 25}, {0, 0.29, 0.49}},
        {"a start later than that takes the next packet", {{0, 0.3006}, {0.3006, 0.5}, {0.5, std::nullopt}},
         {false, true, false}, {0, 16, 25}, {0, 0.31, 0.49}},
        {"a mute inside one packet still holds a packet", {{0, 0.301}, {0.301, 0.305}, {0.305, std::nullopt}},
         {false, true, false}, {0, 16, 17}, {0, 0.31, 0.33}},
        {"parts after the last packet are left out", {{0, 0.5}, {0.5, 1.2}, {1.2, std::nullopt}}, {false, true, false}, {0, 25}, {0, 0.49}},
    };
    const std::vector<SoundPacket> packets = packets_of(50);
    for (const auto& c : cases) {
        const TrackCut cut = cut_at_packets(packets, MuteParts{c.parts, c.muted});
        // Stops here on a wrong count, because the loop below indexes the expected values by
        // piece.
        ASSERT_EQ(cut.pieces.size(), c.firsts.size()) << c.why;
        ASSERT_EQ(cut.split.size(), c.firsts.size()) << c.why;
        std::size_t packets_in_pieces = 0;
        for (std::size_t i = 0; i < cut.pieces.size(); ++i) {
            EXPECT_EQ(cut.pieces[i].first, c.firsts[i]) << c.why << ", piece " << i;
            EXPECT_NEAR(cut.split[i].start, c.split_starts[i], 1e-9) << c.why << ", piece " << i;
            EXPECT_EQ(cut.muted[i], c.muted[i]) << c.why;
            // Pieces follow each other: each ends where the next begins, as their packets do.
            if (i + 1 < cut.pieces.size()) {
                EXPECT_NEAR(*cut.split[i].end, cut.split[i + 1].start, 1e-12) << c.why;
                EXPECT_NEAR(cut.pieces[i].start + cut.pieces[i].length, cut.pieces[i + 1].start, 1e-9) << c.why;
            }
            packets_in_pieces += cut.pieces[i].count;
        }
        // The last piece stays open even where its part had an end, as with 1.2 in the last case,
        // so it takes the track's remainder.
        EXPECT_FALSE(cut.split.back().end) << c.why;
        // Together with the first packets checked above, this shows that no packet is lost or
        // counted twice.
        EXPECT_EQ(packets_in_pieces, packets.size()) << c.why;
    }
    // The samples the last packet drops are not played, so they are not part of its piece.
    const TrackCut padded = cut_at_packets(packets_of(50, 0.005), MuteParts{{{0, 0.5}, {0.5, std::nullopt}}, {true, false}});
    // 25 packets of 0.02 s make 0.5 s, less the 0.005 dropped.
    EXPECT_NEAR(padded.pieces.back().length, 0.495, 1e-9);
}

TEST(Mute, SilencesAreAskedForInWholeFrames) {
    const double frame = 1024.0 / 48000;
    const SilenceFit fit{1.0, 47, frame};  // asked for 1 s, the encoder gave 47 whole frames
    const struct {
        double wanted;
        std::optional<std::int64_t> frames;
    } cases[] = {
        {47 * frame, 47}, {2.0, 94}, {94.4 * frame, 94}, {94.6 * frame, 95}, {2 * frame, 2}, {1.4 * frame, std::nullopt}, {0.001, std::nullopt},
    };
    for (const auto& c : cases) {
        // The request moves from the known fit by the difference in length. For 2.0 s, 93.75
        // frames round to 94, which is 47 more than the fit, so it asks for 1 + 47 * 1024 / 48000,
        // about 2.0027 s. A length of 1.4 frames rounds to one and gets no answer, while two
        // frames do.
        const auto ask = ask_for_silence(fit, c.wanted);
        ASSERT_EQ(ask.has_value(), c.frames.has_value()) << c.wanted;
        if (!ask) continue;
        EXPECT_NEAR(ask->length, static_cast<double>(*c.frames) * frame, 1e-9) << c.wanted;
        EXPECT_NEAR(ask->asked - fit.asked, ask->length - fit.length(), 1e-9) << c.wanted;
        EXPECT_LE(std::abs(ask->length - c.wanted), frame / 2 + 1e-9) << c.wanted;
    }
}

TEST(Mute, PacketListings) {
    const std::string listing =
        "0,0.000000,0.021333\n"
        "1,0.000000,0.032000\n"
        "0,0.021000,0.021333,\n"
        "\n"
        "not,a,packet\n"
        "0,0.043000,0.021333,512\n"
        "1,0.032000,0.032000\r\n";
    // Only stream 0 has a sample rate here, which turns its 512 dropped samples into about 0.0107
    // s. Stream 1 is still listed without one.
    const auto packets = parse_sound_packets(listing, {{0, 48000}});
    // The blank line and the one without numbers add no stream, while a trailing comma or a
    // carriage return does not cost a packet.
    ASSERT_EQ(packets.size(), 2u);
    ASSERT_EQ(packets.at(0).size(), 3u);
    ASSERT_EQ(packets.at(1).size(), 2u);
    EXPECT_NEAR(packets.at(0)[1].pts, 0.021, 1e-12);
    EXPECT_EQ(packets.at(0)[1].dropped, 0);
    EXPECT_NEAR(packets.at(0)[2].dropped, 512.0 / 48000, 1e-12);
    EXPECT_NEAR(packets.at(1)[1].duration, 0.032, 1e-12);
}
