/*
 * Gets the peaks of one sound stream from the cache or, failing that, from an ffmpeg decode whose
 * raw samples are reduced as they arrive. sound_shape_of drives the rest: it stamps the movie,
 * looks for a cached file under that stamp and the stream's suffix, and starts ffmpeg only when
 * none is there or its header does not match. A finished shape is stored in the layout that the
 * reader checks, so the two file functions must change together.
 */
#include "sound_shape.h"

#include <algorithm>
#include <cstdlib>

#include <QProcess>

#include <nlohmann/json.hpp>

#include "platform.h"
#include "tool_runs.h"


namespace reelcard {

namespace {

using json = nlohmann::json;
// Written into each header and compared on reading; raising it makes files of the earlier layout
// be refused and decoded again.
constexpr int shape_version = 1;

// Keeps the tracks of one movie apart in the cache: stream 2 gets "-sound2".
std::string suffix_of(std::int64_t stream_index) { return "-sound" + std::to_string(stream_index); }

}  // namespace

std::vector<std::string> sound_shape_arguments(const std::string& path, std::int64_t stream_index) {
    // The s16le format has no header, so the first output byte already belongs to a sample, as
    // sound_peaks expects. The log level keeps standard error down to the messages quoted when a
    // run fails.
    return {"-hide_banner", "-nostdin", "-loglevel", "error", "-threads", "2", "-i", path_argument(path), "-map",
            "0:" + std::to_string(stream_index), "-vn", "-sn", "-dn", "-ac", "1", "-ar", std::to_string(sound_shape_sample_rate),
            "-f", "s16le", "-"};
}

std::string sound_peaks(std::string_view samples, int samples_per_step) {
    std::string peaks;
    // Two bytes make a sample; an odd last byte is left out, and empty input gives no peaks.
    const std::size_t count = samples.size() / 2;
    // A step of zero would keep the loop below from advancing, so it is raised to 1.
    const std::size_t step = static_cast<std::size_t>(std::max(samples_per_step, 1));
    for (std::size_t from = 0; from < count; from += step) {
        int loudest = 0;
        for (std::size_t i = from; i < std::min(from + step, count); ++i) {
            const auto low = static_cast<unsigned char>(samples[2 * i]);
            const auto high = static_cast<unsigned char>(samples[2 * i + 1]);
            // Joins the bytes low one first, then takes the sign from bit 15: 0x00 0x80 becomes
            // -32768. Negating it as an int gives 32768, which 16 signed bits could not hold.
            const int value = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
            loudest = std::max(loudest, value < 0 ? -value : value);
        }
        // Multiplies before dividing, as the quotient alone would be 0 for nearly all samples:
        // 16384 * 255 / 32767 gives 127. Samples up to 128 still round down to 0.
        peaks.push_back(static_cast<char>(std::min(loudest * 255 / 32767, 255)));
    }
    return peaks;
}

std::string sound_shape_file_bytes(const MovieStamp& stamp, std::int64_t stream_index, const SoundShape& shape) {
    const json header = {{"version", shape_version}, {"path", stamp.path}, {"size", stamp.size},          {"modified", stamp.modified},
                         {"stream", stream_index},   {"perSecond", SoundShape::steps_per_second}, {"length", shape.peaks.size()}};
    // dump escapes line feeds inside strings, so the first one in the file ends the header, even
    // when a peak has the byte value 10.
    return header.dump() + "\n" + shape.peaks;
}

std::optional<SoundShape> read_sound_shape_file_bytes(std::string_view bytes, const MovieStamp& expected, std::int64_t stream_index) {
    const auto line_end = bytes.find('\n');
    if (line_end == std::string_view::npos) return std::nullopt;
    // With exceptions off, broken JSON gives a discarded value, which is not an object and so ends
    // in nullopt.
    const json header = json::parse(bytes.substr(0, line_end), nullptr, false);
    if (!header.is_object()) return std::nullopt;
    try {
        const MovieStamp stamp{header.at("path").get<std::string>(), header.at("size").get<std::uint64_t>(),
                               header.at("modified").get<std::int64_t>()};
        // The length must equal the bytes after the line feed, which exposes a file cut short: a
        // line end at 120 and 1000 peaks need 1121 bytes in all.
        if (header.at("version").get<int>() != shape_version || !(stamp == expected) || header.at("stream").get<std::int64_t>() != stream_index ||
            header.at("perSecond").get<int>() != SoundShape::steps_per_second ||
            header.at("length").get<std::size_t>() != bytes.size() - line_end - 1)
            return std::nullopt;
        return SoundShape{std::string(bytes.substr(line_end + 1))};
    } catch (const json::exception&) {
        // A missing key or a wrong type counts as a mismatch, so the caller decodes again instead
        // of failing.
        return std::nullopt;
    }
}

Result<SoundShape> sound_shape_of(const std::filesystem::path& ffmpeg, const std::string& path, std::int64_t stream_index,
                                  const KeyframeCache& cache) {
    auto stamp = stamp_movie(path);
    if (!stamp) return stamp.failure();
    const std::string suffix = suffix_of(stream_index);
    if (auto bytes = cache.load_file(*stamp, suffix)) {
        if (auto shape = read_sound_shape_file_bytes(*bytes, *stamp, stream_index)) return *shape;
        // The file is there but does not fit this movie or stream, so it goes before the new
        // decode.
        cache.forget_file(*stamp, suffix);
    }

    QProcess process;
    if (!start_in_background(process, ffmpeg, sound_shape_arguments(path, stream_index)))
        return fail("could not start " + path_to_utf8(ffmpeg) + ": " + process.errorString().toStdString());
    // The samples are read as they come, so that the pipe never fills; a step's samples are
    // turned into its peak at once.
    constexpr int per_step = sound_shape_sample_rate / SoundShape::steps_per_second;
    SoundShape shape;
    std::string pending;
    // Output can still be waiting after ffmpeg has ended, hence the second condition. The wait is
    // limited to 100 ms so that the state is looked at again.
    while (process.state() != QProcess::NotRunning || process.bytesAvailable() > 0) {
        process.waitForReadyRead(100);
        const QByteArray out = process.readAllStandardOutput();
        pending.append(out.constData(), static_cast<std::size_t>(out.size()));
        // Takes whole steps only: 80 samples are 160 bytes, so of 1000 pending bytes 960 are used
        // and 40 wait for the next read. Otherwise a step split between two reads would give two
        // peaks.
        const std::size_t whole = pending.size() / (2 * per_step) * (2 * per_step);
        shape.peaks += sound_peaks(std::string_view(pending).substr(0, whole), per_step);
        pending.erase(0, whole);
    }
    process.waitForFinished(-1);
    const QByteArray rest = process.readAllStandardOutput();
    pending.append(rest.constData(), static_cast<std::size_t>(rest.size()));
    // What is left is shorter than a step or empty; it gives one last peak or none.
    shape.peaks += sound_peaks(pending, per_step);
    // Checked before storing, so the peaks of a failed run never reach the cache.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QByteArray errors = process.readAllStandardError();
        return fail("ffmpeg could not read the sound of " + path + ":\n" + last_lines(errors.toStdString(), 8));
    }
    // A cache that cannot be written costs only the next opening's wait.
    (void)cache.store_file(*stamp, suffix, sound_shape_file_bytes(*stamp, stream_index, shape));
    return shape;
}

}  // namespace reelcard
