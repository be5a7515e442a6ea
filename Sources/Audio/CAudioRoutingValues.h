#pragma once

#include <cstdint>

#include "Core/CString.h"

namespace zel {

// The routing parameters of an instance as plain values, one per internal channel, with the
// value a missing element reads as filled in by the constructor.
struct CAudioRoutingValues {
    static constexpr int32_t kMaxChannels = 16;
    static constexpr int32_t kGroupNames = 8;

    CAudioRoutingValues() noexcept
    {
        for (int32_t i = 0; i < kMaxChannels; ++i) {
            inRouting[i] = 0.0;
            outRouting[i] = 0.0;
            grouping[i] = -1.0;
            msPairs[i] = -1.0;
            sidechain[i] = -1.0;
            sidechainMute[i] = 0.0;
        }
    }

    double inRouting[kMaxChannels];
    double outRouting[kMaxChannels];
    double grouping[kMaxChannels];
    double msPairs[kMaxChannels];
    double sidechain[kMaxChannels];
    double sidechainMute[kMaxChannels];
    CString groupNames[kGroupNames];
};

} // namespace zel
