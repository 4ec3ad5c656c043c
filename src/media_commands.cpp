#include "media_commands.h"

#include "preview.h"
#include "probe.h"
#include "subs.h"
#include "tools.h"

namespace reelcard {

// Reads one argument into `name`, or ends the handler with the argument message.
#define REELCARD_ARG(name, key, reader)           \
    auto name = args.get(key, reader);            \
    if (!name) return name.failure()

void add_media_commands(CommandTable& table) {
    table.add("probe_media", RunsAs::Task, [](const CommandArgs& args, CommandContext& context) -> Result<ordered_json> {
        REELCARD_ARG(path, "path", read_string);
        auto tools = resolve_tools(context.state);
        if (!tools) return tools.failure();
        auto info = probe_file(tools->ffprobe, *path);
        if (!info) return info.failure();
        return media_info_to_json(*info);
    });

    table.add("keyframes_near", RunsAs::Task, [](const CommandArgs& args, CommandContext& context) -> Result<ordered_json> {
        REELCARD_ARG(path, "path", read_string);
        REELCARD_ARG(time, "time", read_f64);
        REELCARD_ARG(window, "window", read_f64);
        auto tools = resolve_tools(context.state);
        if (!tools) return tools.failure();
        auto keyframes = keyframes_between(tools->ffprobe, *path, *time - *window, *time + *window);
        if (!keyframes) return keyframes.failure();
        return ordered_json(*keyframes);
    });

    table.add("nearest_keyframe", RunsAs::Task, [](const CommandArgs& args, CommandContext& context) -> Result<ordered_json> {
        REELCARD_ARG(path, "path", read_string);
        REELCARD_ARG(time, "time", read_f64);
        REELCARD_ARG(duration, "duration", read_f64);
        auto tools = resolve_tools(context.state);
        if (!tools) return tools.failure();
        auto keyframe = find_nearest_keyframe(tools->ffprobe, *path, *time, *duration);
        if (!keyframe) return keyframe.failure();
        return ordered_json(*keyframe);
    });

    table.add("frame_at", RunsAs::Task, [](const CommandArgs& args, CommandContext& context) -> Result<ordered_json> {
        REELCARD_ARG(path, "path", read_string);
        REELCARD_ARG(time, "time", read_f64);
        REELCARD_ARG(width, "width", read_i64);
        REELCARD_ARG(accurate, "accurate", read_bool);
        auto frame_seconds = args.get_optional("frameSeconds", read_f64);
        if (!frame_seconds) return frame_seconds.failure();
        auto tools = resolve_tools(context.state);
        if (!tools) return tools.failure();
        auto picture =
            grab_frame(tools->ffmpeg, FrameRequest{*path, *time, *width, *accurate, frame_seconds->value_or(0)});
        if (!picture) return picture.failure();
        return ordered_json(std::move(*picture));
    });

    table.add("preview_clip", RunsAs::Task, [](const CommandArgs& args, CommandContext& context) -> Result<ordered_json> {
        REELCARD_ARG(path, "path", read_string);
        REELCARD_ARG(start, "start", read_f64);
        REELCARD_ARG(duration, "duration", read_f64);
        REELCARD_ARG(height, "height", read_i64);
        auto audio_index = args.get_optional("audioIndex", read_i64);
        if (!audio_index) return audio_index.failure();
        auto tools = resolve_tools(context.state);
        if (!tools) return tools.failure();
        auto clip = make_preview_clip(tools->ffmpeg, ClipRequest{*path, *start, *duration, *height, *audio_index});
        if (!clip) return clip.failure();
        return ordered_json(std::move(*clip));
    });

    table.add("subtitle_text", RunsAs::Task, [](const CommandArgs& args, CommandContext& context) -> Result<ordered_json> {
        REELCARD_ARG(path, "path", read_string);
        REELCARD_ARG(stream_index, "streamIndex", read_i64);
        auto tools = resolve_tools(context.state);
        if (!tools) return tools.failure();
        auto info = probe_file(tools->ffprobe, *path);
        if (!info) return info.failure();
        auto stream = find_subtitle_stream(*info, *stream_index);
        if (!stream) return stream.failure();
        auto text = extract_subtitle(tools->ffmpeg, *path, *stream);
        if (!text) return text.failure();
        return subtitle_text_to_json(*text);
    });
}

}  // namespace reelcard
