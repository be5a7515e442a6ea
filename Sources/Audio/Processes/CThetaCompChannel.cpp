#include "Audio/Processes/CThetaCompChannel.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>

namespace zel {

namespace {

// 2*pi / (5 * ln 2): one octave above 20 Hz adds a fifth of 2*pi to the base angle.
constexpr double kOctaveAngle = 1.8129440567308777;
constexpr double kRiseTimeScale = 0.955063424;
constexpr double kRefFallTimeScale = 0.34109408;  // kRiseTimeScale / 2.8
constexpr double kGainFallTimeScale = 0.68218816; // kRiseTimeScale / 1.4
constexpr double kFastAngleScale = 2936.8575624082227; // 1 / 0.0003405

// The reference stages start just above zero so that the first ratio is finite.
constexpr double kRefRest = 1e-15;

inline void followForward(double (&y)[4], double u, double c) noexcept
{
    y[0] = (u - y[0]) * c + y[0];
    y[1] = (y[0] - y[1]) * c + y[1];
    y[2] = (y[1] - y[2]) * c + y[2];
    y[3] = (y[2] - y[3]) * c + y[3];
}

inline void followBackward(double (&y)[4], double u, double c) noexcept
{
    y[3] = (u - y[3]) * c + y[3];
    y[2] = (y[3] - y[2]) * c + y[2];
    y[1] = (y[2] - y[1]) * c + y[1];
    y[0] = (y[1] - y[0]) * c + y[0];
}

} // namespace

double CThetaCompChannel::smoothingCoef(double x) noexcept
{
    const double c = std::cos(x);
    const double d = 2.0 - c;
    return c - 1.0 + std::sqrt(d * d - 1.0);
}

double CThetaCompChannel::sigmoid(double r) noexcept
{
    const double a = std::fabs(r);
    const double r2 = r * r;
    const double num = ((0.8785524976458703 * a + 0.9403501925936697) * r2 + 2.423509618411691 * a + 2.395631787739572) * r;
    const double den = std::fabs(0.8766349762624457 * r * a + r) * (r2 + 2.3636579090766805) + 2.397102514234356;
    return num / den;
}

int32_t CThetaCompChannel::roundParam(double v) noexcept
{
    const double r = v >= 0.0 ? std::floor(v + 0.5) : -std::floor(0.5 - v);
    if (!(r >= static_cast<double>(INT32_MIN)))
        return v != v ? 0 : INT32_MIN;
    if (r > static_cast<double>(INT32_MAX))
        return INT32_MAX;
    return static_cast<int32_t>(r);
}

void CThetaCompChannel::update(double snapTimeSec, double bodyTimeSec, double freqHz, double trimFactor, int32_t modeValue,
                               double sampleRate, bool fullUpdate) noexcept
{
    snapTime = snapTimeSec;
    bodyTime = bodyTimeSec;
    freq = freqHz;
    trim = trimFactor;
    mode = modeValue;

    constexpr double pi = std::numbers::pi;
    const double w = (std::log(0.05 * freq) * kOctaveAngle + 2.0 * pi) / sampleRate;
    refRiseCoef = smoothingCoef(std::min(w / (bodyTime * kRiseTimeScale), pi));
    refFallCoef = smoothingCoef(std::min(w / (bodyTime * kRefFallTimeScale), pi));
    gainRiseCoef = smoothingCoef(std::min(w / (snapTime * kRiseTimeScale), pi));
    gainFallCoef = smoothingCoef(std::min(w / (snapTime * kGainFallTimeScale), pi));
    // Not limited to pi: at low rates and high bands the fast stages follow the cosine beyond it.
    fastCoef = smoothingCoef(w * kFastAngleScale);
    trimTerm = std::log(trim) * 0.1 + 0.25;

    if (fullUpdate || !isInitialised) {
        isInitialised = true;
        reset();
    }
}

void CThetaCompChannel::reset() noexcept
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

double CThetaCompChannel::step(double x) noexcept
{
    double v = x * outStage[1] * trim;
    // A level is never negative; a negative or NaN one is taken as silence so that it cannot
    // leave a NaN in the stages for the rest of the session.
    if (!(v >= 0.0))
        v = 0.0;
    const double k = fastCoef;
    fastLevel[0] = (v - fastLevel[0]) * k + fastLevel[0];
    fastLevel[1] = (fastLevel[0] - fastLevel[1]) * k + fastLevel[1];

    const double r = (0.25 * std::sqrt(fastLevel[1] + 1e-30))
                   / (0.25 * ((refLevel[1] + refLevel[3]) + (refLevel[0] + refLevel[2])));
    const double q = sigmoid(r);

    const double e = 4.0 * q;
    if (e >= refLevel[0])
        followForward(refLevel, e, refRiseCoef);
    else
        followBackward(refLevel, e, refFallCoef);

    const double g = sigmoid(8.0 * q - 1.5) + 1.0;
    if (g >= gainStage[0])
        followForward(gainStage, g, gainRiseCoef);
    else
        followBackward(gainStage, g, gainFallCoef);
    gainMean = (((gainStage[2] + gainStage[0]) + gainStage[3]) + gainStage[1]) * 0.25;

    // The inverse follows with the coefficients swapped, so both chains use the rise coefficient
    // while the gain rises.
    const double h = 1.0 / g;
    if (h >= invGainStage[0])
        followForward(invGainStage, h, gainFallCoef);
    else
        followBackward(invGainStage, h, gainRiseCoef);
    invGainMean = (((invGainStage[2] + invGainStage[0]) + invGainStage[3]) + invGainStage[1]) * 0.25;

    const double p = mode == modeFX1 ? invGainMean : invGainMean * gainMean;
    outStage[0] = (p - outStage[0]) * k + outStage[0];
    outStage[1] = (outStage[0] - outStage[1]) * k + outStage[1];

    const double o = outStage[1];
    switch (mode) {
    case modeM1:
        return o;
    case modeFX1:
        return o * trimTerm;
    case modeM3:
        return 1.0 / std::max(o, 0.01);
    default:
        return 1.0 / std::max(o * o, 0.01);
    }
}

void CThetaCompChannel::process(const double* in, double* out, int32_t frameCount) noexcept
{
    for (int32_t i = 0; i < frameCount; ++i)
        out[i] = step(in[i]);
}

} // namespace zel
