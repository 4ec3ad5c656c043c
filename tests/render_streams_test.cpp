// Real renders that look inside the finished file: subtitle cues and chapters after cuts,
// silence where the sound was muted, cards over the picture, and everything together.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

#include "file_io.h"
#include "media_support.h"
#include "mute.h"
#include "text.h"
#include "render_command.h"
#include "render_support.h"

using namespace reelcard;
using namespace reelcard::testing;
namespace fs = std::filesystem;

namespace {

// One frame at 25 fps: how far mkvmerge's measured piece lengths may move the later pieces
// away from their nominal place, per cut before them.
constexpr double frame_slack = 0.04;

// A stretch of sound counts as silent below this peak.
constexpr double silent_db = -80;

MediaInfo probe(const fs::path& file) {
    auto info = probe_file(tool_path("ffprobe"), file.string());
    EXPECT_TRUE(info.ok()) << file << ": " << (info.ok() ? "" : info.error());
    return info.ok() ? *info : MediaInfo{};
}

// --- Where the source's moments land in the output ------------------------------------------

// The cuts of a render (remove and replace edits) as `applied` reports them, in time order.
struct Cut {
    double start = 0, end = 0;
    double card = 0;  // seconds of card in place of the stretch; 0 for a remove
};
std::vector<Cut> cuts_of(const RenderResult& result) {
    std::vector<Cut> cuts;
    for (const AppliedEdit& a : result.applied) {
        if (a.kind == EditKind::Remove) cuts.push_back({a.actual_start, a.actual_end, 0});
        if (a.kind == EditKind::Replace) cuts.push_back({a.actual_start, a.actual_end, a.card_seconds.value_or(-1)});
    }
    std::sort(cuts.begin(), cuts.end(), [](const Cut& x, const Cut& y) { return x.start < y.start; });
    return cuts;
}

// A source time in the output, with the number of cuts before it (each adds up to one frame
// of uncertainty, see frame_slack); nothing when the moment was cut out.
struct Mapped {
    double time = 0;
    int cuts_before = 0;
    double stretch_end = std::numeric_limits<double>::infinity();  // source end of its kept stretch
};
std::optional<Mapped> map_time(const std::vector<Cut>& cuts, double t) {
    Mapped mapped{t, 0};
    for (const Cut& cut : cuts) {
        if (t < cut.start) {
            mapped.stretch_end = cut.start;
            break;
        }
        if (t < cut.end) return std::nullopt;
        mapped.time += cut.card - (cut.end - cut.start);
        ++mapped.cuts_before;
    }
    return mapped;
}
// The output start of a replace card that begins at source time `start`.
Mapped card_start(const std::vector<Cut>& cuts, double start) {
    Mapped mapped{start, 0};
    for (const Cut& cut : cuts) {
        if (cut.start >= start) break;
        mapped.time += cut.card - (cut.end - cut.start);
        ++mapped.cuts_before;
    }
    return mapped;
}

// --- Subtitle cues --------------------------------------------------------------------------

struct Cue {
    double start = 0, end = 0;
    std::string text;  // SRT: the cue's lines; ASS: everything after the end time
};

double clock_seconds(const std::string& text) {
    int h = 0, m = 0;
    double s = 0;
    std::string dotted = text;
    std::replace(dotted.begin(), dotted.end(), ',', '.');
    if (std::sscanf(dotted.c_str(), "%d:%d:%lf", &h, &m, &s) != 3) return -1;
    return h * 3600 + m * 60 + s;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::vector<Cue> srt_cues(const std::string& text) {
    std::vector<Cue> cues;
    const std::vector<std::string> lines = lines_of(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto arrow = lines[i].find("-->");
        if (arrow == std::string::npos) continue;
        Cue cue{clock_seconds(lines[i].substr(0, arrow)), clock_seconds(lines[i].substr(arrow + 3)), ""};
        for (++i; i < lines.size() && !lines[i].empty(); ++i) cue.text += (cue.text.empty() ? "" : "\n") + lines[i];
        cues.push_back(cue);
    }
    return cues;
}

std::vector<Cue> ass_cues(const std::string& text) {
    std::vector<Cue> cues;
    for (const std::string& line : lines_of(text)) {
        if (line.rfind("Dialogue:", 0) != 0) continue;
        auto first = line.find(',');
        auto second = line.find(',', first + 1);
        auto third = line.find(',', second + 1);
        cues.push_back({clock_seconds(line.substr(first + 1, second - first - 1)),
                        clock_seconds(line.substr(second + 1, third - second - 1)), line.substr(third + 1)});
    }
    return cues;
}

// The n-th subtitle track of a file as ffmpeg reads it back: ASS tracks as they are, every
// other text track as SRT.
std::string subtitle_track(const fs::path& file, int n, bool ass) {
    std::vector<std::string> args{"-v", "error", "-i", file.string(), "-map", "0:s:" + std::to_string(n)};
    if (ass) args.insert(args.end(), {"-c:s", "copy", "-f", "ass", "-"});
    else args.insert(args.end(), {"-c:s", "subrip", "-f", "srt", "-"});
    auto out = run_tool(tool_path("ffmpeg"), args);
    EXPECT_TRUE(out.ok()) << "subtitle track " << n << " of " << file << ": " << (out.ok() ? "" : out.error());
    return out ? *out : "";
}

std::vector<Cue> cues_of(const fs::path& file, int n, bool ass) {
    const std::string text = subtitle_track(file, n, ass);
    return ass ? ass_cues(text) : srt_cues(text);
}

// The source's cues moved through the cuts: a cue whose start was cut out is gone, a cue that
// runs into a cut ends where its stretch ends.
struct ExpectedCue {
    Cue cue;
    int cuts_before = 0;
};
std::vector<ExpectedCue> mapped_cues(const std::vector<Cue>& source, const std::vector<Cut>& cuts) {
    std::vector<ExpectedCue> expected;
    for (const Cue& cue : source) {
        auto start = map_time(cuts, cue.start);
        if (!start) continue;
        const double end = std::min(cue.end, start->stretch_end) - cue.start + start->time;
        if (end <= start->time) continue;
        expected.push_back({{start->time, end, cue.text}, start->cuts_before});
    }
    return expected;
}

// --- Sound ----------------------------------------------------------------------------------

struct Loudness {
    double peak_db = -std::numeric_limits<double>::infinity();
    double rms_db = -std::numeric_limits<double>::infinity();
    double seconds = 0;  // how much of the window the stream covers
};

// One audio stream decoded to samples. A hole in the stream is filled with silence and its
// start is padded from 0, so that sample i always sits at i / rate seconds of the file.
struct Sound {
    int rate = 0;
    int channels = 0;
    std::vector<float> samples;  // interleaved

    Loudness level(double from, double to) const {
        Loudness level;
        if (rate <= 0 || channels <= 0) return level;
        const std::size_t frames = samples.size() / static_cast<std::size_t>(channels);
        const auto first = std::min(frames, static_cast<std::size_t>(std::max(0.0, from * rate)));
        const auto last = std::min(frames, static_cast<std::size_t>(std::max(0.0, to * rate)));
        if (last <= first) return level;
        double peak = 0, square = 0;
        for (std::size_t i = first * channels; i < last * channels; ++i) {
            peak = std::max(peak, std::abs(static_cast<double>(samples[i])));
            square += static_cast<double>(samples[i]) * samples[i];
        }
        level.peak_db = 20 * std::log10(peak);
        level.rms_db = 10 * std::log10(square / static_cast<double>((last - first) * channels));
        level.seconds = static_cast<double>(last - first) / rate;
        return level;
    }
};

// Every audio stream of a file, in order.
std::vector<Sound> sounds_of(const fs::path& file, const MediaInfo& info) {
    std::vector<Sound> sounds;
    for (std::size_t n = 0; n < info.audio.size(); ++n) {
        Sound sound{static_cast<int>(info.audio[n].sample_rate), static_cast<int>(info.audio[n].channels), {}};
        auto bytes = run_tool_bytes(tool_path("ffmpeg"), {"-v", "error", "-i", file.string(), "-map", "0:a:" + std::to_string(n), "-af",
                                                        "aresample=min_hard_comp=0.02:first_pts=0", "-c:a", "pcm_f32le", "-f",
                                                        "f32le", "-"});
        EXPECT_TRUE(bytes.ok()) << file << " audio stream " << n << ": " << (bytes.ok() ? "" : bytes.error());
        if (bytes) {
            sound.samples.resize(bytes->size() / sizeof(float));
            std::memcpy(sound.samples.data(), bytes->data(), sound.samples.size() * sizeof(float));
        }
        sounds.push_back(std::move(sound));
    }
    return sounds;
}

// Every audio stream is silent in [from, to] and really has sound there (not just a hole).
void expect_silent(const std::vector<Sound>& output, double from, double to, const std::string& what) {
    for (std::size_t n = 0; n < output.size(); ++n) {
        const Loudness level = output[n].level(from, to);
        EXPECT_LT(level.peak_db, silent_db) << what << ", audio stream " << n << ", " << from << "-" << to << " s";
        EXPECT_NEAR(level.seconds, to - from, 0.001) << what << ", audio stream " << n << ", " << from << "-" << to << " s";
    }
}

// Every audio stream in [from, to] of the output is as loud as the source's from
// `source_from` on: the tones of the test movies are steady, so a level off by more than a
// fraction of a decibel is silence, or sound from somewhere else.
void expect_source_sound(const std::vector<Sound>& output, const std::vector<Sound>& source, double from, double to,
                         double source_from, const std::string& what) {
    ASSERT_EQ(output.size(), source.size());
    for (std::size_t n = 0; n < output.size(); ++n) {
        const Loudness out = output[n].level(from, to);
        const Loudness in = source[n].level(source_from, source_from + (to - from));
        EXPECT_GT(in.peak_db, -40) << what << ", audio stream " << n << " of the source";
        EXPECT_NEAR(out.peak_db, in.peak_db, 0.5) << what << ", audio stream " << n << ", output " << from << "-" << to << " s";
        EXPECT_NEAR(out.rms_db, in.rms_db, 0.5) << what << ", audio stream " << n << ", output " << from << "-" << to << " s";
        EXPECT_NEAR(out.seconds, to - from, 0.001) << what << ", audio stream " << n << ", output " << from << "-" << to << " s";
    }
}

// --- Timing of the streams ------------------------------------------------------------------

// First presentation time, last end time and the longest hole between two packets of each
// stream, from its packets.
struct Span {
    double start = std::numeric_limits<double>::infinity();
    double end = -std::numeric_limits<double>::infinity();
    double longest_hole = 0;
    double hole_at = 0;
};
std::map<std::uint64_t, Span> packet_spans(const fs::path& file) {
    auto listing = run_tool(tool_path("ffprobe"), {"-v", "error", "-show_entries", "packet=stream_index,pts_time,duration_time", "-of",
                                                 "csv=p=0", file.string()});
    std::map<std::uint64_t, std::vector<std::pair<double, double>>> packets;
    if (listing) {
        for (const std::string& line : lines_of(*listing)) {
            unsigned long long index = 0;
            double pts = 0, duration = 0;
            if (std::sscanf(line.c_str(), "%llu,%lf,%lf", &index, &pts, &duration) == 3) packets[index].emplace_back(pts, duration);
        }
    }
    std::map<std::uint64_t, Span> spans;
    for (auto& [index, list] : packets) {
        std::sort(list.begin(), list.end());
        Span& span = spans[index];
        for (const auto& [pts, duration] : list) {
            if (span.end > span.start && pts - span.end > span.longest_hole) {
                span.longest_hole = pts - span.end;
                span.hole_at = span.end;
            }
            span.start = std::min(span.start, pts);
            span.end = std::max(span.end, pts + duration);
        }
    }
    return spans;
}

// Every audio stream starts and ends within 50 ms of the picture and has no hole longer than
// that in between.
void expect_sound_with_picture(const fs::path& output, const MediaInfo& info) {
    const auto spans = packet_spans(output);
    ASSERT_TRUE(info.video.has_value());
    ASSERT_TRUE(spans.count(info.video->index));
    const Span video = spans.at(info.video->index);
    for (const AudioStream& audio : info.audio) {
        ASSERT_TRUE(spans.count(audio.index)) << "audio stream " << audio.index;
        const Span& sound = spans.at(audio.index);
        EXPECT_NEAR(sound.start, video.start, 0.05) << "audio stream " << audio.index << " starts";
        EXPECT_NEAR(sound.end, video.end, 0.05) << "audio stream " << audio.index << " ends";
        EXPECT_LE(sound.longest_hole, 0.05) << "audio stream " << audio.index << " has no sound from " << sound.hole_at << " s to "
                                            << sound.hole_at + sound.longest_hole << " s";
    }
}

// --- Pictures -------------------------------------------------------------------------------

// Every decoded frame of the picture with its time and its mean and brightest luma value.
struct Frame {
    double time = 0;
    double mean = 0;
    int max = 0;
};
std::vector<Frame> frames_of(const fs::path& file) {
    auto listing = run_tool(tool_path("ffmpeg"), {"-v", "error", "-i", file.string(), "-map", "0:v:0", "-fps_mode", "passthrough",
                                                "-vf", "signalstats,metadata=mode=print:file=/dev/stdout", "-f", "null", "-"});
    EXPECT_TRUE(listing.ok()) << file << ": " << (listing.ok() ? "" : listing.error());
    std::vector<Frame> frames;
    if (!listing) return frames;
    for (const std::string& line : lines_of(*listing)) {
        if (auto at = line.find("pts_time:"); line.rfind("frame:", 0) == 0 && at != std::string::npos)
            frames.push_back({std::atof(line.c_str() + at + 9), 0, 0});
        else if (!frames.empty() && line.rfind("lavfi.signalstats.YAVG=", 0) == 0)
            frames.back().mean = std::atof(line.c_str() + 23);
        else if (!frames.empty() && line.rfind("lavfi.signalstats.YMAX=", 0) == 0)
            frames.back().max = std::atoi(line.c_str() + 23);
    }
    return frames;
}

// The frame on screen at `t`.
Frame frame_at(const std::vector<Frame>& frames, double t) {
    Frame shown;
    for (const Frame& frame : frames)
        if (frame.time <= t + 1e-6 && frame.time >= shown.time) shown = frame;
    return shown;
}

// A card is a dark picture (the first frames fade in from black); the test picture is bright.
bool dark(const Frame& frame) { return frame.mean < 40; }

// A card with its text fully shown: dark with light letters.
void expect_card(const std::vector<Frame>& frames, double at, const std::string& what) {
    const Frame frame = frame_at(frames, at);
    EXPECT_LT(frame.mean, 40) << what << " at " << at << " s";
    EXPECT_GT(frame.max, 120) << what << " at " << at << " s";
}
void expect_picture(const std::vector<Frame>& frames, double at, const std::string& what) {
    EXPECT_GT(frame_at(frames, at).mean, 40) << what << " at " << at << " s";
}

// --- Subtitles and chapters passed through ---------------------------------------------------

// The times, lengths and sizes of the packets of one stream, as ffprobe lists them.
std::string packet_times(const fs::path& file, const std::string& stream) {
    auto listing = run_tool(tool_path("ffprobe"), {"-v", "error", "-select_streams", stream, "-show_entries",
                                                 "packet=pts_time,duration_time,size", "-of", "csv=p=0", file.string()});
    EXPECT_TRUE(listing.ok()) << file << " " << stream << ": " << (listing.ok() ? "" : listing.error());
    return listing ? *listing : "";
}

// Without cuts the output holds the source's subtitle tracks (picture ones too) and chapters
// as they were.
void expect_subtitles_and_chapters_unchanged(const fs::path& source, const fs::path& output) {
    const MediaInfo in = probe(source);
    const MediaInfo out = probe(output);
    ASSERT_EQ(out.subtitles.size(), in.subtitles.size());
    for (std::size_t n = 0; n < in.subtitles.size(); ++n) {
        SCOPED_TRACE("subtitle track " + std::to_string(n));
        const SubtitleStream& a = in.subtitles[n];
        const SubtitleStream& b = out.subtitles[n];
        EXPECT_EQ(b.codec, a.codec);
        EXPECT_EQ(b.language, a.language);
        EXPECT_EQ(b.title, a.title);
        EXPECT_EQ(b.is_default, a.is_default);
        EXPECT_EQ(b.forced, a.forced);
        if (a.text) {
            EXPECT_EQ(subtitle_track(output, static_cast<int>(n), a.codec == "ass"),
                      subtitle_track(source, static_cast<int>(n), a.codec == "ass"));
        } else {
            EXPECT_EQ(packet_times(output, "s:" + std::to_string(n)), packet_times(source, "s:" + std::to_string(n)));
        }
    }
    ASSERT_EQ(out.chapters.size(), in.chapters.size());
    for (std::size_t i = 0; i < in.chapters.size(); ++i) {
        EXPECT_EQ(out.chapters[i].title, in.chapters[i].title);
        EXPECT_NEAR(out.chapters[i].start, in.chapters[i].start, 0.0005) << in.chapters[i].title;
        EXPECT_NEAR(out.chapters[i].end, in.chapters[i].end, 0.0005) << in.chapters[i].title;
    }
}

}  // namespace

// Cuts move every later cue and chapter; the picture subtitles cannot follow and are dropped.
TEST(RenderStreams, CutsRetimeSubtitlesAndChapters) {
    // Remove 2-4 s; a card of 1.5 s (38 frames, 1.52 s) in place of 6-8 s. The cues cover every
    // case: one runs into the removed stretch and is shortened, one starts inside it and is
    // dropped, one starts exactly where the card begins and is dropped, the ones after move.
    const std::string edits = R"([{"id":"cut","kind":"remove","start":1.9,"end":4.1},
                                  {"id":"card","kind":"replace","start":5.9,"end":8.1,"text":"Later that day","duration":1.5}])";
    const fs::path source = test_media("full.mkv");
    const MediaInfo in = probe(source);
    ASSERT_EQ(in.subtitles.size(), 3u);
    const std::vector<Cue> source_srt = cues_of(source, 0, false);
    const std::vector<Cue> source_ass = cues_of(source, 1, true);
    ASSERT_EQ(source_srt.size(), 4u);
    ASSERT_EQ(source_ass.size(), 3u);

    for (const char* container : {"mkv", "mp4"}) {
        SCOPED_TRACE(container);
        const bool mp4 = std::string(container) == "mp4";
        TempDir dir;
        const fs::path output = dir / (std::string("out.") + container);
        RenderRun run;
        auto result = run.render(request_for(source, edits, output, container));
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(result->warnings, std::vector<std::string>{
                                        "Subtitle track 3 (spa) is image based (dvd_subtitle) and was dropped because the timeline changed."});
        const std::vector<Cut> cuts = cuts_of(*result);
        ASSERT_EQ(cuts.size(), 2u);
        const MediaInfo out = probe(output);

        // The two text tracks are left, in their order, with their languages; the picture one is gone.
        ASSERT_EQ(out.subtitles.size(), 2u);
        EXPECT_EQ(out.subtitles[0].codec, mp4 ? "mov_text" : "subrip");
        EXPECT_EQ(out.subtitles[1].codec, mp4 ? "mov_text" : "ass");
        for (std::size_t n = 0; n < 2; ++n) {
            EXPECT_EQ(out.subtitles[n].language, in.subtitles[n].language) << "subtitle track " << n;
            if (!mp4) {
                EXPECT_EQ(out.subtitles[n].title, in.subtitles[n].title) << "subtitle track " << n;
                EXPECT_EQ(out.subtitles[n].is_default, in.subtitles[n].is_default) << "subtitle track " << n;
                EXPECT_EQ(out.subtitles[n].forced, in.subtitles[n].forced) << "subtitle track " << n;
            }
        }
        // The sound tracks keep their languages, and in Matroska their names and default flags.
        ASSERT_EQ(out.audio.size(), in.audio.size());
        for (std::size_t n = 0; n < in.audio.size(); ++n) {
            EXPECT_EQ(out.audio[n].language, in.audio[n].language) << "audio stream " << n;
            if (!mp4) {
                EXPECT_EQ(out.audio[n].title, in.audio[n].title) << "audio stream " << n;
                EXPECT_EQ(out.audio[n].is_default, in.audio[n].is_default) << "audio stream " << n;
            }
        }

        // Each cue where the cuts put it: to the millisecond for SRT, the centisecond for ASS,
        // plus up to one frame per cut before it, because the program places the pieces at the
        // lengths mkvmerge measured for them (the picture's, or a little more when the last
        // sound packet runs past it) while `applied` gives their nominal lengths.
        struct Track {
            const char* name;
            const std::vector<Cue>& source;
            bool ass;
        } tracks[] = {{"SRT", source_srt, false}, {"ASS", source_ass, true}};
        for (int n = 0; n < 2; ++n) {
            SCOPED_TRACE(tracks[n].name);
            // MP4 holds both as mov_text, which reads back as SRT.
            const bool read_as_ass = tracks[n].ass && !mp4;
            const double unit = read_as_ass ? 0.01 : 0.001;
            const std::vector<ExpectedCue> expected = mapped_cues(tracks[n].source, cuts);
            const std::vector<Cue> got = cues_of(output, n, read_as_ass);
            ASSERT_EQ(got.size(), expected.size());
            for (std::size_t i = 0; i < got.size(); ++i) {
                const double tolerance = unit + frame_slack * expected[i].cuts_before;
                EXPECT_NEAR(got[i].start, expected[i].cue.start, tolerance) << "cue " << i << ": " << expected[i].cue.text;
                EXPECT_NEAR(got[i].end, expected[i].cue.end, tolerance) << "cue " << i << ": " << expected[i].cue.text;
                if (!mp4) {
                    EXPECT_EQ(got[i].text, expected[i].cue.text) << "cue " << i;
                }
            }
        }

        // Chapters: one at the start stays, one at the end of the removed stretch moves to
        // where the kept picture resumes, and one that starts inside the replaced stretch
        // begins where that stretch ends, after the card, rather than being lost.
        std::vector<std::pair<std::string, Mapped>> expected_chapters;
        for (const Chapter& chapter : in.chapters) {
            double from = chapter.start;
            for (const Cut& cut : cuts)
                if (cut.start <= from && from < cut.end && chapter.end > cut.end) from = cut.end;
            if (auto at = map_time(cuts, from)) expected_chapters.emplace_back(chapter.title, *at);
        }
        ASSERT_EQ(expected_chapters.size(), 3u);
        ASSERT_EQ(out.chapters.size(), expected_chapters.size());
        for (std::size_t i = 0; i < out.chapters.size(); ++i) {
            EXPECT_EQ(out.chapters[i].title, expected_chapters[i].first);
            EXPECT_NEAR(out.chapters[i].start, expected_chapters[i].second.time,
                        0.001 + frame_slack * expected_chapters[i].second.cuts_before)
                << expected_chapters[i].first;
        }
        EXPECT_EQ(decode_errors(output), "");
    }
}

// The text tracks are read side by side while the cuts are planned, and the pass's ffmpeg is
// started ahead with a file for each. A track that cannot be read is dropped with its warning,
// the others keep their places and cues, and the pass runs without the missing file.
TEST(RenderStreams, ATextTrackThatCannotBeReadIsDroppedAndTheOthersAreRetimed) {
    TempDir dir;
    const fs::path extra = dir / "extra.srt";
    ASSERT_TRUE(write_file_bytes(extra, "1\n00:00:01,000 --> 00:00:01,500\nOne\n\n2\n00:00:09,000 --> 00:00:10,000\nTwo\n\n").ok());
    const fs::path source = dir / "two-texts.mkv";
    ASSERT_TRUE(run_tool(tool_path("mkvmerge"), {"-q", "-o", source.string(), test_media("kinds-h264.mkv").string(), "--language", "0:fre",
                                               extra.string(), "--language", "0:ger", extra.string()})
                    .ok());
    const MediaInfo in = probe(source);
    ASSERT_EQ(in.subtitles.size(), 3u);
    // ffmpeg cannot read the second track.
    Settings tools;
    tools.tools.ffmpeg = write_script(dir / "ffmpeg", "case \" $* \" in *\" 0:" + std::to_string(in.subtitles[1].index) +
                                                          " \"*) echo 'this track is damaged' >&2; exit 1 ;; esac\n"
                                                          "exec " + tool_path("ffmpeg") + " \"$@\"\n")
                             .string();
    const std::string edits = R"([{"id":"a","kind":"remove","start":0.9,"end":2.1},{"id":"b","kind":"remove","start":5.9,"end":8.1}])";
    RenderRun run;
    run.state.replace_settings(tools);
    const fs::path output = dir / "out.mkv";
    auto result = run.render(request_for(source, edits, output, "mkv"));
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_EQ(result->warnings.size(), 1u);
    EXPECT_EQ(result->warnings[0].rfind("Subtitle track 2 could not be extracted and was dropped: ", 0), 0u) << result->warnings[0];
    EXPECT_NE(result->warnings[0].find("this track is damaged"), std::string::npos) << result->warnings[0];

    const MediaInfo out = probe(output);
    ASSERT_EQ(out.subtitles.size(), 2u);
    const std::vector<Cut> cuts = cuts_of(*result);
    for (std::size_t kept = 0, from = 0; kept < 2; ++kept, from += 2) {
        SCOPED_TRACE(from);
        EXPECT_EQ(out.subtitles[kept].language, in.subtitles[from].language);
        const std::vector<ExpectedCue> expected = mapped_cues(cues_of(source, static_cast<int>(from), false), cuts);
        const std::vector<Cue> got = cues_of(output, static_cast<int>(kept), false);
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].start, expected[i].cue.start, 0.001 + frame_slack * expected[i].cuts_before) << expected[i].cue.text;
            EXPECT_EQ(got[i].text, expected[i].cue.text);
        }
    }
}

// Mute edits silence every audio stream in their ranges and leave the rest of the sound, its
// format and its timing alone; without cuts the subtitles and chapters come through unchanged.
TEST(RenderStreams, MutedStretchesAreSilentAndTheRestUntouched) {
    struct Range {
        double start, end;
    };
    struct Case {
        const char* why;
        const char* source;
        std::vector<Range> mutes;  // requested; an end past the movie runs to its end
        // A splice may smear over one audio frame, and the first frame of a silence begins
        // where a packet does: so much is left out at each edge.
        double edge = 0.05;
    } cases[] = {
        {"two touching mutes and one to the end, on two audio streams", "full.mkv", {{1.0, 2.0}, {2.0, 3.0}, {7.0, 20.0}}},
        {"eight mutes on a minute of movie", "long.mkv",
         {{2.5, 4.0}, {9.01, 10.5}, {15.3, 16.1}, {22.0, 24.0}, {30.02, 31.0}, {37.7, 39.2}, {45.0, 46.5}, {52.2, 53.9}}},
        // HE-AAC is read at half the rate it plays at, in frames twice as long (46 ms): each
        // silence is made so and given SBR data that adds nothing above the core band. Its
        // first frame begins up to a frame after the mute, the frame before it overlaps it,
        // and the band that SBR rebuilds comes out a little later than the core's.
        {"HE-AAC in Matroska, SBR marked in its header", "kinds-heaac.mkv", {{3.3, 5.1}, {7.0, 7.5}, {10.2, 20.0}}, 0.15},
        {"HE-AAC in MP4, SBR found in its frames", "kinds-heaac.mp4", {{0.0, 1.2}, {3.3, 5.1}, {7.0, 7.5}}, 0.15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir dir;
        const fs::path source = test_media(c.source);
        const fs::path output = dir / "muted.mkv";
        const MediaInfo in = probe(source);
        json edits = json::array();
        for (std::size_t i = 0; i < c.mutes.size(); ++i)
            edits.push_back({{"id", "m" + std::to_string(i)}, {"kind", "mute"}, {"start", c.mutes[i].start}, {"end", c.mutes[i].end}});
        RenderRun run;
        auto result = run.render(request_for(source, edits.dump(), output));
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_TRUE(result->warnings.empty());

        // Mutes are reported where they were asked for, the last one ending with the movie.
        ASSERT_EQ(result->applied.size(), c.mutes.size());
        std::vector<Range> muted;
        double muted_seconds = 0;
        for (std::size_t i = 0; i < c.mutes.size(); ++i) {
            const AppliedEdit& a = result->applied[i];
            EXPECT_EQ(a.kind, EditKind::Mute);
            EXPECT_EQ(a.actual_start, c.mutes[i].start);
            EXPECT_EQ(a.actual_end, std::min(c.mutes[i].end, in.duration));
            EXPECT_FALSE(a.card_seconds.has_value());
            muted.push_back({a.actual_start, a.actual_end});
            muted_seconds += a.actual_end - a.actual_start;
        }
        EXPECT_NEAR(result->seconds_encoded, muted_seconds, 0.05 * c.mutes.size());

        // The same length and the same sound tracks, in step with the picture.
        const MediaInfo out = probe(output);
        EXPECT_NEAR(out.duration, in.duration, 0.05);
        ASSERT_EQ(out.audio.size(), in.audio.size());
        for (std::size_t n = 0; n < in.audio.size(); ++n) {
            SCOPED_TRACE("audio stream " + std::to_string(n));
            EXPECT_EQ(out.audio[n].codec, in.audio[n].codec);
            EXPECT_EQ(out.audio[n].channel_layout, in.audio[n].channel_layout);
            EXPECT_EQ(out.audio[n].channels, in.audio[n].channels);
            EXPECT_EQ(out.audio[n].sample_rate, in.audio[n].sample_rate);
            // (An MP4 says "und" where Matroska says nothing.)
            EXPECT_EQ(out.audio[n].language.value_or("und"), in.audio[n].language.value_or("und"));
        }
        expect_sound_with_picture(output, out);
        EXPECT_EQ(decode_errors(output), "");

        // Silence inside each muted stretch (touching ones count as one), the source's sound
        // between them, the edges left out.
        const double edge = c.edge;
        std::vector<Range> joined;
        for (const Range& r : muted) {
            if (!joined.empty() && std::abs(joined.back().end - r.start) < 1e-9) joined.back().end = r.end;
            else joined.push_back(r);
        }
        const std::vector<Sound> heard = sounds_of(output, out);
        const std::vector<Sound> original = sounds_of(source, in);
        double heard_from = 0;
        for (const Range& r : joined) {
            expect_silent(heard, r.start + edge, r.end - edge, "muted");
            if (r.start - heard_from > 4 * edge)
                expect_source_sound(heard, original, heard_from + edge, r.start - edge, heard_from + edge, "kept");
            heard_from = r.end;
        }
        if (in.duration - heard_from > 4 * edge)
            expect_source_sound(heard, original, heard_from + edge, in.duration - edge, heard_from + edge, "kept tail");

        expect_subtitles_and_chapters_unchanged(source, output);
    }
}

// Where the beeps of an audio stream begin: each end of a silence.
std::vector<double> beep_starts(const fs::path& file, int audio_position) {
    auto log = run_tool("/bin/sh", {"-c", tool_path("ffmpeg") + " -hide_banner -nostats -i \"$0\" -map 0:a:$1 -af silencedetect=n=-30dB:d=0.05 -f null - 2>&1",
                                    file.string(), std::to_string(audio_position)});
    EXPECT_TRUE(log.ok()) << file << ": " << (log.ok() ? "" : log.error());
    std::vector<double> starts;
    if (!log) return starts;
    for (const std::string& line : lines_of(*log))
        if (auto at = line.find("silence_end: "); at != std::string::npos) starts.push_back(std::atof(line.c_str() + at + 13));
    return starts;
}

// Every splice of kept sound and silence is a chance for the sound to slip: encoders prime
// and pad their frames, split points fall between packets, and Matroska times are rounded.
// After many mutes, every beep that was not muted is still heard where it was in the source,
// within `tolerance` seconds.
struct Range {
    double start, end;
};

// Beeps sound from x.5 s to x.6 s; mutes cover the beep at 18.5 s and those after 27.8 s.
// The mutes at 9.3 s, 12.8 s and 25.7 s are shorter than one MP3 frame.
const std::vector<Range> mutes_of_every_length = {
    {0.0, 0.3},   {1.7, 2.3},    {3.05, 3.4},   {4.8, 5.25},  {6.62, 7.41},  {8.2, 8.3},    {9.3, 9.31},
    {9.9, 10.05}, {11.65, 12.45}, {12.8, 12.81}, {13.1, 13.35}, {14.7, 15.15}, {16.66, 17.2}, {18.0, 18.9},
    {19.75, 20.1}, {21.3, 22.2},  {23.9, 24.45}, {25.7, 25.71}, {25.71, 25.72}, {25.72, 25.735}, {27.8, 40.0}};

// `tools`: the tools to render with; `remade`: whether the silences of every track come out
// of one run otherwise than sized, and are made again one at a time.
void expect_beeps_in_time_after_mutes(const std::string& movie, double tolerance, const std::vector<std::string>& warnings,
                                      const std::vector<Range>& mutes = mutes_of_every_length, int beeps_kept = 25,
                                      const Settings& tools = {}, bool remade = false) {
    SCOPED_TRACE(movie);
    TempDir dir;
    const fs::path source = test_media(movie);
    const fs::path output = dir / "muted.mkv";
    json edits = json::array();
    for (std::size_t i = 0; i < mutes.size(); ++i)
        edits.push_back({{"id", "m" + std::to_string(i)}, {"kind", "mute"}, {"start", mutes[i].start}, {"end", mutes[i].end}});
    RenderRun run;
    run.state.replace_settings(tools);
    auto result = run.render(request_for(source, edits.dump(), output));
    ASSERT_TRUE(result.ok()) << result.error();
    const MediaInfo in = probe(source), out = probe(output);
    ASSERT_EQ(out.audio.size(), in.audio.size());
    EXPECT_EQ(result->warnings, warnings);
    // The silences after a track's first are sized from it and made in one run; they came out
    // as sized, or the track would have been made again one silence at a time.
    const auto made_again = std::count_if(run.logs.begin(), run.logs.end(),
                                          [](const std::string& line) { return line.find("made again one at a time") != std::string::npos; });
    EXPECT_EQ(made_again, remade ? static_cast<std::ptrdiff_t>(in.audio.size()) : 0);
    for (std::size_t n = 0; n < in.audio.size(); ++n) EXPECT_EQ(out.audio[n].codec, in.audio[n].codec);
    expect_sound_with_picture(output, out);
    EXPECT_EQ(decode_errors(output), "");

    auto touched = [&](double from, double to) {
        return std::any_of(mutes.begin(), mutes.end(), [&](const Range& m) { return from < m.end && m.start < to; });
    };
    auto covered = [&](double from, double to) {
        return std::any_of(mutes.begin(), mutes.end(), [&](const Range& m) { return m.start <= from && to <= m.end; });
    };
    for (int n = 0; n < static_cast<int>(in.audio.size()); ++n) {
        SCOPED_TRACE(in.audio[n].codec);
        const std::vector<double> heard = beep_starts(output, n);
        int compared = 0;
        for (double beep : beep_starts(source, n)) {
            if (beep > in.duration - 0.2) continue;  // the end of the sound, not a beep
            const auto nearest = std::min_element(heard.begin(), heard.end(),
                                                  [&](double a, double b) { return std::abs(a - beep) < std::abs(b - beep); });
            if (covered(beep, beep + 0.1)) {
                if (nearest != heard.end()) {
                    EXPECT_GT(std::abs(*nearest - beep), 0.3) << "the muted beep at " << beep << " s is heard";
                }
                continue;
            }
            if (touched(beep - 0.01, beep + 0.11)) continue;
            ASSERT_NE(nearest, heard.end());
            EXPECT_NEAR(*nearest, beep, tolerance) << "the beep at " << beep << " s";
            ++compared;
        }
        EXPECT_GE(compared, beeps_kept) << "beeps heard in the kept stretches";
    }
}

// Opus, MP3 (at 44.1 kHz, whose frames are no whole number of milliseconds) and Vorbis, which
// is encoded again.
TEST(RenderStreams, SoundStaysInTimeAfterManyMutes) {
    expect_beeps_in_time_after_mutes("beeps.mkv", 0.05,
                                     {"Audio track 3 is Vorbis, which cannot take silence without being encoded again; it was "
                                      "encoded again."});
}

// AAC and AC-3 prime and pad their silence by whole frames of 1024 and 1536 samples; each
// silence is fitted, so no beep is off by more than half a frame.
TEST(RenderStreams, AacAndAc3StayInTimeAfterManyMutes) {
    expect_beeps_in_time_after_mutes("beeps-ac.mkv", 0.016, {});
    // Mutes of one length ask for silences of one or two lengths, each encoded once and copied.
    std::vector<Range> alike;
    for (double at = 1.4; at < 30; at += 3) alike.push_back({at, at + 0.4});
    expect_beeps_in_time_after_mutes("beeps-ac.mkv", 0.016, {}, alike, 18);
}

// A mute at the start of a movie whose sound begins 200 ms after its picture: the silence
// that begins the track begins at 0, and must run to where the sound after it belongs, not
// as long as the muted sound alone (which put every later beep 200 ms early).
TEST(RenderStreams, SoundThatBeginsLateStaysInTimeAfterAMuteAtTheStart) {
    TempDir dir;
    const fs::path late = dir / "late.mkv";
    const std::string source = test_media("beeps-ac.mkv").string();
    auto made = run_tool(tool_path("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-i", source, "-itsoffset", "0.2", "-i", source,
                                               "-map", "0:v", "-map", "1:a", "-c", "copy", "-copyts", "-to", "30", late.string()});
    ASSERT_TRUE(made.ok()) << made.error();
    expect_beeps_in_time_after_mutes(late.string(), 0.016, {}, {{0.0, 1.0}, {10.3, 11.2}}, 25);
}

// E-AC-3 5.1 in Matroska as the user's ffmpeg writes it (ffmpeg 7 with a codec delay of 256
// samples): its silences are fitted in whole frames as AC-3's are, each beep within half one.
TEST(RenderStreams, Eac3StaysInTimeAfterManyMutes) {
    TempDir dir;
    const fs::path movie = dir / "beeps-eac3.mkv";
    auto made = run_tool(tool_path("ffmpeg"),
                         {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=30", "-f", "lavfi",
                          "-i",
                          "aevalsrc=exprs=0.5*sin(2*PI*1000*t)*gte(mod(t\\,1)\\,0.5)*lt(mod(t\\,1)\\,0.6):channel_layout=5.1:sample_"
                          "rate=48000:duration=30",
                          "-c:v", "libx264", "-preset", "ultrafast", "-g", "50", "-pix_fmt", "yuv420p", "-c:a", "eac3", "-b:a", "192k", "-t",
                          "30", movie.string()});
    ASSERT_TRUE(made.ok()) << made.error();
    expect_beeps_in_time_after_mutes(movie.string(), 0.016, {});
}

// An encoder that primes more than the render knows of it (here a stand-in ffmpeg whose
// silences run two AAC frames longer than asked): the silences made in one run come out
// 43 ms too long for AAC and one or two frames for AC-3, the kept sound after a mute lands
// that much late, and the check of where it lands has each track made again one silence at a
// time, each measured. One mute, so that the drift does not add up past any looser check.
TEST(RenderStreams, SilencesThatComeOutLongerThanSizedAreMadeAgain) {
    TempDir dir;
    Settings tools;
    tools.tools.ffmpeg = write_script(dir / "ffmpeg",
                                      "case \" $* \" in *anullsrc*) ;; *) exec " + tool_path("ffmpeg") + " \"$@\" ;; esac\n"
                                      "first=1; longer=\n"
                                      "for a do\n"
                                      "  if [ -n \"$first\" ]; then set --; first=; fi\n"
                                      "  if [ -n \"$longer\" ]; then a=$(awk -v t=\"$a\" 'BEGIN { printf \"%.6f\", t + 2048 / 48000 }'); longer=; fi\n"
                                      "  [ \"$a\" = -t ] && longer=1\n"
                                      "  set -- \"$@\" \"$a\"\n"
                                      "done\n"
                                      "exec " + tool_path("ffmpeg") + " \"$@\"\n")
                               .string();
    expect_beeps_in_time_after_mutes("beeps-ac.mkv", 0.016, {}, {{10.3, 11.2}}, 25, tools, true);
}

// Where the render knows an encoder's frames and priming, it asks for each silence in whole
// frames without making one first to measure: ffmpeg must give as many frames as it asked for.
TEST(RenderStreams, SilencesOfAKnownEncoderComeOutInTheFramesAskedFor) {
    TempDir dir;
    for (const char* codec : {"aac", "ac3", "eac3"})
        for (std::int64_t rate : {48000, 44100}) {
            const std::optional<SilenceFit> fit = known_silence_fit(codec, rate);
            ASSERT_TRUE(fit.has_value()) << codec;
            for (double wanted : {0.1, 1.0, 3.69, 12.3}) {
                SCOPED_TRACE(std::string(codec) + " at " + std::to_string(rate) + ", " + std::to_string(wanted) + " s");
                const std::optional<SilenceAsk> ask = ask_for_silence(*fit, wanted);
                ASSERT_TRUE(ask.has_value());
                const fs::path file = dir / "silence.mp4";
                auto made = run_tool(tool_path("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-t", fixed(ask->asked, 6), "-i",
                                                         "anullsrc=r=" + std::to_string(rate) + ":cl=5.1", "-c:a", codec, "-ar",
                                                         std::to_string(rate), "-use_editlist", "0", file.string()});
                ASSERT_TRUE(made.ok()) << made.error();
                auto listed = run_tool(tool_path("ffprobe"), {"-v", "error", "-show_entries", "packet=duration_time", "-of", "csv=p=0", file.string()});
                ASSERT_TRUE(listed.ok()) << listed.error();
                const auto packets = std::count(listed->begin(), listed->end(), '\n');
                EXPECT_EQ(packets, std::llround(ask->length / fit->frame));
            }
        }
    EXPECT_FALSE(known_silence_fit("mp3", 48000).has_value());  // measured on its first silence
}

// An MP4's edit list hides the AAC priming before the picture; read without its picture, the
// sound must lose that priming, not start with it and come late.
TEST(RenderStreams, AnMp4StaysInTimeAfterManyMutes) { expect_beeps_in_time_after_mutes("beeps.mp4", 0.011, {}); }

// mkvmerge does not read MP4's timed text, so a render without cuts of an MP4 takes the
// subtitles from their texts: they come through with their cues and language, as timed text
// again in MP4 and as SRT in Matroska.
TEST(RenderStreams, SubtitlesOfAnMp4ComeThroughARenderWithoutCuts) {
    const fs::path source = test_media("movtext.mp4");
    const std::vector<Cue> cues = cues_of(source, 0, false);
    ASSERT_EQ(cues.size(), 3u);
    for (const char* container : {"mp4", "mkv"}) {
        SCOPED_TRACE(container);
        TempDir dir;
        const fs::path output = dir / (std::string("muted.") + container);
        RenderRun run;
        auto result = run.render(request_for(source, R"([{"id":"m","kind":"mute","start":1,"end":2}])", output, container));
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_TRUE(result->warnings.empty());
        const MediaInfo out = probe(output);
        ASSERT_EQ(out.subtitles.size(), 1u);
        EXPECT_EQ(out.subtitles[0].codec, std::string(container) == "mp4" ? "mov_text" : "subrip");
        EXPECT_EQ(out.subtitles[0].language, std::optional<std::string>("eng"));
        const std::vector<Cue> heard = cues_of(output, 0, false);
        ASSERT_EQ(heard.size(), cues.size());
        for (std::size_t i = 0; i < cues.size(); ++i) {
            EXPECT_NEAR(heard[i].start, cues[i].start, 0.0005);
            EXPECT_NEAR(heard[i].end, cues[i].end, 0.0005);
            EXPECT_EQ(heard[i].text, cues[i].text);
        }
    }
}

TEST(RenderStreams, MuteOnAMovieWithoutSound) {
    TempDir dir;
    const fs::path source = test_media("noaudio.mkv");
    const fs::path output = dir / "out.mkv";
    RenderRun run;
    auto result = run.render(request_for(source, R"([{"id":"m","kind":"mute","start":1,"end":3}])", output));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->warnings, std::vector<std::string>{"Mute edits were ignored because the file has no audio."});
    EXPECT_TRUE(result->applied.empty());
    EXPECT_EQ(result->seconds_encoded, 0);
    const std::vector<std::string> stages = run.stages();
    EXPECT_EQ(std::count(stages.begin(), stages.end(), "mute"), 0);
    const MediaInfo out = probe(output);
    EXPECT_NEAR(out.duration, probe(source).duration, 0.01);
    EXPECT_TRUE(out.audio.empty());
    EXPECT_EQ(frames_of(output).size(), 150u);
    EXPECT_EQ(decode_errors(output), "");
}

// A card over the picture takes the place of exactly the frames it covers, and the sound
// under it plays on.
TEST(RenderStreams, TextOverVideoReplacesFramesOneForOne) {
    TempDir dir;
    const fs::path source = test_media("full.mkv");
    const fs::path output = dir / "over.mkv";
    RenderRun run;
    auto result = run.render(request_for(source, R"([{"id":"t","kind":"textOverVideo","start":3.9,"end":6.1,"text":"Meanwhile"}])",
                                         output));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(result->warnings.empty());
    ASSERT_EQ(result->applied.size(), 1u);
    const AppliedEdit& card = result->applied[0];
    EXPECT_EQ(card.actual_start, 4.0);
    EXPECT_EQ(card.actual_end, 6.0);
    ASSERT_TRUE(card.card_seconds.has_value());
    EXPECT_NEAR(*card.card_seconds, 2.0, 1e-9);

    // Frame for frame: the source's 250 frames at their times, of which exactly the 50 from
    // 4 s to 6 s (frames 100 to 149) are the card, and the others the source's pictures.
    const std::vector<Frame> source_frames = frames_of(source);
    const std::vector<Frame> frames = frames_of(output);
    ASSERT_EQ(source_frames.size(), 250u);
    ASSERT_EQ(frames.size(), source_frames.size());
    std::vector<std::size_t> covered;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_NEAR(frames[i].time, source_frames[i].time, 0.001) << "frame " << i;
        if (dark(frames[i])) covered.push_back(i);
        else EXPECT_NEAR(frames[i].mean, source_frames[i].mean, 0.5) << "frame " << i;
    }
    ASSERT_EQ(covered.size(), 50u);
    EXPECT_EQ(covered.front(), 100u);
    EXPECT_EQ(covered.back(), 149u);
    expect_card(frames, 5.0, "the card");

    // The sound under the card is the source's, and the length is the source's.
    const MediaInfo in = probe(source);
    const MediaInfo out = probe(output);
    expect_source_sound(sounds_of(output, out), sounds_of(source, in), 4.05, 5.95, 4.05, "under the card");
    EXPECT_NEAR(out.duration, in.duration, 0.02);
    expect_sound_with_picture(output, out);
    EXPECT_EQ(decode_errors(output), "");

    expect_subtitles_and_chapters_unchanged(source, output);
}

// Every kind of edit in one render: each card and each muted stretch sits where `applied`
// puts it once the cuts before it are counted.
TEST(RenderStreams, AllKindsTogetherLandWhereReported) {
    TempDir dir;
    const fs::path source = test_media("long.mkv");
    const fs::path output = dir / "all.mkv";
    RenderRun run;
    auto result = run.render(request_for(source,
                                         R"([{"id":"m1","kind":"mute","start":3.0,"end":5.0},
                                             {"id":"t1","kind":"textOverVideo","start":9.9,"end":14.1,"text":"Over the first"},
                                             {"id":"r1","kind":"remove","start":17.9,"end":22.1},
                                             {"id":"m2","kind":"mute","start":25.0,"end":27.0},
                                             {"id":"c1","kind":"replace","start":29.9,"end":34.1,"text":"In its place","duration":3},
                                             {"id":"t2","kind":"textOverVideo","start":39.9,"end":44.1,"text":"Over the second"},
                                             {"id":"m3","kind":"mute","start":47.0,"end":49.0},
                                             {"id":"r2","kind":"remove","start":51.9,"end":56.1}])",
                                         output));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(result->warnings.empty());

    // Mutes first, then the cards over the picture, the replaced and the removed stretches.
    std::vector<std::string> order;
    for (const AppliedEdit& a : result->applied) order.push_back(a.id);
    EXPECT_EQ(order, (std::vector<std::string>{"m1", "m2", "m3", "t1", "t2", "c1", "r1", "r2"}));

    const std::vector<Cut> cuts = cuts_of(*result);
    ASSERT_EQ(cuts.size(), 3u);
    const MediaInfo in = probe(source);
    const MediaInfo out = probe(output);
    double expected_length = in.duration;
    for (const Cut& cut : cuts) expected_length += cut.card - (cut.end - cut.start);
    EXPECT_NEAR(out.duration, expected_length, frame_slack * cuts.size() + 0.05);
    expect_sound_with_picture(output, out);
    EXPECT_EQ(decode_errors(output), "");

    const std::vector<Frame> frames = frames_of(output);
    const std::vector<Sound> heard = sounds_of(output, out);
    const std::vector<Sound> original = sounds_of(source, in);

    // Inner windows of each stretch, kept clear of its edges by an audio frame and by the
    // uncertainty of the cuts before it.
    for (const AppliedEdit& a : result->applied) {
        SCOPED_TRACE(a.id);
        if (a.kind == EditKind::Remove) continue;
        const Mapped at = a.kind == EditKind::Replace ? card_start(cuts, a.actual_start) : map_time(cuts, a.actual_start).value();
        const double length = a.kind == EditKind::Replace ? *a.card_seconds : a.actual_end - a.actual_start;
        const double margin = 0.05 + frame_slack * at.cuts_before;
        const double from = at.time + margin, to = at.time + length - margin;
        ASSERT_LT(from + 0.5, to);
        switch (a.kind) {
            case EditKind::Mute:
                expect_silent(heard, from, to, "muted");
                expect_picture(frames, (from + to) / 2, "the picture under the mute");
                break;
            case EditKind::TextOverVideo:
                expect_card(frames, (from + to) / 2, "the card over the picture");
                expect_source_sound(heard, original, from, to, a.actual_start + margin, "under the card");
                break;
            case EditKind::Replace:
                expect_card(frames, (from + to) / 2, "the replacing card");
                expect_silent(heard, from, to, "the replacing card");
                break;
            default:
                break;
        }
    }
    // The kept picture and sound between the edits.
    for (double source_time : {1.0, 7.0, 16.0, 23.5, 28.0, 36.5, 45.5, 50.5, 58.0}) {
        const Mapped at = map_time(cuts, source_time).value();
        const std::string what = "kept from " + std::to_string(source_time) + " s";
        expect_picture(frames, at.time, what);
        expect_source_sound(heard, original, at.time - 0.4, at.time + 0.4, source_time - 0.4, what);
    }
}

// A movie whose sound ends seconds before its picture (a recording whose sound was stopped
// first, a clip with its sound cut short): each kind of edit before, across and after the
// sound's end keeps the sound where it was and makes none where there was none.
TEST(RenderStreams, SoundShorterThanThePicture) {
    TempDir dir;
    const fs::path movie = dir / "short-sound.mkv";
    // 12 s of picture with 7 s of sound, its priming moved out of the way so that both start at 0.
    auto made = run_tool(tool_path("ffmpeg"),
                         {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=12", "-f", "lavfi", "-i",
                          "sine=frequency=440:sample_rate=48000:duration=7", "-c:v", "libx264", "-preset", "veryfast", "-g", "50",
                          "-keyint_min", "50", "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-af",
                          "asetpts=PTS+1024/SR/TB", movie.string()});
    ASSERT_TRUE(made.ok()) << made.error();
    struct Case {
        const char* name;
        const char* edit;
        double picture;     // the edited movie's picture, seconds
        double sound_end;   // where its sound ends, less what the encoder's last frame holds past 7 s
        bool last_frame_kept;
        std::vector<std::pair<double, double>> silent, heard;  // stretches of the edited movie
    };
    const std::vector<Case> cases = {
        {"remove before the sound's end", R"({"id":"a","kind":"remove","start":2,"end":4})", 10, 5, true, {}, {{0.1, 4.9}}},
        {"remove across it", R"({"id":"a","kind":"remove","start":6,"end":8})", 10, 6, false, {}, {{0.1, 5.9}}},
        {"remove after it", R"({"id":"a","kind":"remove","start":8,"end":10})", 10, 7, true, {}, {{0.1, 6.9}}},
        // The card's silence begins with the card; the second without sound before it stays so.
        {"card after it", R"({"id":"a","kind":"replace","start":8,"end":10,"text":"Card","duration":1})", 11, 9, false,
         {{8.05, 8.95}}, {{0.1, 6.9}}},
        {"mute across it", R"({"id":"a","kind":"mute","start":6,"end":9})", 12, 7, true, {{6.05, 6.95}}, {{0.1, 5.95}}},
        {"text over the picture after it", R"({"id":"a","kind":"textOverVideo","start":8,"end":10,"text":"Text"})", 12, 7, true, {},
         {{0.1, 6.9}}},
    };
    // ffmpeg 7 marks more of the AAC encoder's last frame as sound than 5 does.
    const std::vector<double> source_lengths = stream_durations(movie);
    ASSERT_EQ(source_lengths.size(), 2u);
    const double last_frame = source_lengths[1] - 7;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path output = dir / "out.mkv";
        RenderRun run;
        auto rendered = run.render(request_for(movie, std::string("[") + c.edit + "]", output));
        ASSERT_TRUE(rendered.ok()) << rendered.error();
        const std::vector<double> lengths = stream_durations(output);
        ASSERT_EQ(lengths.size(), 2u);
        EXPECT_NEAR(lengths[0], c.picture, 0.041);
        EXPECT_NEAR(lengths[1], c.sound_end + (c.last_frame_kept ? last_frame : 0), 0.05);
        EXPECT_EQ(decode_errors(output), "");
        for (const auto& [from, to] : c.silent) EXPECT_LT(audio_peak_db(output, 0, from, to), silent_db) << from << "–" << to;
        for (const auto& [from, to] : c.heard) EXPECT_GT(audio_peak_db(output, 0, from, to), -20) << from << "–" << to;
    }
}
