#include "Audio/Processes/CThetaMultAmount.h"

#include <cmath>

namespace zel {

double CThetaMultAmount::frequencyPosition(double freqHz) noexcept
{
    // 1 / ln 1000
    return std::log(0.05 * freqHz) * 0.14476482730108395;
}

void CThetaMultAmount::update(double freqHz, double fxLo, double fxHi, double gain) noexcept
{
    const double fx = (fxHi - fxLo) * frequencyPosition(freqHz) + fxLo;
    fxAmount = fx * gain;
    fxRest = (1.0 - fx) * gain;
}

void CThetaMultAmount::apply(const double* x, const double* g, double* out, int32_t frameCount) const noexcept
{
    const double fx = fxAmount;
    const double rest = fxRest;
    // No dependence between samples: the compiler may take several at a time.
    for (int32_t i = 0; i < frameCount; ++i)
        out[i] = (fx * g[i] + rest) * x[i];
}

} // namespace zel
