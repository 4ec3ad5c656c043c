// Real renders of one 12 s movie of every kind (tests/media: kinds-*), each with a remove, a
// replace, a mute and a text over video, checked for what a viewer would notice: a decode
// message, a track that starts or ends away from the picture, a pause where pieces meet, a
// wrong length, a cut point that is no keyframe of the source, cues and chapters that moved.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "file_io.h"
#include "render_support.h"
#include "text.h"

using namespace reelcard;
using namespace reelcard::testing;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + 1) parts.push_back(text.substr(from, at - from));
    parts.push_back(text.substr(from));
    return parts;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::string& line : split(text, '\n'))
        if (!trim(line).empty()) lines.push_back(line);
    return lines;
}

struct Packet {
    double pts = 0;
    double duration = 0;
    std::int64_t size = 0;
};

struct Streams {
    std::map<int, std::string> types;           // stream index -> "video", "audio", "subtitle", …
    std::map<int, std::string> codecs;
    std::map<int, std::vector<Packet>> packets;  // sorted by time
    double start_time = 0;                       // of the container
};

Streams read_streams(const fs::path& file) {
    Streams streams;
    auto listing = run_tool(tool_path("ffprobe"), {"-v", "error", "-show_entries", "stream=index,codec_type,codec_name", "-of",
                                                 "csv=p=0", file.string()});
    for (const std::string& line : split_lines(listing.value())) {
        auto fields = split(line, ',');
        if (fields.size() < 3) continue;
        const int index = std::stoi(fields[0]);
        streams.codecs[index] = fields[1];
        streams.types[index] = fields[2];
    }
    // AVI keeps no presentation times: its pictures are timed by their decoding times.
    auto packets = run_tool(tool_path("ffprobe"), {"-v", "error", "-show_entries", "packet=stream_index,pts_time,dts_time,duration_time,size",
                                                 "-of", "csv=p=0", file.string()});
    for (const std::string& line : split_lines(packets.value())) {
        auto fields = split(line, ',');
        if (fields.size() < 5) continue;
        const std::string& time = fields[1] != "N/A" ? fields[1] : fields[2];
        if (time == "N/A") continue;
        Packet packet{std::stod(time), fields[3] == "N/A" ? 0.0 : std::stod(fields[3]), std::stoll(fields[4])};
        streams.packets[std::stoi(fields[0])].push_back(packet);
    }
    for (auto& [index, list] : streams.packets)
        std::sort(list.begin(), list.end(), [](const Packet& a, const Packet& b) { return a.pts < b.pts; });
    auto start = run_tool(tool_path("ffprobe"), {"-v", "error", "-show_entries", "format=start_time", "-of", "csv=p=0", file.string()});
    streams.start_time = parse_f64(trim(start.value())).value_or(0);
    return streams;
}

// Where a stream's decoding times, in the order its packets are stored, fail to increase:
// "stream 0 at 20.160 after 20.160", or nothing. A player's demuxer (and ffmpeg's muxers)
// refuse such packets, and pictures decoded out of turn show in the wrong order.
std::vector<std::string> decoding_times_out_of_order(const fs::path& file) {
    auto listing = run_tool(tool_path("ffprobe"), {"-v", "error", "-show_entries", "packet=stream_index,dts_time", "-of", "csv=p=0",
                                                 file.string()});
    std::vector<std::string> faults;
    if (!listing) return {listing.error()};
    std::map<int, double> last;
    for (const std::string& line : split_lines(*listing)) {
        auto fields = split(line, ',');
        if (fields.size() < 2 || fields[1] == "N/A") continue;
        const int stream = std::stoi(fields[0]);
        const double dts = std::stod(fields[1]);
        if (last.count(stream) && dts <= last[stream])
            faults.push_back("stream " + fields[0] + " at " + fixed(dts, 3) + " after " + fixed(last[stream], 3));
        last[stream] = dts;
    }
    return faults;
}

int first_of(const Streams& streams, const std::string& type) {
    for (const auto& [index, kind] : streams.types)
        if (kind == type && streams.packets.count(index)) return index;
    return -1;
}

double start_of(const std::vector<Packet>& packets) { return packets.front().pts; }
double end_of(const std::vector<Packet>& packets) {
    double end = 0;
    for (const Packet& p : packets) end = std::max(end, p.pts + p.duration);
    return end;
}

// Text cues as (start, end), without MP4's empty filler samples.
std::vector<std::pair<double, double>> cues_of(const Streams& streams) {
    std::vector<std::pair<double, double>> cues;
    const int index = first_of(streams, "subtitle");
    if (index < 0) return cues;
    for (const Packet& p : streams.packets.at(index))
        if (p.size > 2) cues.emplace_back(p.pts, p.pts + p.duration);
    return cues;
}

std::vector<std::pair<double, std::string>> chapters_of(const fs::path& file) {
    auto listing = run_tool(tool_path("ffprobe"), {"-v", "error", "-show_entries", "chapter=start_time:chapter_tags=title", "-of",
                                                 "csv=p=0", file.string()});
    std::vector<std::pair<double, std::string>> chapters;
    for (const std::string& line : split_lines(listing.value())) {
        auto fields = split(line, ',');
        if (fields.size() >= 2) chapters.emplace_back(std::stod(fields[0]), fields[1]);
    }
    return chapters;
}

// The average brightness (0-255) of the top fifth of the picture shown at `time`, where a
// card has no text; none when ffmpeg cannot tell.
std::optional<double> brightness_at(const fs::path& file, double time) {
    auto stats = run_tool(tool_path("ffmpeg"), {"-v", "error", "-ss", fixed(time, 3), "-i", file.string(), "-frames:v", "1", "-vf",
                                              "crop=iw:ih/5:0:0,format=gray,signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=-",
                                              "-f", "null", "-"});
    if (!stats) return std::nullopt;
    const auto at = stats->find("YAVG=");
    if (at == std::string::npos) return std::nullopt;
    return parse_f64(trim(stats->substr(at + 5, stats->find('\n', at) - at - 5)));
}

// The loudest sample (dB below full scale) of the `track`-th sound track of `file` over
// [start, start + length]; -inf for digital silence; none when ffmpeg cannot tell.
std::optional<double> loudest(const fs::path& file, int track, double start, double length) {
    auto stats = run_tool(tool_path("ffmpeg"), {"-v", "error", "-ss", fixed(start, 3), "-t", fixed(length, 3), "-i", file.string(), "-map",
                                              "0:a:" + std::to_string(track), "-af",
                                              "astats=metadata=1:reset=0,ametadata=mode=print:key=lavfi.astats.Overall.Peak_level:file=-",
                                              "-f", "null", "-"});
    if (!stats) return std::nullopt;
    const std::string key = "Peak_level=";
    const auto at = stats->rfind(key);
    if (at == std::string::npos) return std::nullopt;
    const std::string value(trim(stats->substr(at + key.size(), stats->find('\n', at) - at - key.size())));
    if (value == "-inf") return -HUGE_VAL;
    return parse_f64(value);
}

// The sample rate of every sound track that has packets, in order.
std::vector<std::string> sample_rates(const fs::path& file, const Streams& streams) {
    auto listing = run_tool(tool_path("ffprobe"), {"-v", "error", "-select_streams", "a", "-show_entries", "stream=index,sample_rate", "-of",
                                                 "csv=p=0", file.string()});
    // (A transport stream's tracks are listed again for each of its programs.)
    std::map<int, std::string> by_index;
    for (const std::string& line : split_lines(listing.value())) {
        auto fields = split(line, ',');
        if (fields.size() >= 2 && streams.packets.count(std::stoi(fields[0]))) by_index[std::stoi(fields[0])] = fields[1];
    }
    std::vector<std::string> rates;
    for (const auto& [index, rate] : by_index) rates.push_back(rate);
    return rates;
}

// What the output is made of, in source time relative to the source's first picture.
struct Segment {
    bool card = false;
    double from = 0, to = 0;  // kept source stretch
    double length = 0;
};

const char* const all_kinds = R"([
    {"id":"remove","kind":"remove","start":1.9,"end":4.1},
    {"id":"replace","kind":"replace","start":5.9,"end":8.1,"text":"A card in place of the cut","duration":1.5},
    {"id":"mute","kind":"mute","start":8.3,"end":8.9},
    {"id":"text","kind":"textOverVideo","start":9.9,"end":12,"text":"Text over the picture"}])";

// Renders `movie` into `container` and checks the output as a viewer would see it.
// Cards are drawn with the preset a user gets unless one is given: the headers of a card made
// with another preset than the movie's differ more, which is where joins go wrong.
// `logs`, where given, gets the render's log.
void check_render(const fs::path& source, const std::string& container, const std::string& edits = all_kinds,
                  std::vector<std::string>* logs = nullptr) {
    SCOPED_TRACE(source.filename().string() + " to " + container);
    TempDir dir;
    const fs::path output = dir / ("out." + container);
    RenderRun run;
    RenderRequest request = request_for(source, edits, output, container);
    request.style.preset = CardStyle{}.preset;
    auto result = run.render(request);
    if (logs) *logs = run.logs;
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(decode_errors(output), "");
    EXPECT_EQ(decoding_times_out_of_order(output), std::vector<std::string>{});

    const Streams in = read_streams(source);
    const Streams out = read_streams(output);
    const int in_video = first_of(in, "video"), out_video = first_of(out, "video");
    ASSERT_GE(out_video, 0);
    const std::vector<Packet>& picture = out.packets.at(out_video);
    const std::vector<Packet>& source_picture = in.packets.at(in_video);
    const double frame = source_picture.size() > 1 ? source_picture[1].pts - source_picture[0].pts : 0.04;
    // The editor's times count from the container's start where that is later (a transport
    // stream's 1.4 s); the few milliseconds of an Opus track's codec delay do not move them.
    const double editor_zero = std::abs(in.start_time) > 0.01 ? in.start_time : 0.0;
    const double source_picture_start = start_of(source_picture) - editor_zero;

    // The same sound tracks in the same codecs: nothing carried as PCM on the way comes out so.
    std::vector<std::string> in_codecs, out_codecs;
    for (const auto& [index, type] : in.types)
        if (type == "audio") in_codecs.push_back(in.codecs.at(index));
    for (const auto& [index, type] : out.types)
        if (type == "audio") out_codecs.push_back(out.codecs.at(index));
    // MP4 marks MP2 and MP3 alike, as MPEG-1 sound; ffprobe calls both MP3 there.
    if (container == "mp4")
        for (std::string& codec : in_codecs)
            if (codec == "mp2") codec = "mp3";
    EXPECT_EQ(out_codecs, in_codecs);

    // Every cut point is a keyframe of the source, in the source's own times.
    std::vector<double> keyframes;
    auto listing = run_tool(tool_path("ffprobe"), {"-v", "error", "-select_streams", "V:0", "-show_entries", "packet=pts_time,dts_time,flags",
                                                 "-of", "csv=p=0", source.string()});
    for (const std::string& line : split_lines(listing.value())) {
        auto fields = split(line, ',');
        if (fields.size() < 3 || fields[2].find('K') == std::string::npos) continue;
        const std::string& time = fields[0] != "N/A" ? fields[0] : fields[1];
        if (time != "N/A") keyframes.push_back(std::stod(time) - editor_zero);
    }
    const double source_end = end_of(source_picture) - editor_zero;
    std::vector<AppliedEdit> cuts;
    for (const AppliedEdit& applied : result->applied) {
        if (applied.kind == EditKind::Mute) continue;
        for (double t : {applied.actual_start, applied.actual_end}) {
            const bool keyframe = std::any_of(keyframes.begin(), keyframes.end(), [&](double k) { return std::abs(k - t) < 0.001; });
            // (A cut from the movie's start is reported from 0, before a first picture a few
            // milliseconds later.)
            const bool movie_start = t == 0;
            EXPECT_TRUE(keyframe || movie_start || std::abs(t - source_end) < frame) << applied.id << " cut at " << t;
        }
        if (applied.kind == EditKind::Remove || applied.kind == EditKind::Replace) cuts.push_back(applied);
    }
    std::sort(cuts.begin(), cuts.end(), [](const AppliedEdit& a, const AppliedEdit& b) { return a.actual_start < b.actual_start; });

    // The output is the kept stretches and the cards, in order.
    std::vector<Segment> segments;
    double at = source_picture_start;
    for (const AppliedEdit& cut : cuts) {
        if (cut.actual_start > at + 0.001) segments.push_back(Segment{false, at, cut.actual_start, cut.actual_start - at});
        if (cut.kind == EditKind::Replace) segments.push_back(Segment{true, 0, 0, *cut.card_seconds});
        at = cut.actual_end;
    }
    if (source_end > at + 0.001) segments.push_back(Segment{false, at, source_end, source_end - at});
    double expected_length = 0;
    for (const Segment& s : segments) expected_length += s.length;
    const double out_start = start_of(picture), out_length = end_of(picture) - out_start;
    EXPECT_NEAR(out_length, expected_length, frame * static_cast<double>(cuts.size() + 1)) << "picture length";

    // The picture never pauses where pieces meet, and no two pictures are shown at once.
    for (std::size_t i = 1; i < picture.size(); ++i) {
        EXPECT_LE(picture[i].pts - picture[i - 1].pts, frame + 0.0015) << "picture pauses at " << picture[i - 1].pts;
        EXPECT_GT(picture[i].pts, picture[i - 1].pts) << "two pictures at " << picture[i].pts;
    }

    // Each sound track starts where it did beside the picture and ends with it, without a
    // gap longer than one of its own frames and with its times always increasing.
    const int in_audio_first = first_of(in, "audio");
    for (const auto& [index, type] : out.types) {
        if (type != "audio") continue;
        const std::vector<Packet>& sound = out.packets.at(index);
        const double lead_in_source =
            in_audio_first < 0 ? 0 : start_of(in.packets.at(in_audio_first)) - start_of(source_picture);
        const double lead = start_of(sound) - out_start;
        // (Cut by whole sound frames, which HE-AAC's are longer than a picture: 46 ms.)
        const double sound_frame = sound.size() > 1 ? sound[1].pts - sound[0].pts : 0.0;
        // From the first picture on, the sound sits where it sat beside it in the source; a
        // first stretch keeps the sound before its first picture (a DVB recording's 0.2 s).
        // After a cut from the movie's start, the sound begins with the first whole frame of it
        // after the cut.
        const bool cut_from_start = !segments.front().card && segments.front().from > source_picture_start + 0.001;
        const double lead_kept = cut_from_start ? std::max(lead_in_source - (segments.front().from - source_picture_start), 0.0)
                                                : lead_in_source;
        EXPECT_NEAR(lead, segments.front().card ? 0.0 : lead_kept, cut_from_start ? std::max(frame, sound_frame + 0.0015) : frame)
            << "sound " << index << " starts";
        EXPECT_NEAR(end_of(sound), end_of(picture), std::max(frame, sound_frame + 0.0015)) << "sound " << index << " ends";
        // A packet whose length the reader does not give (ffmpeg's Matroska reader on the
        // first of HE-AAC written without a default length) is taken to be as long as the next.
        auto length = [&](std::size_t i) { return sound[i].duration > 0 || i + 1 >= sound.size() ? sound[i].duration : sound[i + 1].duration; };
        for (std::size_t i = 1; i < sound.size(); ++i) {
            EXPECT_GT(sound[i].pts, sound[i - 1].pts) << "sound " << index << " goes back at " << sound[i].pts;
            // Sound that strays across a join and reaches the muxer is pushed on behind what
            // came before it, a tick apart (ffmpeg 5's MP4, 21 µs): packets at once. (At a join
            // the sound after it may begin within a packet of the sound before, not within a
            // millisecond.)
            EXPECT_GE(sound[i].pts - sound[i - 1].pts, 0.0009) << "sound " << index << " piles up at " << sound[i].pts;
            EXPECT_LE(sound[i].pts - (sound[i - 1].pts + length(i - 1)), length(i - 1) + 0.0015)
                << "sound " << index << " pauses at " << sound[i - 1].pts;
        }
    }

    auto map = [&](double t) -> std::optional<double> {
        double offset = out_start;
        for (const Segment& s : segments) {
            if (!s.card && s.from - 0.0005 <= t && t < s.to) return offset + t - s.from;
            offset += s.length;
        }
        return std::nullopt;
    };

    // Every card shows its black background: pictures decoded with another piece's stream
    // headers come out grey or green, at times without a decode message.
    std::vector<double> card_middles;
    double offset = out_start;
    for (const Segment& s : segments) {
        if (s.card) card_middles.push_back(offset + s.length / 2);
        offset += s.length;
    }
    for (const AppliedEdit& applied : result->applied)
        if (applied.kind == EditKind::TextOverVideo)
            if (auto start = map(applied.actual_start)) card_middles.push_back(*start + (applied.actual_end - applied.actual_start) / 2);
    // Those are the output's own times; ffmpeg's seeks count from the file's start, which is
    // later where the output begins after 0 (the pictures mkvmerge unpacks from an Xvid AVI's
    // packed B-frames are shown from 0.16 s on, and the sound there with them).
    const double out_zero = out.start_time;
    for (double middle : card_middles)
        EXPECT_LT(brightness_at(output, middle - out_zero).value_or(255), 20) << "card at " << middle;

    // Each sound track plays at its own rate still (HE-AAC's silences are coded at half of
    // it), is silent where a card stands in for a cut, and sounds again right after it
    // wherever the source sounds there.
    const std::vector<std::string> rates = sample_rates(output, out);
    EXPECT_EQ(rates, sample_rates(source, in));
    offset = out_start;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& s = segments[i];
        if (s.card) {
            for (int k = 0; k < static_cast<int>(rates.size()); ++k) {
                EXPECT_LT(loudest(output, k, offset - out_zero + 0.1, s.length - 0.2).value_or(0), -70)
                    << "sound " << k << " in the card at " << offset;
                if (i + 1 == segments.size() || segments[i + 1].card || segments[i + 1].length < 0.4) continue;
                const double after = offset + s.length + 0.05;
                // (ffmpeg's seeks count from the file's start, as the editor's times do.)
                const double in_source = loudest(source, k, segments[i + 1].from + 0.05, 0.2).value_or(-HUGE_VAL);
                if (in_source > -30) {
                    EXPECT_GT(loudest(output, k, after - out_zero, 0.2).value_or(-HUGE_VAL), in_source - 6)
                        << "sound " << k << " after the card at " << after;
                }
            }
        }
        offset += s.length;
    }

    // Cues and chapters sit where their source times map, within 10 ms.
    auto stretch_end = [&](double t) {
        for (const Segment& s : segments)
            if (!s.card && s.from - 0.0005 <= t && t < s.to) return s.to;
        return t;
    };
    std::vector<std::pair<double, double>> expected_cues;
    for (auto [a, b] : cues_of(in)) {
        a -= editor_zero, b -= editor_zero;
        if (auto start = map(a)) expected_cues.emplace_back(*start, *start + std::min(b, stretch_end(a)) - a);
    }
    const auto out_cues = cues_of(out);
    ASSERT_EQ(out_cues.size(), expected_cues.size());
    for (std::size_t i = 0; i < out_cues.size(); ++i) {
        EXPECT_NEAR(out_cues[i].first, expected_cues[i].first, 0.010) << "cue " << i << " starts";
        EXPECT_NEAR(out_cues[i].second, expected_cues[i].second, 0.010) << "cue " << i << " ends";
    }
    // A chapter whose start was cut begins where the kept movie resumes, unless it was cut up
    // to the next one's start (these chapters run until the next one).
    const auto source_chapters = chapters_of(source);
    std::vector<std::pair<double, std::string>> expected_chapters;
    for (std::size_t i = 0; i < source_chapters.size(); ++i) {
        const double t = source_chapters[i].first - editor_zero;
        const double until = i + 1 < source_chapters.size() ? source_chapters[i + 1].first - editor_zero : HUGE_VAL;
        std::optional<double> mapped = map(t);
        double offset = out_start;
        for (const Segment& s : segments) {
            if (mapped) break;
            if (!s.card && s.from > t && s.from < until) mapped = offset;
            offset += s.length;
        }
        if (mapped) expected_chapters.emplace_back(std::max(*mapped, 0.0), source_chapters[i].second);
    }
    const auto out_chapters = chapters_of(output);
    ASSERT_EQ(out_chapters.size(), expected_chapters.size());
    for (std::size_t i = 0; i < out_chapters.size(); ++i) {
        EXPECT_EQ(out_chapters[i].second, expected_chapters[i].second);
        EXPECT_NEAR(out_chapters[i].first, expected_chapters[i].first, 0.010) << out_chapters[i].second;
    }
}

}  // namespace

TEST(RenderKinds, H264WithAacAndAc3InMatroska) {
    check_render(test_media("kinds-h264.mkv"), "mkv");
    check_render(test_media("kinds-h264.mkv"), "mp4");
}

TEST(RenderKinds, Hevc10WithBFramesInMp4) {
    check_render(test_media("kinds-hevc.mp4"), "mp4");
    check_render(test_media("kinds-hevc.mp4"), "mkv");
}

// What follows a card in the joined movie, directly or across a removed stretch, is decoded
// with the movie's own stream headers again, and a card inside such a stretch with its own.
TEST(RenderKinds, PicturesAfterACardUseTheMovieHeaders) {
    const char* const replace_then_remove = R"([
        {"id":"replace","kind":"replace","start":2,"end":4,"text":"A card","duration":1},
        {"id":"remove","kind":"remove","start":4,"end":6},
        {"id":"text","kind":"textOverVideo","start":8,"end":10,"text":"Text over the picture"}])";
    const char* const text_then_remove = R"([
        {"id":"text","kind":"textOverVideo","start":2,"end":4,"text":"Text over the picture"},
        {"id":"remove","kind":"remove","start":4,"end":10}])";
    for (const char* movie : {"kinds-h264.mkv", "kinds-hevc.mp4"})
        for (const char* edits : {replace_then_remove, text_then_remove}) check_render(test_media(movie), "mkv", edits);
}

TEST(RenderKinds, Mpeg2TransportStreamWithLateMp2) {
    check_render(test_media("kinds-mpeg2.ts"), "mkv");
    check_render(test_media("kinds-mpeg2.ts"), "mp4");
}

// A DVD's program stream, some of whose packets carry no time: ffmpeg makes them up from the
// decoding times, or could write none of them into Matroska.
TEST(RenderKinds, Mpeg2ProgramStreamWithUntimedPackets) {
    check_render(test_media("kinds-mpeg2.vob"), "mkv");
    check_render(test_media("kinds-mpeg2.vob"), "mp4");
}

TEST(RenderKinds, Vp9WithOpusInWebm) {
    check_render(test_media("kinds-vp9.webm"), "mkv");
    check_render(test_media("kinds-vp9.webm"), "mp4");
}

TEST(RenderKinds, Mpeg4WithMp3InAvi) {
    check_render(test_media("kinds-mpeg4.avi"), "mkv");
    check_render(test_media("kinds-mpeg4.avi"), "mp4");
}

TEST(RenderKinds, PcmAndFlacInMatroska) {
    check_render(test_media("kinds-flac.mkv"), "mkv");
    // Only mutes: the sound is still cut up, so the FLAC is still carried as PCM and back.
    check_render(test_media("kinds-flac.mkv"), "mkv", R"([{"id":"m1","kind":"mute","start":2.3,"end":2.9},{"id":"m2","kind":"mute","start":7,"end":7.01}])");
}

// Sound and containers as other encoders write them.
TEST(RenderKinds, HeAacInMatroskaAndMp4) {
    for (const char* movie : {"kinds-heaac.mkv", "kinds-heaac.mp4"})
        for (const char* container : {"mkv", "mp4"}) check_render(test_media(movie), container, all_kinds);
    // Before other sound: a card's HE-AAC silence is made apart from its others and goes in
    // its own track's place.
    TempDir dir;
    const fs::path mixed = dir / "kinds-heaac-first.mkv";
    ASSERT_TRUE(run_tool(tool_path("mkvmerge"), {"-q", "-o", mixed.string(), test_media("kinds-heaac.mkv").string(), "--no-video", "--no-subtitles",
                                                 "--no-chapters", test_media("kinds-h264.mkv").string()})
                    .ok());
    check_render(mixed, "mkv", all_kinds);
}

TEST(RenderKinds, Mp3InMp4) {
    check_render(test_media("kinds-mp3.mp4"), "mp4");
    check_render(test_media("kinds-mp3.mp4"), "mkv");
}

bool written_in_one_pass(const RenderRun& run);

// Vorbis packets are read with their encoder's own codebooks, so a card's silence goes into
// such a track only once it is encoded again whole, with the settings of the silence: also
// with a card and no mute, and from a copy by mkvmerge (its sound laced).
TEST(RenderKinds, Vp8WithVorbisInWebm) {
    TempDir dir;
    const fs::path by_mkvmerge = dir / "kinds-vp8-mkvmerge.mkv";
    ASSERT_TRUE(run_tool(tool_path("mkvmerge"), {"-q", "-o", by_mkvmerge.string(), test_media("kinds-vp8.webm").string()}).ok());
    // One that a cut with no card would be written from in one pass, which reads the source's
    // own sound: it is split and joined.
    const fs::path h264 = dir / "kinds-h264-vorbis.mkv";
    ASSERT_TRUE(run_tool(tool_path("ffmpeg"), {"-v", "error", "-i", test_media("kinds-h264.mkv").string(), "-map", "0:v", "-map", "0:a:0",
                                             "-map", "0:s", "-c", "copy", "-c:a", "libvorbis", "-q:a", "4", h264.string()})
                    .ok());
    const char* const card_alone = R"([{"id":"replace","kind":"replace","start":5.9,"end":8.1,"text":"A card","duration":1.5}])";
    for (const fs::path& movie : {test_media("kinds-vp8.webm"), by_mkvmerge, h264})
        for (const char* edits : {all_kinds, card_alone}) {
            check_render(movie, "mkv", edits);
            RenderRun run;
            auto result = run.render(request_for(movie, edits, dir / "out.mkv", "mkv"));
            ASSERT_TRUE(result.ok()) << result.error();
            EXPECT_FALSE(written_in_one_pass(run));
            EXPECT_EQ(result->warnings, std::vector<std::string>{"Audio track 1 is Vorbis, which cannot take silence without being encoded again; it was encoded again."});
        }
}

// Movies as other encoders write them: keyframes where x264 finds a scene change, a GOP
// longer than the lookups' first window, reordered pictures in AVI, and codecs that only
// ffmpeg's own encoders write, one of them with every picture a keyframe.
TEST(RenderKinds, PicturesAsOtherEncodersWriteThem) {
    const char* const across_the_long_gop = R"([
        {"id":"text","kind":"textOverVideo","start":0,"end":3.4,"text":"Over the first keyframes"},
        {"id":"replace","kind":"replace","start":3.5,"end":38.5,"text":"In place of 34 seconds","duration":1.5},
        {"id":"mute","kind":"mute","start":40,"end":41}])";
    const char* const removed_across_the_long_gop = R"([
        {"id":"remove","kind":"remove","start":5,"end":37},
        {"id":"mute","kind":"mute","start":40,"end":41}])";
    struct Case {
        const char* movie;
        std::vector<const char*> containers;
        const char* edits;
    } cases[] = {
        // The kept movie after the card resumes at a keyframe off the 2 s grid (7.64 s, 38 s),
        // its sound a fraction of a frame later: the card's silence runs on to there.
        {"written-scenecut.mkv", {"mkv", "mp4"}, all_kinds},
        {"written-longgop.mkv", {"mkv", "mp4"}, across_the_long_gop},
        {"written-longgop.mkv", {"mkv"}, removed_across_the_long_gop},
        // AVI keeps decoding times alone: H.264 with B-frames, and MPEG-4 part 2 with packed ones.
        {"written-h264.avi", {"mkv", "mp4"}, all_kinds},
        {"written-xvid.avi", {"mkv", "mp4"}, all_kinds},
        {"written-cinepak.avi", {"mkv"}, all_kinds},
        {"written-msvideo1.avi", {"mkv"}, all_kinds},
    };
    for (const Case& c : cases)
        for (const char* container : c.containers) check_render(test_media(c.movie), container, c.edits);

    // An edit inside the long GOP, nearer its first keyframe at both ends, cannot be cut.
    TempDir dir;
    RenderRun run;
    auto refused = run.render(request_for(test_media("written-longgop.mkv"), R"([{"id":"inside","kind":"remove","start":10,"end":20}])",
                                          dir / "out.mkv"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Edit 1 (00:00:10.000 – 00:00:20.000) is shorter than the distance between keyframes there (keyframes "
                               "here are at 00:00:04.000 and 00:00:38.000); nothing can be cut without re-encoding. Widen it so that "
                               "its ends move to different keyframes.");
}

// HEVC in AVI, as cameras and rippers write it, with x265's open GOPs and B-frames and
// without B-frames, and HEVC in a transport stream with open GOPs of 2.4 s, as broadcasts
// carry it. A kept stretch begins at a keyframe whose leading pictures, shown before it, lean
// on pictures that were cut away: joined after another piece they could not be decoded
// (ffmpeg 7: "Could not find ref with POC 98"; ffmpeg 5.1 says nothing). One that ends at such
// a keyframe loses the pictures shown just before it, which are decoded after it, while its
// sound ran on to the keyframe: the sound after it played that much late (the AVI's last
// stretch 44 ms, the transport stream's 0.16 s).
TEST(RenderKinds, HevcInAviAndTransportStreams) {
    for (const char* movie : {"written-hevc.avi", "written-hevc-nob.avi"})
        for (const char* container : {"mkv", "mp4"}) check_render(test_media(movie), container, all_kinds);
    // The transport stream's stretches lose three pictures at each such end, more than the
    // checks' frame a cut (they place the card that much late): its decode, its pictures and
    // where its sound ends are checked here. The card is drawn with the user's preset, whose
    // parameter sets differ from the movie's.
    for (const char* container : {"mkv", "mp4"}) {
        SCOPED_TRACE(container);
        TempDir dir;
        const fs::path output = dir / (std::string("out.") + container);
        RenderRun run;
        RenderRequest request = request_for(test_media("written-hevc.ts"), all_kinds, output, container);
        request.style.preset = CardStyle{}.preset;
        auto result = run.render(request);
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(decode_errors(output), "");
        const Streams out = read_streams(output);
        const std::vector<Packet>& picture = out.packets.at(first_of(out, "video"));
        for (std::size_t i = 1; i < picture.size(); ++i) EXPECT_GT(picture[i].pts, picture[i - 1].pts) << "two pictures at " << picture[i].pts;
        const std::vector<Packet>& sound = out.packets.at(first_of(out, "audio"));
        EXPECT_NEAR(end_of(sound), end_of(picture), 0.04) << "the sound ends";
    }
}

// A DVB recording: H.264 with 5.1 AC-3 in a transport stream that starts at 601.4 s, its sound
// 0.2 s before its picture.
TEST(RenderKinds, DvbRecordingWithAc3) {
    for (const char* container : {"mkv", "mp4"}) check_render(test_media("written-dvb.ts"), container, all_kinds);
}

TEST(RenderKinds, RefusedKinds) {
    struct Case {
        const char* movie;
        const char* container;
        std::string message;
    } cases[] = {
        {"kinds-audio.mka", "mkv", "The file has no video stream."},
        {"kinds-flac.mkv", "mp4",
         "MP4 cannot hold this movie's uncompressed sound (pcm_s16le). Choose Matroska for the edited movie; every edit works there."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.movie);
        TempDir dir;
        RenderRun run;
        auto result = run.render(request_for(test_media(c.movie), all_kinds, dir / (std::string("out.") + c.container), c.container));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.message);
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
    // HEVC in AVI as ffmpeg writes it unless given a four-character code: with none, which
    // ffmpeg reads back as raw pictures. Neither container takes those; each once sent the
    // user to the other (the MKV render failed later, in its copy into Matroska).
    TempDir made;
    const fs::path unnamed = made / "unnamed-codec.avi";
    ASSERT_TRUE(run_tool(tool_path("ffmpeg"), {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=2", "-c:v",
                                             "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error", "-f", "avi",
                                             unnamed.string()})
                    .ok());
    for (const auto& [container, message] :
         {std::pair{"mkv", "MKV cannot hold the rawvideo video of this movie (ffmpeg: Raw RGB is not supported Natively in Matroska, you "
                           "can use AVI or NUT or), and neither can MP4. Its picture and sound can only be copied as they are, so this "
                           "movie cannot be edited here."},
          std::pair{"mp4", "MP4 cannot hold the rawvideo video of this movie, and neither can MKV. Its picture and sound can only be "
                           "copied as they are, so this movie cannot be edited here."}}) {
        TempDir dir;
        RenderRun run;
        auto result = run.render(request_for(unnamed, R"([{"id":"a","kind":"remove","start":0.5,"end":1.5}])",
                                             dir / (std::string("out.") + container), container));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), message);
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

// The command line of the one pass in the log, read from the kept stretches' list (from its
// file, or from its input where the ffmpeg started ahead runs it).
std::optional<std::string> one_pass_line(const RenderRun& run) {
    for (const std::string& line : run.logs)
        if (line.rfind("> ffmpeg ", 0) == 0 && line.find(" -f concat -safe 0 ") != std::string::npos) return line;
    return std::nullopt;
}
bool written_in_one_pass(const RenderRun& run) { return one_pass_line(run).has_value(); }

// Renders `movie` into MP4 with check_render and checks that the one pass wrote the MP4 itself,
// with its filters: no Matroska file in between for the MP4 stage to copy again.
void check_mp4_written_by_the_pass(const fs::path& movie, const std::string& edits) {
    SCOPED_TRACE(movie.filename().string() + " " + edits);
    RenderRun run;
    check_render(movie, "mp4", edits, &run.logs);
    const std::string pass = one_pass_line(run).value_or("");
    EXPECT_NE(pass.find(" -bsf:"), std::string::npos) << "filters";
    EXPECT_NE(pass.find("final.mp4"), std::string::npos) << pass;
    EXPECT_EQ(pass.find("final.mkv"), std::string::npos) << pass;
}

// Removes alone from a Matroska or MP4 movie are read straight from it and written once. The concat
// demuxer that reads them passes on packets from outside each kept stretch, differently for
// a file written by ffmpeg (packets in decoding order) and one written by mkvmerge (in time
// order); every picture of the kept stretches must come through once and nothing else.
// mkvmerge's copy laces its sound (several packets to a block), every packet timed by the
// track's default length, and ends the blocks before a keyframe with the last packet that
// begins before it, with ffmpeg 7's codec delays on AAC and AC-3 too: it is read as stored all
// the same. (Laced Opus is not: see LacedSoundIsSplitAndJoined.) Without B-frames, each kept stretch's reading can stop right at its end, and
// the picture needs no filter to drop what was read past it.
TEST(RenderKinds, RemovesAloneAreWrittenInOnePass) {
    TempDir dir;
    const fs::path by_mkvmerge = dir / "kinds-h264-mkvmerge.mkv";
    ASSERT_TRUE(run_tool(tool_path("mkvmerge"), {"-q", "-o", by_mkvmerge.string(), test_media("kinds-h264.mkv").string()}).ok());
    // Times in units of 100 µs, as an MP4's are in units of their own: ffmpeg 5 hands the
    // pass's filters the packets in the millisecond units of the file it writes, ffmpeg 7 in
    // the source's, and they must find the packets to drop either way.
    const fs::path fine_times = dir / "kinds-h264-fine-times.mkv";
    ASSERT_TRUE(run_tool(tool_path("mkvmerge"), {"-q", "--timestamp-scale", "100000", "-o", fine_times.string(), test_media("kinds-h264.mkv").string()})
                    .ok());
    const fs::path no_b_frames = dir / "kinds-h264-no-b-frames.mkv";
    ASSERT_TRUE(run_tool(tool_path("ffmpeg"), {"-v", "error", "-i", test_media("kinds-h264.mkv").string(), "-map", "0", "-c", "copy", "-c:v",
                                             "libx264", "-preset", "veryfast", "-bf", "0", "-g", "50", "-keyint_min", "50", "-sc_threshold",
                                             "0", no_b_frames.string()})
                    .ok());
    // A recording whose 33-bit times (counted at 90 kHz) wrap to 0 six seconds in, as a
    // broadcast's clock does every 26.5 hours.
    const fs::path wrapped = dir / "kinds-dvb-wrapped.ts";
    ASSERT_TRUE(run_tool(tool_path("ffmpeg"), {"-v", "error", "-i", test_media("kinds-dvb.ts").string(), "-map", "0", "-c", "copy",
                                             "-output_ts_offset", "95436", "-f", "mpegts", wrapped.string()})
                    .ok());
    const char* const from_the_start = R"([
        {"id":"a","kind":"remove","start":0,"end":2.1},
        {"id":"b","kind":"remove","start":5.9,"end":8.1}])";
    const char* const to_the_end = R"([
        {"id":"a","kind":"remove","start":3.9,"end":6.1},
        {"id":"b","kind":"remove","start":9.9,"end":12}])";
    // One stretch from the start: its only join is the one at its end.
    const char* const only_the_end = R"([{"id":"a","kind":"remove","start":7.9,"end":12}])";
    for (const auto& [movie, in_one_pass] : {std::pair{test_media("kinds-h264.mkv"), true}, std::pair{test_media("kinds-vp9.webm"), true},
                                              std::pair{no_b_frames, true}, std::pair{by_mkvmerge, true}, std::pair{fine_times, true},
                                              // An MP4 (HE-AAC primed by an edit list, times in 1/12800 and 1/44100 s) is
                                              // read as it is too.
                                              std::pair{test_media("kinds-heaac.mp4"), true},
                                              // MPEG transport and program streams are read as they are
                                              // too, with their own start times: MPEG-2 with MP2 sound that
                                              // starts after the picture, a DVD's VOB with AC-3 and packets
                                              // without times, and H.264 with AC-3 from 600 s on, its sound
                                              // before the picture, as a DVB recording has them.
                                              std::pair{test_media("kinds-mpeg2.ts"), true}, std::pair{test_media("kinds-mpeg2.vob"), true},
                                              std::pair{test_media("kinds-dvb.ts"), true}, std::pair{wrapped, true}}) {
        for (const char* edits : {from_the_start, to_the_end, only_the_end}) {
            SCOPED_TRACE(movie.filename().string() + " " + edits);
            const fs::path output = dir / "out.mkv";
            RenderRun run;
            auto result = run.render(request_for(movie, edits, output, "mkv"));
            ASSERT_TRUE(result.ok()) << result.error();
            // The copy of a VOB starts with its sound, 5 ms before the picture, which a seek to
            // the copy's start would lose: a stretch kept from there is split and joined.
            const bool vob_from_start = movie.extension() == ".vob" && edits != from_the_start;
            EXPECT_EQ(written_in_one_pass(run), in_one_pass && !vob_from_start);
            if (movie == no_b_frames) {
                const bool picture_filtered = std::any_of(run.logs.begin(), run.logs.end(),
                                                          [](const std::string& line) { return line.find("-bsf:v") != std::string::npos; });
                EXPECT_FALSE(picture_filtered) << "the stretches stop where they end";
            }

            const Streams in = read_streams(movie);
            const Streams out = read_streams(output);
            // (The edits count from a transport stream's start time.)
            const double editor_zero = std::abs(in.start_time) > 0.01 ? in.start_time : 0.0;
            std::vector<double> kept, written;
            for (const Packet& p : in.packets.at(first_of(in, "video"))) {
                const bool removed = std::any_of(result->applied.begin(), result->applied.end(), [&](const AppliedEdit& cut) {
                    return cut.actual_start - 0.0005 <= p.pts - editor_zero && p.pts - editor_zero < cut.actual_end - 0.0005;
                });
                if (!removed) kept.push_back(p.pts);
            }
            for (const Packet& p : out.packets.at(first_of(out, "video"))) written.push_back(p.pts);
            EXPECT_EQ(written.size(), kept.size()) << "pictures";
            for (std::size_t i = 1; i < written.size(); ++i) EXPECT_GT(written[i], written[i - 1]) << "a picture twice";
            check_render(movie, "mkv", edits);
        }
    }
    // (Starting with a chapter that is not at 0: MP4 moves that one to 0.) The pass writes the
    // MP4 itself with its filters too: ffmpeg 5 hands them the packets in the MP4's units (its
    // picture's timescale, each sound track's sample rate), ffmpeg 7 in the source's, and they
    // must find them either way, from Matroska's milliseconds and from an MP4's own units.
    check_mp4_written_by_the_pass(test_media("kinds-h264.mkv"), to_the_end);
    check_mp4_written_by_the_pass(test_media("kinds-heaac.mp4"), to_the_end);
    check_mp4_written_by_the_pass(fine_times, from_the_start);
    // (HE-AAC: the MP4 counts it in its output rate, 44100, not its core's.)
    check_mp4_written_by_the_pass(test_media("kinds-heaac.mkv"), to_the_end);
    for (const char* movie : {"kinds-mpeg2.ts", "kinds-mpeg2.vob", "kinds-dvb.ts"})
        for (const char* edits : {from_the_start, to_the_end}) check_render(test_media(movie), "mp4", edits);
    // Where the pass needs no filters (the stretches stop where they end), it is run by the
    // ffmpeg started ahead of it, which reads its list from its input, and the subtitle and
    // chapter files (written meanwhile) after it.
    for (const char* edits : {from_the_start, to_the_end}) {
        RenderRun run;
        auto result = run.render(request_for(no_b_frames, edits, dir / "out.mp4", "mp4"));
        ASSERT_TRUE(result.ok()) << result.error();
        const std::string pass = one_pass_line(run).value_or("");
        EXPECT_NE(pass.find("final.mp4"), std::string::npos) << edits;
        EXPECT_NE(pass.find("-i pipe:0"), std::string::npos) << edits;
        fs::remove(dir / "out.mp4");
    }
    check_render(no_b_frames, "mp4", to_the_end);
}

// Files attached to a Matroska movie (fonts for its styled subtitles) go into the one pass
// from the source, with their names and types and every byte; an MP4 holds none.
TEST(RenderKinds, AttachedFilesGoThroughTheOnePass) {
    TempDir dir;
    std::string font(3000, '\0');
    for (std::size_t i = 0; i < font.size(); ++i) font[i] = static_cast<char>(i * 7 % 251);
    ASSERT_TRUE(write_file_bytes(dir / "Title Font.ttf", font).ok());
    const fs::path movie = dir / "with-font.mkv";
    ASSERT_TRUE(run_tool(tool_path("mkvmerge"), {"-q", "-o", movie.string(), "--attachment-mime-type", "font/ttf", "--attach-file",
                                               (dir / "Title Font.ttf").string(), test_media("kinds-h264.mkv").string()})
                    .ok());
    const char* const edits = R"([{"id":"a","kind":"remove","start":3.9,"end":6.1}])";
    {
        RenderRun run;
        auto result = run.render(request_for(movie, edits, dir / "out.mkv", "mkv"));
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_TRUE(written_in_one_pass(run));
        auto listed = run_tool(tool_path("ffprobe"), {"-v", "error", "-select_streams", "t", "-show_entries", "stream_tags=filename,mimetype",
                                                    "-of", "csv=p=0", (dir / "out.mkv").string()});
        ASSERT_TRUE(listed.ok()) << listed.error();
        EXPECT_EQ(*listed, "Title Font.ttf,font/ttf\n");
        ASSERT_TRUE(run_tool(tool_path("mkvextract"), {(dir / "out.mkv").string(), "attachments", "1:" + (dir / "out.ttf").string()}).ok());
        auto extracted = read_file_bytes(dir / "out.ttf");
        ASSERT_TRUE(extracted.ok()) << extracted.error();
        EXPECT_EQ(*extracted, font);
        check_render(movie, "mkv", edits);
    }
    RenderRun run;
    auto result = run.render(request_for(movie, edits, dir / "out.mp4", "mp4"));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(written_in_one_pass(run));
    auto listed = run_tool(tool_path("ffprobe"), {"-v", "error", "-select_streams", "t", "-show_entries", "stream=index", "-of", "csv=p=0",
                                                (dir / "out.mp4").string()});
    ASSERT_TRUE(listed.ok()) << listed.error();
    EXPECT_EQ(*listed, "");
}

// Cards between the kept stretches are read from their own files in the same pass. Each card
// brings stream headers of its own, so the pictures after it must be decoded with the movie's
// headers again (check_render's cards must be black, and nothing may fail to decode), and the
// sound on both sides of a card must go on without a pause. A movie that begins with a card is
// split and joined: the list's first entry would give the finished file the card's headers.
TEST(RenderKinds, CardsAreWrittenInOnePass) {
    const char* const cards_between = R"([
        {"id":"a","kind":"remove","start":1.9,"end":4.1},
        {"id":"b","kind":"replace","start":5.9,"end":8.1,"text":"A card in place of the cut","duration":1.5},
        {"id":"c","kind":"replace","start":9.9,"end":12,"text":"As long as the cut, to the end","durationMode":"match"}])";
    // A card longer than what it replaces puts the rest of the movie later on the list than in
    // the file; the joins after it are read on from the one before (no seek reaches them).
    const char* const longer_card = R"([
        {"id":"a","kind":"replace","start":3.9,"end":6.1,"text":"A long card","duration":4},
        {"id":"b","kind":"remove","start":7.9,"end":10.1}])";
    // The card's silence runs on past its picture; what strays into the stretch after it is
    // found by the read that goes on from the card's start (the packet that ends one read is
    // never listed, so the reads around a card are one).
    const char* const card_then_stretch = R"([
        {"id":"a","kind":"remove","start":1.9,"end":4.1},
        {"id":"c","kind":"replace","start":6,"end":8,"text":"Card","duration":1}])";
    const char* const card_first = R"([
        {"id":"a","kind":"replace","start":0,"end":2.1,"text":"A card to begin","duration":1}])";
    // (Split and joined, the WebM's Opus has a fault of its own: mkvmerge starts each part's
    // sound 60 ms late.)
    TempDir dir;
    // As most Matroska movies are written: by mkvmerge, its sound laced. The joins are read
    // through lists that begin with a little of the movie, on whose pictures the demuxer
    // guessed the decoding times of a card's first pictures (B-frames): they came out 20 s
    // early, and the pass gave four pictures one time.
    const fs::path by_mkvmerge = dir / "kinds-h264-mkvmerge.mkv";
    ASSERT_TRUE(run_tool(tool_path("mkvmerge"), {"-q", "-o", by_mkvmerge.string(), test_media("kinds-h264.mkv").string()}).ok());
    const fs::path fine_times = dir / "kinds-h264-fine-times.mkv";
    ASSERT_TRUE(run_tool(tool_path("mkvmerge"), {"-q", "--timestamp-scale", "100000", "-o", fine_times.string(), test_media("kinds-h264.mkv").string()})
                    .ok());
    for (const auto& [movie, edits, in_one_pass] : {std::tuple{test_media("kinds-h264.mkv"), cards_between, true},
                                                    std::tuple{by_mkvmerge, cards_between, true},
                                                    std::tuple{by_mkvmerge, card_then_stretch, true},
                                                    std::tuple{test_media("kinds-vp9.webm"), cards_between, true},
                                                    std::tuple{test_media("kinds-heaac.mkv"), cards_between, true},
                                                    // The concat demuxer reads a card's times in the units of the movie's
                                                    // streams: the cards of an MP4 (1/16000 and 1/44100 s) and of a
                                                    // Matroska movie in 100 µs are written in them (in milliseconds, the
                                                    // cards' pictures were lost: the movie's last picture for 1.5 s).
                                                    std::tuple{test_media("kinds-heaac.mp4"), cards_between, true},
                                                    std::tuple{test_media("kinds-heaac.mp4"), longer_card, true},
                                                    std::tuple{fine_times, cards_between, true},
                                                    std::tuple{test_media("kinds-h264.mkv"), longer_card, true},
                                                    std::tuple{test_media("full.mkv"), card_then_stretch, true},
                                                    std::tuple{test_media("kinds-h264.mkv"), card_first, false},
                                                    // A transport stream's cards go into the pass that reads its
                                                    // Matroska copy (MPEG-2 with MP2; H.264 with AC-3 from 600 s
                                                    // on); a VOB's copy begins with sound before its picture, which
                                                    // a stretch kept from the start would lose.
                                                    std::tuple{test_media("kinds-mpeg2.ts"), cards_between, true},
                                                    std::tuple{test_media("kinds-dvb.ts"), cards_between, true},
                                                    std::tuple{test_media("kinds-mpeg2.vob"), cards_between, false}}) {
        SCOPED_TRACE(movie.filename().string() + " " + edits);
        RenderRun run;
        auto result = run.render(request_for(movie, edits, dir / "out.mkv", "mkv"));
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(written_in_one_pass(run), in_one_pass);
        // An MP4's cards number their headers apart from the movie's too (its avcC read by
        // ffprobe), so the movie's are not written again before each of its keyframes.
        if (movie == test_media("kinds-heaac.mp4")) {
            EXPECT_EQ(one_pass_line(run).value_or("h264_mp4toannexb").find("h264_mp4toannexb"), std::string::npos);
        }
        check_render(movie, "mkv", edits);
    }
    check_mp4_written_by_the_pass(test_media("kinds-h264.mkv"), cards_between);
    check_mp4_written_by_the_pass(test_media("kinds-heaac.mp4"), cards_between);
}

// Removes and mutes of a Matroska movie are written in one pass too: the picture is read
// straight from the movie, the sound from the file the mutes rebuilt it into, through a list of
// its own whose joins are read there. Silent where muted, in time everywhere, on either side of
// a cut and across one.
TEST(RenderKinds, RemovesAndMutesAreWrittenInOnePass) {
    const char* const removes_and_mutes = R"([
        {"id":"a","kind":"remove","start":1.9,"end":4.1},
        {"id":"m","kind":"mute","start":4.6,"end":5.4},
        {"id":"b","kind":"remove","start":5.9,"end":8.1},
        {"id":"n","kind":"mute","start":9.0,"end":9.6}])";
    const char* const from_the_start = R"([
        {"id":"m","kind":"mute","start":0.5,"end":1.2},
        {"id":"a","kind":"remove","start":1.9,"end":4.1},
        {"id":"b","kind":"remove","start":9.9,"end":12}])";
    TempDir dir;
    const fs::path by_mkvmerge = dir / "kinds-h264-mkvmerge.mkv";
    ASSERT_TRUE(run_tool(tool_path("mkvmerge"), {"-q", "-o", by_mkvmerge.string(), test_media("kinds-h264.mkv").string()}).ok());
    for (const fs::path& movie : {test_media("kinds-h264.mkv"), by_mkvmerge, test_media("kinds-vp9.webm"), test_media("kinds-heaac.mkv"),
                                   test_media("kinds-vp8.webm")}) {
        for (const char* edits : {removes_and_mutes, from_the_start}) {
            SCOPED_TRACE(movie.filename().string() + " " + edits);
            RenderRun run;
            auto result = run.render(request_for(movie, edits, dir / "out.mkv", "mkv"));
            ASSERT_TRUE(result.ok()) << result.error();
            EXPECT_TRUE(written_in_one_pass(run));
            check_render(movie, "mkv", edits);
        }
    }
    check_render(test_media("kinds-h264.mkv"), "mp4", removes_and_mutes);
}

// Cards are made side by side, each from files of its own: two cards of one length once
// shared their script, and either could show the other's text. In one pass (H.264) and split
// and joined (HEVC).
TEST(RenderKinds, CardsOfOneLengthShowTheirOwnTexts) {
    TempDir dir;
    for (const auto& [movie, in_one_pass] : {std::pair{"kinds-h264.mkv", true}, std::pair{"kinds-hevc.mp4", false}}) {
        SCOPED_TRACE(movie);
        const fs::path output = dir / "out.mkv";
        RenderRun run;
        auto result = run.render(request_for(test_media(movie), R"([
            {"id":"a","kind":"replace","start":1.9,"end":4.1,"text":"Hi","duration":2},
            {"id":"b","kind":"replace","start":5.9,"end":8.1,"text":"A card with a good deal more text on it","duration":2}])",
                                             output, "mkv"));
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(written_in_one_pass(run), in_one_pass);
        EXPECT_EQ(decode_errors(output), "");
        EXPECT_EQ(decoding_times_out_of_order(output), std::vector<std::string>{});
        ASSERT_EQ(result->applied.size(), 2u);
        // Each card's middle on the finished movie: the second comes after the first card
        // instead of what it replaced.
        const AppliedEdit& first = result->applied[0];
        const AppliedEdit& second = result->applied[1];
        const double first_middle = first.actual_start + 1.0;
        const double second_middle = second.actual_start - (first.actual_end - first.actual_start) + *first.card_seconds + 1.0;
        const Brightness short_text = frame_brightness(output, first_middle), long_text = frame_brightness(output, second_middle);
        EXPECT_GT(short_text.max, 128);
        EXPECT_GT(long_text.max, 128);
        EXPECT_GT(long_text.mean, short_text.mean * 3) << short_text.mean << " against " << long_text.mean;
    }
}

// The first kept stretch keeps the movie's times and the sound before its first picture, in
// one pass and split and joined (a card beside a mute sends the cut to mkvmerge's split, which
// leaves out the sound before a first piece's start): an HEVC movie with B-frames whose pictures begin
// 21 ms after its sound, and one whose pictures begin 0.29 s after its Opus, which starts
// before 0 by the codec's delay. The pass would seek that one to 0, which drops what comes
// before the first keyframe: it is split and joined.
TEST(RenderKinds, TheFirstStretchKeepsTheSoundBeforeTheFirstPicture) {
    TempDir dir;
    const fs::path hevc = dir / "kinds-hevc.mkv";
    ASSERT_TRUE(run_tool(tool_path("ffmpeg"), {"-v", "error", "-i", test_media("kinds-hevc.mp4").string(), "-map", "0:v", "-map", "0:a",
                                             "-c", "copy", hevc.string()})
                    .ok());
    const fs::path late = dir / "late-picture.mkv";
    ASSERT_TRUE(run_tool(tool_path("ffmpeg"), {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=10", "-f", "lavfi",
                                             "-i", "sine=frequency=440:sample_rate=48000:duration=10.3", "-map", "0:v", "-map", "1:a", "-vf",
                                             "setpts=PTS+0.3/TB", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt",
                                             "yuv420p", "-c:a", "libopus", late.string()})
                    .ok());
    const char* const remove = R"([{"id":"a","kind":"remove","start":3.9,"end":6.1}])";
    const char* const remove_and_mute = R"([{"id":"a","kind":"remove","start":3.9,"end":6.1},{"id":"m","kind":"mute","start":7,"end":7.5}])";
    const char* const card_and_mute =
        R"([{"id":"a","kind":"replace","start":3.9,"end":6.1,"text":"Card","duration":1},{"id":"m","kind":"mute","start":7,"end":7.5}])";
    for (const fs::path& movie : {hevc, late})
        for (const auto& [edits, in_one_pass] : {std::pair{remove, true}, std::pair{remove_and_mute, true}, std::pair{card_and_mute, false}}) {
            SCOPED_TRACE(movie.filename().string() + " " + edits);
            RenderRun run;
            const fs::path output = dir / "out.mkv";
            auto result = run.render(request_for(movie, edits, output, "mkv"));
            ASSERT_TRUE(result.ok()) << result.error();
            EXPECT_EQ(written_in_one_pass(run), in_one_pass && movie == hevc);
            const Streams in = read_streams(movie), out = read_streams(output);
            EXPECT_NEAR(start_of(out.packets.at(first_of(out, "audio"))), start_of(in.packets.at(first_of(in, "audio"))), 0.001);
            EXPECT_NEAR(start_of(out.packets.at(first_of(out, "video"))), start_of(in.packets.at(first_of(in, "video"))), 0.001);
        }
}

// In an open GOP (x265's default), the pictures decoded after a keyframe and shown before it
// lean on it. Those that end a kept stretch go with the keyframe after it, which the finished
// file does not hold; kept, they could not be decoded ("Could not find ref"). mkvmerge's split
// leaves them out too.
TEST(RenderKinds, OpenGopStretchesEndWithoutThePicturesOfTheNextKeyframe) {
    TempDir dir;
    const fs::path movie = dir / "kinds-hevc-open-gop.mkv";
    ASSERT_TRUE(run_tool(tool_path("ffmpeg"), {"-v", "error", "-i", test_media("kinds-h264.mkv").string(), "-map", "0:v", "-map", "0:a",
                                             "-c:a", "copy", "-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                                             "keyint=50:min-keyint=50:scenecut=0:bframes=3:open-gop=1:log-level=error", movie.string()})
                    .ok());
    RenderRun run;
    const fs::path output = dir / "out.mkv";
    auto result = run.render(request_for(movie, R"([{"id":"a","kind":"remove","start":1.9,"end":4.1},{"id":"b","kind":"remove","start":7.9,"end":10.1}])",
                                         output, "mkv"));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(written_in_one_pass(run));
    EXPECT_EQ(decode_errors(output), "");
    // Two stretches end at a keyframe: each loses the pictures shown just before it.
    const Streams out = read_streams(output);
    const std::size_t pictures = out.packets.at(first_of(out, "video")).size();
    EXPECT_LT(pictures, 200u);
    EXPECT_GE(pictures, 200u - 2 * 3);
}

// mkvmerge reads the picture of an MP4 from 0 where an edit list starts it later: in this one,
// 3 ms late, it saw each keyframe 3 ms earlier than ffprobe, split at the keyframes after the
// cut points and made fewer pieces than the cuts need (the render failed on the missing one).
// Such an MP4 is copied into Matroska first.
TEST(RenderKinds, AnMp4WhosePictureBeginsLateIsCutWhereAsked) {
    TempDir dir;
    const fs::path movie = dir / "late-picture.mp4";
    ASSERT_TRUE(run_tool(tool_path("ffmpeg"), {"-v", "error", "-i", test_media("kinds-h264.mkv").string(), "-map", "0:v", "-map", "0:a:0",
                                             "-c", "copy", "-output_ts_offset", "0.003", movie.string()})
                    .ok());
    const char* const edits = R"([{"id":"a","kind":"remove","start":2.3,"end":4.6},{"id":"b","kind":"remove","start":7.1,"end":9.2}])";
    RenderRun run;
    const fs::path output = dir / "out.mkv";
    auto result = run.render(request_for(movie, edits, output, "mkv"));
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_EQ(result->applied.size(), 2u);
    EXPECT_NEAR(result->applied[0].actual_start, 2.003, 0.0015);
    EXPECT_NEAR(result->applied[1].actual_end, 10.003, 0.0015);
    const Streams out = read_streams(output);
    EXPECT_EQ(out.packets.at(first_of(out, "video")).size(), 200u) << "pictures";
    check_render(movie, "mkv", edits);
}

// ffmpeg's seek to a kept stretch drops a laced block that begins before the stretch's keyframe
// whole, with the packets in it that belong to the stretch: three packets of Opus (60 ms) went
// missing at each join of this mkvmerge copy of a WebM (the codec delay puts the block that
// begins at the keyframe before it). Such a movie is split and joined.
TEST(RenderKinds, LacedSoundIsSplitAndJoined) {
    TempDir dir;
    const fs::path movie = dir / "kinds-vp9-mkvmerge.mkv";
    ASSERT_TRUE(run_tool(tool_path("mkvmerge"), {"-q", "-o", movie.string(), test_media("kinds-vp9.webm").string()}).ok());
    // The same with a packet length given for the track: the codec delay still moves the
    // blocks, and the seek still drops one.
    const fs::path timed = dir / "kinds-vp9-mkvmerge-timed.mkv";
    ASSERT_TRUE(
        run_tool(tool_path("mkvmerge"), {"-q", "-o", timed.string(), "--default-duration", "1:20ms", test_media("kinds-vp9.webm").string()}).ok());
    for (const fs::path& laced : {movie, timed}) {
        SCOPED_TRACE(laced.filename().string());
        RenderRun run;
        const fs::path output = dir / "out.mkv";
        auto result = run.render(request_for(laced, R"([{"id":"a","kind":"remove","start":3.9,"end":6.1}])", output, "mkv"));
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_FALSE(written_in_one_pass(run));
        const Streams out = read_streams(output);
        const std::vector<Packet>& sound = out.packets.at(first_of(out, "audio"));
        for (std::size_t i = 1; i < sound.size(); ++i)
            EXPECT_LE(sound[i].pts - (sound[i - 1].pts + sound[i - 1].duration), sound[i - 1].duration + 0.0015)
                << "sound pauses at " << sound[i - 1].pts;
    }
}

