#pragma once

#include <cstdint>

namespace zel {

// The blend of unity and a gain signal that the transient gain applier multiplies a band by:
// out = (fx * g + (1 - fx)) * x, with fx interpolated between the low-band and the high-band
// amount on a logarithmic frequency scale (0 at 20 Hz, 1 at 20 kHz, not limited).
class CThetaMultAmount {
public:
    double fxAmount = 0.0; // fx times the gain
    double fxRest = 0.0;   // (1 - fx) times the gain

    // Position of a frequency on the blend scale: log1000(freq / 20).
    static double frequencyPosition(double freqHz) noexcept;

    // The gain (linear) scales the whole blend: out = gain * (fx * g + 1 - fx) * x.
    void update(double freqHz, double fxLo, double fxHi, double gain = 1.0) noexcept;
    // g may equal x (no gain input: the signal is its own gain); out may alias either.
    void apply(const double* x, const double* g, double* out, int32_t frameCount) const noexcept;
};

} // namespace zel
