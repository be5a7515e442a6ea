#pragma once

#include <cstdint>

namespace zel {

// One channel of the transient gain computer: coefficients and state of the per-sample
// recurrence that turns a level signal into a gain. The module owns one of these per channel;
// the recurrence is kept here, free of any graph type, so that it can be checked against known
// values and measured on its own.
class CThetaCompChannel {
public:
    // Output laws, by the integer value of the mode parameter.
    enum EMode : int32_t { modeM1 = 0, modeFX1 = 1, modeM3 = 2, modeM3Plus = 3 };

    // Parameters as last read: seconds, seconds, Hz, linear factor, output law.
    double snapTime = 0.0;
    double bodyTime = 0.0;
    double freq = 0.0;
    double trim = 0.0;
    int32_t mode = 0;

    bool isInitialised = false;
    double fastLevel[2] = {0.0, 0.0};
    double fastCoef = 0.0;
    double refLevel[4] = {0.0, 0.0, 0.0, 0.0};
    double gainStage[4] = {0.0, 0.0, 0.0, 0.0};
    double invGainStage[4] = {0.0, 0.0, 0.0, 0.0};
    double refRiseCoef = 0.0;
    double refFallCoef = 0.0;
    double gainRiseCoef = 0.0;
    double gainFallCoef = 0.0;
    double gainMean = 0.0;
    double invGainMean = 0.0;
    double outStage[2] = {0.0, 0.0};
    double trimTerm = 0.0;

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
    // Clears the signal state only.
    void reset() noexcept;
    double step(double x) noexcept;
    void process(const double* in, double* out, int32_t frameCount) noexcept;
};

} // namespace zel
