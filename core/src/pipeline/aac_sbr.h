// HE-AAC (AAC with spectral band replication, SBR): its sound is coded as AAC-LC at half the
// rate it plays at (the core rate), and each frame carries SBR data from which the decoder
// rebuilds the upper half of the band. No encoder the render can count on writes HE-AAC, so
// its silences are encoded as AAC-LC at the core rate and given SBR data of their own here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace reelcard {

// The same ADTS stream of AAC-LC frames (at the core rate, one or two channels), each frame
// with an SBR extension that asks for nothing above the core band: silence in, silence out,
// played at twice the core rate. Nothing when a frame cannot be read (no ADTS header, a CRC,
// more than one raw block, or no end element).
std::optional<std::string> with_silent_sbr(std::string_view adts);

}  // namespace reelcard
