#pragma once

#include <cstdint>

#include "dsp/kernels/CThetaChainState.h"

namespace zel {

// One channel of the transient gain computer: parameters, coefficients and state of the
// per-sample recurrence that turns a level signal into a gain. The module owns one of these per
// channel; the recurrence is kept here, free of any graph type, so that it can be checked
// against known values and measured on its own. Blocks run through the lane kernels, which
// advance the chain state of several channels at once.
class CThetaCompChannel : public CThetaChainState {
public:
    // Parameters as last read: seconds, seconds, Hz, linear factor (the trim and the output
    // law are kept in the chain state).
    double snapTime = 0.0;
    double bodyTime = 0.0;
    double freq = 0.0;

    bool isInitialised = false;

    // The one-pole smoothing coefficient whose -3 dB point lies at x radians per sample.
    static double smoothingCoef(double x) noexcept;
    // An odd rational approximation of tanh that tends to 1.00219 for large |r|.
    static double sigmoid(double r) noexcept;
    // floor(v + 0.5) for v >= 0, -floor(0.5 - v) below; NaN and out-of-range values saturate.
    static int32_t roundParam(double v) noexcept;

    // Stores the parameters and recomputes every coefficient. The state is reset when
    // fullUpdate is set or on the first update, and otherwise kept, so that parameter moves do
    // not make the gain jump.
    void update(double snapTimeSec, double bodyTimeSec, double freqHz, double trimFactor, int32_t modeValue,
                double sampleRate, bool fullUpdate) noexcept;
    // Whether every level, gain and output stage is a number (no NaN, no infinity).
    bool hasFiniteState() const noexcept;
    double step(double x) noexcept;
    // The recurrence one sample after the other: the reference the lane kernels are held to,
    // and the measure of what they save.
    void process(const double* in, double* out, int32_t frameCount) noexcept;
};

} // namespace zel
