#pragma once

#include <cmath>
#include <cstdint>

namespace zel {

// The framework's tolerance for comparing doubles that went through arithmetic.
inline constexpr double kEpsilon = 2.2204461e-16;

// Equal within the tolerance, relative to the operands' magnitudes.
inline bool sameValue(double a, double b) noexcept
{
    return std::fabs(a - b) <= (std::fabs(a) + std::fabs(b)) * kEpsilon;
}

// Nearest integral value, halves away from zero (floor-based, exact for every double; NaN stays NaN).
inline double roundHalfAway(double v) noexcept
{
    return v >= 0.0 ? std::floor(v + 0.5) : -std::floor(0.5 - v);
}

// Truncated toward zero and clamped to the int32 range; NaN gives 0.
inline int32_t toInt32(double v) noexcept
{
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return int32_t(v);
}

// A level meter's amplitude in dB; silence gives about -300 dB, never minus infinity.
inline double toDb(double x)
{
    return std::log(std::fabs(x) + 1e-15) * 8.685889638065037;
}

} // namespace zel
