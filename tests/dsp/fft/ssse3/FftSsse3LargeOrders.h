#pragma once

// Checks of the SSSE3 levels' large orders shared by the quick test binary (orders 18 to 21)
// and the large one (orders 22 to 28). Inputs are regenerated from their seed instead of kept,
// so an order needs two data buffers besides its set-up.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/dsp/fft/FftHarness.h"

namespace zel::fft_test {

// Each spot bin costs a long-double sum over all N samples.
inline std::vector<std::int64_t> ssse3SpotBins(std::int64_t N, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    return {1, N / 4 + 1, static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(N / 2))};
}

// Mismatches of y against factor times the input regenerated from its seed, relative to N.
inline double ssse3RoundTripError(const double* y, std::int64_t N, double factor, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    LD worst = 0;
    for (std::int64_t i = 0; i < N; ++i) worst = worseError(worst, std::fabs(y[i] - static_cast<LD>(factor) * dist(rng)));
    return static_cast<double>(worst / factor);
}

// Forward against the reference, out of place and in place bit for bit alike (the two
// permutations of every size: one-level groups, tiles from src, copy then tiles in place),
// the unscaled round trip N x in both placements, an impulse and a constant exactly. The
// reference is the whole long-double spectrum or, where that costs too much, a few exact bins.
inline void checkSsse3LargeOrder(std::int32_t levelNo, std::int32_t order, bool wholeSpectrum) {
    const FftLevel l = fftLevel(levelNo);
    const std::int64_t N = std::int64_t(1) << order;
    const std::uint64_t seed = 700 + order;
    Doubles a(N), b(N);
    fillRandom(a.data(), N, seed);
    const LD norm = norm2(a.data(), N);
    std::vector<CLD> full;
    std::vector<std::pair<std::int64_t, CLD>> spots;
    if (wholeSpectrum) {
        full = refRealForward(a.data(), N);
    } else {
        for (std::int64_t k : ssse3SpotBins(N, seed)) spots.push_back({k, refForwardBin(a.data(), N, k)});
    }
    const LevelSpec ls(l, order, fftScaleNone);
    ASSERT_TRUE(ls.intact());

    ASSERT_EQ(fftStsOk, l.forward(a.data(), b.data(), ls.spec(), ls.work()));
    if (!full.empty()) {
        EXPECT_LT(packedError(b.data(), full, N, 1, norm), accuracyTolerance(order));
        std::vector<CLD>().swap(full);
    }
    for (const auto& [k, ref] : spots)
        EXPECT_LT(static_cast<double>(std::abs(packedBin(b.data(), N, k) - ref) / norm), accuracyTolerance(order))
            << "bin " << k;
    ASSERT_EQ(fftStsOk, l.forward(a.data(), a.data(), ls.spec(), ls.work()));
    EXPECT_TRUE(sameBits(a.data(), b.data(), N)) << "forward in place";

    // Out of place with a work buffer of its own, then in place.
    ASSERT_EQ(fftStsOk, l.inverse(a.data(), b.data(), ls.spec(), nullptr));
    EXPECT_LT(ssse3RoundTripError(b.data(), N, static_cast<double>(N), seed), 2 * accuracyTolerance(order));
    ASSERT_EQ(fftStsOk, l.inverse(a.data(), a.data(), ls.spec(), ls.work()));
    EXPECT_TRUE(sameBits(a.data(), b.data(), N)) << "inverse in place";

    // A constant has all of its energy in bin 0, an impulse a flat spectrum, both exactly.
    std::fill(a.data(), a.data() + N, 1.0);
    ASSERT_EQ(fftStsOk, l.forward(a.data(), a.data(), ls.spec(), ls.work()));
    EXPECT_EQ(static_cast<double>(N), a[0]);
    EXPECT_EQ(N - 1, std::count(a.data() + 1, a.data() + N, 0.0));
    std::fill(a.data(), a.data() + N, 0.0);
    a[0] = 1.0;
    ASSERT_EQ(fftStsOk, l.forward(a.data(), b.data(), ls.spec(), ls.work()));
    std::int64_t wrong = b[1] != 1.0;
    for (std::int64_t i = 0; i < N; i += 2) wrong += b[i] != 1.0 || (i > 0 && b[i + 1] != 0.0);
    EXPECT_EQ(0, wrong);
    ASSERT_EQ(fftStsOk, l.inverse(b.data(), b.data(), ls.spec(), ls.work()));
    EXPECT_EQ(static_cast<double>(N), b[0]);
    EXPECT_EQ(N - 1, std::count(b.data() + 1, b.data() + N, 0.0));
    EXPECT_TRUE(ls.intact());
}

// Where the two levels build the same tables (the same factors at every depth and two-level
// split tables), level 2 gives level 3's bits: out of place at level 3, in place at level 2.
inline void checkSsse3LevelsAgree(std::int32_t order) {
    const std::int64_t N = std::int64_t(1) << order;
    Doubles x(N), X(N), y(N);
    fillRandom(x.data(), N, 800 + order);
    {
        const FftLevel l3 = fftLevel(3);
        const LevelSpec ls(l3, order, fftScaleNone);
        ASSERT_EQ(fftStsOk, l3.forward(x.data(), X.data(), ls.spec(), ls.work()));
        ASSERT_EQ(fftStsOk, l3.inverse(X.data(), y.data(), ls.spec(), ls.work()));
    }
    const FftLevel l2 = fftLevel(2);
    const LevelSpec ls(l2, order, fftScaleNone);
    ASSERT_EQ(fftStsOk, l2.forward(x.data(), x.data(), ls.spec(), ls.work()));
    EXPECT_TRUE(sameBits(X.data(), x.data(), N)) << "forward";
    ASSERT_EQ(fftStsOk, l2.inverse(x.data(), x.data(), ls.spec(), ls.work()));
    EXPECT_TRUE(sameBits(y.data(), x.data(), N)) << "inverse";
}

// With flag 1 the forward is the unscaled forward times 1/N, with flag 2 the inverse is the
// unscaled inverse times 1/N, bit for bit: the blocks are scaled by a power of two at the
// innermost depth, once.
inline void checkSsse3LargeScaling(std::int32_t levelNo, std::int32_t order) {
    const FftLevel l = fftLevel(levelNo);
    const std::int64_t N = std::int64_t(1) << order;
    const double factor = 1.0 / static_cast<double>(N);
    Doubles x(N), X(N), Z(N);
    fillRandom(x.data(), N, 900 + order);
    {
        const LevelSpec none(l, order, fftScaleNone);
        ASSERT_EQ(fftStsOk, l.forward(x.data(), X.data(), none.spec(), none.work()));
    }
    {
        const LevelSpec forward(l, order, fftScaleForward);
        ASSERT_EQ(fftStsOk, l.forward(x.data(), Z.data(), forward.spec(), forward.work()));
        std::int64_t wrong = 0;
        for (std::int64_t i = 0; i < N; ++i) wrong += Z[i] != X[i] * factor;
        EXPECT_EQ(0, wrong) << "forward";
        // The unscaled inverse of this spec.
        ASSERT_EQ(fftStsOk, l.inverse(X.data(), Z.data(), forward.spec(), forward.work()));
    }
    const LevelSpec inverse(l, order, fftScaleInverse);
    ASSERT_EQ(fftStsOk, l.inverse(X.data(), X.data(), inverse.spec(), inverse.work()));
    std::int64_t wrong = 0;
    for (std::int64_t i = 0; i < N; ++i) wrong += X[i] != Z[i] * factor;
    EXPECT_EQ(0, wrong) << "inverse";
}

}  // namespace zel::fft_test
