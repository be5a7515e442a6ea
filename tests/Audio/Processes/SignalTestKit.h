#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace zel::test {

// One channel's samples.
using Samples = std::vector<double>;

// Every sample of the tiny noise a muted or silenced module writes lies within +-2^-42.
inline constexpr double kNoiseBound = 2.2737367544323206e-13;

// n samples of a unit sine of frequency freq at rate fs, from frame start on.
inline Samples sine(double freq, double fs, int32_t n, int64_t start = 0)
{
    Samples v(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        v[size_t(i)] = std::sin(2.0 * std::numbers::pi * freq * double(start + i) / fs);
    return v;
}

} // namespace zel::test
