// Complex transforms of 64 to 65536 points: decimation in time with radix 4 and 8 passes. The
// first pass gathers the input in bit-reversed order through the index table into the
// pair-split working layout (re k, re k+1, im k, im k+1), every later pass combines R
// sub-transforms with the set-up's stage twiddles, and the last pass (always radix 8) writes
// interleaved points in natural order. The inverse is the forward on conjugated data: only
// the loads of the first pass and the stores of the last one differ, by an exact negation.

#include <cstdint>

#include "dsp/fft/FftSimd.h"
#include "dsp/fft/ssse3/FftSsse3.h"

namespace zel::ZEL_FFT_BUILD {

namespace {

// One unit in the last place below the double nearest sqrt(1/2); the butterflies use it as is.
constexpr double kS = 0.7071067811865475;

ZEL_FFT_INLINE void radix4(CV (&x)[4]) {
    const CV u1 = x[0] + x[2], u2 = x[0] - x[2], t1 = x[1] + x[3], t2 = x[1] - x[3];
    x[0] = u1 + t1;
    x[2] = u1 - t1;
    x[1] = addMinusI(u2, t2);
    x[3] = subMinusI(u2, t2);
}

// The first pass adds before it multiplies by s.
ZEL_FFT_INLINE void radix8First(CV (&x)[8]) {
    const V s = vset1(kS), ms = vset1(-kS);
    const CV A = x[0] + x[4], B = x[0] - x[4], C = x[2] + x[6], D = x[2] - x[6];
    const CV E = x[1] + x[5], F = x[1] - x[5], G = x[3] + x[7], H = x[3] - x[7];
    const CV AC = A + C, EG = E + G;
    x[0] = AC + EG;
    x[4] = AC - EG;
    const CV AmC = A - C, EmG = E - G;
    x[2] = addMinusI(AmC, EmG);
    x[6] = subMinusI(AmC, EmG);
    const CV P = addMinusI(F, H), Q = subMinusI(F, H);
    const CV W1 = {(P.re + P.im) * s, (P.im - P.re) * s};
    const CV W3 = {(Q.re - Q.im) * ms, (Q.im + Q.re) * ms};
    const CV K1 = addMinusI(B, D), K3 = subMinusI(B, D);
    x[1] = K1 + W1;
    x[5] = K1 - W1;
    x[3] = K3 + W3;
    x[7] = K3 - W3;
}

// The twiddled passes multiply each part by s before they add.
ZEL_FFT_INLINE void radix8(CV (&a)[8]) {
    const V s = vset1(kS), ms = vset1(-kS);
    const CV s04 = a[0] + a[4], d04 = a[0] - a[4], s26 = a[2] + a[6], d26 = a[2] - a[6];
    const CV s15 = a[1] + a[5], d15 = a[1] - a[5], s37 = a[3] + a[7], d37 = a[3] - a[7];
    const CV e = s04 + s26, o = s15 + s37, e2 = s04 - s26, o2 = s15 - s37;
    a[0] = e + o;
    a[4] = e - o;
    a[2] = addMinusI(e2, o2);
    a[6] = subMinusI(e2, o2);
    const CV K1 = addMinusI(d04, d26), K3 = subMinusI(d04, d26);
    const V alpha = (d15.re + d37.im) * s, beta = (d15.im - d37.re) * s;
    const V gamma = (d15.re - d37.im) * ms, delta = (d15.im + d37.re) * ms;
    const V ab = alpha + beta, ba = beta - alpha, gd = gamma - delta, dg = delta + gamma;
    a[1] = {K1.re + ab, K1.im + ba};
    a[5] = {K1.re - ab, K1.im - ba};
    a[3] = {K3.re + gd, K3.im + dg};
    a[7] = {K3.re - gd, K3.im - dg};
}

ZEL_FFT_INLINE CV twiddleProduct(CV x, const double* row) {
    const V wr = vload(row), wi = vload(row + 2);
    return {x.re * wr - x.im * wi, wr * x.im + wi * x.re};
}

template <bool Conj>
ZEL_FFT_INLINE CV loadPoints(const double* src, std::int64_t p, std::int64_t q) {
    CV v = load2(src, p, q);
    if constexpr (Conj) v.im = -v.im;
    return v;
}

// Outputs of two groups held in the lanes: group g (lane 0) at positions R g .. R g + R - 1,
// group g + 1 (lane 1) right after it.
template <int R>
ZEL_FFT_INLINE void storeTwoGroups(double* out, std::int64_t pos, const CV (&x)[R]) {
#pragma GCC unroll 8
    for (int q = 0; q < R; q += 2) {
        storeP(out, pos + q, {vlo(x[q].re, x[q + 1].re), vlo(x[q].im, x[q + 1].im)});
        storeP(out, pos + R + q, {vhi(x[q].re, x[q + 1].re), vhi(x[q].im, x[q + 1].im)});
    }
}

template <bool Conj>
void firstPass4(const double* src, double* w, std::int64_t n, const std::uint32_t* index) {
    const std::int64_t stride = n / 4;
    for (std::int64_t g = 0; g < n / 4; g += 2) {
        const std::int64_t b0 = index[g] / 2, b1 = index[g + 1] / 2;
        CV x[4];
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q) x[q] = loadPoints<Conj>(src, b0 + q * stride, b1 + q * stride);
        radix4(x);
        storeTwoGroups<4>(w, 4 * g, x);
    }
}

// Outputs of group g0 (lane 0) at positions R g0 .. R g0 + R - 1, those of g1 (lane 1) at R g1.
template <int R>
ZEL_FFT_INLINE void storeGroups(double* out, std::int64_t g0, std::int64_t g1, const CV (&x)[R]) {
#pragma GCC unroll 8
    for (int q = 0; q < R; q += 2) {
        storeP(out, R * g0 + q, {vlo(x[q].re, x[q + 1].re), vlo(x[q].im, x[q + 1].im)});
        storeP(out, R * g1 + q, {vhi(x[q].re, x[q + 1].re), vhi(x[q].im, x[q + 1].im)});
    }
}

// The groups are taken by ascending base point, two neighbouring bases b, b + 1 per step, so
// the eight rows of src are read front to back in whole cache lines. Taken by group index,
// the bases jump by bit reversal and each src line is fetched again for every point it holds,
// which dominates the pass once src outgrows the first-level cache. The group of base b is
// rev(b), which the index table gives as t[2 b] / 2.
template <bool Conj>
void firstPass8(const double* src, double* w, std::int64_t n, const std::uint32_t* index) {
    const std::int64_t stride = n / 8;
    for (std::int64_t b = 0; b < n / 8; b += 2) {
        const std::int64_t g0 = index[2 * b] / 2, g1 = index[2 * b + 2] / 2;
        CV x[8];
#pragma GCC unroll 8
        for (int q = 0; q < 8; ++q) x[q] = loadPoints<Conj>(src, b + q * stride, b + 1 + q * stride);
        radix8First(x);
        storeGroups<8>(w, g0, g1, x);
    }
}

void pass4(double* w, std::int64_t n, std::int64_t L, const double* tw) {
    for (std::int64_t o = 0; o < n; o += 4 * L) {
        const double* row = tw;
        for (std::int64_t j = 0; j < L; j += 2, row += 12) {
            CV a[4];
            a[0] = loadP(w, o + j);
#pragma GCC unroll 3
            for (int c = 1; c < 4; ++c) a[c] = twiddleProduct(loadP(w, o + kRev4[c] * L + j), row + 4 * (c - 1));
            radix4(a);
#pragma GCC unroll 4
            for (int q = 0; q < 4; ++q) storeP(w, o + q * L + j, a[q]);
        }
    }
}

void pass8(double* w, std::int64_t n, std::int64_t L, const double* tw) {
    for (std::int64_t o = 0; o < n; o += 8 * L) {
        const double* row = tw;
        for (std::int64_t j = 0; j < L; j += 2, row += 28) {
            CV a[8];
            a[0] = loadP(w, o + j);
#pragma GCC unroll 7
            for (int c = 1; c < 8; ++c) a[c] = twiddleProduct(loadP(w, o + kRev8[c] * L + j), row + 4 * (c - 1));
            radix8(a);
#pragma GCC unroll 8
            for (int q = 0; q < 8; ++q) storeP(w, o + q * L + j, a[q]);
        }
    }
}

// The first pass of a block that already holds its points in bit-reversed order: group g is
// the R consecutive points R g .. R g + R - 1, point R g + rev(q) playing x_q. Both groups of
// a step are read before they are stored, so w may be the block itself.
template <int R, bool Conj>
void firstPassInOrder(const double* src, double* w, std::int64_t n) {
    constexpr const int* rev = R == 4 ? kRev4 : kRev8;
    for (std::int64_t g = 0; g < n / R; g += 2) {
        const std::int64_t b0 = R * g, b1 = R * (g + 1);
        CV x[R];
#pragma GCC unroll 8
        for (int q = 0; q < R; ++q) x[q] = loadPoints<Conj>(src, b0 + rev[q], b1 + rev[q]);
        if constexpr (R == 4)
            radix4(x);
        else
            radix8First(x);
        storeTwoGroups<R>(w, b0, x);
    }
}

// The last pass: one radix-8 block over all n points, written interleaved to dst. All inputs
// of a pair are read before its outputs are stored, so dst may be the work area.
template <bool Conj, bool Interleave = true>
void lastPass8(const double* w, double* dst, std::int64_t L, const double* tw) {
    const double* row = tw;
    for (std::int64_t j = 0; j < L; j += 2, row += 28) {
        CV a[8];
        a[0] = loadP(w, j);
#pragma GCC unroll 7
        for (int c = 1; c < 8; ++c) a[c] = twiddleProduct(loadP(w, kRev8[c] * L + j), row + 4 * (c - 1));
        radix8(a);
#pragma GCC unroll 8
        for (int q = 0; q < 8; ++q) {
            if constexpr (Conj) a[q].im = -a[q].im;
            if constexpr (Interleave)
                storeI(dst, q * L + j, a[q]);
            else
                storeP(dst, q * L + j, a[q]);
        }
    }
}

// The twiddled passes of the mid kernel after the first pass, on the work area w.
template <bool Conj, bool Interleave>
void twiddledPasses(double* w, double* dst, std::int64_t n, const double* twiddles,
                    const std::int32_t (&radix)[12], std::int32_t passes) {
    std::int64_t L = radix[0];
    const double* tw = twiddles;
    for (std::int32_t pass = 1; pass + 1 < passes; ++pass) {
        if (radix[pass] == 4)
            pass4(w, n, L, tw);
        else
            pass8(w, n, L, tw);
        tw += 2 * (radix[pass] - 1) * L;
        L *= radix[pass];
    }
    lastPass8<Conj, Interleave>(w, dst, L, tw);
}

template <bool Conj>
void cplxMid(const double* src, double* dst, std::int64_t n, const double* twiddles,
             const std::uint32_t* index, double* work) {
    const bool dstIsWork = src != dst && (reinterpret_cast<std::uintptr_t>(dst) & 15) == 0;
    double* w = dstIsWork ? dst : work;
    const std::int32_t m = 63 - __builtin_clzll(static_cast<unsigned long long>(n));
    std::int32_t radix[12];
    const std::int32_t passes = fftMidPlan(m, radix);
    if (radix[0] == 4)
        firstPass4<Conj>(src, w, n, index);
    else
        firstPass8<Conj>(src, w, n, index);
    twiddledPasses<Conj, true>(w, dst, n, twiddles, radix, passes);
}

template <bool Conj>
void cplxBlock(double* data, std::int64_t n, const double* twiddles, double* work,
               std::int32_t toInterleaved) {
    // An aligned block is its own work area; a misaligned one goes through the work buffer.
    double* w = (reinterpret_cast<std::uintptr_t>(data) & 15) == 0 ? data : work;
    const std::int32_t m = 63 - __builtin_clzll(static_cast<unsigned long long>(n));
    std::int32_t radix[12];
    const std::int32_t passes = fftMidPlan(m, radix);
    if (radix[0] == 4)
        firstPassInOrder<4, Conj>(data, w, n);
    else
        firstPassInOrder<8, Conj>(data, w, n);
    if (toInterleaved == 1)
        twiddledPasses<Conj, true>(w, data, n, twiddles, radix, passes);
    else
        twiddledPasses<Conj, false>(w, data, n, twiddles, radix, passes);
}

}  // namespace

void fftFwdCplxBlock(double* data, std::int64_t n, const double* twiddles, double* work,
                     std::int32_t toInterleaved) {
    cplxBlock<false>(data, n, twiddles, work, toInterleaved);
}

void fftInvCplxBlock(double* data, std::int64_t n, const double* twiddles, double* work,
                     std::int32_t toInterleaved) {
    cplxBlock<true>(data, n, twiddles, work, toInterleaved);
}

void fftFwdCplxMid(const double* src, double* dst, std::int64_t n, const double* twiddles,
                   const std::uint32_t* indexTable, double* work) {
    cplxMid<false>(src, dst, n, twiddles, indexTable, work);
}

void fftInvCplxMid(const double* src, double* dst, std::int64_t n, const double* twiddles,
                   const std::uint32_t* indexTable, double* work) {
    cplxMid<true>(src, dst, n, twiddles, indexTable, work);
}

}  // namespace zel::ZEL_FFT_BUILD
