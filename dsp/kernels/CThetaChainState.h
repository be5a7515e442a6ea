#pragma once

#include <cstdint>

namespace zel {

// Coefficients and signal state of one chain of the transient gain computer, as the lane
// kernels read and write them: a plain record, so that the kernels below the audio graph can
// advance the chains of any caller, and a reset of the signal state stays one call away.
struct CThetaChainState {
    // Output laws, by the integer value of the mode parameter.
    enum EMode : int32_t { modeM1 = 0, modeFX1 = 1, modeM3 = 2, modeM3Plus = 3 };

    // The reference stages start just above zero so that the first ratio is finite.
    static constexpr double kRefRest = 1e-15;

    double trim = 0.0;
    int32_t mode = 0;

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

    // Clears the signal state only; the coefficients stay.
    void reset() noexcept
    {
        fastLevel[0] = fastLevel[1] = 0.0;
        for (int i = 0; i < 4; ++i) {
            refLevel[i] = kRefRest;
            gainStage[i] = 1.0;
            invGainStage[i] = 1.0;
        }
        gainMean = invGainMean = 1.0;
        outStage[0] = outStage[1] = 1.0;
    }

    // The output law the kernels run for this chain: values outside the four laws take the
    // last, as the scalar recurrence does.
    int32_t law() const noexcept { return mode >= modeM1 && mode <= modeM3 ? mode : int32_t(modeM3Plus); }
};

} // namespace zel
