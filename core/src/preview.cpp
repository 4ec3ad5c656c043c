#include "preview.h"

#include <algorithm>

#include <QByteArray>

#include "text.h"
#include "tool_runs.h"

namespace reelcard {

std::string to_base64(const std::string& bytes) {
    return QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64().toStdString();
}

StopAsking PictureAsks::ask(PictureUse use) {
    const std::uint64_t any = ++any_;
    const std::uint64_t exact = use == PictureUse::Exact ? ++exact_ : exact_.load();
    switch (use) {
    case PictureUse::Quick:
        return [this, exact] { return exact_.load() != exact; };
    case PictureUse::Ahead:
        return [this, any] { return any_.load() != any; };
    case PictureUse::Exact:
        break;
    }
    return {};
}

std::vector<std::string> frame_arguments(const FrameRequest& request) {
    std::vector<std::string> args = {"-hide_banner", "-loglevel", "error"};
    // A quick picture decodes one keyframe, and two are made at once while dragging: one thread
    // each. An exact one decodes a run of frames, where ffmpeg's own choice (a thread per
    // processor) is fastest; more threads than processors only add to the wait for the first.
    if (!request.accurate) args.insert(args.end(), {"-threads", "1", "-noaccurate_seek", "-skip_frame", "nokey"});
    double time = request.time > 0 ? request.time : 0;
    // ffmpeg's exact seek gives the first frame that starts at or after the time asked; the
    // frame on the screen at a time is the one that started last before it. Asking from a
    // little under one frame earlier gives that one. The 2 ms to spare cover files whose
    // timestamps are rounded to the millisecond (Matroska), where a frame starts up to half
    // a millisecond off its place on the frame grid and ffmpeg rounds the seek as well.
    if (request.accurate && request.frame_seconds > 0 && request.frame_seconds < 10)
        time = std::max(time - request.frame_seconds + std::min(0.002, request.frame_seconds / 4), 0.0);
    const std::int64_t width = std::max<std::int64_t>(request.width, 64);
    args.insert(args.end(), {"-ss", fixed(time, 6), "-i", path_argument(request.path), "-map", "0:V:0", "-frames:v", "1", "-vf",
                             "scale=" + std::to_string(width) + ":-2:flags=fast_bilinear,format=yuv420p", "-f", "image2pipe",
                             "-c:v", "mjpeg", "-q:v", "4", "-strict", "unofficial", "-"});
    return args;
}

std::vector<std::string> clip_arguments(const ClipRequest& request) {
    const double start = request.start > 0 ? request.start : 0;
    const double duration = std::max(request.duration, 0.5);
    const std::int64_t height = std::max<std::int64_t>(request.height, 144);
    std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-ss", fixed(start, 3), "-i", path_argument(request.path),
                                     "-t", fixed(duration, 3), "-map", "0:V:0"};
    if (request.audio_index) args.insert(args.end(), {"-map", "0:" + std::to_string(*request.audio_index)});
    // Picture and sound only: MP4 would carry the chapters as a text track of their own, and
    // the tags as the clip's.
    args.insert(args.end(), {"-sn", "-dn", "-map_chapters", "-1", "-map_metadata", "-1", "-vf",
                             "scale=-2:" + std::to_string(height) + ":flags=fast_bilinear,format=yuv420p",
                             "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-crf", "27", "-g", "48",
                             "-c:a", "aac", "-b:a", "128k", "-ac", "2", "-movflags",
                             "frag_keyframe+empty_moov+default_base_moof", "-f", "mp4", "-"});
    return args;
}

Result<std::string> grab_frame(const std::filesystem::path& ffmpeg, const FrameRequest& request, const StopAsking& stop) {
    auto picture = run_tool_bytes(ffmpeg, frame_arguments(request), stop);
    if (!picture) return picture.failure();
    if (picture->empty()) return fail("ffmpeg produced no frame at that position");
    return to_base64(*picture);
}

Result<std::string> make_preview_clip(const std::filesystem::path& ffmpeg, const ClipRequest& request) {
    auto clip = run_tool_bytes(ffmpeg, clip_arguments(request));
    if (!clip) return clip.failure();
    return to_base64(*clip);
}

}  // namespace reelcard
