#pragma once

#include <cmath>
#include <cstdint>

namespace zel {

// The editor's two number rules, shared by every class that compares or counts values.

// Half away from zero, then cut to 32 bits the way a cast of the whole number to an integer
// register does (so 2^32 + 3 gives 3); NaN and values beyond 2^63 give 0.
inline int32_t roundToInt32(double v) noexcept
{
    const double r = v < 0.0 ? -std::floor(0.5 - v) : std::floor(v + 0.5);
    if (!(r > -9.2233720368547758e18 && r < 9.2233720368547758e18))
        return 0;
    return int32_t(uint32_t(uint64_t(int64_t(r))));
}

// Equal within the relative error of one rounding: a control skips a write or a repaint when
// the new value equals the stored one in this sense.
inline bool valuesEqual(double a, double b) noexcept
{
    return std::fabs(a - b) <= (std::fabs(a) + std::fabs(b)) * 2.2204460492503131e-16;
}

} // namespace zel
