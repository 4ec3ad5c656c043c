// Whether the edited movie can be written in a container: asked of ffmpeg's own muxer before
// the render, so that the editor offers only what works and the render refuses early.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "probe.h"
#include "result.h"

namespace reelcard {

// Why the movie's picture and sound cannot go into `container` ("mkv" or "mp4") by stream
// copy, in plain words naming each codec it cannot take; nothing when it can. Fails only when
// ffmpeg cannot be started.
Result<std::optional<std::string>> container_refusal(const std::filesystem::path& ffmpeg, const std::string& path, const MediaInfo& media,
                                                     const std::string& container);

// The sound tracks that a mute or a card in place of a cut makes the render encode again
// whole ("Sound track 2 (vorbis)"): those whose codec cannot take another encoder's silence
// spliced in.
std::vector<std::string> sound_encoded_whole(const MediaInfo& media);

}  // namespace reelcard
