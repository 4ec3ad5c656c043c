// The media commands: probe_media, keyframes_near, nearest_keyframe, frame_at,
// preview_clip and subtitle_text. Each resolves the tools before touching the movie.
#pragma once

#include "commands.h"

namespace reelcard {

void add_media_commands(CommandTable& table);

}  // namespace reelcard
