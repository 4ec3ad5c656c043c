/*
 * Makes a time-sorted list of a movie's keyframes with a small JPEG of each, and keeps it on disk
 * between runs. KeyframeService::open() stamps the movie by path, size and modification time and
 * asks KeyframeCache for that stamp; with no usable file there, a worker thread runs ffmpeg and
 * pairs the JPEGs on its standard output with the times showinfo logs on standard error.
 * picture_at() answers from the same Work while it is still being filled. lock_ covers which Work
 * is current; where Work::lock is held with it, lock_ is taken first.
 */
#include "keyframes.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include <QProcess>
#include <QStringList>

#include <nlohmann/json.hpp>

#include "file_io.h"
#include "platform.h"
#include "text.h"
#include "tool_runs.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace reelcard {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Raise this when the header or the layout of the pictures changes: files with another number are
// turned down on reading, deleted by load() and made again.
constexpr int cache_version = 1;
constexpr const char* cache_extension = ".keyframes";

// The multiplication wraps at 64 bits, as the hash expects. The result names files on disk, so a
// change here leaves the existing ones unfound until trim() removes them.
std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// Looks at the start and end markers only, which catches a wrong length or offset but not damage
// between them. Four bytes is the least size at which the markers share none.
bool is_jpeg(std::string_view bytes) {
    return bytes.size() >= 4 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xD8 &&
           static_cast<unsigned char>(bytes[bytes.size() - 2]) == 0xFF && static_cast<unsigned char>(bytes.back()) == 0xD9;
}

}  // namespace

// The absolute, normalised path gives "a/../b.mp4" and "b.mp4" the same stamp in one folder;
// symbolic links are not followed, so a link and its target get different ones. The modification
// time counts from the file clock's own epoch and serves only for comparing.
Result<MovieStamp> stamp_movie(const std::string& path) {
    std::error_code error;
    const fs::path file = fs::absolute(path_from_utf8(path), error);
    if (error) return fail(path + ": " + system_error_text(error));
    const auto size = fs::file_size(file, error);
    if (error) return fail(path + ": " + system_error_text(error));
    const auto modified = fs::last_write_time(file, error);
    if (error) return fail(path + ": " + system_error_text(error));
    return MovieStamp{path_to_utf8(file.lexically_normal()), size,
                      std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count()};
}

std::string stamp_key(const MovieStamp& stamp) {
    const std::uint64_t hash = fnv1a(stamp.path + "\n" + std::to_string(stamp.size) + "\n" + std::to_string(stamp.modified));
    static const char* digits = "0123456789abcdef";
    std::string key(16, '0');
    // Highest four bits first, with leading zeros kept: a hash of 26 ends in "1a" after fourteen
    // zeros, so the key has 16 characters for every hash.
    for (int i = 15; i >= 0; --i) key[static_cast<std::size_t>(15 - i)] = digits[(hash >> (i * 4)) & 15];
    return key;
}

// One line of JSON, then the JPEGs end to end: lengths of 1200 and 900 put the second picture 1200
// bytes after the line break. dump() escapes line breaks inside strings, so the first one in the
// file ends the header, whatever the path holds.
std::string cache_file_bytes(const MovieStamp& stamp, const KeyframePictures& keyframes) {
    json lengths = json::array();
    for (const std::string& picture : keyframes.pictures) lengths.push_back(picture.size());
    const json header = {{"version", cache_version}, {"path", stamp.path},         {"size", stamp.size},
                         {"modified", stamp.modified}, {"times", keyframes.times}, {"lengths", lengths}};
    std::string bytes = header.dump() + "\n";
    for (const std::string& picture : keyframes.pictures) bytes += picture;
    return bytes;
}

std::optional<KeyframePictures> read_cache_file_bytes(std::string_view bytes, const MovieStamp& expected) {
    const auto line_end = bytes.find('\n');
    if (line_end == std::string_view::npos) return std::nullopt;
    // With exceptions off, bad JSON comes back as a discarded value, which fails the is_object()
    // test below.
    const json header = json::parse(bytes.substr(0, line_end), nullptr, false);
    if (!header.is_object() || header.value("version", 0) != cache_version) return std::nullopt;
    try {
        const MovieStamp stamp{header.at("path").get<std::string>(), header.at("size").get<std::uint64_t>(),
                               header.at("modified").get<std::int64_t>()};
        // The file name is only a hash of the stamp, so the full stamp decides whether the file
        // belongs to this movie in its present state.
        if (!(stamp == expected)) return std::nullopt;
        KeyframePictures keyframes;
        keyframes.times = header.at("times").get<std::vector<double>>();
        const auto lengths = header.at("lengths").get<std::vector<std::size_t>>();
        // Each time needs its picture at the same index, and picture_at() does a binary search
        // that relies on sorted times.
        if (lengths.size() != keyframes.times.size() || !std::is_sorted(keyframes.times.begin(), keyframes.times.end()))
            return std::nullopt;
        std::size_t at = line_end + 1;
        for (std::size_t length : lengths) {
            // `at` stays within the text, so this subtraction cannot wrap, whereas at + length
            // could with a huge length from the header.
            if (length > bytes.size() - at) return std::nullopt;
            const std::string_view picture = bytes.substr(at, length);
            if (!is_jpeg(picture)) return std::nullopt;
            keyframes.pictures.emplace_back(picture);
            at += length;
        }
        // Bytes left over mean that the header does not describe these pictures, so the file is
        // refused as a whole.
        if (at != bytes.size()) return std::nullopt;
        return keyframes;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

fs::path default_cache_folder() {
#ifdef _WIN32
    if (const char* local = std::getenv("LOCALAPPDATA"); local && *local) return path_from_utf8(local) / "org.reelcard.Reelcard";
#endif
    // A variable set to an empty text counts as unset. On Windows this is reached only without
    // LOCALAPPDATA.
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache) return path_from_utf8(cache) / "org.reelcard.Reelcard";
    const char* home = std::getenv("HOME");
    return path_from_utf8(home ? home : ".") / ".cache" / "org.reelcard.Reelcard";
}

fs::path KeyframeCache::file_of(const MovieStamp& stamp) const { return folder_ / (stamp_key(stamp) + cache_extension); }

std::optional<KeyframePictures> KeyframeCache::load(const MovieStamp& stamp) const {
    auto bytes = load_file(stamp, cache_extension);
    if (!bytes) return std::nullopt;
    auto keyframes = read_cache_file_bytes(*bytes, stamp);
    if (!keyframes) forget_file(stamp, cache_extension);  // broken or another movie's: made again
    return keyframes;
}

Status KeyframeCache::store(const MovieStamp& stamp, const KeyframePictures& keyframes) const {
    return store_file(stamp, cache_extension, cache_file_bytes(stamp, keyframes));
}

// A file that is absent or cannot be read is simply a miss. The suffix lets several kinds of file
// stand under one movie's key.
std::optional<std::string> KeyframeCache::load_file(const MovieStamp& stamp, const std::string& suffix) const {
    const fs::path file = folder_ / (stamp_key(stamp) + suffix);
    std::error_code error;
    if (!fs::exists(file, error)) return std::nullopt;
    auto bytes = read_file_bytes(file);
    if (!bytes) return std::nullopt;
    // Used now: the last to go when the cache is full.
    fs::last_write_time(file, fs::file_time_type::clock::now(), error);
    return std::move(*bytes);
}

// The bytes go to a ".part" file beside the target, which is then renamed, so a run cut short
// leaves no half-written file under the real name. trim() comes last so that the new file counts
// towards the limit.
Status KeyframeCache::store_file(const MovieStamp& stamp, const std::string& suffix, std::string_view bytes) const {
    std::error_code error;
    fs::create_directories(folder_, error);
    if (error) return fail(path_to_utf8(folder_) + ": " + system_error_text(error));
    const fs::path file = folder_ / (stamp_key(stamp) + suffix);
    fs::path part = file;
    part += ".part";
    if (auto written = write_file_bytes(part, bytes); !written) return written.failure();
    fs::rename(part, file, error);
    if (error) {
        fs::remove(part, error);
        return fail(path_to_utf8(file) + ": " + system_error_text(error));
    }
    trim();
    return {};
}

void KeyframeCache::forget_file(const MovieStamp& stamp, const std::string& suffix) const {
    std::error_code ignored;
    fs::remove(folder_ / (stamp_key(stamp) + suffix), ignored);
}

void KeyframeCache::trim() const {
    struct Entry {
        fs::path file;
        fs::file_time_type used;
        std::uint64_t size;
    };
    std::vector<Entry> entries;
    std::uint64_t total = 0;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(folder_, error)) {
        // Another store may still be writing this one, so it is neither counted nor removed.
        if (item.path().extension() == ".part") continue;
        std::error_code ignored;
        const auto size = item.file_size(ignored);
        entries.push_back(Entry{item.path(), item.last_write_time(ignored), size});
        total += size;
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.used < b.used; });
    // Least recently used first, until the total fits. With files of 40, 30 and 50 and a limit of
    // 100, only the 40 goes, leaving 80. A file that cannot be removed stays in the total, so the
    // next one goes in its place.
    for (const Entry& entry : entries) {
        if (total <= limit_) break;
        std::error_code ignored;
        if (fs::remove(entry.file, ignored)) total -= entry.size;
    }
}

// The order matters: -skip_frame and -threads stand before -i because they apply to the decoder.
// The info log level is what lets showinfo's lines through, and passthrough neither repeats nor
// drops frames, so pictures and log lines match one to one. A height of -2 keeps the proportions
// and rounds to an even number, as yuv420p needs.
std::vector<std::string> keyframe_pictures_arguments(const std::string& path, std::int64_t width) {
    return {"-hide_banner", "-nostdin", "-loglevel", "info", "-threads", "2", "-skip_frame", "nokey", "-i", path_argument(path),
            "-map", "0:V:0", "-an", "-sn", "-dn", "-fps_mode", "passthrough", "-vf",
            "scale=" + std::to_string(std::max<std::int64_t>(width, 32)) + ":-2:flags=fast_bilinear,format=yuv420p,showinfo",
            "-f", "image2pipe", "-c:v", "mjpeg", "-q:v", "5", "-strict", "unofficial", "-"};
}

std::vector<double> parse_showinfo_times(std::string_view text) {
    std::vector<double> times;
    for (std::size_t from = 0; from < text.size();) {
        const auto end = std::min(text.find('\n', from), text.size());
        const std::string_view line = text.substr(from, end - from);
        from = end + 1;
        if (line.find("Parsed_showinfo") == std::string_view::npos || line.find(" n:") == std::string_view::npos) continue;
        const auto at = line.find("pts_time:");
        if (at == std::string_view::npos) continue;
        // Nine is the length of "pts_time:". From "pts_time:12.5 duration:1" this and the next
        // step leave "12.5"; with no space after it, the rest of the line is taken.
        std::string_view value = line.substr(at + 9);
        value = value.substr(0, value.find(' '));
        if (auto time = parse_f64(trim(value))) times.push_back(*time);
    }
    return times;
}

// Moves each complete picture from the buffer to the end of `pictures` and leaves the rest for the
// next call, since a read can stop anywhere, even between the two bytes of a marker.
void take_jpegs(std::string& buffer, std::vector<std::string>& pictures) {
    std::size_t start = 0;
    while (true) {
        const auto begin = buffer.find("\xFF\xD8", start);
        if (begin == std::string::npos) break;
        // Inside the picture's data a 0xFF byte is followed by 0x00 or a restart marker, so the
        // first end marker after the start is the picture's end.
        const auto end = buffer.find("\xFF\xD9", begin + 2);
        if (end == std::string::npos) {
            start = begin;
            break;
        }
        pictures.push_back(buffer.substr(begin, end + 2 - begin));
        start = end + 2;
    }
    // Drops only what has been taken. With one whole picture and 300 bytes of the next, those 300
    // stay and are searched again once more output is appended.
    buffer.erase(0, start);
}

bool start_in_background(QProcess& process, const fs::path& program, const std::vector<std::string>& args) {
    QStringList arguments;
    for (const std::string& arg : args) arguments << QString::fromStdString(arg);
    process.setProgram(QString::fromStdString(path_to_utf8(program)));
    process.setArguments(arguments);
    // Keeps ffmpeg from waiting on or taking input meant for this program.
    process.setStandardInputFile(QProcess::nullDevice());
    // Below the editor's own requests: what the user asks for comes first.
#ifdef _WIN32
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* create) {
        create->flags |= CREATE_NO_WINDOW | BELOW_NORMAL_PRIORITY_CLASS;
    });
#else
    // Runs in the child before ffmpeg starts, so process 0 means the child and the editor keeps
    // its own priority. A failure is ignored, as it costs only the lower priority.
    process.setChildProcessModifier([] { (void)::setpriority(PRIO_PROCESS, 0, 19); });
#endif
    process.start();
    return process.waitForStarted(-1);
}

// Blocks until ffmpeg ends or `stop` is set, so it belongs on a worker thread; `progress` is
// called on that same thread. Pictures gathered before a failure or a stop are not returned.
Result<KeyframePictures> gather_keyframe_pictures(const fs::path& ffmpeg, const std::string& path, std::int64_t width,
                                                  const std::atomic<bool>& stop,
                                                  const std::function<void(const KeyframePictures&)>& progress) {
    QProcess process;
    if (!start_in_background(process, ffmpeg, keyframe_pictures_arguments(path, width)))
        return fail("could not start " + path_to_utf8(ffmpeg) + ": " + process.errorString().toStdString());

    KeyframePictures gathered;
    std::string pending, errors;
    std::vector<std::string> pictures;
    std::size_t reported = 0;
    // The two streams arrive at different speeds, so only the common part is paired: with 5 times
    // and 3 pictures, 3 pairs are made. The log is parsed again from its start each time, and
    // pairs already made are skipped by index.
    auto pair_up = [&] {
        const std::vector<double> times = parse_showinfo_times(errors);
        const std::size_t count = std::min(times.size(), pictures.size());
        for (std::size_t i = gathered.times.size(); i < count; ++i) {
            gathered.times.push_back(times[i]);
            // The emptied text stays in `pictures`, so its indexes keep matching those of the
            // times.
            gathered.pictures.push_back(std::move(pictures[i]));
        }
    };
    // Output can remain unread after the process has ended, so its end alone does not finish the
    // loop.
    while (process.state() != QProcess::NotRunning || process.bytesAvailable() > 0) {
        if (stop.load()) {
            process.kill();
            process.waitForFinished(-1);
            return fail("Stopped");
        }
        // The short wait also sets how soon a stop is noticed when ffmpeg is silent: after about a
        // tenth of a second.
        process.waitForReadyRead(100);
        const QByteArray out = process.readAllStandardOutput();
        pending.append(out.constData(), static_cast<std::size_t>(out.size()));
        const QByteArray err = process.readAllStandardError();
        errors.append(err.constData(), static_cast<std::size_t>(err.size()));
        take_jpegs(pending, pictures);
        pair_up();
        // Each report hands over the whole list so far, so reports come only after 16 or more new
        // pairs: after one at 18, the next comes at 34 or later.
        if (gathered.times.size() >= reported + 16) {
            reported = gathered.times.size();
            if (progress) progress(gathered);
        }
    }
    process.waitForFinished(-1);
    const QByteArray out = process.readAllStandardOutput();
    pending.append(out.constData(), static_cast<std::size_t>(out.size()));
    const QByteArray err = process.readAllStandardError();
    errors.append(err.constData(), static_cast<std::size_t>(err.size()));
    take_jpegs(pending, pictures);
    pair_up();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return fail("ffmpeg could not read the keyframes of " + path + ":\n" + last_lines(errors, 8));
    if (gathered.times.empty()) return fail("ffmpeg found no keyframe in " + path);
    // Times come in decoding order; keyframes of a movie are in time order already, but a file
    // may say otherwise, and the lookups need them sorted.
    std::vector<std::size_t> order(gathered.times.size());
    // Sorting indexes and not the times themselves lets the pictures be put in the same order
    // afterwards.
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return gathered.times[a] < gathered.times[b]; });
    KeyframePictures sorted;
    for (std::size_t i : order) {
        sorted.times.push_back(gathered.times[i]);
        sorted.pictures.push_back(std::move(gathered.pictures[i]));
    }
    if (progress) progress(sorted);
    return sorted;
}

// Returns at once with what is known so far; `changed` brings the rest. It runs on the worker
// thread, possibly before open() returns, and must not call stop() or open another movie, since
// both join that thread.
Result<KeyframeService::State> KeyframeService::open(const std::string& path, const fs::path& ffmpeg, const KeyframeCache& cache,
                                                    Changed changed) {
    auto stamp = stamp_movie(path);
    if (!stamp) return stamp.failure();
    std::shared_ptr<Work> work;
    {
        std::lock_guard guard(lock_);
        // The same movie in the same state keeps its Work, whether it is running, complete or
        // failed. A failure is therefore given again without another try until stop() is called or
        // the file changes.
        if (current_ && current_->stamp == *stamp) {
            std::lock_guard known(current_->lock);
            return State{current_->known.times, current_->complete, current_->failure};
        }
    }
    // stop() takes lock_ itself, so it is called after the guard above has gone. It also waits for
    // the old worker, so its ffmpeg has ended before another starts.
    stop();
    work = std::make_shared<Work>();
    work->stamp = *stamp;
    work->asked_path = path;
    if (auto cached = cache.load(*stamp)) {
        work->known = std::move(*cached);
        work->complete = true;
    } else {
        // The worker holds its own reference to the Work and copies of the other arguments,
        // because it outlives this call.
        work->thread = std::thread([work, ffmpeg, cache, changed] {
            auto gathered = gather_keyframe_pictures(ffmpeg, work->asked_path, picture_width, work->stop,
                                                     [&](const KeyframePictures& so_far) {
                                                         {
                                                             std::lock_guard guard(work->lock);
                                                             work->known = so_far;
                                                         }
                                                         // Called with the lock released, so that `changed`
                                                         // can ask picture_at() without waiting for itself.
                                                         if (changed) changed(work->asked_path, so_far.times.size(), false);
                                                     });
            if (!gathered) {
                // This text must match the one gather_keyframe_pictures() returns when stopped. A
                // stop is no failure to show, so neither the state nor the caller hears of it.
                if (gathered.error() == "Stopped") return;
                std::lock_guard guard(work->lock);
                work->failure = gathered.error();
            } else {
                // A cache that cannot be written costs only the next opening's wait.
                (void)cache.store(work->stamp, *gathered);
                std::lock_guard guard(work->lock);
                work->known = std::move(*gathered);
                work->complete = true;
            }
            if (changed) changed(work->asked_path, work->known.times.size(), true);
        });
    }
    std::lock_guard guard(lock_);
    current_ = work;
    std::lock_guard known(work->lock);
    return State{work->known.times, work->complete, work->failure};
}

// Gives the last keyframe at or before `time`, with a copy of its picture, or the first keyframe
// for a time before it. The path must be the text given to open(), as it is compared unresolved.
std::optional<std::pair<double, std::string>> KeyframeService::picture_at(const std::string& path, double time) const {
    std::shared_ptr<Work> work;
    {
        std::lock_guard guard(lock_);
        work = current_;
    }
    if (!work || work->asked_path != path) return std::nullopt;
    std::lock_guard guard(work->lock);
    const auto& times = work->known.times;
    if (times.empty()) return std::nullopt;
    // While the pictures are still coming in, a time past the last one known has none yet.
    if (!work->complete && time > times.back()) return std::nullopt;
    // Half a millisecond of slack lets a time rounded to milliseconds still find its own keyframe.
    // With keyframes at 0, 2.5 and 5, a time of 2.4996 becomes 2.5001, the search stops at 5, and
    // the index before it gives 2.5.
    auto after = std::upper_bound(times.begin(), times.end(), time + 0.0005);
    const std::size_t index = after == times.begin() ? 0 : static_cast<std::size_t>(after - times.begin()) - 1;
    return std::make_pair(times[index], work->known.pictures[index]);
}

// Takes the Work out under the lock but joins without it, so picture_at() is not held up
// meanwhile. A second call finds nothing and returns.
void KeyframeService::stop() {
    std::shared_ptr<Work> work;
    {
        std::lock_guard guard(lock_);
        work = std::move(current_);
        current_.reset();
    }
    if (!work) return;
    work->stop = true;
    // Work that came from the cache never had a thread, so there is nothing to join.
    if (work->thread.joinable()) work->thread.join();
}

}  // namespace reelcard
