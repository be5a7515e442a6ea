#pragma once

#include <cstdint>

#include "pluginterfaces/vst/ivstparameterchanges.h"

namespace zel {

// Reads a host's parameter queue as at most kMaxPoints timed points: evenly spread over the
// queue and always its last point, so that a dense ramp cannot cut a block into more sub-blocks
// than that per parameter.
class CVST3ParamQueueReader {
public:
    static constexpr int32_t kMaxPoints = 32;

    struct CPoint {
        int32_t offset;
        double value;
    };

    // Fills points (room for kMaxPoints) and answers how many were read. Offsets below 0 become
    // 0; with a frame count of 0 every point applies at offset 0. Points the queue refuses are
    // skipped.
    static int32_t read(Steinberg::Vst::IParamValueQueue* queue, int32_t frameCount, CPoint* points) noexcept;
};

} // namespace zel
