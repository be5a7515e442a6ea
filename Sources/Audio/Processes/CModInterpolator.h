#pragma once

#include <cstdint>

#include "Audio/CAudioChannel.h"
#include "Audio/CAudioPort.h"
#include "Audio/CAudioProcessBase.h"

namespace zel {

// Doubles the sample rate of every channel of its main port by zero-stuffing with gain 2; the
// anti-imaging filter that must follow is a process of its own. Latency stays exact in
// samples at the new rate (twice the input latency).
class CModInterpolator : public CAudioProcessBase {
public:
    void update() override;
    void process() override;

    CAudioChannel* const* inputChannels = nullptr; // the main port's inputs
    int32_t channelCount = 0;
    CAudioChannel outChannels[CAudioPort::kMaxChannels];
};

} // namespace zel
