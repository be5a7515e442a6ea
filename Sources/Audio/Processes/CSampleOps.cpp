#include "Audio/Processes/CSampleOps.h"

#include <bit>

namespace zel {

void CSampleOps::absolute(const double* x, double* out, int32_t frameCount) noexcept
{
    constexpr uint64_t magnitudeMask = 0x7fffffffffffffffull;
    for (int32_t i = 0; i < frameCount; ++i)
        out[i] = std::bit_cast<double>(std::bit_cast<uint64_t>(x[i]) & magnitudeMask);
}

void CSampleOps::subtract(const double* x, const double* y, double* out, int32_t frameCount) noexcept
{
    for (int32_t i = 0; i < frameCount; ++i)
        out[i] = x[i] - y[i];
}

} // namespace zel
