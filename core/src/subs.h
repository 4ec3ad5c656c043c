// Text subtitle tracks pulled out of a movie as ASS or SRT text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json_read.h"
#include "probe.h"
#include "result.h"

namespace reelcard {

struct SubtitleText {
    std::string format;  // "ass" or "srt": the syntax of `text`
    std::string text;    // the whole track (invalid UTF-8 replaced)
};
ordered_json subtitle_text_to_json(const SubtitleText& subtitle);

// How a subtitle codec is extracted: ffmpeg's "-c:s" value and the output format.
// Nullopt for codecs that are not text (pictures), which cannot be previewed or retimed.
struct SubtitleExtraction {
    std::string codec;   // "copy" or "subrip"
    std::string format;  // "ass" or "srt"
};
std::optional<SubtitleExtraction> subtitle_extraction_for(const std::string& codec);

// Times count from the file's start, as the editor shows them, unless `file_times`: then
// they are the file's own, as the render's cut points are.
std::vector<std::string> subtitle_arguments(const std::string& path, const SubtitleStream& stream,
                                            const SubtitleExtraction& extraction, bool file_times = false);

// The stream's text. A picture codec fails before any run with "Subtitle format '{}' is not
// text based and cannot be previewed or retimed."; a failed run fails with its message.
Result<SubtitleText> extract_subtitle(const std::filesystem::path& ffmpeg, const std::string& path,
                                      const SubtitleStream& stream, bool file_times = false);

// The subtitle stream whose absolute index is `index`, or "subtitle stream not found".
Result<SubtitleStream> find_subtitle_stream(const MediaInfo& info, std::int64_t index);

}  // namespace reelcard
