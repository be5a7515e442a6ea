#pragma once

// Checks of code level 4's large orders shared by the quick test binary (orders 19 and 20)
// and the large one (orders 21 to 28).

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "dsp/fft/avx/FftAvx.h"
#include "tests/dsp/fft/FftHarness.h"

namespace zel::fft_test {

// Plain heap arrays for the large orders, where guarded buffers would cost a mapping each.
struct LargeArrays {
    explicit LargeArrays(std::int64_t n, std::int64_t offsetDoubles = 0)
        : mem(new double[static_cast<std::size_t>(n + 8)]), data(mem.get() + offsetDoubles) {}
    std::unique_ptr<double[]> mem;
    double* data;
};

// Forward against the long-double reference (orders up to 22), an impulse at index 1, the
// round trip with every scaling, and in place, out of place and misaligned destinations bit
// for bit alike.
inline void checkLargeOrder(std::int32_t order, bool againstReference) {
    const FftLevel l = fftLevel(4);
    const std::int64_t N = std::int64_t(1) << order;
    LargeArrays x(N), X(N), y(N, 1);
    fillRandom(x.data, N, order);
    {
        const LevelSpec ls(l, order, fftScaleNone);
        ASSERT_EQ(fftStsOk, l.forward(x.data, X.data, ls.spec(), ls.work()));
        if (againstReference) {
            const std::vector<CLD> ref = refRealForward(x.data, N);
            EXPECT_LT(packedError(X.data, ref, N, 1, norm2(x.data, N)), accuracyTolerance(order)) << order;
        }
        // Misaligned destination, then in place: the same bits.
        ASSERT_EQ(fftStsOk, l.forward(x.data, y.data, ls.spec(), nullptr));
        EXPECT_TRUE(sameBits(X.data, y.data, N)) << order;
        std::memcpy(y.data, x.data, static_cast<std::size_t>(8 * N));
        ASSERT_EQ(fftStsOk, l.forward(y.data, y.data, ls.spec(), ls.work()));
        EXPECT_TRUE(sameBits(X.data, y.data, N)) << order;
        // Unscaled inverse: N times the input.
        ASSERT_EQ(fftStsOk, l.inverse(X.data, y.data, ls.spec(), ls.work()));
        double worst = 0;
        for (std::int64_t i = 0; i < N; ++i)
            worst = worseError(worst, std::fabs(y.data[i] / static_cast<double>(N) - x.data[i]));
        EXPECT_LT(worst, 1e-13) << order;
        // An impulse at index 1 of the half-size complex sequence gives its twiddles: the
        // packed spectrum of x[2] = 1 is X_k = e^(-2 pi i 2k / N).
        std::memset(y.data, 0, static_cast<std::size_t>(8 * N));
        y.data[2] = 1;
        ASSERT_EQ(fftStsOk, l.forward(y.data, y.data, ls.spec(), ls.work()));
        double err = std::fabs(y.data[0] - 1) + std::fabs(y.data[1] - 1);
        for (std::int64_t k = 1; k < N / 2; k += 997) {
            const CLD w = unitRoot(2 * k, N, -1);
            err = worseError(err, static_cast<double>(std::abs(CLD(y.data[2 * k], y.data[2 * k + 1]) - w)));
        }
        EXPECT_LT(err, 1e-14) << order;
    }
    // Scaling applied exactly once at every depth.
    for (std::int32_t flag : {fftScaleForward, fftScaleInverse, fftScaleSqrt}) {
        const LevelSpec ls(l, order, flag);
        LD fwd, inv;
        flagFactors(flag, order, &fwd, &inv);
        ASSERT_EQ(fftStsOk, l.forward(x.data, y.data, ls.spec(), ls.work()));
        double worst = 0;
        for (std::int64_t i = 0; i < N; i += 101)
            worst = worseError(worst, std::fabs(y.data[i] - static_cast<double>(fwd) * X.data[i]));
        EXPECT_LT(worst, 1e-9 * static_cast<double>(fwd) * std::sqrt(static_cast<double>(N))) << order << " " << flag;
        ASSERT_EQ(fftStsOk, l.inverse(y.data, y.data, ls.spec(), ls.work()));
        worst = 0;
        for (std::int64_t i = 0; i < N; ++i)
            worst = worseError(worst, std::fabs(y.data[i] - static_cast<double>(fwd * inv * N) * x.data[i]));
        EXPECT_LT(worst, 1e-13) << order << " " << flag;
    }
}

}  // namespace zel::fft_test
