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
                    worst = worseError(worst, std::abs(CLD(out[2 * k], out[2 * k + 1]) - ref[k]));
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

// The 32-point scheme one value at a time, straight from its formulas: a radix-4 first pass with
// rotations by W32^k (none for k = 0, omega for k = 8), then eight-point transforms by radix-2
// decimation in frequency. The routines must give these bits, signed zeros included.
struct Cx {
    double re, im;
};
Cx operator+(Cx a, Cx b) { return {a.re + b.re, a.im + b.im}; }
Cx operator-(Cx a, Cx b) { return {a.re - b.re, a.im - b.im}; }
Cx omega(Cx z, bool inv) { return inv ? Cx{-z.im, z.re} : Cx{z.im, -z.re}; }

Cx rotate32(Cx z, int k, bool inv) {
    static const double c16[9] = {1.0, 0.9807852804032304, 0.9238795325112867, 0.8314696123025452,
                                  0.7071067811865476, 0.5555702330196022, 0.3826834323650898,
                                  0.19509032201612825, 0.0};
    if (k == 0) return z;
    if (k == 8) return omega(z, inv);
    // cos and sin of k pi/16 from the first octant's constants, signs by quadrant.
    const int q = k % 16;
    double c = q <= 8 ? c16[q] : -c16[16 - q];
    double s = q <= 8 ? c16[8 - q] : c16[q - 8];
    if (k >= 16) c = -c, s = -s;
    return inv ? Cx{z.re * c - z.im * s, z.im * c + z.re * s} : Cx{z.re * c + z.im * s, z.im * c - z.re * s};
}

void model8(const Cx* z, Cx* Z, bool inv) {
    const double r = 0.7071067811865476;
    Cx a[4], b[4];
    for (int n = 0; n < 4; ++n) a[n] = z[n] + z[n + 4], b[n] = z[n] - z[n + 4];
    const Cx a02 = a[0] + a[2], b02 = a[0] - a[2], c = a[1] + a[3], d = omega(a[1] - a[3], inv);
    Z[0] = a02 + c, Z[2] = b02 + d, Z[4] = a02 - c, Z[6] = b02 - d;
    const Cx dm = b[1] - b[3], dp = b[1] + b[3];
    const Cx m = {r * dm.re, r * dm.im}, p = {r * dp.re, r * dp.im};
    const Cx P = b[0] + m, Q = b[0] - m, S = omega(b[2] + p, inv), T = omega(b[2] - p, inv);
    Z[1] = P + S, Z[7] = P - S, Z[3] = Q - T, Z[5] = Q + T;
}

std::vector<double> model32(const double* src, bool inv) {
    Cx y[4][8];
    for (int n = 0; n < 8; ++n) {
        const Cx z0 = {src[2 * n], src[2 * n + 1]}, z1 = {src[2 * n + 16], src[2 * n + 17]};
        const Cx z2 = {src[2 * n + 32], src[2 * n + 33]}, z3 = {src[2 * n + 48], src[2 * n + 49]};
        const Cx t0 = z0 + z2, t1 = z0 - z2, t2 = z1 + z3, w3 = omega(z1 - z3, inv);
        y[0][n] = t0 + t2;
        y[2][n] = rotate32(t0 - t2, 2 * n, inv);
        y[1][n] = rotate32(t1 + w3, n, inv);
        y[3][n] = rotate32(t1 - w3, 3 * n, inv);
    }
    std::vector<double> out(64);
    for (int r = 0; r < 4; ++r) {
        Cx Z[8];
        model8(y[r], Z, inv);
        for (int m = 0; m < 8; ++m) out[2 * (4 * m + r)] = Z[m].re, out[2 * (4 * m + r) + 1] = Z[m].im;
    }
    return out;
}

TEST(FftHalfCplx, ThirtyTwoPointsFollowTheScalarFormulasBitForBit) {
    // Random values, and small integers with signed zeros, whose exact cancellations show
    // whether every zero keeps the sign the formulas give it.
    std::vector<std::vector<double>> inputs(2, std::vector<double>(64));
    fillRandom(inputs[0].data(), 64, 77);
    std::uint64_t state = 99;
    for (double& v : inputs[1]) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const double choices[5] = {0.0, -0.0, 1.0, -1.0, 2.0};
        v = choices[(state >> 33) % 5];
    }
    const double factor = 0.1;
    for (const HalfCplxSet& set : halfCplxSets()) {
        for (int dir = 0; dir < 2; ++dir) {
            for (std::size_t i = 0; i < inputs.size(); ++i) {
                SCOPED_TRACE(testing::Message() << "level " << set.level << (dir ? " inverse" : " forward")
                                                << " input " << i);
                const std::vector<double> want = model32(inputs[i].data(), dir == 1);
                std::vector<double> out(64), scaled(64), wantScaled(64);
                set.plain[dir][5](inputs[i].data(), out.data());
                EXPECT_TRUE(sameBits(want.data(), out.data(), 64));
                set.scaled[dir][5](inputs[i].data(), scaled.data(), factor);
                for (int k = 0; k < 64; ++k) wantScaled[k] = want[k] * factor;
                EXPECT_TRUE(sameBits(wantScaled.data(), scaled.data(), 64));
            }
        }
    }
}

}  // namespace
}  // namespace zel::fft_test
