#pragma once

#include "Audio/CAudioModule.h"

namespace zel {

// Port 0 minus the paired channel of port 1, sample by sample.
class CModSubModule : public CAudioModule {
public:
    static constexpr uint32_t kSubtrahendPort = 1;

    void update() override;
    void process() override;

    // The entry of port 1 paired with input 0; null when port 1 has no such channel, and input 0
    // then passes unchanged.
    CAudioChannel* const* subtrahendChannel = nullptr;
};

} // namespace zel
