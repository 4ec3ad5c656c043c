// A card's silences for sound that ffmpeg cannot encode like the movie's: HE-AAC, whose
// silences are AAC-LC at the core rate given SBR data of their own (see aac_sbr.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "probe.h"
#include "result.h"
#include "stage_setting.h"

namespace reelcard {

// The rate mkvmerge reads each sound track of `source` at, where that is half the rate it
// plays at (HE-AAC); 0 for every other track. Empty when no track is HE-AAC.
Result<std::vector<std::int64_t>> he_aac_core_rates(const std::filesystem::path& mkvmerge, const std::string& source,
                                                    const std::vector<AudioStream>& audio);

// `card` (picture first, then a silence per track of `audio`) with the silence of each track
// whose `core_rates` entry is not 0 made again as HE-AAC, `seconds` long to the nearest whole
// frame, in the same place among the tracks; `card` itself when there is none. ffmpeg's own
// silence for such a track is AAC-LC at the full rate, which mkvmerge refuses to append.
Result<std::filesystem::path> with_he_aac_silences(const StageSetting& setting, const std::filesystem::path& card,
                                                   const std::vector<AudioStream>& audio, const std::vector<std::int64_t>& core_rates,
                                                   double seconds);

}  // namespace reelcard
