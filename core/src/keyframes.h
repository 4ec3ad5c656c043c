// Every keyframe of a movie with a small picture of it, gathered by one ffmpeg run in the
// background and kept in the user's cache folder, so that scrubbing shows a picture for every
// move without running ffmpeg.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "result.h"

class QProcess;

namespace reelcard {

// What tells one movie file from another, and from itself after it was changed.
struct MovieStamp {
    std::string path;  // absolute
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // nanoseconds since the epoch
    bool operator==(const MovieStamp&) const = default;
};
Result<MovieStamp> stamp_movie(const std::string& path);
// 16 hex digits, the name of the movie's file in the cache folder.
std::string stamp_key(const MovieStamp& stamp);

struct KeyframePictures {
    std::vector<double> times;          // in order
    std::vector<std::string> pictures;  // JPEG bytes, one per time
};

// The cache file: one line of JSON (the stamp, the times and each picture's length), then the
// pictures one after another. Reading gives nothing for a file of another movie, of the same
// movie before it changed, or one that is cut short or otherwise broken.
std::string cache_file_bytes(const MovieStamp& stamp, const KeyframePictures& keyframes);
std::optional<KeyframePictures> read_cache_file_bytes(std::string_view bytes, const MovieStamp& expected);

// "$XDG_CACHE_HOME/org.reelcard.Reelcard" (~/.cache when it is not set; the local application
// data folder on Windows).
std::filesystem::path default_cache_folder();

// The cache folder of keyframe pictures, at most `limit` bytes: the files used longest ago go
// first. A broken file is removed when it is read.
class KeyframeCache {
public:
    KeyframeCache(std::filesystem::path folder, std::uint64_t limit) : folder_(std::move(folder)), limit_(limit) {}
    std::optional<KeyframePictures> load(const MovieStamp& stamp) const;
    Status store(const MovieStamp& stamp, const KeyframePictures& keyframes) const;
    std::filesystem::path file_of(const MovieStamp& stamp) const;
    // Another file of the movie in the folder ("{key}{suffix}"), read (and marked as used) or
    // written whole; what the cache holds counts them all.
    std::optional<std::string> load_file(const MovieStamp& stamp, const std::string& suffix) const;
    Status store_file(const MovieStamp& stamp, const std::string& suffix, std::string_view bytes) const;
    void forget_file(const MovieStamp& stamp, const std::string& suffix) const;

private:
    void trim() const;
    std::filesystem::path folder_;
    std::uint64_t limit_;
};

// The ffmpeg arguments: only keyframes decoded, scaled to `width`, as JPEGs one after another on
// standard output, each one's time on standard error (showinfo).
std::vector<std::string> keyframe_pictures_arguments(const std::string& path, std::int64_t width);
// The "pts_time:" of each of showinfo's frame lines in `text`, in order.
std::vector<double> parse_showinfo_times(std::string_view text);
// Moves the complete JPEGs at the front of `buffer` into `pictures`; the rest stays.
void take_jpegs(std::string& buffer, std::vector<std::string>& pictures);

// Starts `program` with `args` below the editor's own requests (nice 19; below-normal priority
// on Windows), its input empty; false when it could not be started.
bool start_in_background(QProcess& process, const std::filesystem::path& program, const std::vector<std::string>& args);

// Runs ffmpeg at low priority until it has every keyframe, calling `progress` with what it has
// so far (from this thread) as pictures come in. Stops early, failing with "Stopped", when `stop` is set.
Result<KeyframePictures> gather_keyframe_pictures(const std::filesystem::path& ffmpeg, const std::string& path, std::int64_t width,
                                                  const std::atomic<bool>& stop,
                                                  const std::function<void(const KeyframePictures&)>& progress);

// The keyframe pictures of the movie open in the editor: from the cache when they are there,
// else gathered in the background (and then cached) while the editor goes on. Opening another
// movie stops the work for the one before. Safe to call from any thread.
class KeyframeService {
public:
    // `changed` is called (from any thread) when more of the movie at the path is known.
    using Changed = std::function<void(const std::string& path, std::size_t count, bool complete)>;
    ~KeyframeService() { stop(); }

    struct State {
        std::vector<double> times;
        bool complete = false;
        std::optional<std::string> failure;
    };
    // Starts on `path` unless it is the movie already worked on (and unchanged), and tells what
    // is known of it so far.
    Result<State> open(const std::string& path, const std::filesystem::path& ffmpeg, const KeyframeCache& cache, Changed changed);
    // The picture of the last keyframe at or before `time` (the first one before the first),
    // with its time; nothing while no keyframe of the movie is known yet.
    std::optional<std::pair<double, std::string>> picture_at(const std::string& path, double time) const;
    // Stops the background work and waits for it.
    void stop();

    // How wide the pictures are.
    static constexpr std::int64_t picture_width = 320;

private:
    struct Work {
        MovieStamp stamp;
        std::string asked_path;
        mutable std::mutex lock;
        KeyframePictures known;
        bool complete = false;
        std::optional<std::string> failure;
        std::atomic<bool> stop{false};
        std::thread thread;
    };
    mutable std::mutex lock_;
    std::shared_ptr<Work> current_;
};

}  // namespace reelcard
