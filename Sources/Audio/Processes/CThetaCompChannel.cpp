#include "Audio/Processes/CThetaCompChannel.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <emmintrin.h>
#include <numbers>

namespace zel {

namespace {

// 2*pi / (5 * ln 2): one octave above 20 Hz adds a fifth of 2*pi to the base angle.
constexpr double kOctaveAngle = 1.8129440567308777;
constexpr double kRiseTimeScale = 0.955063424;
constexpr double kRefFallTimeScale = 0.34109408;  // kRiseTimeScale / 2.8
constexpr double kGainFallTimeScale = 0.68218816; // kRiseTimeScale / 1.4
constexpr double kFastAngleScale = 2936.8575624082227; // 1 / 0.0003405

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

[[gnu::always_inline]] inline void sigmoidTerms(double r, double& num, double& den) noexcept
{
    const double a = std::fabs(r);
    const double r2 = r * r;
    num = ((0.8785524976458703 * a + 0.9403501925936697) * r2 + 2.423509618411691 * a + 2.395631787739572) * r;
    den = std::fabs(0.8766349762624457 * r * a + r) * (r2 + 2.3636579090766805) + 2.397102514234356;
}

// Forced inline: called twice per sample, a call would cost more than its own arithmetic.
[[gnu::always_inline]] inline double rationalSigmoid(double r) noexcept
{
    const double a = std::fabs(r);
    const double r2 = r * r;
    const double num = ((0.8785524976458703 * a + 0.9403501925936697) * r2 + 2.423509618411691 * a + 2.395631787739572) * r;
    const double den = std::fabs(0.8766349762624457 * r * a + r) * (r2 + 2.3636579090766805) + 2.397102514234356;
    return num / den;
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
    return rationalSigmoid(r);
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

bool CThetaCompChannel::hasFiniteState() const noexcept
{
    // A sum is finite only when every term is.
    double sum = fastLevel[0] + fastLevel[1] + gainMean + invGainMean + outStage[0] + outStage[1];
    for (int i = 0; i < 4; ++i)
        sum += refLevel[i] + gainStage[i] + invGainStage[i];
    return std::isfinite(sum);
}

namespace {

// The square root without the library's errno path; the same correctly rounded result.
inline double sqrtOf(double a) noexcept
{
    return _mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(a)));
}

// The block loop of step() with the output law fixed and the state held in locals: written
// through members, every stage would be stored and reloaded at each sample, because the output
// array may alias them, and the reload would lengthen the one serial chain that sets the cost.
// The arithmetic is step()'s, operation for operation, so the results are the same bits.
template <int32_t law>
void runBlock(CThetaCompChannel& c, const double* in, double* out, int32_t frameCount) noexcept
{
    const double trim = c.trim;
    const double k = c.fastCoef;
    const double refRise = c.refRiseCoef, refFall = c.refFallCoef;
    const double gainRise = c.gainRiseCoef, gainFall = c.gainFallCoef;
    const double trimTerm = c.trimTerm;
    double f1 = c.fastLevel[0], f2 = c.fastLevel[1];
    double s[4] = {c.refLevel[0], c.refLevel[1], c.refLevel[2], c.refLevel[3]};
    double g[4] = {c.gainStage[0], c.gainStage[1], c.gainStage[2], c.gainStage[3]};
    double h[4] = {c.invGainStage[0], c.invGainStage[1], c.invGainStage[2], c.invGainStage[3]};
    double gm = c.gainMean, hm = c.invGainMean;
    double o1 = c.outStage[0], o2 = c.outStage[1];

    for (int32_t i = 0; i < frameCount; ++i) {
        // The trim is applied first so that only one product waits for the last sample's o2.
        double v = in[i] * trim * o2;
        if (!(v >= 0.0))
            v = 0.0;
        f1 = (v - f1) * k + f1;
        f2 = (f1 - f2) * k + f2;

        // The ratio of the fast level's root to the mean reference level (the quarters of both
        // cancel). The reference's reciprocal is ready long before the root, so the root waits
        // for a product rather than a division.
        const double refInv = 1.0 / ((s[1] + s[3]) + (s[0] + s[2]));
        const double r = sqrtOf(f2 + 1e-30) * refInv;
        const double q = rationalSigmoid(r);

        const double e = 4.0 * q;
        if (e >= s[0])
            followForward(s, e, refRise);
        else
            followBackward(s, e, refFall);

        double num, den;
        sigmoidTerms(8.0 * q - 1.5, num, den);
        const double gain = num / den + 1.0;
        if (gain >= g[0])
            followForward(g, gain, gainRise);
        else
            followBackward(g, gain, gainFall);
        const double gSum = ((g[2] + g[0]) + g[3]) + g[1];

        // 1 / (num / den + 1) as one division beside the gain's, not a second one after it.
        const double inv = den / (num + den);
        if (inv >= h[0])
            followForward(h, inv, gainFall);
        else
            followBackward(h, inv, gainRise);
        const double hSum = ((h[2] + h[0]) + h[3]) + h[1];
        gm = gSum * 0.25;
        hm = hSum * 0.25;

        // hm * gm with the two quarters taken as one sixteenth after the product: the same bits,
        // one multiplication less before the output stages.
        const double p = law == CThetaCompChannel::modeFX1 ? hm : hSum * gSum * 0.0625;
        o1 = (p - o1) * k + o1;
        o2 = (o1 - o2) * k + o2;

        if constexpr (law == CThetaCompChannel::modeM1)
            out[i] = o2;
        else if constexpr (law == CThetaCompChannel::modeFX1)
            out[i] = o2 * trimTerm;
        else if constexpr (law == CThetaCompChannel::modeM3)
            out[i] = 1.0 / std::max(o2, 0.01);
        else
            out[i] = 1.0 / std::max(o2 * o2, 0.01);
    }

    c.fastLevel[0] = f1;
    c.fastLevel[1] = f2;
    for (int j = 0; j < 4; ++j) {
        c.refLevel[j] = s[j];
        c.gainStage[j] = g[j];
        c.invGainStage[j] = h[j];
    }
    c.gainMean = gm;
    c.invGainMean = hm;
    c.outStage[0] = o1;
    c.outStage[1] = o2;
}

} // namespace

void CThetaCompChannel::process(const double* in, double* out, int32_t frameCount) noexcept
{
    switch (mode) {
    case modeM1:
        runBlock<modeM1>(*this, in, out, frameCount);
        break;
    case modeFX1:
        runBlock<modeFX1>(*this, in, out, frameCount);
        break;
    case modeM3:
        runBlock<modeM3>(*this, in, out, frameCount);
        break;
    default:
        runBlock<modeM3Plus>(*this, in, out, frameCount);
        break;
    }
}

double CThetaCompChannel::step(double x) noexcept
{
    double y;
    process(&x, &y, 1);
    return y;
}

} // namespace zel
