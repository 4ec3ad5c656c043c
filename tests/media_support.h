// Helpers for tests that run the real ffmpeg, ffprobe and mkvmerge on the generated test
// movies (tests/media/make-test-media.sh, run once per test run by a CTest fixture).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <QCryptographicHash>
#include <QFile>

#include "probe.h"
#include "test_support.h"
#include "tool_runs.h"
#include "tools.h"

namespace reelcard::testing {

inline std::filesystem::path test_media(const std::string& name) {
    const char* folder = std::getenv("REELCARD_TEST_MEDIA");
    return std::filesystem::path(folder ? folder : REELCARD_TEST_MEDIA_DIR) / name;
}

inline Tools system_tools() {
    return Tools{tool_path("ffmpeg"), tool_path("ffprobe"), std::filesystem::path(tool_path("mkvmerge"))};
}

// What ffmpeg prints at level "error" while decoding the whole file; empty for a clean file.
inline std::string decode_errors(const std::filesystem::path& file) {
    // ffmpeg writes its errors to standard error; the shell hands them over on standard output.
    auto errors = run_tool("/bin/sh", {"-c", tool_path("ffmpeg") + " -v error -i \"$0\" -f null - 2>&1", file.string()});
    return errors ? *errors : errors.error();
}

// The length of each stream in seconds, in stream order, as ffprobe reads it (Matroska's
// DURATION tags, or the stream durations of MP4).
inline std::vector<double> stream_durations(const std::filesystem::path& file) {
    auto listing = run_tool(tool_path("ffprobe"), {"-v", "error", "-show_entries", "stream=duration:stream_tags=DURATION", "-of",
                                                 "csv=p=0", file.string()});
    std::vector<double> durations;
    if (!listing) return durations;
    std::string_view rest = *listing;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        std::string line(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty()) continue;
        double seconds = 0;
        int h = 0, m = 0;
        double s = 0;
        auto comma = line.find(',');
        std::string tag = comma == std::string::npos ? "" : line.substr(comma + 1);
        if (!tag.empty() && std::sscanf(tag.c_str(), "%d:%d:%lf", &h, &m, &s) == 3)
            seconds = h * 3600 + m * 60 + s;
        else
            seconds = std::atof(line.c_str());
        durations.push_back(seconds);
    }
    return durations;
}

inline QByteArray file_hash(const std::filesystem::path& file) {
    QFile input(QString::fromStdString(file.string()));
    if (!input.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&input);
    return hash.result();
}

// Mean and maximum brightness (0..255) of the frame at `seconds`, read as a small gray picture.
struct Brightness {
    double mean = 0;
    int max = 0;
};
inline Brightness frame_brightness(const std::filesystem::path& file, double seconds) {
    auto pixels = run_tool_bytes(tool_path("ffmpeg"), {"-v", "error", "-ss", std::to_string(seconds), "-i", file.string(), "-frames:v",
                                                     "1", "-vf", "scale=160:90,format=gray", "-f", "rawvideo", "-"});
    Brightness brightness;
    if (!pixels || pixels->empty()) return brightness;
    double total = 0;
    for (unsigned char pixel : *pixels) {
        total += pixel;
        brightness.max = std::max<int>(brightness.max, pixel);
    }
    brightness.mean = total / static_cast<double>(pixels->size());
    return brightness;
}

// The loudest moment of audio stream `stream` (0: the first) between `from` and `to` seconds
// of the file, in dB of full scale: -inf for digital silence, NaN when it cannot be decoded.
// The stream is decoded from 0 with its holes filled, mixed to one channel at 48 kHz, so that
// sample i is at i / 48000 seconds of the file.
inline double audio_peak_db(const std::filesystem::path& file, int stream, double from, double to) {
    constexpr int rate = 48000;
    auto bytes = run_tool_bytes(tool_path("ffmpeg"), {"-v", "error", "-i", file.string(), "-map", "0:a:" + std::to_string(stream), "-af",
                                                    "aresample=min_hard_comp=0.02:first_pts=0", "-ac", "1", "-ar",
                                                    std::to_string(rate), "-c:a", "pcm_f32le", "-f", "f32le", "-"});
    const std::size_t count = bytes ? bytes->size() / sizeof(float) : 0;
    const auto first = static_cast<std::size_t>(std::max(0.0, from * rate));
    const auto last = std::min(count, static_cast<std::size_t>(std::max(0.0, to * rate)));
    if (last <= first) return std::nan("");
    double peak = 0;
    for (std::size_t i = first; i < last; ++i) {
        float sample = 0;
        std::memcpy(&sample, bytes->data() + i * sizeof(float), sizeof(float));
        peak = std::max(peak, std::abs(static_cast<double>(sample)));
    }
    return 20 * std::log10(peak);
}

}  // namespace reelcard::testing
