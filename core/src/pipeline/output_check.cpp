#include "output_check.h"

#include <atomic>

#include <QCoreApplication>

#include "codecs.h"
#include "finish.h"
#include "stage_setting.h"
#include "tool_runs.h"

namespace reelcard {

namespace {

struct Track {
    std::uint64_t index;
    std::string what;  // "the cinepak video", "the pcm_s16le sound"
};

// A header written for the tracks and nothing more (-t 0): ffmpeg's muxer refuses a codec it
// has no tag for while it writes the header, in every version, so its own answer is the one
// the render would meet.
std::vector<std::string> trial_args(const std::string& path, const std::vector<Track>& tracks, const MediaInfo& media,
                                    const std::string& container, const std::filesystem::path& target) {
    std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", path_argument(path)};
    for (const Track& track : tracks) args.insert(args.end(), {"-map", "0:" + std::to_string(track.index)});
    args.insert(args.end(), {"-c", "copy", "-t", "0"});
    if (container == "mp4") {
        // The tags and the experimental mappings the render's MP4 is written with.
        SourceMovie source;
        source.media = media;
        if (media.video) source.video = *media.video;
        for (const std::string& arg : mp4_muxing_args(source, false)) args.push_back(arg);
        args.insert(args.end(), {"-f", "mp4"});
    } else {
        args.insert(args.end(), {"-f", "matroska"});
    }
    args.insert(args.end(), {"-y", path_argument(target)});
    return args;
}

// The header written to a file of its own (MP4 is written as the render writes it, which
// takes a file it can seek in), and the file removed again.
Result<std::string> trial(const std::filesystem::path& ffmpeg, const std::string& path, const std::vector<Track>& tracks,
                          const MediaInfo& media, const std::string& container) {
    static std::atomic<unsigned> count{0};
    std::error_code error;
    const std::filesystem::path target = std::filesystem::temp_directory_path(error) /
        ("reelcard-check-" + std::to_string(QCoreApplication::applicationPid()) + "-" + std::to_string(count++) + "." + container);
    auto ran = run_tool(ffmpeg, trial_args(path, tracks, media, container, target));
    std::filesystem::remove(target, error);
    return ran;
}

}  // namespace

Result<std::optional<std::string>> container_refusal(const std::filesystem::path& ffmpeg, const std::string& path, const MediaInfo& media,
                                                     const std::string& container) {
    const std::string name = container == "mp4" ? "MP4" : "MKV";
    const std::string other = container == "mp4" ? "MKV" : "MP4";
    // The render carries sound through its cuts in forms that MP4 does not take uncompressed.
    if (container == "mp4")
        for (const AudioStream& stream : media.audio)
            if (stream.codec.rfind("pcm_", 0) == 0)
                return std::optional<std::string>("MP4 cannot hold this movie's uncompressed sound (" + stream.codec +
                                                  "). Choose Matroska for the edited movie; every edit works there.");
    std::vector<Track> tracks;
    if (media.video) tracks.push_back({media.video->index, "the " + media.video->codec + " video"});
    for (const AudioStream& stream : media.audio) tracks.push_back({stream.index, "the " + stream.codec + " sound"});
    if (tracks.empty()) return std::optional<std::string>();
    // All at once first, the usual answer; then one by one, to name every track refused.
    if (trial(ffmpeg, path, tracks, media, container)) return std::optional<std::string>();
    std::vector<std::string> refused;
    std::vector<Track> refused_tracks;
    std::string reason;
    for (const Track& track : tracks) {
        auto ran = trial(ffmpeg, path, {track}, media, container);
        if (ran) continue;
        if (ran.error().rfind("could not start", 0) == 0) return ran.failure();
        refused.push_back(track.what);
        refused_tracks.push_back(track);
        if (ran.error().find("Could not find tag for codec") == std::string::npos && reason.empty()) {
            // Not a codec the container lacks: ffmpeg's own first line says what.
            const std::string& text = ran.error();
            const std::size_t line = text.find('\n');
            reason = line == std::string::npos ? "" : text.substr(line + 1, text.find('\n', line + 1) - line - 1);
            if (const std::size_t tag_end = reason.find("] "); !reason.empty() && reason[0] == '[' && tag_end != std::string::npos)
                reason = reason.substr(tag_end + 2);
        }
    }
    if (refused.empty()) refused.push_back("the picture and sound together");
    std::string list = refused.front();
    for (std::size_t i = 1; i < refused.size(); ++i) list += (i + 1 == refused.size() ? " and " : ", ") + refused[i];
    std::string message = name + " cannot hold " + list + " of this movie";
    if (!reason.empty()) message += " (ffmpeg: " + reason + ")";
    // What neither container takes (an AVI that names no codec for its picture, which ffmpeg
    // then reads as raw pictures) cannot be edited at all: pointing at the other container
    // would only send the user back here.
    if (refused_tracks.empty()) refused_tracks = tracks;
    if (auto elsewhere = trial(ffmpeg, path, refused_tracks, media, container == "mp4" ? "mkv" : "mp4"); !elsewhere) {
        if (elsewhere.error().rfind("could not start", 0) == 0) return elsewhere.failure();
        return std::optional<std::string>(message + ", and neither can " + other +
                                          ". Its picture and sound can only be copied as they are, so this movie cannot be edited here.");
    }
    return std::optional<std::string>(message + ". Make the edited movie as " + other + " instead.");
}

std::vector<std::string> sound_encoded_whole(const MediaInfo& media) {
    std::vector<std::string> tracks;
    for (std::size_t k = 0; k < media.audio.size(); ++k) {
        const SoundCodec* known = sound_codec(media.audio[k].codec);
        if (known && !known->takes_spliced_silence)
            tracks.push_back("Sound track " + std::to_string(k + 1) + " (" + media.audio[k].codec + ")");
    }
    return tracks;
}

}  // namespace reelcard
