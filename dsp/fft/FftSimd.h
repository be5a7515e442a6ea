#pragma once

// Two-lane double arithmetic for the transforms. Everything here lives in the namespace of the
// build that includes it, so builds for different instruction sets never share an inline body.

#include <emmintrin.h>

#include <cstdint>

#include "dsp/fft/FftLevel.h"

#define ZEL_FFT_INLINE inline __attribute__((always_inline))

namespace zel::ZEL_FFT_BUILD {

// Same as __m128d without its may_alias attribute, so it can be a template argument.
typedef double V __attribute__((vector_size(16)));

ZEL_FFT_INLINE V vload(const double* p) { return _mm_loadu_pd(p); }
ZEL_FFT_INLINE void vstore(double* p, V v) { _mm_storeu_pd(p, v); }
ZEL_FFT_INLINE V vset1(double x) { return _mm_set1_pd(x); }
ZEL_FFT_INLINE V vlo(V a, V b) { return _mm_unpacklo_pd(a, b); }  // (a0, b0)
ZEL_FFT_INLINE V vhi(V a, V b) { return _mm_unpackhi_pd(a, b); }  // (a1, b1)

// Two complex values, real parts in one register and imaginary parts in the other.
struct CV {
    V re, im;
};

ZEL_FFT_INLINE CV operator+(CV a, CV b) { return {a.re + b.re, a.im + b.im}; }
ZEL_FFT_INLINE CV operator-(CV a, CV b) { return {a.re - b.re, a.im - b.im}; }
// a + (-i z) and a - (-i z).
ZEL_FFT_INLINE CV addMinusI(CV a, CV z) { return {a.re + z.im, a.im - z.re}; }
ZEL_FFT_INLINE CV subMinusI(CV a, CV z) { return {a.re - z.im, a.im + z.re}; }

// Bit-reversed leg order of the radix 4 and 8 butterflies.
constexpr int kRev4[4] = {0, 2, 1, 3};
constexpr int kRev8[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Pair-split arrangement: complex k and k+1 (k even) as re k, re k+1, im k, im k+1.
ZEL_FFT_INLINE CV loadP(const double* d, std::int64_t k) { return {vload(d + 2 * k), vload(d + 2 * k + 2)}; }
ZEL_FFT_INLINE void storeP(double* d, std::int64_t k, CV v) {
    vstore(d + 2 * k, v.re);
    vstore(d + 2 * k + 2, v.im);
}
// Interleaved complex values at p and q into the two lanes.
ZEL_FFT_INLINE CV load2(const double* d, std::int64_t p, std::int64_t q) {
    V a = vload(d + 2 * p), b = vload(d + 2 * q);
    return {vlo(a, b), vhi(a, b)};
}
ZEL_FFT_INLINE CV loadI(const double* d, std::int64_t k) { return load2(d, k, k + 1); }
ZEL_FFT_INLINE void storeI(double* d, std::int64_t k, CV v) {
    vstore(d + 2 * k, vlo(v.re, v.im));
    vstore(d + 2 * k + 2, vhi(v.re, v.im));
}

// z * w, or z * conj(w) for the inverse.
template <bool Inv>
ZEL_FFT_INLINE CV cmul(CV z, V wr, V wi) {
    if constexpr (Inv)
        return {z.re * wr + z.im * wi, z.im * wr - z.re * wi};
    else
        return {z.re * wr - z.im * wi, z.re * wi + z.im * wr};
}
template <bool Inv>
ZEL_FFT_INLINE CV cmulP(CV z, const double* w) {
    return cmul<Inv>(z, vload(w), vload(w + 2));
}

// The rotations by -i (forward) or i (inverse) inside the butterflies are folded into the
// additions: a negation written as 0 - x would cost an extra operation each time.

// a + rot(b) and a - rot(b), rot multiplying by -i forward, i inverse.
template <bool Inv>
ZEL_FFT_INLINE void addSubRot(CV a, CV b, CV& plus, CV& minus) {
    if constexpr (Inv) {
        plus = {a.re - b.im, a.im + b.re};
        minus = {a.re + b.im, a.im - b.re};
    } else {
        plus = {a.re + b.im, a.im - b.re};
        minus = {a.re - b.im, a.im + b.re};
    }
}

template <bool Inv>
ZEL_FFT_INLINE void dft4(CV& a0, CV& a1, CV& a2, CV& a3) {
    const CV t0 = a0 + a2, t1 = a0 - a2, t2 = a1 + a3, t3 = a1 - a3;
    a0 = t0 + t2;
    a2 = t0 - t2;
    addSubRot<Inv>(t1, t3, a1, a3);
}

// Second half of a radix-8 butterfly: from the 4-point DFTs e of the even and o of the odd
// inputs, x_q = e_q + W8^q o_q and x_(q+4) = e_q - W8^q o_q; c is the value used for sqrt(1/2).
template <bool Inv>
ZEL_FFT_INLINE void combine8(CV e0, CV e1, CV e2, CV e3, CV o0, CV o1, CV o2, CV o3, V c,
                             CV (&x)[8]) {
    x[0] = e0 + o0;
    x[4] = e0 - o0;
    CV w1, w3;  // o1 * W8; o3 * W8^3 up to the sign of one component, applied below
    if constexpr (Inv) {
        w1 = {c * (o1.re - o1.im), c * (o1.re + o1.im)};
        w3 = {c * (o3.re + o3.im), c * (o3.re - o3.im)};
        x[3] = {e3.re - w3.re, e3.im + w3.im};
        x[7] = {e3.re + w3.re, e3.im - w3.im};
    } else {
        w1 = {c * (o1.re + o1.im), c * (o1.im - o1.re)};
        w3 = {c * (o3.im - o3.re), c * (o3.re + o3.im)};
        x[3] = {e3.re + w3.re, e3.im - w3.im};
        x[7] = {e3.re - w3.re, e3.im + w3.im};
    }
    x[1] = e1 + w1;
    x[5] = e1 - w1;
    addSubRot<Inv>(e2, o2, x[2], x[6]);
}

// 8-point DFT in natural order; c is the value used for sqrt(1/2).
template <bool Inv>
ZEL_FFT_INLINE void dft8(CV (&a)[8], V c) {
    CV e0 = a[0], e1 = a[2], e2 = a[4], e3 = a[6];
    CV o0 = a[1], o1 = a[3], o2 = a[5], o3 = a[7];
    dft4<Inv>(e0, e1, e2, e3);
    dft4<Inv>(o0, o1, o2, o3);
    combine8<Inv>(e0, e1, e2, e3, o0, o1, o2, o3, c, a);
}

}  // namespace zel::ZEL_FFT_BUILD
