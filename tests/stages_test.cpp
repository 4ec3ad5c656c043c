// The command lines of the render's stages, read back the way the tools read them: which
// file each option stands before, which tracks are kept, and how paths are passed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cards.h"
#include "cut.h"
#include "finish.h"
#include "overlay.h"
#include "pieces.h"
#include "remux.h"
#include "stage_setting.h"
#include "test_support.h"

using namespace reelcard;
using reelcard::testing::TempDir;
using reelcard::testing::read_file;
using reelcard::testing::write_script;
using Args = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

// One file of a command line with the options that stand before it (after the file before).
struct FileOptions {
    // The argument exactly as it stands on the command line, with any "./" in front; for a lavfi
    // input it is the description of the source.
    std::string file;
    // A flat list in the order given: an option is followed by its value where it has one, and a
    // flag such as --no-video stands alone.
    Args options;
    bool appended = false;  // mkvmerge: a "+" stands before it
};

// Compares whole arguments, so "-c" is not found in a list that holds just "-c:a:0". That lets the
// tests tell a general option from one for a single track.
bool has_flag(const Args& options, const std::string& flag) { return std::find(options.begin(), options.end(), flag) != options.end(); }

// Whether `option` is followed by `value` anywhere in `options`.
bool has_pair(const Args& options, const std::string& option, const std::string& value) {
    // Writing the bound as i + 1 keeps an empty list from wrapping around and leaves out a last
    // argument that has nothing after it. Stepping by one copes with lists that mix flags and
    // pairs.
    for (std::size_t i = 0; i + 1 < options.size(); ++i)
        if (options[i] == option && options[i + 1] == value) return true;
    return false;
}

// Every value that follows `option`, in order.
Args values_of(const Args& options, const std::string& option) {
    // An absent option gives an empty list, so comparing with Args{} checks that it was not used.
    Args values;
    for (std::size_t i = 0; i + 1 < options.size(); ++i)
        if (options[i] == option) values.push_back(options[i + 1]);
    return values;
}

// An ffmpeg command line: the options before "-i" belong to that input; the options before
// any other plain argument belong to that output file.
struct FfmpegLine {
    // The order is kept because ffmpeg numbers its inputs by it: "1:a" in a -map means the second
    // entry here.
    std::vector<FileOptions> inputs, outputs;
    Args trailing;  // options after the last output, which ffmpeg ignores
};
// Gathers options in a pending list until a file claims them. For example, "-y -f lavfi -i x -map
// 0 out.mkv" gives the input x with "-f lavfi" and the output out.mkv with "-map 0".
FfmpegLine read_ffmpeg(const Args& args) {
    // Options without a value have to be listed here. One that is absent would swallow the next
    // argument as its value and shift the reading of the rest.
    static const std::set<std::string> flags = {"-hide_banner", "-y", "-nostats"};
    FfmpegLine line;
    Args pending;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Tested before the general option branch, which would otherwise take -i and its file as
        // an ordinary pair.
        if (arg == "-i" && i + 1 < args.size()) {
            line.inputs.push_back({args[++i], pending});
            pending.clear();
        } else if (flags.count(arg)) {
            continue;
        } else if (arg.size() > 1 && arg[0] == '-' && i + 1 < args.size()) {
            // The next argument is taken as the value whatever it looks like, so "-0:d" after -map
            // and "-2" after -strict are not mistaken for options.
            pending.push_back(arg);
            pending.push_back(args[++i]);
        } else {
            // An option that stands last without a value also ends up here, where it shows as an
            // extra output and fails the comparison of the file lists.
            line.outputs.push_back({arg, pending});
            pending.clear();
        }
    }
    // Whatever no file has claimed by now has no effect on the run, so the tests expect this list
    // to be empty.
    line.trailing = pending;
    return line;
}

// An mkvmerge command line: track options hold for the one input they stand before; the
// output, the split, the title, the chapters and the append mode for the whole run.
struct MkvmergeLine {
    std::string output;
    Args globals;
    std::vector<FileOptions> inputs;
    Args trailing;  // track options after the last input, which hold for no input
};
// Works like read_ffmpeg, but sorts options into two kinds: those for the whole run are set aside
// at once, and track options wait for the next input file.
MkvmergeLine read_mkvmerge(const Args& args) {
    // Each of these takes a value. They are recognised wherever they stand, so one placed between
    // track options is not counted as belonging to an input.
    static const std::set<std::string> global = {"-o", "--split", "--title", "--chapters", "--append-mode"};
    // Other arguments that begin with "--" are taken as flags without a value. A new option with a
    // value must be added here, or its value would be read as an input file.
    static const std::set<std::string> with_value = {"--language", "--track-name", "--default-track-flag", "--forced-display-flag",
                                                     "--sync", "--audio-tracks"};
    MkvmergeLine line;
    Args pending;
    bool appended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (global.count(arg) && i + 1 < args.size()) {
            // The output name goes into its own field and also stays among the globals with its
            // option.
            if (arg == "-o") line.output = args[i + 1];
            line.globals.push_back(arg);
            line.globals.push_back(args[++i]);
        } else if (arg == "+") {
            // Remembered for the next file alone; the flag is cleared once that file has been
            // stored.
            appended = true;
        } else if (with_value.count(arg) && i + 1 < args.size()) {
            pending.push_back(arg);
            // Taken unseen, so a track title that starts with "-" stays a value.
            pending.push_back(args[++i]);
        } else if (arg.rfind("--", 0) == 0) {
            pending.push_back(arg);
        } else {
            line.inputs.push_back({arg, pending, appended});
            pending.clear();
            appended = false;
        }
    }
    line.trailing = pending;
    return line;
}

// Lets a test compare the whole list of files at once, so a file that is extra, absent or out of
// order fails.
Args files_of(const std::vector<FileOptions>& files) {
    Args names;
    for (const FileOptions& file : files) names.push_back(file.file);
    return names;
}

// The index is the stream's number in the file, not its place among the sound tracks. Most tests
// number sound from 1, behind a picture at 0.
AudioStream sound(const std::string& codec, std::uint64_t index, std::int64_t channels = 2) {
    AudioStream stream;
    stream.codec = codec;
    stream.index = index;
    stream.channels = channels;
    return stream;
}

// An empty bits value stands for a track that does not state its depth, in which case the sample
// format has to decide.
AudioStream flac(std::uint64_t index, const std::string& sample_format, std::optional<std::int64_t> bits) {
    AudioStream stream = sound("flac", index);
    stream.sample_format = sample_format;
    stream.bits_per_sample = bits;
    return stream;
}

// The text flag separates subtitles that can be converted from those stored as pictures; the tests
// set it independently of the codec name.
SubtitleStream subtitle(const std::string& codec, bool text) {
    SubtitleStream stream;
    stream.codec = codec;
    stream.text = text;
    return stream;
}

Edit edit_of(EditKind kind, double start, double end) {
    Edit edit;
    edit.kind = kind;
    edit.start = start;
    edit.end = end;
    return edit;
}

// Times are in seconds. The last argument is where the last packet starts, so end minus last_start
// is that packet's length: 1.541333 - 1.52 gives a sound frame of 21.333 ms.
PacketSpan span(double first, double end, double last_start) { return PacketSpan{first, end, last_start}; }

}  // namespace

// Two separate reasons can call for a copy: the container as a whole, or FLAC tracks whose sound
// an edit touches. The table varies one thing at a time, so a failing row points at the rule
// concerned.
TEST(StagesRemux, TheSourceIsCopiedWhereMkvmergeCannotReadOrCutIt) {
    const struct {
        const char* why;
        std::string container;
        double start_time;
        std::vector<std::string> sound;
        // Stream indexes of the cover pictures; a single one is enough to ask for the copy.
        std::vector<std::uint64_t> covers;
        std::vector<Edit> edits;
        bool container_remux;
        // Positions among the sound tracks, counted from 0. With aac, flac, flac the answer is 1
        // and 2, although the stream indexes are 2 and 3.
        std::vector<std::size_t> flac;
    } cases[] = {
        {"Matroska is read as it is", "matroska,webm", 0, {"aac"}, {}, {edit_of(EditKind::Replace, 2, 4)}, false, {}},
        {"MP4 is read as it is", "mov,mp4,m4a,3gp,3g2,mj2", 0, {"aac"}, {}, {edit_of(EditKind::Remove, 2, 4)}, false, {}},
        {"a transport stream is not", "mpegts", 0, {"aac"}, {}, {edit_of(EditKind::Remove, 2, 4)}, true, {}},
        {"a container that starts late", "matroska,webm", 0.02, {"aac"}, {}, {edit_of(EditKind::Remove, 2, 4)}, true, {}},
        {"a start within 10 ms is none", "matroska,webm", 0.005, {"aac"}, {}, {edit_of(EditKind::Remove, 2, 4)}, false, {}},
        {"a start before 0 that is a sound track's codec delay is none", "matroska,webm", -0.022, {"aac", "mp3"}, {},
         {edit_of(EditKind::Remove, 2, 4)}, false, {}},
        {"one past its codec delay is", "matroska,webm", -0.03, {"aac", "mp3"}, {}, {edit_of(EditKind::Remove, 2, 4)}, true, {}},
        {"as is one before the sound (a subtitle's)", "matroska,webm", -0.5, {"aac", "mp3"}, {}, {edit_of(EditKind::Remove, 2, 4)}, true, {}},
        {"AVI with cuts alone", "avi", 0, {"mp3"}, {}, {edit_of(EditKind::Remove, 2, 4)}, false, {}},
        {"AVI with a card", "avi", 0, {"mp3"}, {}, {edit_of(EditKind::TextOverVideo, 2, 4)}, true, {}},
        {"a cover picture", "matroska,webm", 0, {"aac"}, {2}, {edit_of(EditKind::Mute, 2, 4)}, true, {}},
        {"FLAC whose sound is cut", "matroska,webm", 0, {"aac", "flac", "flac"}, {}, {edit_of(EditKind::Remove, 2, 4)}, false, {1, 2}},
        {"FLAC under a mute", "matroska,webm", 0, {"flac"}, {}, {edit_of(EditKind::Mute, 2, 4)}, false, {0}},
        {"FLAC under text over video alone plays on untouched", "matroska,webm", 0, {"flac"}, {},
         {edit_of(EditKind::TextOverVideo, 2, 4)}, false, {}},
    };
    for (const auto& c : cases) {
        MediaInfo media;
        media.container = c.container;
        media.start_time = c.start_time;
        for (std::size_t k = 0; k < c.sound.size(); ++k) media.audio.push_back(sound(c.sound[k], k + 1));
        // An MP3 track as ffmpeg 7 writes it into Matroska: 1105 samples of codec delay (25 ms),
        // which ffprobe takes off its times.
        for (AudioStream& audio : media.audio)
            if (audio.codec == "mp3" && c.start_time < 0) {
                // 1105 samples at 44100 Hz are about 25.06 ms. A start at -0.022 s lies within
                // that delay and needs no copy, while -0.03 s lies beyond it and does.
                audio.sample_rate = 44100;
                audio.initial_padding = 1105;
                // At -0.5 s the sound is kept at -0.022 s, so something other than the sound makes
                // the container start early. In the other rows the sound itself sets the
                // container's start.
                audio.start_time = c.start_time < -0.1 ? -0.022 : c.start_time;
            }
        media.attached_pictures = c.covers;
        const RemuxNeed need = remux_need(media, c.edits);
        EXPECT_EQ(need.container, c.container_remux) << c.why;
        EXPECT_EQ(need.flac_positions, c.flac) << c.why;
        // Either reason alone must make needed() true, and with neither it must be false.
        EXPECT_EQ(need.needed(), c.container_remux || !c.flac.empty()) << c.why;
    }
}

// Checks option and value pairs and not the full command, so options may be added or moved without
// breaking the test, as long as none of those listed as absent appears.
TEST(StagesRemux, TheCommandKeepsWhatMatroskaCanHold) {
    const fs::path target = "/work/source.mkv";
    const struct {
        const char* why;
        std::string source;
        std::string input;  // as ffmpeg is given it
        std::vector<AudioStream> audio;
        std::vector<SubtitleStream> subtitles;
        std::vector<std::uint64_t> covers;
        // Positions among the sound tracks to carry as PCM. Track numbers in the options follow
        // the same count, so position 2 becomes "-c:a:2".
        std::vector<std::size_t> flac;
        // The PCM format follows the stated depth before the sample format: s32 samples with 24
        // bits become pcm_s24le, and s32 without a stated depth becomes pcm_s32le.
        std::vector<std::pair<std::string, std::string>> expected;
        Args absent;  // options that must not be there
    } cases[] = {
        {"an MP4's timed text becomes SRT, other text stays", "/m/movie.mp4", "/m/movie.mp4", {sound("aac", 1)},
         {subtitle("subrip", true), subtitle("mov_text", true)}, {}, {},
         {{"-c:s:1", "subrip"}, {"-c", "copy"}, {"-map", "0"}, {"-map", "-0:d"}, {"-map", "-0:t"}},
         {"-c:s:0", "-c:a:0", "-filter:a:0"}},
        {"FLAC is carried as PCM of its own depth, in packets of 1024 samples", "/m/movie.mkv", "/m/movie.mkv",
         {sound("aac", 1), flac(2, "s16", 16), flac(3, "s32", 24), flac(4, "s32", std::nullopt)}, {}, {}, {1, 2, 3},
         {{"-c:a:1", "pcm_s16le"},
          {"-c:a:2", "pcm_s24le"},
          {"-c:a:3", "pcm_s32le"},
          {"-filter:a:1", "asetnsamples=n=1024:p=0"},
          {"-filter:a:3", "asetnsamples=n=1024:p=0"}},
         {"-c:a:0", "-filter:a:0"}},
        {"cover pictures are left out by their indexes", "/m/movie.mp4", "/m/movie.mp4", {sound("aac", 2)}, {}, {0, 3}, {},
         {{"-map", "-0:0"}, {"-map", "-0:3"}},
         {"-c:s:0"}},
        {"a source whose name starts with '-'", "-movie.ts", "./-movie.ts", {sound("aac", 1)}, {}, {}, {}, {{"-c", "copy"}}, {}},
    };
    for (const auto& c : cases) {
        MediaInfo media;
        media.audio = c.audio;
        media.subtitles = c.subtitles;
        media.attached_pictures = c.covers;
        const FfmpegLine line = read_ffmpeg(remux_command(c.source, media, c.flac, target));
        ASSERT_EQ(files_of(line.inputs), Args{c.input}) << c.why;
        // Must hold before outputs[0] is read below, hence ASSERT; it also shows that the run
        // writes a single file.
        ASSERT_EQ(files_of(line.outputs), Args{target.string()}) << c.why;
        EXPECT_TRUE(line.trailing.empty()) << c.why;
        const Args& options = line.outputs[0].options;
        for (const auto& [option, value] : c.expected) EXPECT_TRUE(has_pair(options, option, value)) << c.why << ": " << option << " " << value;
        // An option for a single track would override the general copy, so a track that can stay
        // as it is must not have one.
        for (const std::string& option : c.absent) EXPECT_FALSE(has_flag(options, option)) << c.why << ": " << option;
        // The times are moved so that nothing starts before 0.
        EXPECT_TRUE(has_pair(options, "-avoid_negative_ts", "make_zero")) << c.why;
        // The cover pictures are taken out after everything was mapped, or they come back.
        const Args maps = values_of(options, "-map");
        // front() on an empty list is undefined, so the test has to stop here if nothing was
        // mapped.
        ASSERT_FALSE(maps.empty()) << c.why;
        EXPECT_EQ(maps.front(), "0") << c.why;
    }
}

// The answer is how far each sound track starts ahead of the picture, in whole milliseconds and as
// a positive number: a start at -0.021 s against a picture at 0 gives 21. Tracks that start with
// the picture or after it have no entry.
TEST(StagesRemux, SoundPrimingIsReadPerTrackById) {
    const struct {
        const char* why;
        // Keyed by the stream indexes that ffprobe reports, unlike the result, which is keyed by
        // mkvmerge's ids.
        FileSpans spans;
        // Matched to the sound tracks by position: ids 4 and 7 go with streams 2 and 3. When the
        // counts differ, no match can be trusted and the result is empty.
        std::vector<int> ids;  // mkvmerge's audio track ids
        std::map<int, long long> priming;
    } cases[] = {
        {"AAC that starts 21 ms before the picture", {{1, span(0.0, 6, 5.9)}, {2, span(-0.021, 6, 5.9)}}, {1}, {{1, 21}}},
        {"sound within half a millisecond of the picture has none", {{1, span(0.0, 6, 5.9)}, {2, span(-0.0004, 6, 5.9)}}, {1}, {}},
        {"sound after the picture has none", {{1, span(0.0, 6, 5.9)}, {2, span(0.01, 6, 5.9)}}, {1}, {}},
        {"mkvmerge's ids, not ffprobe's indexes", {{1, span(0.0, 6, 5.9)}, {2, span(-0.021, 6, 5.9)}, {3, span(-0.047, 6, 5.9)}},
         {4, 7}, {{4, 21}, {7, 47}}},
        {"ffprobe and mkvmerge disagree on the tracks", {{1, span(0.0, 6, 5.9)}, {2, span(-0.021, 6, 5.9)}}, {1, 2}, {}},
        {"no picture packets read", {{2, span(-0.021, 6, 5.9)}}, {1}, {}},
    };
    for (const auto& c : cases) {
        MediaInfo media;
        media.video = VideoStream{};
        // With the picture at 1 and sound from 2, code that assumed the picture at stream 0 would
        // find no span for it and fail.
        media.video->index = 1;  // a cover picture is stream 0
        media.audio.push_back(sound("aac", 2));
        // The second sound track is added just for the row that has a span for it. The row where
        // the tools disagree therefore has one track against two ids.
        if (c.spans.count(3)) media.audio.push_back(sound("aac", 3));
        EXPECT_EQ(sound_priming(c.spans, c.ids, media), c.priming) << c.why;
    }
}

// The listing holds one line per picture packet, and its last line is the start of the whole file.
// Packets come in decoding order, so the earliest time need not be on the first line: 0.16, 0.08,
// 0.12 gives 0.08.
TEST(StagesRemux, FirstPictureOfAListing) {
    const struct {
        const char* why;
        std::string listing;
        // Both are set or both are empty, because a file start without a picture counts as nothing
        // found.
        std::optional<double> time, file_start;
    } cases[] = {
        {"packets, then the format's start", "11.480000\n11.400000\n11.440000\n11.400000\n", 11.4, 11.4},
        {"the earliest packet is the first picture", "0.160000,\n0.080000,\n0.120000,\n0.000000\n", 0.08, 0.0},
        {"lines without a time are passed over", "N/A\n1.480000\n\n1.400000\n", 1.48, 1.4},
        {"decoding times where there are no others (AVI)", "N/A,0.000000\nN/A,0.040000\n0.000000\n", 0.0, 0.0},
        {"presentation times before decoding times", "0.080000,0.000000\n0.040000,0.040000\n0.000000\n", 0.04, 0.0},
        {"a start alone names no picture", "1.400000\n", std::nullopt, std::nullopt},
        {"nothing", "", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<PictureStart> found = parse_first_picture(c.listing);
        ASSERT_EQ(found.has_value(), c.time.has_value()) << c.why;
        // Rows that expect nothing are finished once both sides are known to be empty; the checks
        // below would dereference empty values.
        if (!found) continue;
        EXPECT_DOUBLE_EQ(found->time, *c.time) << c.why;
        EXPECT_DOUBLE_EQ(found->file_start, *c.file_start) << c.why;
    }
}

// An input is named once for each role it plays: if picture and sound need different treatment,
// the same file appears twice, with one half switched off each time.
TEST(StagesSplit, EachTrackIsReadFromItsOwnFile) {
    // The work folder's name holds "%d", which mkvmerge would number if it saw it.
    const fs::path pattern = "/tmp/w%d/seg.mkv";
    // Keeps 0 to 4 s and from 6 s to the end, where an empty end means the rest of the movie.
    const std::vector<SplitPart> parts = {{0, 4}, {6, std::nullopt}};
    const struct {
        const char* why;
        std::string source;
        std::vector<AudioStream> audio;
        // Keyed by mkvmerge's track id, in milliseconds. It becomes a negative --sync, so 21 for
        // track 1 turns into "1:-21" and pulls the sound forward.
        std::map<int, long long> priming;
        // In order: a new picture file, one file with the new sound, and a list of files with one
        // sound track each. What is left empty is read from the source.
        RebuiltTracks rebuilt;
        // The ids are those of the file the sound is read from: 1 and 2 in the source, but 0 in a
        // rebuilt file that holds sound alone.
        std::vector<int> delayed;  // sound tracks with a codec delay, read a millisecond late
        // Each input: its file and whether it is read for its picture, its sound, and the
        // --sync values before it.
        struct Input {
            std::string file;
            bool picture, sound;
            Args syncs;
        };
        std::vector<Input> inputs;
    } cases[] = {
        {"the source whole", "/m/movie.mkv", {sound("aac", 1)}, {}, {}, {}, {{"/m/movie.mkv", true, true, {}}}},
        {"the source whole, its sound with codec delays", "/m/movie.mkv", {sound("aac", 1), sound("ac3", 2)}, {}, {}, {1, 2},
         {{"/m/movie.mkv", true, true, {"1:1", "2:1"}}}},
        {"muted sound", "/m/movie.mkv", {sound("aac", 1)}, {}, {std::nullopt, "/w/audio.mkv", {}}, {},
         {{"/m/movie.mkv", true, false, {}}, {"/w/audio.mkv", false, true, {}}}},
        {"muted sound with a codec delay: the picture is not moved", "/m/movie.mkv", {sound("aac", 1)}, {}, {std::nullopt, "/w/audio.mkv", {}},
         {0}, {{"/m/movie.mkv", true, false, {}}, {"/w/audio.mkv", false, true, {"0:1"}}}},
        {"an MP4's primed sound, read from the source", "/m/movie.mp4", {sound("aac", 1), sound("aac", 2)}, {{1, 21}, {2, 40}}, {}, {},
         {{"/m/movie.mp4", true, false, {}}, {"/m/movie.mp4", false, true, {"1:-21", "2:-40"}}}},
        {"text over video on an MP4: the sound still comes from the source", "/m/movie.mp4", {sound("aac", 1)}, {{1, 21}},
         {"/w/video.mkv", std::nullopt, {}}, {},
         {{"/w/video.mkv", true, false, {}}, {"/m/movie.mp4", false, true, {"1:-21"}}}},
        {"muted sound of an MP4 has its priming taken off already", "/m/movie.mp4", {sound("aac", 1)}, {{1, 21}},
         {"/w/video.mkv", "/w/audio.mkv", {}}, {},
         {{"/w/video.mkv", true, false, {}}, {"/w/audio.mkv", false, true, {}}}},
        {"a movie without sound", "/m/movie.mkv", {}, {}, {"/w/video.mkv", std::nullopt, {}}, {}, {{"/w/video.mkv", true, false, {}}}},
    };
    for (const auto& c : cases) {
        SourceMovie source;
        source.path = c.source;
        source.media.audio = c.audio;
        source.sound_priming_ms = c.priming;
        const MkvmergeLine line = read_mkvmerge(split_command(pattern, parts, source, c.rebuilt, c.delayed));
        // The folder must be stripped from the pattern, leaving the bare name, or the "%d" in the
        // folder would be part of the output name.
        EXPECT_EQ(line.output, "seg.mkv") << c.why;
        // Compares with the program's own parts_argument, so this shows that the parts are handed
        // over, not how they are written.
        EXPECT_TRUE(has_pair(line.globals, "--split", parts_argument(parts))) << c.why;
        EXPECT_TRUE(line.trailing.empty()) << c.why;
        // Stops the test on a different count, because the loop below indexes both lists together.
        ASSERT_EQ(line.inputs.size(), c.inputs.size()) << c.why;
        for (std::size_t i = 0; i < c.inputs.size(); ++i) {
            const FileOptions& input = line.inputs[i];
            EXPECT_EQ(input.file, c.inputs[i].file) << c.why << ", input " << i;
            // The flags are negative, so a picture that is wanted means that --no-video is absent.
            // The next check does the same for the sound.
            EXPECT_EQ(has_flag(input.options, "--no-video"), !c.inputs[i].picture) << c.why << ", input " << i;
            EXPECT_EQ(has_flag(input.options, "--no-audio"), !c.inputs[i].sound) << c.why << ", input " << i;
            // The whole list is compared, so a sync before the wrong input fails too. Moving the
            // picture along with the sound would leave the two as far apart as before.
            EXPECT_EQ(values_of(input.options, "--sync"), c.inputs[i].syncs) << c.why << ", input " << i;
            // Subtitles and chapters come later, retimed.
            for (const char* left_out : {"--no-subtitles", "--no-chapters", "--no-global-tags"})
                EXPECT_TRUE(has_flag(input.options, left_out)) << c.why << ", input " << i << ": " << left_out;
        }
    }
}

TEST(StagesSplit, RelativeInputsAreReadByTheirFullPaths) {
    // The split runs in the work folder, so a name relative to where the render started would
    // name another file there; a name that starts with '-' would be an option.
    SourceMovie source;
    source.path = "-movie.mkv";
    source.media.audio = {sound("aac", 1)};
    // The priming forces the source to be read twice, once for picture and once for sound, so both
    // places where the path is written are covered.
    source.sound_priming_ms = {{1, 21}};
    const MkvmergeLine line = read_mkvmerge(split_command("/w/seg.mkv", {{0, 4}}, source, {}));
    ASSERT_EQ(line.inputs.size(), 2u);
    const std::string full = (fs::current_path() / "-movie.mkv").string();
    for (const FileOptions& input : line.inputs) EXPECT_EQ(input.file, full);

    // The split of a picture made for text over video follows the same two rules: a bare output
    // name and a full input path.
    const MkvmergeLine overlay = read_mkvmerge(overlay_split_command("/tmp/w%d/vid.mkv", {{2, 4}}, "-movie.mkv"));
    EXPECT_EQ(overlay.output, "vid.mkv");
    ASSERT_EQ(files_of(overlay.inputs), Args{full});
    // This split takes the picture alone; sound comes into the movie by another way.
    EXPECT_TRUE(has_flag(overlay.inputs[0].options, "--no-audio"));
    EXPECT_FALSE(has_flag(overlay.inputs[0].options, "--no-video"));
    EXPECT_TRUE(has_pair(overlay.globals, "--split", parts_argument({{2, 4}})));
    EXPECT_TRUE(overlay.trailing.empty());
}

TEST(StagesCards, ACardsSilenceIsMadeAgainOnlyWhereItEndsAwayFromTheNextSound) {
    // A 1.52 s card; sound frames of 21.333 ms.
    const FileSpans picture = {{0, span(0, 1.52, 1.48)}};
    const struct {
        const char* why;
        // One span per sound track; they are placed at streams 1 and up, behind the picture.
        std::vector<PacketSpan> sound;
        std::vector<double> after;  // where the next piece's sound begins, past the picture's end
        // Empty when no track is far enough off. Once one is, each track gets a length, since the
        // whole file is made again: the track ending at 1.52 keeps 1.52 while the one at 1.552
        // gets 1.488.
        std::optional<std::vector<double>> lengths;
    } cases[] = {
        {"a frame over", {span(0, 1.541333, 1.52)}, {}, std::vector<double>{1.52 - 0.021333}},
        {"less than half a frame over", {span(0, 1.53, 1.508667)}, {}, std::nullopt},
        {"ending with the picture", {span(0, 1.52, 1.498667)}, {}, std::nullopt},
        {"one track over: each is made again, the other at the card's length", {span(0, 1.52, 1.498667), span(0, 1.552, 1.52)}, {},
         std::vector<double>{1.52, 1.52 - 0.032}},
        {"never shorter than a millisecond", {span(0, 3.1, 3.0)}, {}, std::vector<double>{0.001}},
        // A split leaves the sound frame across the next piece's keyframe in the piece before.
        {"the next sound begins 19 ms after its picture: made longer by as much", {span(0, 1.52, 1.498667)}, {0.019},
         std::vector<double>{1.52 + 0.019}},
        {"the next sound begins 15 ms before its picture: made shorter by as much", {span(0, 1.52, 1.498667)}, {-0.015},
         std::vector<double>{1.52 - 0.015}},
        {"ending within half a frame of the next sound", {span(0, 1.53, 1.508667)}, {0.019}, std::nullopt},
        {"each track by its own next sound", {span(0, 1.52, 1.498667), span(0, 1.52, 1.498667)}, {0.0, 0.02},
         std::vector<double>{1.52, 1.54}},
    };
    for (const auto& c : cases) {
        FileSpans spans = picture;
        for (std::size_t k = 0; k < c.sound.size(); ++k) spans[static_cast<int>(k + 1)] = c.sound[k];
        // An empty list of next starts counts as 0 for each track, which means that the next sound
        // begins right at the picture's end.
        const auto lengths = card_sound_lengths(spans, c.sound.size(), 1.52, c.after);
        ASSERT_EQ(lengths.has_value(), c.lengths.has_value()) << c.why;
        // Rows that expect no refit are done here, as there are no lengths to compare.
        if (!lengths) continue;
        ASSERT_EQ(lengths->size(), c.lengths->size()) << c.why;
        // The expected values are sums and differences of decimals, so they are compared within a
        // tiny tolerance and not exactly.
        for (std::size_t k = 0; k < lengths->size(); ++k) EXPECT_NEAR((*lengths)[k], (*c.lengths)[k], 1e-9) << c.why << ", track " << k;
    }
    // A card whose sound tracks cannot all be found is left as it is.
    EXPECT_FALSE(card_sound_lengths({{0, span(0, 1.52, 1.48)}, {1, span(0, 1.6, 1.58)}}, 2, 1.52));
}

// Works out, per track, how far past the card's picture its silence has to reach, in the form that
// card_sound_lengths takes as its last argument. A positive value asks for more sound, a negative
// one for less.
TEST(StagesCards, ACardsSilenceRunsOnToWhereTheNextSoundBegins) {
    // Kept pieces around a card: the one after it resumes at 7.64 s, its sound 19 ms later (the
    // frame across the keyframe went with the cut); the one before it ends at 6.4 s.
    const FileSpans after = {{0, span(7.64, 9.0, 8.96)}, {1, span(7.659, 9.0, 8.979)}, {2, span(7.6, 9.0, 8.979)}};
    const FileSpans before_at_its_end = {{0, span(4.4, 6.4, 6.36)}, {1, span(4.4, 6.4, 6.379)}, {2, span(4.4, 6.4, 6.379)}};
    // Track 1 runs on to 6.48 s with its last packet starting at 6.46 s. Half of that packet is
    // over at 6.47 s, which is 0.07 s past the picture's end at 6.4 s, and the card's sound has
    // that much less to fill.
    const FileSpans before_running_on = {{0, span(4.4, 6.4, 6.36)}, {1, span(4.4, 6.48, 6.46)}, {2, span(4.4, 6.4, 6.379)}};
    const struct {
        const char* why;
        // Null where the neighbour is not a kept piece: another card, or the beginning or end of
        // the movie. That side then adds nothing.
        const FileSpans* before;
        const FileSpans* after;
        // For track 1 after a cut, 7.659 - 7.64 gives 0.019; for track 2, 7.6 - 7.64 gives -0.04.
        // With the overrun before the card, track 1 comes to 0.019 - 0.07 = -0.051.
        std::vector<double> past;
    } cases[] = {
        {"the next sound begins after its picture, or before it", nullptr, &after, {0.019, -0.04}},
        {"the sound before ends with its picture: the card's begins with its own", &before_at_its_end, &after, {0.019, -0.04}},
        // The join starts the card's sound once that piece's last packet is half over.
        {"the sound before runs on past its picture", &before_running_on, &after, {0.019 - 0.07, -0.04}},
        {"a card at the end", &before_running_on, nullptr, {-0.07, 0.0}},
        {"a card between two cards", nullptr, nullptr, {0.0, 0.0}},
        {"a track the piece lacks", nullptr, &after, {0.019, -0.04, 0.0}},
    };
    for (const auto& c : cases) {
        // The count comes from the caller and not from the spans, so a track that the piece lacks
        // still gets an entry, which is 0.
        const std::vector<double> past = sound_past_card(c.before, c.after, c.past.size());
        ASSERT_EQ(past.size(), c.past.size()) << c.why;
        for (std::size_t k = 0; k < past.size(); ++k) EXPECT_NEAR(past[k], c.past[k], 1e-9) << c.why << ", track " << k;
    }
}

TEST(StagesCards, TheRefitCopiesThePictureAndEncodesEachSilenceLikeItsTrack) {
    // Has neither a layout nor a bit rate, so the layout name "stereo" must be derived from the
    // two channels.
    AudioStream stereo = sound("aac", 1);
    stereo.sample_rate = 48000;
    AudioStream surround = sound("ac3", 2, 6);
    // A stated layout is used as it is. Six channels alone would not tell "5.1(side)" from "5.1",
    // and the silence has to match the track it is joined to.
    surround.channel_layout = "5.1(side)";
    surround.bit_rate = 192000;
    auto args = fit_card_sound_command("-card-1.mkv", {stereo, surround}, {1.483, 1.504}, "/w/card-1-fit.mkv");
    ASSERT_TRUE(args.ok()) << args.error();
    const FfmpegLine line = read_ffmpeg(*args);
    // Input 0 is the card and each sound track adds one source of silence behind it. The extra
    // parentheses keep the commas in the list from splitting the macro's arguments.
    ASSERT_EQ(files_of(line.inputs), (Args{"./-card-1.mkv", "anullsrc=r=48000:cl=stereo", "anullsrc=r=48000:cl=5.1(side)"}));
    // The length stands before its own input, so each silence is cut separately; anullsrc has no
    // end of its own.
    EXPECT_TRUE(has_pair(line.inputs[1].options, "-t", "1.483000"));
    EXPECT_TRUE(has_pair(line.inputs[1].options, "-f", "lavfi"));
    EXPECT_TRUE(has_pair(line.inputs[2].options, "-t", "1.504000"));
    ASSERT_EQ(files_of(line.outputs), Args{"/w/card-1-fit.mkv"});
    EXPECT_TRUE(line.trailing.empty());
    const Args& options = line.outputs[0].options;
    // The card's own sound is left behind.
    EXPECT_EQ(values_of(options, "-map"), (Args{"0:v", "1:a", "2:a"}));
    EXPECT_TRUE(has_pair(options, "-c:v", "copy"));
    EXPECT_TRUE(has_pair(options, "-c:a:0", "aac"));
    // Counts the sound tracks of the output from 0, so the second track, which comes from input 2,
    // is "a:1".
    EXPECT_TRUE(has_pair(options, "-c:a:1", "ac3"));
    EXPECT_TRUE(has_pair(options, "-b:a:1", "192000"));

    // A codec without a known encoder comes back as an error that names it, before any command is
    // run.
    auto unknown = fit_card_sound_command("/w/card-1.mkv", {sound("nosuchcodec", 1)}, {1.5}, "/w/card-1-fit.mkv");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error(), "Silent audio cannot be generated for codec 'nosuchcodec'.");
}

TEST(StagesCards, WhatFfmpegCanDrawAndEncodeIsAskedOncePerRender) {
    TempDir dir;
    const struct {
        const char* why;
        bool libass;
        Args asked;
    } cases[] = {
        // (In the order sorted: the encoders are listed while the filters are asked about.)
        {"with libass, drawtext is never asked about", true, {"-hide_banner -encoders", "-hide_banner -h filter=ass"}},
        {"without it, drawtext is asked once too", false,
         {"-hide_banner -encoders", "-hide_banner -h filter=ass", "-hide_banner -h filter=drawtext"}},
    };
    for (const auto& c : cases) {
        const fs::path log = dir / "asked.txt";
        // The script appends to the log, so what the row before asked has to be cleared away.
        fs::remove(log);
        // Prints the same word whatever it is asked: fontsdir is an option of the ass filter and
        // text_align one of drawtext, so the word decides which filter seems to be available.
        const fs::path ffmpeg = write_script(dir / "ffmpeg", "echo \"$*\" >> '" + log.string() + "'\n" +
                                                                 (c.libass ? "echo fontsdir\n" : "echo text_align\n"));
        VideoStream video;
        video.codec = "h264";
        video.width = 320;
        video.height = 180;
        CardStyle style;
        style.font_file = (dir / "no-such-font.ttf").string();
        // One object serves a whole render and keeps the answers, so the test makes a new one for
        // each row but not for each card.
        CardCommands cards(ffmpeg, video, style, dir.path());
        // Three cards through the same object. The result is dropped, since the test is about what
        // was asked and not about the command built.
        for (int i = 0; i < 3; ++i) (void)cards.arguments({}, "Card", dir / "card.mkv", 25).ok();
        Args asked;
        const std::string text = read_file(log);
        for (std::size_t from = 0; from < text.size();) {
            const std::size_t end = text.find('\n', from);
            asked.push_back(text.substr(from, end - from));
            // A last line without a newline leaves end at npos; going to the end of the text then
            // stops the loop, where npos + 1 would wrap to 0 and start over.
            from = end == std::string::npos ? text.size() : end + 1;
        }
        // Sorting makes the comparison independent of which question came first, but keeps
        // duplicates, so a question asked twice still fails.
        std::sort(asked.begin(), asked.end());
        EXPECT_EQ(asked, c.asked) << c.why;
    }
}

// Text files are used after a cut, for an MP4 that has subtitles, and after a copy that moved the
// packets, provided there is something to retime. Chapters count as such in the last case even
// without subtitles.
TEST(StagesFinish, SubtitlesGoInFromTheirTextsWhereTheSourcesCannotBeUsed) {
    const struct {
        const char* why;
        std::string container;
        bool subtitles, chapters, cut;
        double remux_offset;
        bool as_text;
    } cases[] = {
        {"Matroska left whole", "matroska,webm", true, true, false, 0, false},
        {"a cut movie", "matroska,webm", true, true, true, 0, true},
        {"MP4 timed text, which mkvmerge does not read", "mov,mp4,m4a,3gp,3g2,mj2", true, false, false, 0, true},
        {"an MP4 without subtitles", "mov,mp4,m4a,3gp,3g2,mj2", false, true, false, 0, false},
        {"a remux whose packets moved, chapters alone", "matroska,webm", false, true, false, 0.08, true},
        {"a remux whose packets moved, nothing to retime", "matroska,webm", false, false, false, 0.08, false},
    };
    for (const auto& c : cases) {
        SourceMovie source;
        source.media.container = c.container;
        // The codec is the same in each row with subtitles, even the MP4 one, so the outcome
        // depends on the container, the cut and the offset.
        if (c.subtitles) source.media.subtitles.push_back(subtitle("subrip", true));
        if (c.chapters) source.media.chapters.push_back(Chapter{0, 4, "Opening"});
        // In seconds. With 0.08 the source's own times no longer fit the copied packets, so
        // subtitles or chapters taken over unchanged would be 80 ms off.
        source.remux_offset = c.remux_offset;
        EXPECT_EQ(subtitles_as_text(source, c.cut), c.as_text) << c.why;
    }
}

TEST(StagesFinish, TheJoinTakesTheFirstPiecesTrackPropertiesFromTheSource) {
    SourceMovie source;
    source.path = "/m/movie.mkv";
    // Starts with "-" to show that the title is handed over as a value of its own and arrives
    // unchanged.
    source.media.title = "-A title";
    AudioStream english = sound("aac", 1);
    english.language = "eng";
    english.title = "Commentary-free";
    english.is_default = true;
    // Has no title and is not the default track: it must get no --track-name, yet still an
    // explicit "2:no" for the default flag.
    AudioStream german = sound("ac3", 2, 6);
    german.language = "ger";
    source.media.audio = {english, german};
    source.media.subtitles = {subtitle("subrip", true)};
    source.media.chapters = {Chapter{0, 4, "Opening"}};
    const FileSpans piece = {{0, span(0, 2, 1.96)}, {1, span(0.01, 2.011, 1.99)}, {2, span(0.01, 2.02, 1.988)}};
    FinalMux mux;
    mux.target = "/w/final.mkv";
    // A kept piece, a card and another kept piece; the last value in each entry marks the card.
    mux.pieces = {{"/w/seg-001.mkv", piece, false}, {"/w/card-1-ib.mkv", piece, true}, {"/w/seg-002.mkv", piece, false}};
    mux.retimed.chapters = {"--chapters", "/w/chapters.xml"};
    // Ready-made arguments that end with the file they belong to, so they have to be passed on
    // together and in this order.
    mux.retimed.subtitles = {"--language", "0:eng", "--default-track-flag", "0:no", "--forced-display-flag", "0:no", "/w/sub-00.srt"};
    mux.subtitles_as_text = true;

    const MkvmergeLine line = read_mkvmerge(final_mux_command(source, mux));
    EXPECT_EQ(line.output, "/w/final.mkv");
    // Selects how mkvmerge times appended files: each track goes on from its own end, not from the
    // end of the longest track in the piece before.
    EXPECT_TRUE(has_pair(line.globals, "--append-mode", "track"));
    EXPECT_TRUE(has_pair(line.globals, "--title", "-A title"));
    EXPECT_TRUE(has_pair(line.globals, "--chapters", "/w/chapters.xml"));
    EXPECT_TRUE(line.trailing.empty());
    // The subtitles and chapters come from their retimed files alone, not from the source.
    ASSERT_EQ(files_of(line.inputs), (Args{"/w/seg-001.mkv", "/w/card-1-ib.mkv", "/w/seg-002.mkv", "/w/sub-00.srt"}));
    EXPECT_EQ(line.inputs[0].appended, false);
    // The pieces after the first are joined on to its tracks. The subtitle file must not be,
    // because it adds a new track beside them.
    EXPECT_EQ(line.inputs[1].appended, true);
    EXPECT_EQ(line.inputs[2].appended, true);
    EXPECT_EQ(line.inputs[3].appended, false);
    // The pieces' sound tracks are numbered from 1 behind the picture.
    const Args& first = line.inputs[0].options;
    EXPECT_EQ(values_of(first, "--language"), (Args{"1:eng", "2:ger"}));
    EXPECT_EQ(values_of(first, "--track-name"), (Args{"1:Commentary-free"}));
    EXPECT_EQ(values_of(first, "--default-track-flag"), (Args{"1:yes", "2:no"}));
    // Appended tracks continue those of the first piece and take over their properties, so the
    // options are given just once.
    for (std::size_t i = 1; i < 3; ++i) EXPECT_FALSE(has_flag(line.inputs[i].options, "--language")) << "piece " << i;
    EXPECT_TRUE(has_pair(line.inputs[3].options, "--language", "0:eng"));
}

// Without pieces to join, the output is put together from whole files: rebuilt tracks where there
// are some, and the source for the rest. Each file must switch off what another one supplies, or a
// track would appear twice.
TEST(StagesFinish, AMovieLeftWholeIsReadFromItsRebuiltTracksAndTheSource) {
    AudioStream english = sound("aac", 1);
    english.language = "eng";
    english.is_default = true;
    AudioStream german = sound("ac3", 2);
    german.language = "ger";
    const struct {
        const char* why;
        std::string source;
        std::vector<AudioStream> audio;
        std::map<int, long long> priming;
        bool subtitles;
        // Same order as in the split test: picture, one sound file, then one file per sound track.
        RebuiltTracks rebuilt;
        bool as_text;
        struct Input {
            std::string file;
            // True means that the matching --no- option is absent. The SRT file is therefore true
            // in each column, although it holds nothing but subtitles.
            bool picture, sound, subtitles;
            // The track id is the one in the file being read, so the source's first sound track
            // becomes 0 in a rebuilt file. Sound read from the source itself needs no entry, as it
            // brings its own properties.
            Args languages;  // the --language values before it
            Args syncs;
        };
        std::vector<Input> inputs;
    } cases[] = {
        {"muted sound: the source's track properties go with it",
         "/m/movie.mkv", {english}, {}, true, {std::nullopt, "/w/audio.mkv", {}}, false,
         {{"/m/movie.mkv", true, false, false, {}, {}},
          {"/w/audio.mkv", false, true, false, {"0:eng"}, {}},
          {"/m/movie.mkv", false, false, true, {}, {}}}},
        {"text over video on an MP4: its primed sound from the source, its subtitles retimed",
         "/m/movie.mp4", {english}, {{1, 21}}, true, {"/w/video.mkv", std::nullopt, {}}, true,
         {{"/w/video.mkv", true, false, false, {}, {}},
          {"/m/movie.mp4", false, true, false, {}, {"1:-21"}},
          {"/w/sub-00.srt", true, true, true, {"0:eng"}, {}}}},
        {"a movie without sound", "/m/movie.mkv", {}, {}, false, {"/w/video.mkv", std::nullopt, {}}, false,
         {{"/w/video.mkv", true, false, false, {}, {}}}},
        {"two sound tracks muted, one file each: each takes its own track's properties",
         "/m/movie.mkv", {english, german}, {}, true, {std::nullopt, std::nullopt, {"/w/audio0-rebuilt.mkv", "/w/audio1-rebuilt.mkv"}}, false,
         {{"/m/movie.mkv", true, false, false, {}, {}},
          {"/w/audio0-rebuilt.mkv", false, true, false, {"0:eng"}, {}},
          {"/w/audio1-rebuilt.mkv", false, true, false, {"0:ger"}, {}},
          {"/m/movie.mkv", false, false, true, {}, {}}}},
        {"a source whose name starts with '-'", "-movie.mkv", {english}, {}, false, {std::nullopt, "/w/audio.mkv", {}}, false,
         {{"./-movie.mkv", true, false, false, {}, {}}, {"/w/audio.mkv", false, true, false, {"0:eng"}, {}}}},
    };
    for (const auto& c : cases) {
        SourceMovie source;
        source.path = c.source;
        source.media.container = "matroska,webm";
        source.media.audio = c.audio;
        if (c.subtitles) source.media.subtitles.push_back(subtitle("subrip", true));
        source.sound_priming_ms = c.priming;
        FinalMux mux;
        mux.target = "/w/final.mkv";
        mux.rebuilt = c.rebuilt;
        mux.subtitles_as_text = c.as_text;
        // Stands in for the retimed subtitle file and is given just where the source's subtitles
        // are not to be read.
        if (c.as_text) mux.retimed.subtitles = {"--language", "0:eng", "/w/sub-00.srt"};

        const MkvmergeLine line = read_mkvmerge(final_mux_command(source, mux));
        EXPECT_EQ(line.output, "/w/final.mkv") << c.why;
        // Appending applies to pieces, and this run has none.
        EXPECT_FALSE(has_flag(line.globals, "--append-mode")) << c.why;
        EXPECT_TRUE(line.trailing.empty()) << c.why;
        ASSERT_EQ(line.inputs.size(), c.inputs.size()) << c.why;
        for (std::size_t i = 0; i < c.inputs.size(); ++i) {
            const FileOptions& input = line.inputs[i];
            EXPECT_EQ(input.file, c.inputs[i].file) << c.why << ", input " << i;
            EXPECT_EQ(has_flag(input.options, "--no-video"), !c.inputs[i].picture) << c.why << ", input " << i;
            EXPECT_EQ(has_flag(input.options, "--no-audio"), !c.inputs[i].sound) << c.why << ", input " << i;
            EXPECT_EQ(has_flag(input.options, "--no-subtitles"), !c.inputs[i].subtitles) << c.why << ", input " << i;
            EXPECT_EQ(values_of(input.options, "--language"), c.inputs[i].languages) << c.why << ", input " << i;
            // The priming is taken off here as in the split, so a movie left whole and a cut one
            // keep sound and picture together in the same way.
            EXPECT_EQ(values_of(input.options, "--sync"), c.inputs[i].syncs) << c.why << ", input " << i;
            // mkvmerge would read a leading "-" as an option. A relative source gets "./" in front
            // here, where the split uses its full path.
            EXPECT_NE(input.file.front(), '-') << c.why << ", input " << i;
        }
    }
}

TEST(StagesFinish, FlacIsGivenBackItsCodec) {
    // The numbers are positions among the sound tracks. Leaving out 1 shows that the tracks in
    // between are not converted along with their neighbours.
    const FfmpegLine line = read_ffmpeg(restore_flac_command("-final.mkv", {0, 2}, "/w/final-flac.mkv"));
    ASSERT_EQ(files_of(line.inputs), Args{"./-final.mkv"});
    ASSERT_EQ(files_of(line.outputs), Args{"/w/final-flac.mkv"});
    EXPECT_TRUE(line.trailing.empty());
    const Args& options = line.outputs[0].options;
    // Every track is kept and copied but the FLAC ones.
    EXPECT_EQ(values_of(options, "-map"), Args{"0"});
    EXPECT_TRUE(has_pair(options, "-c", "copy"));
    EXPECT_TRUE(has_pair(options, "-c:a:0", "flac"));
    EXPECT_TRUE(has_pair(options, "-c:a:2", "flac"));
    EXPECT_FALSE(has_flag(options, "-c:a:1"));
    // The codec of each stream is named after the copy of all, which it overrides.
    const auto copy = std::find(options.begin(), options.end(), "-c");
    const auto flac = std::find(options.begin(), options.end(), "-c:a:0");
    // When several codec options fit one stream, ffmpeg uses the last, so a general copy placed
    // after "-c:a:0 flac" would undo it.
    EXPECT_LT(copy, flac);
}

TEST(StagesFinish, TheMp4KeepsWhatMp4CanHold) {
    const struct {
        const char* why;
        std::string video;
        std::vector<std::string> audio;
        std::vector<SubtitleStream> subtitles;
        bool cut;
        // Positions of the tracks that are FLAC in the finished file. The source row says
        // pcm_s16le, so the need for -strict must come from this list as well as from the codec
        // names.
        std::vector<std::size_t> flac;
        // The "?" makes a map optional, so a movie without sound or subtitles does not make ffmpeg
        // fail. Picture subtitles are avoided by mapping the text ones by position: with text,
        // picture, text those are 0 and 2.
        Args maps;
        std::optional<std::string> tag;
        // text asks for the conversion to mov_text, the timed text of MP4. strict asks for -strict
        // -2, with which ffmpeg agrees to write FLAC and TrueHD into an MP4.
        bool text, strict;
    } cases[] = {
        {"H.264 and AAC", "h264", {"aac"}, {}, false, {}, {"0:v", "0:a?"}, std::nullopt, false, false},
        {"HEVC is tagged as Apple players expect", "hevc", {"aac"}, {}, false, {}, {"0:v", "0:a?"}, "hvc1", false, false},
        {"FLAC carried through the render", "h264", {"pcm_s16le"}, {}, false, {0}, {"0:v", "0:a?"}, std::nullopt, false, true},
        {"TrueHD", "h264", {"aac", "truehd"}, {}, false, {}, {"0:v", "0:a?"}, std::nullopt, false, true},
        {"text subtitles become timed text", "h264", {"aac"}, {subtitle("subrip", true), subtitle("ass", true)}, false, {},
         {"0:v", "0:a?", "0:s?"}, std::nullopt, true, false},
        {"picture subtitles stay behind", "h264", {"aac"},
         {subtitle("subrip", true), subtitle("dvd_subtitle", false), subtitle("ass", true)}, false, {},
         {"0:v", "0:a?", "0:s:0?", "0:s:2?"}, std::nullopt, true, false},
        {"after a cut the picture subtitles are not in the finished file at all", "h264", {"aac"},
         {subtitle("subrip", true), subtitle("dvd_subtitle", false), subtitle("ass", true)}, true, {},
         {"0:v", "0:a?", "0:s?"}, std::nullopt, true, false},
        {"picture subtitles alone", "h264", {"aac"}, {subtitle("dvd_subtitle", false)}, false, {}, {"0:v", "0:a?"}, std::nullopt,
         false, false},
    };
    for (const auto& c : cases) {
        SourceMovie source;
        source.video.codec = c.video;
        for (std::size_t k = 0; k < c.audio.size(); ++k) source.media.audio.push_back(sound(c.audio[k], k + 1));
        source.media.subtitles = c.subtitles;
        // Whether the movie was cut matters for the subtitles: the same three source tracks give
        // "0:s:0?" and "0:s:2?" when left whole, but "0:s?" after a cut.
        const FfmpegLine line = read_ffmpeg(mp4_command("/w/final.mkv", source, c.cut, c.flac, "/w/final.mp4"));
        ASSERT_EQ(files_of(line.inputs), Args{"/w/final.mkv"}) << c.why;
        ASSERT_EQ(files_of(line.outputs), Args{"/w/final.mp4"}) << c.why;
        EXPECT_TRUE(line.trailing.empty()) << c.why;
        const Args& options = line.outputs[0].options;
        EXPECT_EQ(values_of(options, "-map"), c.maps) << c.why;
        EXPECT_TRUE(has_pair(options, "-c:v", "copy")) << c.why;
        EXPECT_TRUE(has_pair(options, "-c:a", "copy")) << c.why;
        // Without an expected tag the list must be empty, so an hvc1 tag on H.264 would fail here.
        EXPECT_EQ(values_of(options, "-tag:v"), c.tag ? Args{*c.tag} : Args{}) << c.why;
        EXPECT_EQ(has_pair(options, "-c:s", "mov_text"), c.text) << c.why;
        // Compared in both directions, so the option must also be absent where no track calls for
        // it.
        EXPECT_EQ(has_pair(options, "-strict", "-2"), c.strict) << c.why;
        // The index goes before the media, so that a player can start before the whole file has come.
        EXPECT_TRUE(has_pair(options, "-movflags", "+faststart")) << c.why;
    }
}
