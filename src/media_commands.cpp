#include "media_commands.h"

#include <cstdlib>

#include "keyframes.h"
#include "output_check.h"
#include "sound_shape.h"
#include "preview.h"
#include "probe.h"
#include "subs.h"
#include "tools.h"

namespace reelcard {

namespace {
// The keyframe pictures of many movies fit in this; the ones used longest ago go first.
constexpr std::uint64_t keyframe_cache_limit = 1024ull * 1024 * 1024;
}  // namespace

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

    // What each container takes of the movie: {refusals: {mkv?, mp4?}, soundEncodedWhole: [...]}.
    table.add("output_check", RunsAs::Task, [](const CommandArgs& args, CommandContext& context) -> Result<ordered_json> {
        REELCARD_ARG(path, "path", read_string);
        auto tools = resolve_tools(context.state);
        if (!tools) return tools.failure();
        auto info = probe_file(tools->ffprobe, *path);
        if (!info) return info.failure();
        ordered_json refusals = ordered_json::object();
        for (const char* container : {"mkv", "mp4"}) {
            auto refusal = container_refusal(tools->ffmpeg, *path, *info, container);
            if (!refusal) return refusal.failure();
            if (*refusal) refusals[container] = **refusal;
        }
        return ordered_json{{"refusals", refusals}, {"soundEncodedWhole", sound_encoded_whole(*info)}};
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
        // "ahead": the exact picture of a place where a drag rests, in case it is let go there.
        auto ahead = args.get_optional("ahead", read_bool);
        if (!ahead) return ahead.failure();
        auto tools = resolve_tools(context.state);
        if (!tools) return tools.failure();
        const PictureUse use = !*accurate ? PictureUse::Quick : ahead->value_or(false) ? PictureUse::Ahead : PictureUse::Exact;
        const StopAsking stop = context.state.picture_asks.ask(use);
        auto picture =
            grab_frame(tools->ffmpeg, FrameRequest{*path, *time, *width, *accurate, frame_seconds->value_or(0)}, stop);
        if (!picture) return picture.failure();
        return ordered_json(std::move(*picture));
    });

    // The keyframes of the movie, known so far; the first call for a movie starts gathering
    // them with a picture of each in the background (or reads them from the cache), and
    // "keyframe-index" events ({path, count, complete}) tell when more are known.
    table.add("keyframe_index", RunsAs::Blocking, [](const CommandArgs& args, CommandContext& context) -> Result<ordered_json> {
        REELCARD_ARG(path, "path", read_string);
        // REELCARD_KEYFRAME_PICTURES=0 leaves them out, so that scrubbing without them can be measured.
        if (const char* gather = std::getenv("REELCARD_KEYFRAME_PICTURES"); gather && std::string(gather) == "0")
            return ordered_json{{"times", ordered_json::array()}, {"complete", false}};
        auto tools = resolve_tools(context.state);
        if (!tools) return tools.failure();
        const EventSink send = context.send_event;
        auto known = context.state.keyframes.open(*path, tools->ffmpeg, KeyframeCache(default_cache_folder(), keyframe_cache_limit),
                                                  [send](const std::string& movie, std::size_t count, bool complete) {
                                                      if (send)
                                                          send("keyframe-index", ordered_json{{"path", movie}, {"count", count}, {"complete", complete}});
                                                  });
        if (!known) return known.failure();
        ordered_json answer{{"times", known->times}, {"complete", known->complete}};
        if (known->failure) answer["failure"] = *known->failure;
        return answer;
    });

    // The picture of the last keyframe at or before the time, from those gathered: {time,
    // picture} (Base64 JPEG), or null when that part of the movie is not known yet.
    table.add("keyframe_picture", RunsAs::Blocking, [](const CommandArgs& args, CommandContext& context) -> Result<ordered_json> {
        REELCARD_ARG(path, "path", read_string);
        REELCARD_ARG(time, "time", read_f64);
        auto found = context.state.keyframes.picture_at(*path, *time);
        if (!found) return ordered_json(nullptr);
        return ordered_json{{"time", found->first}, {"picture", to_base64(found->second)}};
    });

    // The shape of a sound track ({perSecond, peaks}: the loudest sample of every step, one
    // Base64 byte each, 0–255), decoded once and then read from the cache.
    table.add("sound_shape", RunsAs::Task, [](const CommandArgs& args, CommandContext& context) -> Result<ordered_json> {
        REELCARD_ARG(path, "path", read_string);
        REELCARD_ARG(stream_index, "streamIndex", read_i64);
        auto tools = resolve_tools(context.state);
        if (!tools) return tools.failure();
        auto shape = sound_shape_of(tools->ffmpeg, *path, *stream_index, KeyframeCache(default_cache_folder(), keyframe_cache_limit));
        if (!shape) return shape.failure();
        return ordered_json{{"perSecond", SoundShape::steps_per_second}, {"peaks", to_base64(shape->peaks)}};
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
