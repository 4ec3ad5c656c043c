#include "stage_tools.h"

#include "platform.h"
#include "text.h"

namespace reelcard {

std::vector<std::string> ffmpeg_prefix() {
    return {"-hide_banner", "-loglevel", "error", "-y", "-progress", "pipe:1", "-nostats", "-i"};
}

bool reads_directly(const std::string& container) {
    return container.rfind("matroska", 0) == 0 || container.rfind("webm", 0) == 0 ||
           container.find("mp4") != std::string::npos || container.find("mov") != std::string::npos || container == "avi";
}

std::string parts_argument(const std::vector<SplitPart>& parts) {
    auto early = [](double t) { return fixed(t > 0.001 ? t - 0.0005 : 0.0, 4) + "s"; };
    std::string value = "parts:";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) value += ",";
        value += early(parts[i].start) + "-";
        if (parts[i].end) value += early(*parts[i].end);
    }
    return value;
}

std::vector<std::filesystem::path> split_output_names(const std::filesystem::path& pattern, std::size_t count) {
    const std::string stem = path_to_utf8(pattern.stem());
    std::string extension = path_to_utf8(pattern.extension());
    extension = extension.empty() ? "mkv" : extension.substr(1);
    std::vector<std::filesystem::path> names;
    for (std::size_t i = 1; i <= count; ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "%03zu", i);
        names.push_back(pattern.parent_path() / path_from_utf8(stem + "-" + number + "." + extension));
    }
    return names;
}

std::vector<std::filesystem::path> settle_split_outputs(const std::filesystem::path& pattern, std::size_t count) {
    std::vector<std::filesystem::path> outputs = split_output_names(pattern, count);
    std::error_code error;
    if (count == 1 && !std::filesystem::exists(outputs[0], error) && std::filesystem::exists(pattern, error))
        std::filesystem::rename(pattern, outputs[0], error);
    return outputs;
}

std::vector<std::string> append_arguments(const std::filesystem::path& output, const std::vector<std::filesystem::path>& inputs) {
    std::vector<std::string> args = {"-o", path_argument(output)};
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (i) args.push_back("+");
        args.push_back(path_argument(inputs[i]));
    }
    return args;
}

Result<double> parse_mkvmerge_duration(const std::string& identification) {
    json root;
    try {
        root = json::parse(identification);
    } catch (const json::exception& error) {
        return fail(json_error_text(error));
    }
    const json* node = &root;
    for (const char* key : {"container", "properties", "duration"}) {
        if (!node->is_object() || !node->contains(key)) return fail("mkvmerge did not report a duration");
        node = &(*node)[key];
    }
    if (!node->is_number()) return fail("mkvmerge did not report a duration");
    return node->get<double>() / 1'000'000'000.0;
}

Result<double> mkvmerge_duration(const std::filesystem::path& mkvmerge, const std::filesystem::path& file) {
    auto identification = run_tool(mkvmerge, {"-J", path_argument(file)});
    if (!identification) return identification.failure();
    return parse_mkvmerge_duration(*identification);
}

Result<std::vector<int>> parse_mkvmerge_track_ids(const std::string& identification, const std::string& type) {
    json root;
    try {
        root = json::parse(identification);
    } catch (const json::exception& error) {
        return fail(json_error_text(error));
    }
    if (!root.is_object() || !root.contains("tracks") || !root["tracks"].is_array()) return fail("mkvmerge did not list the tracks");
    std::vector<int> ids;
    for (const json& track : root["tracks"]) {
        if (!track.is_object() || !track.contains("type") || !track.contains("id") || !track["id"].is_number_integer())
            return fail("mkvmerge did not list the tracks");
        if (track["type"] == type) ids.push_back(track["id"].get<int>());
    }
    return ids;
}

Result<std::vector<int>> mkvmerge_track_ids(const std::filesystem::path& mkvmerge, const std::filesystem::path& file,
                                            const std::string& type) {
    auto identification = run_tool(mkvmerge, {"-J", path_argument(file)});
    if (!identification) return identification.failure();
    return parse_mkvmerge_track_ids(*identification, type);
}

Result<std::filesystem::path> make_in_band(RenderContext& context, const std::string& video_codec,
                                           const std::filesystem::path& file) {
    if (video_codec != "h264" && video_codec != "hevc") return file;
    const std::filesystem::path output = file.parent_path() / path_from_utf8(path_to_utf8(file.stem()) + "-ib.mkv");
    std::vector<std::string> args = ffmpeg_prefix();
    args.insert(args.end(), {path_argument(file), "-map", "0", "-c", "copy", "-bsf:v",
                             video_codec == "h264" ? "h264_mp4toannexb" : "hevc_mp4toannexb", path_argument(output)});
    if (auto ran = run_ffmpeg(context, args); !ran) return ran.failure();
    return output;
}

}  // namespace reelcard
