// The straight-line complex transforms of 1 to 32 points of the baseline and SSSE3 builds: the
// reference DFT at every order, both directions and scalings, and the same bits whatever the
// placement, the build or a factor of 1.

#include <vector>

#include <gtest/gtest.h>

#include "dsp/fft/FftLevel.h"
#include "tests/dsp/fft/FftHarness.h"

namespace zel {
using HalfFn = void (*)(const double* src, double* dst);
using HalfScaledFn = void (*)(const double* src, double* dst, double factor);
}  // namespace zel

#define ZEL_HALF_CPLX_DECLARE(ns)                                  \
    namespace zel::ns {                                            \
    extern const HalfFn fftFwdHalfCplx[6];                   \
    extern const HalfScaledFn fftFwdHalfCplxScaled[6];       \
    extern const HalfFn fftInvHalfCplx[6];                   \
    extern const HalfScaledFn fftInvHalfCplxScaled[6];       \
    }
ZEL_HALF_CPLX_DECLARE(fft_base)
ZEL_HALF_CPLX_DECLARE(fft_ssse3)
ZEL_HALF_CPLX_DECLARE(fft_sse41)

namespace zel::fft_test {
namespace {

struct HalfCplxSet {
    std::int32_t level;
    const HalfFn* plain[2];          // forward, inverse
    const HalfScaledFn* scaled[2];
};

std::vector<HalfCplxSet> halfCplxSets() {
    std::vector<HalfCplxSet> sets = {{0, {fft_base::fftFwdHalfCplx, fft_base::fftInvHalfCplx},
                                      {fft_base::fftFwdHalfCplxScaled, fft_base::fftInvHalfCplxScaled}}};
    if (hostRunsLevel(2))
        sets.push_back({2, {fft_ssse3::fftFwdHalfCplx, fft_ssse3::fftInvHalfCplx},
                        {fft_ssse3::fftFwdHalfCplxScaled, fft_ssse3::fftInvHalfCplxScaled}});
    if (hostRunsLevel(3))
        sets.push_back({3, {fft_sse41::fftFwdHalfCplx, fft_sse41::fftInvHalfCplx},
                        {fft_sse41::fftFwdHalfCplxScaled, fft_sse41::fftInvHalfCplxScaled}});
    return sets;
}

TEST(FftHalfCplx, EveryOrderAgainstTheReferenceAndTheOtherBuilds) {
    const std::vector<HalfCplxSet> sets = halfCplxSets();
    for (std::int32_t c = 0; c <= 5; ++c) {
        const std::int64_t M = std::int64_t(1) << c;
        std::vector<double> z(2 * M);
        fillRandom(z.data(), 2 * M, 70 + c);
        std::vector<CLD> zc(M);
        for (std::int64_t n = 0; n < M; ++n) zc[n] = CLD(z[2 * n], z[2 * n + 1]);
        LD norm = 0;
        for (const CLD& v : zc) norm += std::norm(v);
        norm = std::sqrt(norm);
        for (int dir = 0; dir < 2; ++dir) {
            SCOPED_TRACE(testing::Message() << "complex order " << c << (dir ? " inverse" : " forward"));
            const std::vector<CLD> ref = refDft(zc, dir ? +1 : -1);
            const double factor = 1.0 / 3.0;
            std::vector<double> first;
            for (const HalfCplxSet& set : sets) {
                std::vector<double> out(2 * M), scaled(2 * M), one(2 * M);
                set.plain[dir][c](z.data(), out.data());
                LD worst = 0;
                for (std::int64_t k = 0; k < M; ++k)
                    worst = std::max(worst, std::abs(CLD(out[2 * k], out[2 * k + 1]) - ref[k]));
                EXPECT_LE(static_cast<double>(worst / norm), accuracyTolerance(c + 1)) << "level " << set.level;
                // Scaling is the last operation: each output times the factor, exactly.
                set.scaled[dir][c](z.data(), scaled.data(), factor);
                for (std::int64_t i = 0; i < 2 * M; ++i) EXPECT_EQ(out[i] * factor, scaled[i]) << i;
                set.scaled[dir][c](z.data(), one.data(), 1.0);
                EXPECT_TRUE(sameBits(out.data(), one.data(), 2 * M));
                // In place, and 8 bytes off a 16-byte boundary.
                GuardedBuffer odd(static_cast<std::size_t>(16 * M), 8);
                double* p = odd.doubles();
                std::copy(z.begin(), z.end(), p);
                set.plain[dir][c](p, p);
                EXPECT_TRUE(sameBits(out.data(), p, 2 * M));
                EXPECT_TRUE(odd.intact());
                if (first.empty())
                    first = out;
                else
                    EXPECT_TRUE(sameBits(first.data(), out.data(), 2 * M)) << "level " << set.level;
            }
        }
    }
}

TEST(FftHalfCplx, ExactCasesAndSharedSlots) {
    for (const HalfCplxSet& set : halfCplxSets()) {
        // One and two points are the same routines in both directions.
        for (std::int32_t c : {0, 1}) {
            EXPECT_EQ(set.plain[0][c], set.plain[1][c]);
            EXPECT_EQ(set.scaled[0][c], set.scaled[1][c]);
        }
        // The one-point routine copies both halves bit for bit, NaN payload and sign included.
        const double in[2] = {nanCanary(), -0.0};
        double out[2] = {1, 1};
        set.plain[0][0](in, out);
        EXPECT_TRUE(sameBits(in, out, 2));
        for (std::int32_t c = 0; c <= 5; ++c) {
            const std::int64_t M = std::int64_t(1) << c;
            // A constant gives M in bin 0; an impulse at 0 gives ones.
            std::vector<double> ones(2 * M), impulse(2 * M, 0.0), out(2 * M);
            for (std::int64_t n = 0; n < M; ++n) ones[2 * n] = 1.0;
            impulse[0] = 1.0;
            for (int dir = 0; dir < 2; ++dir) {
                set.plain[dir][c](ones.data(), out.data());
                for (std::int64_t i = 0; i < 2 * M; ++i)
                    EXPECT_EQ(i == 0 ? double(M) : 0.0, out[i]) << set.level << " " << c << " " << i;
                set.plain[dir][c](impulse.data(), out.data());
                for (std::int64_t i = 0; i < 2 * M; ++i)
                    EXPECT_EQ(i % 2 == 0 ? 1.0 : 0.0, out[i]) << set.level << " " << c << " " << i;
            }
        }
    }
}

}  // namespace
}  // namespace zel::fft_test
