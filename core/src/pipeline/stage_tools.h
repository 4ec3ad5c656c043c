// Command-line helpers shared by the render's stages.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "plan.h"
#include "result.h"
#include "tool_runs.h"

namespace reelcard {

// "-hide_banner -loglevel error -y -progress pipe:1 -nostats -i"; the input path follows.
std::vector<std::string> ffmpeg_prefix();

// Containers whose files mkvmerge reads as they are (Matroska, WebM, MP4/MOV, AVI).
bool reads_directly(const std::string& container);

// "parts:0.0000s-12.4995s,29.9995s-": every time half a millisecond early, since mkvmerge
// takes a keyframe within 1 ms of the asked time.
std::string parts_argument(const std::vector<SplitPart>& parts);

// The files mkvmerge writes for a split into `pattern`: "{stem}-001.{ext}", …
std::vector<std::filesystem::path> split_output_names(const std::filesystem::path& pattern, std::size_t count);

// mkvmerge numbers its outputs only when a split makes more than one; a lone output is
// moved to the numbered name so that every split can be read the same way.
std::vector<std::filesystem::path> settle_split_outputs(const std::filesystem::path& pattern, std::size_t count);

// "-o", output, then the inputs with "+" between each two.
std::vector<std::string> append_arguments(const std::filesystem::path& output, const std::vector<std::filesystem::path>& inputs);

// The running time in seconds that mkvmerge's identification reports for the file.
Result<double> mkvmerge_duration(const std::filesystem::path& mkvmerge, const std::filesystem::path& file);
Result<double> parse_mkvmerge_duration(const std::string& identification);

// mkvmerge's ids of the file's tracks of one type ("audio", "video", "subtitles"), in order.
Result<std::vector<int>> mkvmerge_track_ids(const std::filesystem::path& mkvmerge, const std::filesystem::path& file,
                                            const std::string& type);
Result<std::vector<int>> parse_mkvmerge_track_ids(const std::string& identification, const std::string& type);

// The piece rewritten with its H.264 or HEVC parameter sets in the stream, as
// "{stem}-ib.mkv" beside it; other codecs need nothing and get the file back untouched.
Result<std::filesystem::path> make_in_band(RenderContext& context, const std::string& video_codec,
                                           const std::filesystem::path& file);

}  // namespace reelcard
