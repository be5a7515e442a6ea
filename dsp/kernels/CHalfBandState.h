#pragma once

#include <cstdint>

namespace zel {

// The state block of a half-band kernel with K all-pass sections per path, 80 (K + 1) bytes.
// Each ring holds the last four values of one section's input or output; the kernels index it
// so that the entry at ringPos is two samples old.
template <int K>
struct CHalfBandState {
    double coef[2 * K]; // a_1..a_K (first path), b_1..b_K (second path)
    double prevOdd;     // the second path's output at the previous sample
    double ring0[K + 1][4];
    double ring1[K + 1][4];
    int32_t ringPos; // 0..3
};

constexpr int32_t halfBandStateBytes(int32_t k) noexcept
{
    return 80 * (k + 1);
}

static_assert(sizeof(CHalfBandState<1>) <= halfBandStateBytes(1));
static_assert(sizeof(CHalfBandState<8>) <= halfBandStateBytes(8));

} // namespace zel
