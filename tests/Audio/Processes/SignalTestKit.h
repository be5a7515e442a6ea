#pragma once

#include <vector>

namespace zel::test {

// One channel's samples.
using Samples = std::vector<double>;

// Every sample of the tiny noise a muted or silenced module writes lies within +-2^-42.
inline constexpr double kNoiseBound = 2.2737367544323206e-13;

} // namespace zel::test
