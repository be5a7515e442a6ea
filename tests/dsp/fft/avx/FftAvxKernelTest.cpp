// Code level 4's kernels checked against scalar models that follow the formulas one operation
// at a time: the half-size complex members, the mid-order schedule with and without blocks,
// the split and merge, and the signed zeros and infinities the formulas fix.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "dsp/fft/avx/FftAvx.h"
#include "tests/dsp/fft/FftHarness.h"

namespace zel::fft_test {
namespace {

using namespace zel::fft_avx;

// ---------------------------------------------------------------------------------------------
// Scalar model of the half-size complex members

constexpr std::uint64_t kSineBits[17] = {
    0x0000000000000000, 0x3FB917A6BC29B42C, 0x3FC8F8B83C69A60A, 0x3FD294062ED59F05,
    0x3FD87DE2A6AEA963, 0x3FDE2B5D3806F63B, 0x3FE1C73B39AE68C8, 0x3FE44CF325091DD6,
    0x3FE6A09E667F3BCD, 0x3FE8BC806B151741, 0x3FEA9B66290EA1A3, 0x3FEC38B2F180BDB1,
    0x3FED906BCF328D46, 0x3FEE9F4156C62DDA, 0x3FEF6297CFF75CB0, 0x3FEFD88DA3D12526,
    0x3FF0000000000000,
};

// j must be 0 to 16. The bits are copied with memcpy because reading the integer through a double
// pointer would break the aliasing rules.
double sineEntry(int j) {
    double d;
    std::memcpy(&d, &kSineBits[j], sizeof d);
    return d;
}

// Folds an angle of a 64ths of a turn, 0 to 63, onto the quarter-wave table: a = 20 reads entry
// 12, a = 40 gives minus entry 8 and a = 56 also minus entry 8. Callers reduce the angle modulo 64
// first.
double sin64(int a) {
    if (a <= 16) return sineEntry(a);
    if (a <= 32) return sineEntry(32 - a);
    if (a <= 48) return -sineEntry(a - 32);
    return -sineEntry(64 - a);
}

// A plain pair rather than std::complex, so that each addition and multiplication is written out.
// The bitwise comparisons depend on the order of these operations.
struct Cx {
    double re, im;
};
Cx operator+(Cx a, Cx b) { return {a.re + b.re, a.im + b.im}; }
Cx operator-(Cx a, Cx b) { return {a.re - b.re, a.im - b.im}; }

// d + w v, w = -i forward, +i inverse.
Cx addW(Cx d, Cx v, bool inv) { return inv ? Cx{d.re - v.im, d.im + v.re} : Cx{d.re + v.im, d.im - v.re}; }
// d - w v, the mirror of addW: forward it adds i v, inverse it subtracts i v.
Cx subW(Cx d, Cx v, bool inv) { return inv ? Cx{d.re + v.im, d.im - v.re} : Cx{d.re - v.im, d.im + v.re}; }

// Replaces a[0] to a[R - 1] by their unscaled R-point transform in natural order. R has to be 2, 4
// or 8, since any value other than 2 and 4 takes the eight-point branch; a single point must be
// kept away by the caller.
void butterflyModel(Cx* a, int R, bool inv) {
    if (R == 2) {
        const Cx b0 = a[0] + a[1], b1 = a[0] - a[1];
        a[0] = b0;
        a[1] = b1;
    } else if (R == 4) {
        // The sums and differences are all formed before the first write, because the outputs
        // replace the inputs they come from.
        const Cx s = a[0] + a[2], d = a[0] - a[2], u = a[1] + a[3], v = a[1] - a[3];
        a[0] = s + u;
        a[2] = s - u;
        a[1] = addW(d, v, inv);
        a[3] = subW(d, v, inv);
    } else {
        const double h = sineEntry(8);
        // d62 and q are taken in the reverse sense, a[6] - a[2] and a[7] - a[3]. That turns the
        // forward bin 1 into d04 + (P + Q) + i (d62 + Q - P), which is B + i C and is what subW
        // yields for the forward direction. Swapping an operand pair alone would flip signs, also
        // those of zero results.
        const Cx s04 = a[0] + a[4], d04 = a[0] - a[4], s26 = a[2] + a[6], d62 = a[6] - a[2];
        const Cx s15 = a[1] + a[5], p = a[1] - a[5], s37 = a[3] + a[7], q = a[7] - a[3];
        const Cx P{h * p.re, h * p.im}, Q{h * q.re, h * q.im};
        const Cx e0 = s04 + s26, e1 = s04 - s26, f0 = s37 + s15, f1 = s37 - s15;
        const Cx g = Q + P, t = Q - P;
        const Cx B = d04 + g, C = d62 + t, D = d04 - g, E = t - d62;
        a[0] = e0 + f0;
        a[4] = e0 - f0;
        a[2] = subW(e1, f1, inv);
        a[6] = addW(e1, f1, inv);
        a[1] = subW(B, C, inv);
        a[7] = addW(B, C, inv);
        a[3] = subW(D, E, inv);
        a[5] = addW(D, E, inv);
    }
}

// Multiplies z by the root e / M of a turn, conjugated for the forward direction. The angle is
// brought to 64ths: M = 16 and e = 3 give a = 4 * 3 = 12, and the cosine is the sine a quarter
// turn, 16 steps, further on.
Cx twiddleModel(Cx z, int M, int e, bool inv) {
    const int a = (64 / M) * e % 64;
    // For a zero angle -s would be -0.0. Using +0.0 instead decides the sign of zero products and
    // so of zero results, which the bit comparison sees.
    const double s = sin64(a), c = sin64((a + 16) % 64), n = a == 0 ? 0.0 : -s;
    if (inv) return {z.re * c - z.im * s, z.im * c - z.re * n};
    return {z.re * c + z.im * s, z.im * c + z.re * n};
}

// m is the base-2 logarithm of the number of complex points. Up to 4 points one butterfly does the
// work and the factor is applied to its results; from 8 points on the factor is applied to the
// input, followed by two passes. The place of the scaling matters because it changes the rounding.
void halfCplxModel(const double* src, double* dst, int m, bool inv, bool scaled, double f) {
    const int M = 1 << m;
    std::vector<Cx> z(M);
    for (int n = 0; n < M; ++n) z[n] = {src[2 * n], src[2 * n + 1]};
    if (m <= 2) {
        // One point is its own transform, so it is only copied or scaled; the butterfly has no
        // case for it.
        if (M > 1) butterflyModel(z.data(), M, inv);
        for (int n = 0; n < M; ++n) {
            dst[2 * n] = scaled ? z[n].re * f : z[n].re;
            dst[2 * n + 1] = scaled ? z[n].im * f : z[n].im;
        }
        return;
    }
    if (scaled)
        for (Cx& v : z) v = {v.re * f, v.im * f};
    // The points split as 4 x 2 for m = 3, 4 x 4 for m = 4, 4 x 8 for m = 5 and 8 x 8 for m = 6.
    const int R1 = m == 6 ? 8 : 4, R2 = M / R1;
    std::vector<Cx> T(M);
    for (int j = 0; j < R2; ++j) {
        Cx a[8];
        for (int r = 0; r < R1; ++r) a[r] = z[j + R2 * r];
        butterflyModel(a, R1, inv);
        for (int k = 0; k < R1; ++k) {
            // Bin 0 of column 1 does go through the twiddle product although its factor is 1. An
            // infinity there meets a zero sine and yields a NaN, and zeros can change sign;
            // skipping the product as in the other columns would lose both effects.
            const bool untouched = j == 0 || (j >= 2 && k == 0);
            T[j * R1 + k] = untouched ? a[k] : twiddleModel(a[k], M, j * k, inv);
        }
    }
    for (int k = 0; k < R1; ++k) {
        Cx a[8];
        for (int j = 0; j < R2; ++j) a[j] = T[j * R1 + k];
        butterflyModel(a, R2, inv);
        for (int r = 0; r < R2; ++r) {
            // Row k yields the bins k, k + R1, k + 2 R1 and so on. With 8 points, R1 = 4 and R2 =
            // 2, k = 1 and r = 1 land in bin 5.
            dst[2 * (k + R1 * r)] = a[r].re;
            dst[2 * (k + R1 * r) + 1] = a[r].im;
        }
    }
}

// The member tables are indexed by m, 0 to 6 in these tests. f is ignored unless scaled is set, so
// unscaled callers may pass any value.
void runMember(int m, bool inv, bool scaled, const double* src, double* dst, double f) {
    if (scaled)
        (inv ? fftInvHalfCplxScaled : fftFwdHalfCplxScaled)[m](src, dst, f);
    else
        (inv ? fftInvHalfCplx : fftFwdHalfCplx)[m](src, dst);
}

// Random values with exact zeros of both signs mixed in, so the signs of zero results are
// checked too.
void fillMixed(double* p, int n, std::uint64_t seed) {
    fillRandom(p, n, seed);
    std::mt19937_64 rng(seed);
    for (int i = 0; i < n; ++i) {
        // About one value in six becomes +0.0 and one in six -0.0; the rest keep what fillRandom
        // wrote.
        const auto r = rng() % 6;
        if (r == 0) p[i] = 0.0;
        if (r == 1) p[i] = -0.0;
    }
}

TEST(FftAvxHalfCplx, MembersFollowTheFormulasBitForBit) {
    ZEL_REQUIRE_LEVEL(4);
    for (int m = 0; m <= 6; ++m) {
        const int M = 1 << m;
        for (int variant = 0; variant < 4; ++variant) {
            // Bit 0 chooses the direction and bit 1 the scaling, so variant 3 is the scaled
            // inverse.
            const bool inv = variant & 1, scaled = variant & 2;
            for (int seed = 0; seed < 30; ++seed) {
                std::vector<double> x(2 * M), want(2 * M), got(2 * M);
                // Seeds 0 to 9 mix zeros into random data and 20 to 29 use plain random data.
                // Seeds 10 to 19 use zeros throughout, with every third one negative, so that the
                // signs of the results are the whole outcome.
                if (seed < 10)
                    fillMixed(x.data(), 2 * M, seed);
                else if (seed < 20)
                    for (int i = 0; i < 2 * M; ++i) x[i] = (seed + i) % 3 ? 0.0 : -0.0;
                else
                    fillRandom(x.data(), 2 * M, seed);
                // These factors, 0.3 to 29.3, are not powers of two, so scaling rounds and
                // applying it at a different stage can show up in the bits.
                const double f = 0.3 + seed;
                halfCplxModel(x.data(), want.data(), m, inv, scaled, f);
                runMember(m, inv, scaled, x.data(), got.data(), f);
                ASSERT_TRUE(sameBits(want.data(), got.data(), 2 * M))
                    << "m " << m << " inverse " << inv << " scaled " << scaled << " seed " << seed;
            }
        }
    }
}

TEST(FftAvxHalfCplx, AgreesWithTheReferenceAndBetweenPaths) {
    ZEL_REQUIRE_LEVEL(4);
    for (int m = 0; m <= 6; ++m) {
        const int M = 1 << m;
        std::vector<double> x(2 * M);
        fillRandom(x.data(), 2 * M, 77 + m);
        std::vector<CLD> z(M);
        for (int n = 0; n < M; ++n) z[n] = CLD(x[2 * n], x[2 * n + 1]);
        for (bool inv : {false, true}) {
            const std::vector<CLD> ref = refDft(z, inv ? +1 : -1);
            std::vector<double> out(2 * M), scaledOne(2 * M);
            runMember(m, inv, false, x.data(), out.data(), 1.0);
            for (int k = 0; k < M; ++k)
                EXPECT_LT(std::abs(CLD(out[2 * k], out[2 * k + 1]) - ref[k]), 1e-14 * M) << m << " " << k;
            // A factor of 1 changes no value, so the scaled members must reach the same bits as
            // the unscaled ones.
            runMember(m, inv, true, x.data(), scaledOne.data(), 1.0);
            EXPECT_TRUE(sameBits(out.data(), scaledOne.data(), 2 * M)) << "factor 1, m " << m;
            // In place, and src and dst 8 or 16 bytes off a 32-byte boundary.
            for (std::size_t offset : {0, 8, 16, 24}) {
                // The buffers hold 16 bytes per complex point, and the second sits 8 bytes further
                // on than the first, modulo 32. Offset 24 therefore pairs a source at 24 with a
                // destination at 0.
                GuardedBuffer a(16 * M, offset), b(16 * M, (offset + 8) % 32);
                std::memcpy(a.bytes(), x.data(), 16 * M);
                runMember(m, inv, false, a.doubles(), b.doubles(), 1.0);
                EXPECT_TRUE(sameBits(out.data(), b.doubles(), 2 * M)) << m << " " << offset;
                // The in-place run has to come last because it overwrites the input. It also
                // relies on the run before having left its source unchanged.
                runMember(m, inv, false, a.doubles(), a.doubles(), 1.0);
                EXPECT_TRUE(sameBits(out.data(), a.doubles(), 2 * M)) << m << " " << offset;
                EXPECT_TRUE(a.intact() && b.intact());
            }
        }
    }
}

TEST(FftAvxHalfCplx, ImpulseConstantAndInfinity) {
    ZEL_REQUIRE_LEVEL(4);
    const double inf = std::numeric_limits<double>::infinity();
    for (int m = 0; m <= 6; ++m) {
        const int M = 1 << m;
        for (bool inv : {false, true}) {
            std::vector<double> x(2 * M, 0.0), y(2 * M);
            x[0] = 1.0;
            runMember(m, inv, false, x.data(), y.data(), 1.0);
            for (int k = 0; k < M; ++k) {
                EXPECT_EQ(1.0, y[2 * k]) << m << " " << k;
                // EXPECT_EQ treats -0.0 as equal to 0.0, so the sign needs a check of its own.
                EXPECT_FALSE(std::signbit(y[2 * k + 1])) << m << " " << k;
                EXPECT_EQ(0.0, y[2 * k + 1]);
            }
            // x[0] is still 1 from the impulse and the imaginary parts are still 0, so this makes
            // a constant signal. Its bin 0 is the number of points and the other bins cancel
            // exactly.
            for (int n = 0; n < M; ++n) x[2 * n] = 1.0;
            runMember(m, inv, false, x.data(), y.data(), 1.0);
            EXPECT_EQ(double(M), y[0]);
            for (int i = 1; i < 2 * M; ++i) EXPECT_EQ(0.0, y[i]) << m << " " << i;
            // From 8 points on there are two passes with twiddles between them. The infinity in
            // point 1 falls in column 1, whose bin 0 is multiplied by 1 with a zero sine: the real
            // part stays infinite and the imaginary part becomes a NaN. In bin 1 the sine is not
            // zero, so the imaginary part is infinite too, with the sign of the direction.
            if (M >= 8) {
                std::fill(x.begin(), x.end(), 0.0);
                x[2] = inf;
                runMember(m, inv, false, x.data(), y.data(), 1.0);
                EXPECT_EQ(inf, y[0]) << m;
                EXPECT_TRUE(std::isnan(y[1])) << m;
                EXPECT_EQ(inf, y[2]) << m;
                EXPECT_EQ(inv ? inf : -inf, y[3]) << m;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Scalar model of the mid-order kernel: the same passes over the whole array, no blocks

struct MidModel {
    // Borrowed from the spec and moved forward by each call of pass. The passes must therefore
    // follow firstPass in plan order, and one model serves one transform.
    const double* tw;
    std::vector<Cx> w;  // natural working order, point p at w[p]

    // Reverses the low bits of v: 3 in four bits, 0011, becomes 1100, which is 12. With no bits
    // the result is 0.
    static std::uint32_t reverse(std::uint32_t v, int bits) {
        std::uint32_t r = 0;
        for (int b = 0; b < bits; ++b) r |= ((v >> b) & 1u) << (bits - 1 - b);
        return r;
    }

    // Transforms groups of R0 points lying n / R0 apart and stores each group at the bit-reversed
    // group number. With n = 2048 and R0 = 8 there are 256 groups; group 1 reads points 1, 257,
    // 513 and so on, and lands at w[1024] to w[1031]. No twiddles are needed yet.
    void firstPass(const double* src, std::int64_t n, int R0) {
        const double s = 0.7071067811865475;
        int bits = 0;
        while ((std::int64_t(1) << bits) < n / R0) ++bits;
        w.assign(n, Cx{0, 0});
        for (std::int64_t r = 0; r < n / R0; ++r) {
            Cx x[8];
            for (int q = 0; q < R0; ++q) x[q] = {src[2 * (r + q * n / R0)], src[2 * (r + q * n / R0) + 1]};
            Cx X[8];
            if (R0 == 4) {
                const Cx u1 = x[0] + x[2], u2 = x[0] - x[2], t1 = x[1] + x[3], t2 = x[1] - x[3];
                X[0] = u1 + t1;
                X[2] = u1 - t1;
                X[1] = {u2.re + t2.im, u2.im - t2.re};
                X[3] = {u2.re - t2.im, u2.im + t2.re};
            } else {
                const Cx A = x[0] + x[4], B = x[0] - x[4], C = x[2] + x[6], D = x[2] - x[6];
                const Cx E = x[1] + x[5], F = x[1] - x[5], G = x[3] + x[7], H = x[3] - x[7];
                const Cx EG = E - G;
                X[0] = (A + C) + (E + G);
                X[4] = (A + C) - (E + G);
                X[2] = {(A - C).re + EG.im, (A - C).im - EG.re};
                X[6] = {(A - C).re - EG.im, (A - C).im + EG.re};
                // F and H are scaled separately before they are combined, whereas pass combines
                // first and scales the sum. The two round differently, so the forms must not be
                // exchanged.
                const Cx sF{s * F.re, s * F.im}, sH{s * H.re, s * H.im};
                const Cx d1 = sF - sH, d2 = sF + sH, Bp = B + d1, Bm = B - d1, W1 = d2 + D, W3 = D - d2;
                X[1] = {Bp.re + W1.im, Bp.im - W1.re};
                X[7] = {Bp.re - W1.im, Bp.im + W1.re};
                X[3] = {Bm.re - W3.im, Bm.im + W3.re};
                X[5] = {Bm.re + W3.im, Bm.im - W3.re};
            }
            for (int q = 0; q < R0; ++q) w[R0 * reverse(static_cast<std::uint32_t>(r), bits) + q] = X[q];
        }
    }

    // Joins R neighbouring transforms of L points into one of R * L points, in place and in the
    // forward direction. The twiddles are applied before the butterfly, and each block of R * L
    // points uses the same ones.
    void pass(std::int64_t n, int R, std::int64_t L) {
        const double s = 0.7071067811865475;
        // The first pass reversed the group number bit by bit, so the parts of a block lie in
        // bit-reversed order: leg 1 of a radix-8 butterfly is read from part 4.
        static const int rev4[4] = {0, 2, 1, 3}, rev8[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        for (std::int64_t base = 0; base < n; base += R * L) {
            for (std::int64_t k = 0; k < L; ++k) {
                Cx z[8];
                for (int r = 0; r < R; ++r) {
                    const Cx x = w[base + (R == 4 ? rev4[r] : rev8[r]) * L + k];
                    // Leg 0 has the factor 1 and skips the product, so its zeros and infinities
                    // pass through unchanged.
                    if (r == 0) {
                        z[0] = x;
                        continue;
                    }
                    // The table serves four values of k at a time: for each leg from 1 on, four
                    // real parts and then four imaginary parts. With R = 4, k = 5 and r = 2 the
                    // slot starts at 1 * 24 + 8 = 32, so the factor is tw[33] and tw[37].
                    const double* slot = tw + (k / 4) * 8 * (R - 1) + 8 * (r - 1);
                    const double wr = slot[k % 4], wi = slot[4 + k % 4];
                    z[r] = {wr * x.re - x.im * wi, wr * x.im + wi * x.re};
                }
                Cx X[8];
                if (R == 4) {
                    const Cx u1 = z[0] + z[2], u2 = z[0] - z[2], t1 = z[1] + z[3], t2 = z[1] - z[3];
                    X[0] = u1 + t1;
                    X[2] = u1 - t1;
                    X[1] = {u2.re + t2.im, u2.im - t2.re};
                    X[3] = {u2.re - t2.im, u2.im + t2.re};
                } else {
                    const Cx A = z[0] + z[4], B = z[0] - z[4], C = z[2] + z[6], D = z[2] - z[6];
                    const Cx E = z[1] + z[5], F = z[1] - z[5], G = z[3] + z[7], H = z[3] - z[7];
                    const Cx EG = E - G, AC = A - C;
                    X[0] = (A + C) + (E + G);
                    X[4] = (A + C) - (E + G);
                    X[2] = {AC.re + EG.im, AC.im - EG.re};
                    X[6] = {AC.re - EG.im, AC.im + EG.re};
                    // One multiplication covers each sum here. Scaling F and H separately, as in
                    // the first pass, could differ in the last bit.
                    const double P = s * (F.re + H.im), Q = s * (F.im - H.re);
                    const double Rr = s * (F.re - H.im), T = s * (F.im + H.re);
                    const Cx b1{B.re + D.im, B.im - D.re}, b3{B.re - D.im, B.im + D.re};
                    X[1] = {b1.re + (P + Q), b1.im + (Q - P)};
                    X[5] = {b1.re - (P + Q), b1.im - (Q - P)};
                    X[3] = {b3.re + (T - Rr), b3.im - (Rr + T)};
                    X[7] = {b3.re - (T - Rr), b3.im + (Rr + T)};
                }
                // The results go back in natural order to the places the legs came from; all legs
                // are already in z, so nothing unread is overwritten.
                for (int q = 0; q < R; ++q) w[base + q * L + k] = X[q];
            }
        }
        // L / 4 groups of 8 (R - 1) doubles have been used, so the next pass finds its own
        // twiddles here. Moving on inside the block loop would give later blocks the wrong
        // factors.
        tw += 2 * (R - 1) * L;
    }
};

// The forward kernel as the plan's passes over the whole array, one after the other.
std::vector<double> midModel(const double* src, std::int64_t n, const FftSpec* spec) {
    // Finds the base-2 logarithm of n, which must be a power of two, to look up the same plan the
    // set-up tables are read by.
    int m = 0;
    while ((std::int64_t(1) << m) < n) ++m;
    const FftMidPlan& plan = fftMidPlan(m);
    MidModel model{spec->twiddles, {}};
    model.firstPass(src, n, plan.first);
    // L is the length of the transforms finished so far; each pass multiplies it by its radix.
    std::int64_t L = plan.first;
    for (int p = 0; p < plan.count; ++p) {
        model.pass(n, plan.radix[p], L);
        L *= plan.radix[p];
    }
    std::vector<double> out(2 * n);
    for (std::int64_t i = 0; i < n; ++i) {
        out[2 * i] = model.w[i].re;
        out[2 * i + 1] = model.w[i].im;
    }
    return out;
}

// The blocked schedules (2048 and 8192 points among them) give the bits of the unblocked
// passes, and the inverse is the conjugated forward bit for bit.
TEST(FftAvxMid, BlockedScheduleMatchesTheUnblockedModel) {
    ZEL_REQUIRE_LEVEL(4);
    const FftLevel l = fftLevel(4);
    for (std::int32_t order : {8, 11, 12, 13, 14, 15, 16}) {
        // A real transform of this order uses half as many complex points, so order 12 gives 2048
        // and order 14 gives 8192.
        const std::int64_t n = std::int64_t(1) << (order - 1);
        const LevelSpec ls(l, order, fftScaleNone);
        const FftSpec* spec = ls.spec();
        std::vector<double> x(2 * n), y(2 * n), conjX(2 * n), z(2 * n);
        fillMixed(x.data(), static_cast<int>(2 * n), order);
        const std::vector<double> want = midModel(x.data(), n, spec);
        // Rounds the work pointer up to a multiple of 64 bytes: a remainder of 16 adds 48. The
        // outer modulo turns the 64 of an already aligned pointer into 0.
        auto* work = reinterpret_cast<double*>(ls.work() + (64 - reinterpret_cast<std::uintptr_t>(ls.work()) % 64) % 64);
        fftFwdCplxMid(x.data(), y.data(), n, spec->twiddles, spec->bitReverse, work);
        EXPECT_TRUE(sameBits(want.data(), y.data(), 2 * n)) << "n " << n;
        // Conjugating the input and output of the inverse gives the forward transform. Negation
        // does not round, so the bits can be compared directly.
        for (std::int64_t i = 0; i < 2 * n; ++i) conjX[i] = i % 2 ? -x[i] : x[i];
        fftInvCplxMid(conjX.data(), z.data(), n, spec->twiddles, spec->bitReverse, work);
        for (std::int64_t i = 1; i < 2 * n; i += 2) z[i] = -z[i];
        EXPECT_TRUE(sameBits(want.data(), z.data(), 2 * n)) << "n " << n;
    }
}

TEST(FftAvxMid, EverySizeAgainstTheReference) {
    ZEL_REQUIRE_LEVEL(4);
    const FftLevel l = fftLevel(4);
    for (std::int32_t order = 8; order <= 18; ++order) {
        const std::int64_t n = std::int64_t(1) << (order - 1);
        const LevelSpec ls(l, order, fftScaleNone);
        const FftSpec* spec = ls.spec();
        auto* work = reinterpret_cast<double*>(ls.work() + (64 - reinterpret_cast<std::uintptr_t>(ls.work()) % 64) % 64);
        std::vector<double> x(2 * n), y(2 * n);
        fillRandom(x.data(), 2 * n, order);
        std::vector<CLD> z(n);
        for (std::int64_t i = 0; i < n; ++i) z[i] = CLD(x[2 * i], x[2 * i + 1]);
        for (bool inv : {false, true}) {
            const std::vector<CLD> ref = refFft(z, inv ? +1 : -1);
            (inv ? fftInvCplxMid : fftFwdCplxMid)(x.data(), y.data(), n, spec->twiddles, spec->bitReverse, work);
            double worst = 0;
            for (std::int64_t k = 0; k < n; ++k) {
                // worseError keeps a NaN once it has seen one, so a broken output cannot slip
                // under the limit below.
                worst = worseError(worst, static_cast<double>(std::fabs(y[2 * k] - ref[k].real())));
                worst = worseError(worst, static_cast<double>(std::fabs(y[2 * k + 1] - ref[k].imag())));
            }
            EXPECT_LT(worst, 1e-11) << "n " << n << " inverse " << inv;
        }
        // Impulse and constant give exact results.
        std::fill(x.begin(), x.end(), 0.0);
        x[0] = 1;
        fftFwdCplxMid(x.data(), y.data(), n, spec->twiddles, spec->bitReverse, work);
        for (std::int64_t i = 0; i < 2 * n; ++i) ASSERT_EQ(i % 2 ? 0.0 : 1.0, y[i]) << n << " " << i;
        // The impulse left point 0 at 1 and the imaginary parts at 0, so this completes a
        // constant. The inverse is unscaled, hence n in point 0.
        for (std::int64_t i = 0; i < n; ++i) x[2 * i] = 1;
        fftInvCplxMid(x.data(), y.data(), n, spec->twiddles, spec->bitReverse, work);
        for (std::int64_t i = 0; i < 2 * n; ++i) ASSERT_EQ(i == 0 ? double(n) : 0.0, y[i]) << n << " " << i;
    }
}

// With a 32-byte aligned dst the kernel works in dst and leaves the work buffer alone;
// otherwise dst is written only by the last pass, src never.
TEST(FftAvxMid, WorkAreaChoice) {
    ZEL_REQUIRE_LEVEL(4);
    const FftLevel l = fftLevel(4);
    const std::int64_t n = 2048;
    const LevelSpec ls(l, 12, fftScaleNone);
    const FftSpec* spec = ls.spec();
    // dst starts on a 32-byte boundary and odd 8 bytes past one, so the two calls below take the
    // two choices of work area.
    GuardedBuffer work(16 * n, 0), src(16 * n, 8), dst(16 * n, 0), odd(16 * n, 8);
    fillRandom(src.doubles(), 2 * n, 5);
    std::vector<double> before(src.doubles(), src.doubles() + 2 * n);
    fillNanCanaries(work.doubles(), 2 * n);
    fftFwdCplxMid(src.doubles(), dst.doubles(), n, spec->twiddles, spec->bitReverse, work.doubles());
    // All 4096 canaries must survive the first call, which has an aligned destination. The check
    // has to precede the second call, which may use the buffer.
    EXPECT_EQ(2 * n, countNanCanaries(work.doubles(), 2 * n));
    fftFwdCplxMid(src.doubles(), odd.doubles(), n, spec->twiddles, spec->bitReverse, work.doubles());
    EXPECT_TRUE(sameBits(dst.doubles(), odd.doubles(), 2 * n));
    EXPECT_TRUE(sameBits(before.data(), src.doubles(), 2 * n));
    EXPECT_TRUE(work.intact() && src.intact() && dst.intact() && odd.intact());
}

// ---------------------------------------------------------------------------------------------
// Split and merge

TEST(FftAvxSplit, MergeUndoesTheSplitTwiceOver) {
    ZEL_REQUIRE_LEVEL(4);
    const FftLevel l = fftLevel(4);
    for (std::int32_t order : {5, 6, 9, 16, 17, 18}) {
        const std::int64_t M = std::int64_t(1) << (order - 1);
        const LevelSpec ls(l, order, fftScaleNone);
        const FftSpec* spec = ls.spec();
        std::vector<double> z(2 * M), s(2 * M), a(2 * M), b(2 * M);
        fillRandom(z.data(), 2 * M, order);
        s = z;
        fftRealSplitFwd(s.data(), static_cast<std::int32_t>(M), spec->splitForward);
        // The split starts at pair 1 and must leave pair 0 as it found it.
        EXPECT_EQ(z[0], s[0]);
        EXPECT_EQ(z[1], s[1]);
        fftRealMergeInv(s.data(), a.data(), static_cast<std::int32_t>(M), spec->splitInverse);
        // The merge has no factor of one half, so it returns twice the original. Pair 0 lies
        // outside its formulas, and the comparison starts at element 2.
        for (std::int64_t i = 2; i < 2 * M; ++i) EXPECT_NEAR(2 * z[i], a[i], 1e-13) << order << " " << i;
        b = s;
        fftRealMergeInv(b.data(), b.data(), static_cast<std::int32_t>(M), spec->splitInverse);
        EXPECT_TRUE(sameBits(a.data() + 2, b.data() + 2, 2 * M - 2)) << "in place, order " << order;
    }
}

// The split and merge formulas value by value, with the twiddles read from the set-up's tables
// in the order the set-up writes them.
void splitModel(double* data, std::int64_t M, const double* table, bool twoLevel) {
    // Each step reads pairs k and M - k and writes both, so the model works from a copy of the
    // input.
    std::vector<double> in(data, data + 2 * M);
    for (std::int64_t k = 1; k <= M / 2; ++k) {
        const double ar = in[2 * k], ai = in[2 * k + 1], br = in[2 * (M - k)], bi = in[2 * (M - k) + 1];
        // Each four doubles serve two values of k, first parts before second parts: k = 3 reads
        // table[4] and table[6], k = 4 reads table[5] and table[7].
        const double* e = table + 4 * ((k - 1) / 2) + (k - 1) % 2;
        double lr, li, hr, hi;
        if (!twoLevel) {
            const double A = e[0], B = e[2];
            const double P = (ai + bi) * A + (ar - br) * B, Q = (ai + bi) * B - (ar - br) * A;
            lr = br + P, li = Q - bi, hr = ar - P, hi = Q - ai;
        } else {
            // The factor is a coarse root times a fine one, with r running from 1 to 512: k = 512
            // gives c = 0, r = 512 and k = 513 gives c = 1, r = 1. The fine part fills the first
            // 1024 doubles and the coarse pairs follow.
            const std::int64_t c = (k - 1) / 512, r = k - 512 * c;
            const double* f = table + 4 * ((r - 1) / 2) + (r - 1) % 2;
            const double cr = table[1024 + 2 * c], ci = table[1024 + 2 * c + 1];
            const double wr = cr * f[0] - ci * f[2], wi = cr * f[2] + ci * f[0];
            // Each operand is halved before the addition, so the halves are explicit here; the
            // single-table branch has no such step.
            const double E = 0.5 * ar + 0.5 * br, H = 0.5 * ar - 0.5 * br;
            const double G = 0.5 * ai + 0.5 * bi, F = 0.5 * ai - 0.5 * bi;
            const double t = G * wr + H * wi, u = G * wi - H * wr;
            lr = E + t, li = u + F, hr = E - t, hi = u - F;
        }
        data[2 * k] = lr, data[2 * k + 1] = li;
        // At k = M / 2 both writes hit the same pair and this second one stays. Swapping the two
        // lines could change the bits of the middle bin.
        data[2 * (M - k)] = hr, data[2 * (M - k) + 1] = hi;
    }
}

// Both table forms end in one factor (wr, wi), after which the formulas are the same. There is no
// halving, so a split followed by this merge doubles the data.
void mergeModel(double* data, std::int64_t M, const double* table, bool twoLevel) {
    std::vector<double> in(data, data + 2 * M);
    for (std::int64_t k = 1; k <= M / 2; ++k) {
        const double ar = in[2 * k], ai = in[2 * k + 1], br = in[2 * (M - k)], bi = in[2 * (M - k) + 1];
        double wr, wi;
        if (!twoLevel) {
            const double* e = table + 4 * ((k - 1) / 2) + (k - 1) % 2;
            wr = e[0], wi = e[2];
        } else {
            const std::int64_t c = (k - 1) / 512, r = k - 512 * c;
            const double* f = table + 4 * ((r - 1) / 2) + (r - 1) % 2;
            const double cr = table[1024 + 2 * c], ci = table[1024 + 2 * c + 1];
            wr = cr * f[0] - ci * f[2], wi = cr * f[2] + ci * f[0];
        }
        const double p = (ar - br) * wi - (ai + bi) * wr, q = (ar - br) * wr + (ai + bi) * wi;
        data[2 * k] = (ar + br) + p, data[2 * k + 1] = q + (ai - bi);
        data[2 * (M - k)] = (ar + br) - p, data[2 * (M - k) + 1] = q - (ai - bi);
    }
}

TEST(FftAvxSplit, FormulasBitForBitInBothTableForms) {
    ZEL_REQUIRE_LEVEL(4);
    const FftLevel l = fftLevel(4);
    for (std::int32_t order : {5, 6, 8, 12, 16, 17, 18, 19}) {
        const std::int64_t M = std::int64_t(1) << (order - 1);
        const LevelSpec ls(l, order, fftScaleNone);
        // From order 17 on the tables have the coarse and fine form, so the orders 16 and 17 test
        // both sides of the change.
        const bool twoLevel = order >= 17;
        std::vector<double> z(2 * M), want(2 * M), got(2 * M);
        fillMixed(z.data(), static_cast<int>(2 * M), order);
        want = z;
        got = z;
        splitModel(want.data(), M, ls.spec()->splitForward, twoLevel);
        fftRealSplitFwd(got.data(), static_cast<std::int32_t>(M), ls.spec()->splitForward);
        EXPECT_TRUE(sameBits(want.data(), got.data(), 2 * M)) << "split, order " << order;
        want = z;
        mergeModel(want.data(), M, ls.spec()->splitInverse, twoLevel);
        // The merge reads z and writes to got, which still holds the split result; pair 0 is
        // therefore left out of the comparison.
        fftRealMergeInv(z.data(), got.data(), static_cast<std::int32_t>(M), ls.spec()->splitInverse);
        EXPECT_TRUE(sameBits(want.data() + 2, got.data() + 2, 2 * M - 2)) << "merge, order " << order;
    }
}

}  // namespace
}  // namespace zel::fft_test
