#pragma once

#include <cstdint>

#include "Audio/Filters/CAudioFilterGen.h"

namespace zel {

// A linear-phase low-pass: a sinc truncated by a Kaiser window, 2N + 1 symmetric taps. Reads
// "length" (seconds), "freq" (cutoff, Hz) and "beta" (window shape); adds N to the latency.
// Only the FIR module runs its stage (no kernel set).
class CAudioFilterFIRLPGen : public CAudioFilterGen {
public:
    // Designs longer than this get no stage: the taps must stay addressable as one block.
    static constexpr int64_t kMaxTaps = (int64_t(1) << 31) / 8 - 1;

    void buildStages(CAudioFilterDesc* desc, const CAudioFilterGenParams* params, CDCDAWKernelContext* kernelContext,
                     double sampleRate) const override;

    // The modified Bessel function of order 0 by the polynomial approximations of the handbook
    // of mathematical functions (9.8.1 below 3.75, 9.8.2 above).
    static double besselI0(double x) noexcept;
};

} // namespace zel
