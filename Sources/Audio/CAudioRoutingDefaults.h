#pragma once

#include <cstdint>

namespace zel {

struct CAudioRoutingValues;

// The default routing for a host channel layout, and the test whether the routing parameters
// still hold one: only a default routing is rebuilt when the layout changes, so that a routing
// the user made survives.
class CAudioRoutingDefaults {
public:
    // True when values (of channels internal channels) hold a routing that build could have made.
    static bool isDefault(const CAudioRoutingValues& values, int32_t channels, bool midSide, bool useSidechain,
                          bool namesSet);

    // The default routing for mainCount host main channels and sidechainCount sidechain channels
    // on channels internal channels. False (values untouched) when there are no main channels.
    static bool build(CAudioRoutingValues& values, int32_t channels, int32_t mainCount, int32_t sidechainCount,
                      bool useSidechain, bool namesSet);
};

} // namespace zel
