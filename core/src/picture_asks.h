// The editor's asks for preview pictures, and which running ones they make unwanted.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace reelcard {

// Asked while a run goes on; true stops it.
using StopAsking = std::function<bool()>;

// What a picture is asked for: a drag's quick picture, the exact picture of a resting playhead,
// or the exact picture of a place where a drag rests, made ahead of its release.
enum class PictureUse { Quick, Exact, Ahead };

// Which picture runs are still wanted. A quick one is wanted until an exact one is asked for
// (the drag is over, and the exact one should have the processor to itself); one made ahead
// until any other picture is asked for (the drag moved on, or was let go elsewhere).
class PictureAsks {
public:
    // Notes a new ask; the answer tells its run when it is no longer wanted.
    StopAsking ask(PictureUse use);

private:
    std::atomic<std::uint64_t> exact_{0};
    std::atomic<std::uint64_t> any_{0};
};

}  // namespace reelcard
