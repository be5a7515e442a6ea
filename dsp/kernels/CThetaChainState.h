#pragma once

#include <cstdint>

namespace zel {

// Coefficients and signal state of one chain of the transient gain computer, as the lane
// kernels read and write them: a plain record, so that the kernels below the audio graph can
// advance the chains of any caller, and a reset of the signal state stays one call away.
struct CThetaChainState {
    // Output laws, by the integer value of the mode parameter.
    enum EMode : int32_t { modeM1 = 0, modeFX1 = 1, modeM3 = 2, modeM3Plus = 3 };

    // The state the chain settles to in silence, whatever it started from: the reference stages
    // at the fixed point s = 4 S(1e-15 / 4s) of the recurrence with no input (the 1e-30 under
    // the root keeps the ratio finite), the gain stages at 1 + S(-1.5) and the inverse stages at
    // its reciprocal (as the kernels compute it). Reset to this, a fresh chain shapes its first
    // hit as one after a pause; reset to unity gains, it would spend a quarter second of any
    // input settling there and leave that first hit unshaped.
    static constexpr double kRefRest = 3.161307414304796e-08;
    static constexpr double kGainRest = 0.0950174310261338;
    static constexpr double kInvGainRest = 10.524384728155377;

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

    // Puts the signal state at rest (as after a long silence); the coefficients stay.
    void reset() noexcept
    {
        fastLevel[0] = fastLevel[1] = 0.0;
        for (int i = 0; i < 4; ++i) {
            refLevel[i] = kRefRest;
            gainStage[i] = kGainRest;
            invGainStage[i] = kInvGainRest;
        }
        gainMean = kGainRest;
        invGainMean = kInvGainRest;
        // The output stages follow hm * gm (1 at rest), or hm alone in FX1.
        const double p = law() == modeFX1 ? kInvGainRest : (4.0 * kInvGainRest) * (4.0 * kGainRest) * 0.0625;
        outStage[0] = outStage[1] = p;
    }

    // Whether the chain has come to rest: levels no higher than `level` (the fast one's root,
    // and the reference, which a denormal-guard noise at the input holds a little above the
    // rest of reset()), and the gain, inverse and output stages within a relative `tolerance`
    // of reset()'s. The next sound above the level is then shaped as after any long pause.
    bool isAtRest(double level, double tolerance) const noexcept
    {
        auto near = [tolerance](double v, double rest) {
            return v - rest <= tolerance * rest && rest - v <= tolerance * rest;
        };
        const double power = level * level;
        if (!(fastLevel[0] <= power && fastLevel[1] <= power))
            return false;
        for (int i = 0; i < 4; ++i)
            if (!(refLevel[i] <= level) || !near(gainStage[i], kGainRest) || !near(invGainStage[i], kInvGainRest))
                return false;
        const double p = law() == modeFX1 ? kInvGainRest : (4.0 * kInvGainRest) * (4.0 * kGainRest) * 0.0625;
        return near(outStage[0], p) && near(outStage[1], p);
    }

    // Takes the signal state of another chain of the same input, keeping this chain's
    // coefficients and law; the output stages start where this law holds them for that state.
    void continueFrom(const CThetaChainState& other) noexcept
    {
        fastLevel[0] = other.fastLevel[0];
        fastLevel[1] = other.fastLevel[1];
        for (int i = 0; i < 4; ++i) {
            refLevel[i] = other.refLevel[i];
            gainStage[i] = other.gainStage[i];
            invGainStage[i] = other.invGainStage[i];
        }
        gainMean = other.gainMean;
        invGainMean = other.invGainMean;
        if ((law() == modeFX1) == (other.law() == modeFX1)) {
            outStage[0] = other.outStage[0];
            outStage[1] = other.outStage[1];
        } else {
            outStage[0] = outStage[1] = law() == modeFX1 ? invGainMean : invGainMean * gainMean;
        }
    }

    // The output law the kernels run for this chain: values outside the four laws take the
    // last, as the scalar recurrence does.
    int32_t law() const noexcept { return mode >= modeM1 && mode <= modeM3 ? mode : int32_t(modeM3Plus); }
};

} // namespace zel
