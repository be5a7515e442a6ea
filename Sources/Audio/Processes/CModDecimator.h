#pragma once

#include <cstdint>

#include "Audio/CAudioChannel.h"
#include "Audio/CAudioPort.h"
#include "Audio/CAudioProcessBase.h"
#include "Core/CArray.h"

namespace zel {

class CDSPModDelay;

// Halves the sample rate of every channel of its main port by keeping the samples at even
// positions; the anti-aliasing filter that must come first is a process of its own. An odd
// input latency is first made even by a one-sample delay per channel, so that the output
// latency (half the input's, rounded up) stays exact.
class CModDecimator : public CAudioProcessBase {
public:
    ~CModDecimator() override;

    void reset() override;
    void update() override;
    void process() override;

    CAudioChannel* const* inputChannels = nullptr; // the main port's inputs
    int32_t channelCount = 0;
    CAudioChannel outChannels[CAudioPort::kMaxChannels];
    CArray<CDSPModDelay*> delays; // owned; one a channel while the input latency is odd

private:
    void dropDelays() noexcept;
};

} // namespace zel
