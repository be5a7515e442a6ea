#pragma once

// The cross-level conformance matrix: every code level the host runs, one order at a time, with
// the same inputs. Each level is held to the long-double reference, and the levels are held to
// each other's bits where they share their arithmetic: the baseline and both SSSE3 levels up to
// order 6 (the same small routines), the two SSSE3 levels up to order 16 (below the order where
// their split tables part), the SSSE3 and AVX levels up to order 4 (the same small real routines),
// and the packed product at every level.

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "tests/dsp/fft/FftHarness.h"

namespace zel::fft_test {

inline constexpr std::int32_t kConformanceFlags[] = {fftScaleNone, fftScaleForward, fftScaleInverse,
                                                     fftScaleSqrt};

// Up to this order the whole spectrum is checked against the reference; above it, the checks of
// FftConformanceLarge.h.
inline constexpr std::int32_t kConformanceFullOrder = 17;

// Whether two levels promise the same bits for a transform of this order.
inline bool levelsShareBits(std::int32_t a, std::int32_t b, std::int32_t order) {
    auto group = [](std::int32_t l) { return l <= 1 ? 0 : l <= 3 ? 2 : 4; };
    if (group(a) == group(b) && group(a) != 2) return true;  // levels 0 and 1 are one build
    if (group(a) == 2 && group(b) == 2) return order <= 16;
    if (std::min(group(a), group(b)) == 0 && std::max(group(a), group(b)) == 2) return order <= 6;
    if (std::min(group(a), group(b)) == 2) return order <= 4;  // SSSE3 against AVX
    return order <= 4;                                        // baseline against AVX, through SSSE3
}

// The levels whose code the host runs; level 1 is the baseline build again and is only checked
// to be so.
inline std::vector<std::int32_t> conformanceLevels() {
    std::vector<std::int32_t> levels;
    for (std::int32_t l : {0, 2, 3, 4})
        if (hostRunsLevel(l)) levels.push_back(l);
    return levels;
}

struct LevelResult {
    std::int32_t level;
    std::vector<double> forward, inverse;
};

// Orders 0 .. kConformanceFullOrder: every flag, forward of x and inverse of x read as a packed
// spectrum, against the full reference and against each other; then the spectrum products.
inline void checkConformanceFull(std::int32_t order) {
    SCOPED_TRACE(testing::Message() << "order " << order);
    const std::int64_t N = std::int64_t(1) << order;
    std::vector<double> x(N);
    fillRandom(x.data(), N, 4100 + order);
    const std::vector<CLD> refX = refRealForward(x.data(), N);
    const std::vector<LD> refx = refRealInverse(x.data(), N);
    const LD xnorm = norm2(x.data(), N), pnorm = packedNorm(x.data(), N);
    const std::vector<std::int32_t> levels = conformanceLevels();
    for (std::int32_t flag : kConformanceFlags) {
        SCOPED_TRACE(testing::Message() << "flag " << flag);
        LD fwdFactor, invFactor;
        flagFactors(flag, order, &fwdFactor, &invFactor);
        std::vector<LevelResult> results;
        for (std::int32_t level : levels) {
            const FftLevel L = fftLevel(level);
            LevelSpec spec(L, order, flag);
            LevelResult r{level, std::vector<double>(N), std::vector<double>(N)};
            ASSERT_EQ(fftStsOk, L.forward(x.data(), r.forward.data(), spec.spec(), spec.work())) << "level " << level;
            ASSERT_EQ(fftStsOk, L.inverse(x.data(), r.inverse.data(), spec.spec(), spec.work())) << "level " << level;
            EXPECT_LE(packedError(r.forward.data(), refX, N, fwdFactor, xnorm), accuracyTolerance(order))
                << "forward, level " << level;
            EXPECT_LE(samplesError(r.inverse.data(), refx, N, invFactor, pnorm), accuracyTolerance(order))
                << "inverse, level " << level;
            results.push_back(std::move(r));
        }
        for (std::size_t i = 0; i < results.size(); ++i) {
            for (std::size_t j = i + 1; j < results.size(); ++j) {
                const std::int32_t a = results[i].level, b = results[j].level;
                if (!levelsShareBits(a, b, order)) continue;
                EXPECT_TRUE(sameBits(results[i].forward.data(), results[j].forward.data(), N))
                    << "forward, levels " << a << " and " << b;
                EXPECT_TRUE(sameBits(results[i].inverse.data(), results[j].inverse.data(), N))
                    << "inverse, levels " << a << " and " << b;
            }
        }
    }

    // The spectrum products: the packed product gives the same bits at every level, the
    // accumulated product at the levels that add each product on its own (all but the AVX level,
    // which rounds the whole product first and may differ in the last bit).
    std::vector<double> b(N), acc0(2 * std::max<std::int64_t>(1, N / 2));
    fillRandom(b.data(), N, 4200 + order);
    fillRandom(acc0.data(), static_cast<std::int64_t>(acc0.size()), 4300 + order);
    const std::int32_t count = static_cast<std::int32_t>(N / 2);
    std::vector<std::vector<double>> products, sums;
    for (std::int32_t level : levels) {
        const FftLevel L = fftLevel(level);
        std::vector<double> p(N), acc = acc0;
        ASSERT_EQ(fftStsOk, L.mulPacked(x.data(), b.data(), p.data(), static_cast<std::int32_t>(N)));
        if (count > 0) {
            ASSERT_EQ(fftStsOk, L.addProduct(x.data(), b.data(), acc.data(), count));
        }
        products.push_back(p);
        sums.push_back(acc);
    }
    for (std::size_t i = 1; i < levels.size(); ++i) {
        EXPECT_TRUE(sameBits(products[0].data(), products[i].data(), N)) << "packed product, level " << levels[i];
        if (levels[i] != 4) {
            EXPECT_TRUE(sameBits(sums[0].data(), sums[i].data(), 2 * count)) << "product sum, level " << levels[i];
            continue;
        }
        for (std::int32_t k = 0; k < 2 * count; ++k) {
            const std::int32_t re = k & ~1;
            const double size = std::fabs(acc0[k]) + std::fabs(x[re] * b[re]) + std::fabs(x[re + 1] * b[re + 1]) +
                                std::fabs(x[re] * b[re + 1]) + std::fabs(x[re + 1] * b[re]);
            EXPECT_NEAR(sums[0][k], sums[i][k], 0x1p-51 * size) << "product sum, level 4, value " << k;
        }
    }
}

}  // namespace zel::fft_test
