#pragma once

#include <cstdint>

namespace zel {

class CDSPModDelay;

// Controller of one tap of a delay line: the tap's delay and gain, and the raised-cosine
// crossfade that carries a change from the old read to the new one. While a fade runs, a
// further change waits (only the latest one) and starts when the fade ends.
class CFnCrossfade {
public:
    // Requests a new delay (samples) and gain for the tap.
    void set(int32_t newDelay, double newGain) noexcept;
    // Counts n faded samples; n never exceeds rampLeft.
    void advance(int32_t n) noexcept;
    // Starts the oscillator for a fade of the owner's fadeFrames samples.
    void startRamp() noexcept;
    // One oscillator step, taken after each faded sample: g_n = 0.5 cos(n pi / fadeFrames).
    void stepRamp() noexcept
    {
        const double next = rampMul * ramp - rampPrev;
        rampPrev = ramp;
        ramp = next;
    }

    CDSPModDelay* owner = nullptr;
    int32_t delay = 0;         // while fading, the delay faded in
    int32_t prevDelay = 0;     // the delay faded out
    int32_t pendingDelay = -1; // queued during a fade; -1 = none
    double gain = 0.5;
    double prevGain = 0.5;
    double pendingGain = -1.0; // queued during a fade; negative = none
    uint8_t fading = 0;
    double ramp = 0.5;     // g: the faded-out read is weighted by 0.5 + g, the faded-in one by 0.5 - g
    double rampPrev = 0.5; // g of the previous sample
    double rampMul = 0.0;  // 2 cos(pi / fadeFrames)
    int32_t rampLeft = 0;  // samples left in the running fade
};

} // namespace zel
