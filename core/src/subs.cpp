/*
 * Finds a subtitle stream by index and has ffmpeg write it out as text. extract_subtitle joins the
 * steps: the codec decides the extraction, the extraction shapes the arguments, and one tool run
 * gives the text.
 */
#include "subs.h"

#include "tool_runs.h"

namespace reelcard {

ordered_json subtitle_text_to_json(const SubtitleText& subtitle) {
    ordered_json out = ordered_json::object();
    out["format"] = subtitle.format;
    out["text"] = subtitle.text;
    return out;
}

// Names are matched exactly. Codecs already in ASS or SRT syntax are copied, while the other text
// codecs are converted: "mov_text" gives "subrip" and "srt".
std::optional<SubtitleExtraction> subtitle_extraction_for(const std::string& codec) {
    if (codec == "ass" || codec == "ssa") return SubtitleExtraction{"copy", "ass"};
    if (codec == "srt" || codec == "subrip") return SubtitleExtraction{"copy", "srt"};
    if (codec == "text" || codec == "webvtt" || codec == "mov_text") return SubtitleExtraction{"subrip", "srt"};
    return std::nullopt;
}

std::vector<std::string> subtitle_arguments(const std::string& path, const SubtitleStream& stream,
                                            const SubtitleExtraction& extraction, bool file_times) {
    std::vector<std::string> args = {"-hide_banner", "-loglevel", "error"};
    // Without this flag ffmpeg shifts times by the file's start: in a movie starting at 5 s, a
    // line stamped 7 s comes out at 2 s.
    if (file_times) args.push_back("-copyts");
    args.insert(args.end(), {"-i", path_argument(path), "-map", "0:" + std::to_string(stream.index), "-c:s", extraction.codec,
                             "-f", extraction.format, "-"});
    return args;
}

Result<SubtitleText> extract_subtitle(const std::filesystem::path& ffmpeg, const std::string& path,
                                      const SubtitleStream& stream, bool file_times) {
    auto extraction = subtitle_extraction_for(stream.codec);
    if (!extraction)
        return fail("Subtitle format '" + stream.codec + "' is not text based and cannot be previewed or retimed.");
    auto text = run_tool(ffmpeg, subtitle_arguments(path, stream, *extraction, file_times));
    if (!text) return text.failure();
    // The format comes from the extraction, not the codec, so converted text is labelled with the
    // syntax it now has.
    return SubtitleText{extraction->format, std::move(*text)};
}

Result<SubtitleStream> find_subtitle_stream(const MediaInfo& info, std::int64_t index) {
    // Compares stream numbers, not list positions: with subtitles at streams 2 and 4, index 4
    // finds the second entry.
    for (const SubtitleStream& stream : info.subtitles)
        if (static_cast<std::int64_t>(stream.index) == index) return stream;
    return fail("subtitle stream not found");
}

}  // namespace reelcard
