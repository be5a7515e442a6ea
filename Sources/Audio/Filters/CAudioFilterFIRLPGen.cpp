/*
 * Designs a windowed-sinc low-pass from three named parameters and hands it to a filter
 * description as one stage. The half length is derived first and checked, then the taps are
 * written outwards from the centre, and only a design that is finite throughout becomes a stage.
 * The taps live either in a pool block or in the stage's own coefficient array, depending on
 * whether the description has a pool.
 */
#include "Audio/Filters/CAudioFilterFIRLPGen.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "Audio/CAudioBlockPool.h"
#include "Audio/Filters/CAudioFilterDesc.h"

namespace zel {

double CAudioFilterFIRLPGen::besselI0(double x) noexcept
{
    const double ax = std::fabs(x);
    // The split keeps y between 0 and 1 in both polynomials, and small arguments, 0 included,
    // never reach the division by ax below. An argument of 0 gives exactly 1.
    if (ax < 3.75) {
        const double y = (x / 3.75) * (x / 3.75);
        return 1.0
            + y * (3.5156229 + y * (3.0899424 + y * (1.2067492 + y * (0.2659732 + y * (0.0360768 + y * 0.0045813)))));
    }
    const double y = 3.75 / ax;
    return (std::exp(ax) / std::sqrt(ax))
        * (0.39894228
           + y * (0.01328592
                  + y * (0.00225319
                         + y * (-0.00157565
                                + y * (0.00916281
                                       + y * (-0.02057706 + y * (0.02635537 + y * (-0.01647633 + y * 0.00392377))))))));
}

void CAudioFilterFIRLPGen::buildStages(CAudioFilterDesc* desc, const CAudioFilterGenParams* params,
                                       CDCDAWKernelContext*, double sampleRate) const
{
    double length = 0, f = 0, beta = 0;
    if (!params->getValue("length", length) || !params->getValue("freq", f) || !params->getValue("beta", beta))
        return;
    const double fs = sampleRate;
    const double x0 = fs * fs * 0.125 * length / f; // real half length
    // A negative, non-finite or unaddressably long design has no taps to give.
    if (!(x0 >= 0) || !(2 * std::floor(x0) + 1 <= double(kMaxTaps)))
        return;
    // At 48000 Hz, a length of 0.001 and a cutoff of 1000, x0 is 288, so n is 288 and there are
    // 577 taps. A length of 0 leaves only the centre tap, and the loop that divides by x0 does not
    // run.
    const int32_t n = static_cast<int32_t>(std::floor(x0));
    const double w = 2 * std::numbers::pi * f / fs;
    // The upper limit keeps exp(b) in besselI0 far from overflowing a double.
    const double b = std::max(std::min(beta, 350.0), 1.0);
    const double i0Beta = besselI0(b);

    const int32_t count = 2 * n + 1;
    CArray<double> array;
    double* taps = nullptr;
    if (desc->tapPool != nullptr) {
        // The check against kMaxTaps keeps this byte count within int32_t: at most 2^31 - 8.
        taps = desc->tapPool->alloc(count * int32_t(sizeof(double)));
    } else {
        array.setCapacity(count);
        array.setCount(count);
        taps = array.data();
    }
    taps[n] = w / std::numbers::pi;
    // sin(k w) by the recurrence s(k) = 2 cos(w) s(k-1) - s(k-2): one sine and one cosine per design.
    const double twoCos = 2 * std::cos(w);
    // These are sin(-w) and sin(0), so the first pass yields sin(w).
    double sPrev = -std::sin(w), s = 0.0;
    for (int32_t k = 1; k <= n; ++k) {
        const double sNext = twoCos * s - sPrev;
        sPrev = s;
        s = sNext;
        const double ratio = k / x0;
        const double r = 1 - ratio * ratio;
        // k never exceeds x0, but rounding could push r just below 0 at the last tap, where the
        // square root would give NaN.
        const double win = r < 0 ? 0.0 : besselI0(b * std::sqrt(r)) / i0Beta;
        const double h = s / (std::numbers::pi * k) * win;
        taps[n + k] = h;
        taps[n - k] = h;
    }
    // No stage owns the pool block yet, so a refused design must drop the reference itself.
    if (!allFinite(taps, count)) {
        if (desc->tapPool != nullptr)
            releaseSharedBlockRef(&taps);
        return;
    }
    CAudioFilterStage* stage = desc->appendStage();
    if (desc->tapPool != nullptr) {
        stage->firBlock = taps;
        stage->firLen = count;
    } else {
        stage->coeffA = std::move(array);
    }
    // Symmetric taps delay the signal by the distance to the centre tap.
    desc->latency += n;
}

} // namespace zel
