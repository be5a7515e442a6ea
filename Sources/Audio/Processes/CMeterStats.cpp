/*
 * Measures level and peak of a signal as smoothed power, gain reduction, the ratio of two signals
 * or windowed loudness. configure() derives coefficients and picks one kernel, restart() sets the
 * running state from those results, accumulate() feeds blocks to the kernel, and recordValues()
 * turns the state into readings. Kernels that track peaks cut blocks into steps of stepFrames, and
 * endStep() keeps the extreme of the last holdCount steps. Long silence resets the measurement and
 * lets further silent blocks be skipped.
 */
#include "Audio/Processes/CMeterStats.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zel {

namespace {

// Below this many seconds a smoothing stage follows its input at once.
constexpr double kInstantTime = 0.0001;
// Keeps the ratio of two silent inputs at 1.
constexpr double kRatioFloor = 1e-15;
// Scales the window's mean square to the loudness reading.
constexpr double kLoudnessScale = 0.927414538975768;

// A direct-form II biquad step; c holds b0, b1, b2, -a1, -a2 over a0.
inline double biquad(const double* c, double* state, double u) noexcept
{
    const double w = u + c[3] * state[0] + c[4] * state[1];
    const double out = c[0] * w + c[1] * state[0] + c[2] * state[1];
    state[1] = state[0];
    state[0] = w;
    return out;
}

} // namespace

// Coefficient a of the one-pole smoother y += (u - y) * a whose power response is one half at x
// radians per sample. It is the positive root of a * a + 2 * a * (1 - c) - 2 * (1 - c) = 0, and
// goes to 0 with x.
double CMeterStats::coef(double x) noexcept
{
    const double c = std::cos(x);
    return c - 1.0 + std::sqrt((2.0 - c) * (2.0 - c) - 1.0);
}

double CMeterStats::timeCoef(double seconds, double sampleRate) noexcept
{
    // For 0.01 s at 48000 Hz the angle is about 0.0096, and so is the coefficient.
    return coef(2.0 * std::numbers::pi / (sampleRate * seconds * 1.362));
}

void CMeterStats::configure(double sampleRate) noexcept
{
    // Steps and windows of no sample would never end; a ring needs one entry.
    stepFrames = std::max(stepFrames, 1);
    holdCount = std::max(holdCount, 1);
    windowFrames = std::max(windowFrames, 1);
    // Ratios and gains rest at 1, powers at 0; restart() fills the state and the hold ring with
    // this.
    startValue = isDiff || isCompression ? 1.0 : 0.0;
    // Silence must outlast both the release and the whole hold ring before the state may be
    // dropped: 0.1 s at 48000 Hz with 10 steps of 480 frames gives 4800 + 4800 = 9600 frames. The
    // product is taken in 64 bits so that it can't overflow.
    silenceLimit = std::max<int64_t>(1, int64_t(std::llround(std::max(releaseTime, 0.0) * sampleRate)) +
                                            int64_t(holdCount) * int64_t(stepFrames));
    rmsCoef = rmsTime < kInstantTime ? 1.0 : timeCoef(rmsTime, sampleRate);
    releaseCoef = releaseTime < kInstantTime ? 1.0 : timeCoef(releaseTime, sampleRate);
    biasCoef = timeCoef(biasTime, sampleRate);
    if (isDiff)
        kernel = &CMeterStats::differenceKernel;
    else if (isCompression)
        kernel = &CMeterStats::compressionKernel;
    else if (useLoudness)
        kernel = &CMeterStats::loudnessKernel;
    else
        kernel = &CMeterStats::levelKernel;
    if (useLoudness)
        designKWeighting(sampleRate);
}

void CMeterStats::designKWeighting(double fs) noexcept
{
    {
        // High-pass section: the three numerator terms sum to zero, so a constant input is
        // removed.
        const double w0 = 239.61223106957323 / fs;
        const double cw = std::cos(w0);
        const double sw = std::sin(w0);
        const double alpha = sw * std::sinh(211.07623108366076 / (fs * sw));
        const double a0 = 1.0 + alpha;
        highPass[0] = (1.0 + cw) / 2.0 / a0;
        highPass[1] = -(1.0 + cw) / a0;
        highPass[2] = (1.0 + cw) / 2.0 / a0;
        highPass[3] = -(-2.0 * cw) / a0;
        highPass[4] = -(1.0 - alpha) / a0;
    }
    {
        // High-shelf section: gain 1 at zero frequency, rising to A * A, about 1.585 or 4 dB, at
        // the top of the band.
        const double w0 = 9429.912441572329 / fs;
        const double cw = std::cos(w0);
        const double sw = std::sin(w0);
        const double A = 1.2588999027632095;
        const double twoSqrtA = 2.244014173540987;
        const double alpha = sw * std::sinh(6168.293148788002 / (fs * sw));
        const double a0 = (A + 1.0) - (A - 1.0) * cw + twoSqrtA * alpha;
        shelf[0] = A * ((A + 1.0) + (A - 1.0) * cw + twoSqrtA * alpha) / a0;
        shelf[1] = -2.0 * A * ((A - 1.0) + (A + 1.0) * cw) / a0;
        shelf[2] = A * ((A + 1.0) + (A - 1.0) * cw - twoSqrtA * alpha) / a0;
        shelf[3] = -(2.0 * ((A - 1.0) - (A + 1.0) * cw)) / a0;
        shelf[4] = -((A + 1.0) - (A - 1.0) * cw - twoSqrtA * alpha) / a0;
    }
}

void CMeterStats::accumulate(const double* x, const double* y, int32_t n) noexcept
{
    if (n <= 0)
        return;
    // The last sample above silence on either input, from the end.
    int32_t loud = n - 1;
    while (loud >= 0 && std::fabs(x[loud]) <= silentSample && std::fabs(y[loud]) <= silentSample)
        --loud;
    // After a reset, a block silent on both inputs costs just the scan above and leaves the state
    // as it was.
    if (loud < 0 && isSilent)
        return;
    isSilent = false;
    (this->*kernel)(x, y, n);
    // A wholly silent block extends the count; otherwise it restarts from the tail: with n = 512
    // and the last loud sample at 499, 12 frames are silent.
    silentFrames = loud < 0 ? silentFrames + n : int64_t(n - 1 - loud);
    if (silentFrames >= silenceLimit) {
        restart();
        // The next sound is measured from nothing: a ratio of two powers that both start at 0
        // reads the sound's own ratio from its first samples on.
        power = power2 = 0.0;
        // Must follow restart(), which clears the flag.
        isSilent = true;
    }
}

// Relies on configure() for startValue and for counts of at least 1; history must hold holdCount
// entries.
void CMeterStats::restart() noexcept
{
    silentFrames = 0;
    isSilent = false;
    power = power2 = level = biasLevel = heldValue = stepValue = heldExtreme = startValue;
    for (int32_t i = 0; i < holdCount; ++i)
        history[i] = startValue;
    stepLeft = stepFrames;
    heldLife = holdCount;
    writeIndex = lastIndex = holdCount - 1;
    if (useLoudness) {
        shelfState[0] = shelfState[1] = 0.0;
        highPassState[0] = highPassState[1] = 0.0;
        windowIndex = 0;
        // The window itself isn't cleared: while windowFill runs down, the loudness kernel
        // subtracts none of its old entries.
        windowFill = resyncLeft = windowFrames;
        resyncSum = 0.0;
    }
}

// Closes a step: stores its extreme in the ring and updates the held one, rescanning the ring just
// when the held entry has been overwritten. heldLife counts the further steps for which that entry
// stays in the ring.
template <bool isMax>
void CMeterStats::endStep(double restartValue) noexcept
{
    history[writeIndex] = stepValue;
    writeIndex = writeIndex == 0 ? lastIndex : writeIndex - 1;
    const bool asExtreme = isMax ? stepValue >= heldExtreme : stepValue <= heldExtreme;
    if (asExtreme) {
        heldExtreme = stepValue;
        // With 4 entries the life is 3: three weaker steps bring it to 0, and the fourth
        // overwrites the entry and takes the rescan.
        heldLife = lastIndex;
    } else if (heldLife > 0) {
        --heldLife;
    } else {
        // Oldest to newest: the oldest entry is the next one to be written, and entries get
        // newer going down from it. An equal value counts as the newer one.
        const int32_t count = lastIndex + 1;
        double extreme = history[writeIndex];
        int32_t life = 0;
        int32_t at = writeIndex;
        for (int32_t age = 1; age < count; ++age) {
            at = at == 0 ? lastIndex : at - 1;
            const double v = history[at];
            if (isMax ? v >= extreme : v <= extreme) {
                extreme = v;
                life = age;
            }
        }
        heldExtreme = extreme;
        heldLife = life;
    }
    heldValue = heldExtreme;
    stepValue = restartValue;
    stepLeft = stepFrames;
}

// Splits the block where steps end: with 100 frames left of a 480-frame step, a block of 256 runs
// as 100 and then 156.
void CMeterStats::levelKernel(const double* x, const double*, int32_t n) noexcept
{
    for (int32_t i = 0; i < n;) {
        const int32_t len = std::min(n - i, stepLeft);
        double sv = stepValue;
        double pw = power;
        double lv = level;
        for (const int32_t end = i + len; i < end; ++i) {
            const double p = x[i] * x[i];
            sv = std::max(sv, p);
            pw += (p - pw) * rmsCoef;
            // The level rises with the smoothed power at once and falls at the release rate.
            if (pw > lv)
                lv = pw;
            else
                lv += (pw - lv) * releaseCoef;
            // Counting the level too keeps the step's peak from dropping below it.
            sv = std::max(sv, lv);
        }
        stepValue = sv;
        power = pw;
        level = lv;
        stepLeft -= len;
        if (stepLeft == 0)
            endStep<true>(level);
    }
}

// Mirror of levelKernel for gains: the step keeps the minimum, and the level falls at once and
// recovers at the release rate.
void CMeterStats::compressionKernel(const double* x, const double*, int32_t n) noexcept
{
    for (int32_t i = 0; i < n;) {
        const int32_t len = std::min(n - i, stepLeft);
        double sv = stepValue;
        double pw = power;
        double lv = level;
        double bias = biasLevel;
        for (const int32_t end = i + len; i < end; ++i) {
            const double p = x[i] * x[i];
            // Divides by the average of the earlier samples; this sample enters the bias
            // afterwards.
            const double q = useBias ? p / bias : p;
            sv = std::min(sv, q);
            pw += (q - pw) * rmsCoef;
            if (useBias)
                bias += (p - bias) * biasCoef;
            if (pw >= lv)
                lv += (pw - lv) * releaseCoef;
            else
                lv = pw;
            sv = std::min(sv, lv);
        }
        stepValue = sv;
        power = pw;
        level = lv;
        biasLevel = bias;
        stepLeft -= len;
        if (stepLeft == 0)
            endStep<false>(level);
    }
}

void CMeterStats::differenceKernel(const double* x, const double* y, int32_t n) noexcept
{
    // Without bias there is no peak to hold, so steps are left alone and recordValues() forms the
    // ratio from the two powers.
    if (!useBias) {
        double pw = power;
        double pw2 = power2;
        for (int32_t i = 0; i < n; ++i) {
            pw += (x[i] * x[i] - pw) * rmsCoef;
            pw2 += (y[i] * y[i] - pw2) * rmsCoef;
        }
        power = pw;
        power2 = pw2;
        return;
    }
    for (int32_t i = 0; i < n;) {
        const int32_t len = std::min(n - i, stepLeft);
        double sv = stepValue;
        double pw = power;
        double pw2 = power2;
        double bias = biasLevel;
        double lv = level;
        for (const int32_t end = i + len; i < end; ++i) {
            pw += (x[i] * x[i] - pw) * rmsCoef;
            pw2 += (y[i] * y[i] - pw2) * rmsCoef;
            const double ratio = (pw + kRatioFloor) / (pw2 + kRatioFloor);
            bias += (ratio - bias) * biasCoef;
            // The ratio is set against its own slow average, so a constant difference settles at 1
            // and drops below the usual ratio show as minima.
            lv = ratio / bias;
            sv = std::min(sv, lv);
        }
        stepValue = sv;
        power = pw;
        power2 = pw2;
        biasLevel = bias;
        level = lv;
        stepLeft -= len;
        if (stepLeft == 0)
            endStep<false>(level);
    }
}

// Keeps the sum of the weighted energies over the last windowFrames samples, while the peak is
// taken from the unweighted input.
void CMeterStats::loudnessKernel(const double* x, const double*, int32_t n) noexcept
{
    for (int32_t i = 0; i < n;) {
        const int32_t len = std::min(n - i, stepLeft);
        double sv = stepValue;
        for (const int32_t end = i + len; i < end; ++i) {
            sv = std::max(sv, std::fabs(x[i]));
            const double k = biquad(shelf, shelfState, biquad(highPass, highPassState, x[i]));
            const double e = k * k;
            if (windowFill > 0)
                --windowFill;
            else
                power -= window[windowIndex];
            power += e;
            window[windowIndex] = e;
            windowIndex = windowIndex == 0 ? windowFrames - 1 : windowIndex - 1;
            resyncSum += e;
            // A running sum drifts; once a window length it is replaced by an exact one.
            if (--resyncLeft == 0) {
                // resyncSum started from zero windowFrames samples ago, so it covers the same
                // samples as the ring.
                power = resyncSum;
                resyncSum = 0.0;
                resyncLeft = windowFrames;
            }
        }
        level = power;
        stepValue = sv;
        stepLeft -= len;
        // The peak here is an absolute sample value, not a power, so the next step starts from 0
        // and not from the level.
        if (stepLeft == 0)
            endStep<true>(0.0);
    }
}

void CMeterStats::recordValues(double& levelValue, double& peakValue) const noexcept
{
    // Returns before the inversion below, which would divide by zero.
    if (isSilent) {
        levelValue = peakValue = 0.0;
        return;
    }
    const double g = gain;
    const double p = peakGain;
    if (isDiff && !useBias) {
        levelValue = std::sqrt((power + kRatioFloor) / (power2 + kRatioFloor)) * g;
        peakValue = levelValue * p;
    } else if (isDiff || isCompression) {
        levelValue = std::sqrt(std::fabs(level)) * g;
        // The unfinished step counts along with the held ones, so a new minimum shows without
        // waiting for the step to end.
        peakValue = std::sqrt(std::min(stepValue, heldValue)) * g * p;
    } else if (useLoudness) {
        // Divides by the full window even while it fills: a steady signal reads half its final
        // value when the window is a quarter full.
        levelValue = std::sqrt(std::fabs(power / windowFrames)) * g * kLoudnessScale;
        peakValue = std::max(stepValue, heldValue) * g * p;
    } else {
        levelValue = std::sqrt(std::fabs(level)) * g;
        peakValue = std::sqrt(std::max(stepValue, heldValue)) * g * p;
    }
    if (isInverted) {
        levelValue = 1.0 / levelValue;
        peakValue = 1.0 / peakValue;
    }
}

} // namespace zel
