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

// z * (-i) forward, z * i inverse.
template <bool Inv>
ZEL_FFT_INLINE CV rotQ(CV z) {
    const V zero = _mm_setzero_pd();
    if constexpr (Inv)
        return {zero - z.im, z.re};
    else
        return {z.im, zero - z.re};
}

template <bool Inv>
ZEL_FFT_INLINE void dft4(CV& a0, CV& a1, CV& a2, CV& a3) {
    const CV t0 = a0 + a2, t1 = a0 - a2, t2 = a1 + a3;
    const CV t3 = rotQ<Inv>(a1 - a3);
    a0 = t0 + t2;
    a2 = t0 - t2;
    a1 = t1 + t3;
    a3 = t1 - t3;
}

// 8-point DFT in natural order; c is the value used for sqrt(1/2).
template <bool Inv>
ZEL_FFT_INLINE void dft8(CV (&a)[8], V c) {
    CV t0 = a[0] + a[4], t4 = a[0] - a[4];
    CV t1 = a[1] + a[5], t5 = a[1] - a[5];
    CV t2 = a[2] + a[6], t6 = a[2] - a[6];
    CV t3 = a[3] + a[7], t7 = a[3] - a[7];
    // Even outputs.
    dft4<Inv>(t0, t1, t2, t3);
    a[0] = t0;
    a[2] = t1;
    a[4] = t2;
    a[6] = t3;
    // Odd outputs: t5, t6, t7 times W8, W8^2, W8^3 (conjugated for the inverse).
    CV v5, v7;
    if constexpr (Inv) {
        v5 = {c * (t5.re - t5.im), c * (t5.re + t5.im)};
        v7 = {c * (_mm_setzero_pd() - t7.re - t7.im), c * (t7.re - t7.im)};
    } else {
        v5 = {c * (t5.re + t5.im), c * (t5.im - t5.re)};
        v7 = {c * (t7.im - t7.re), c * (_mm_setzero_pd() - t7.re - t7.im)};
    }
    CV v6 = rotQ<Inv>(t6);
    dft4<Inv>(t4, v5, v6, v7);
    a[1] = t4;
    a[3] = v5;
    a[5] = v6;
    a[7] = v7;
}

}  // namespace zel::ZEL_FFT_BUILD
