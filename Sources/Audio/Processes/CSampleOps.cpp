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

namespace {

// Exponent bits all set: infinity or NaN. Integer compares, so no floating-point flag is raised
// and the loops vectorise.
constexpr uint64_t kExponentMask = 0x7ff0000000000000ull;

inline bool isNonFinite(double v) noexcept
{
    return (std::bit_cast<uint64_t>(v) & kExponentMask) == kExponentMask;
}

} // namespace

int32_t CSampleOps::zeroNonFinite(double* x, int32_t frameCount) noexcept
{
    int32_t count = 0;
    for (int32_t i = 0; i < frameCount; ++i) {
        const bool bad = isNonFinite(x[i]);
        count += bad ? 1 : 0;
        x[i] = bad ? 0.0 : x[i];
    }
    return count;
}

int32_t CSampleOps::zeroBeyond(double* x, int32_t frameCount, double limit) noexcept
{
    // Magnitudes compare as their bit patterns, and infinities and NaNs lie above every finite
    // one: integer compares again.
    constexpr uint64_t magnitudeMask = 0x7fffffffffffffffull;
    const uint64_t largest = std::bit_cast<uint64_t>(limit) & magnitudeMask;
    int32_t count = 0;
    for (int32_t i = 0; i < frameCount; ++i) {
        const bool bad = (std::bit_cast<uint64_t>(x[i]) & magnitudeMask) > largest;
        count += bad ? 1 : 0;
        x[i] = bad ? 0.0 : x[i];
    }
    return count;
}

int32_t CSampleOps::countNonFinite(const double* x, int32_t frameCount) noexcept
{
    int32_t count = 0;
    for (int32_t i = 0; i < frameCount; ++i)
        count += isNonFinite(x[i]) ? 1 : 0;
    return count;
}

} // namespace zel
