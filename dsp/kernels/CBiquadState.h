#pragma once

#include <cstdint>

namespace zel {

// The state block of the biquad kernels (224 bytes are reserved for it). Coefficients are kept
// with the feedback terms negated (c3 = -a1, c4 = -a2), so the recursion is a sum of products.
struct CBiquadState {
    double coef[5];   // in use: b0, b1, b2, -a1, -a2
    double memA[2];   // w1, w2 of filter A, which carries the output outside crossfades
    double memB[2];   // w1, w2 of filter B, which keeps the old coefficients during a crossfade
    double target[5]; // coefficients a running crossfade moves to
    double ramp;      // crossfade oscillator g (0.5 at the first crossfade sample)
    double rampPrev;  // g of the previous sample
    double rampMul;   // 2 cos(pi / rampLength)
    int32_t rampLeft; // samples left in the running crossfade; 0 = none
    double pending[5];
    uint8_t hasPending;
    int32_t rampLength; // samples
};

constexpr int32_t kBiquadStateBytes = 224;
static_assert(sizeof(CBiquadState) <= kBiquadStateBytes);

} // namespace zel
