/*
 * Runs a short FIR sample by sample: setup() copies the taps and takes a history block of twice
 * their number, then process() convolves with the ring walking downwards, so that tap 0 meets the
 * newest sample. With n of 0 or less a single zero tap is left, which gives silence.
 */
#include "Audio/Processes/CFIRHeadFilter.h"

#include <cstring>

#include "Audio/CAudioBlockPool.h"

namespace zel {

CFIRHeadFilter::~CFIRHeadFilter()
{
    releaseSharedBlockRef(&coeffs);
    releaseSharedBlockRef(&history);
}

void CFIRHeadFilter::setup(CAudioBlockPool* pool, const double* taps, int32_t n) noexcept
{
    releaseSharedBlockRef(&coeffs);
    releaseSharedBlockRef(&history);
    length = n > 0 ? n : 1;
    coeffs = pool->alloc(length * 8);
    if (n > 0)
        std::memcpy(coeffs, taps, size_t(n) * 8);
    else
        coeffs[0] = 0.0;
    history = pool->alloc(2 * length * 8);
    position = length - 1;
    needsClear = 1;
}

void CFIRHeadFilter::process(const double* x, double* out, int32_t frames, bool add) noexcept
{
    if (frames <= 0)
        return;
    if (needsClear) {
        needsClear = 0;
        std::memset(history, 0, size_t(2 * length) * sizeof(double));
        position = length - 1;
    }
    for (int32_t n = 0; n < frames; ++n) {
        history[position] = x[n];
        history[position + length] = x[n];
        // With length 4 and position 1 the sample goes to 1 and 5, and the product reads 1 to 4,
        // newest first.
        const double* h = history + position;
        double y = 0.0;
        for (int32_t k = 0; k < length; ++k)
            y += coeffs[k] * h[k];
        out[n] = add ? out[n] + y : y;
        position = position > 0 ? position - 1 : length - 1;
    }
}

} // namespace zel
