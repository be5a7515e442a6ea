// Real split and merge of code level 4: bin k together with its mirror M - k.

#include <immintrin.h>

#include <cstdint>

#include "dsp/fft/avx/FftAvx.h"

namespace zel::fft_avx {

namespace {

// w_k of the two-level tables: coarse entry c times fine entry r, k = 512 c + r.
struct TwoLevel {
    const double* fine;
    const double* coarse;

    void twiddle(std::int64_t k, double* wr, double* wi) const {
        const std::int64_t c = (k - 1) >> 9, r = k - 512 * c;
        const double* f = fine + 4 * ((r - 1) >> 1) + ((r - 1) & 1);
        const double fr = f[0], fi = f[2];
        const double cr = coarse[2 * c], ci = coarse[2 * c + 1];
        *wr = cr * fr - ci * fi;
        *wi = cr * fi + ci * fr;
    }
};

// Pair-of-bins table entry of bin k: first value at [0], second at [2].
const double* pairEntry(const double* table, std::int64_t k) {
    return table + 4 * ((k - 1) >> 1) + ((k - 1) & 1);
}

// Four bins k..k+3 and their mirrors at once, the low side rising and the high side falling.
// Lane i of a vector holds bin k + i, or bin M - k - i on the high side.
struct Quad {
    __m256d re, im;
};

Quad loadLow(const double* d, std::int64_t k) {
    const __m256d v0 = _mm256_loadu_pd(d + 2 * k), v1 = _mm256_loadu_pd(d + 2 * k + 4);
    // v0 = r0 i0 r1 i1, v1 = r2 i2 r3 i3
    const __m256d lo = _mm256_permute2f128_pd(v0, v1, 0x20);  // r0 i0 r2 i2
    const __m256d hi = _mm256_permute2f128_pd(v0, v1, 0x31);  // r1 i1 r3 i3
    // unpack gives r0 r1 r2 r3 and i0 i1 i2 i3
    return {_mm256_unpacklo_pd(lo, hi), _mm256_unpackhi_pd(lo, hi)};
}

void storeLow(double* d, std::int64_t k, Quad q) {
    const __m256d a = _mm256_unpacklo_pd(q.re, q.im);  // r0 i0 r2 i2
    const __m256d b = _mm256_unpackhi_pd(q.re, q.im);  // r1 i1 r3 i3
    _mm256_storeu_pd(d + 2 * k, _mm256_permute2f128_pd(a, b, 0x20));
    _mm256_storeu_pd(d + 2 * k + 4, _mm256_permute2f128_pd(a, b, 0x31));
}

// Bins M-k-3 .. M-k, lane i = bin M - k - i: the halves are exchanged before the unpack, so
// the reversal costs no shuffle beyond the deinterleave.
Quad loadHigh(const double* d, std::int64_t Mk) {
    const __m256d v0 = _mm256_loadu_pd(d + 2 * (Mk - 3)), v1 = _mm256_loadu_pd(d + 2 * (Mk - 1));
    // v0 = r0 i0 r1 i1, v1 = r2 i2 r3 i3 (bins M-k-3 .. M-k)
    const __m256d x = _mm256_permute2f128_pd(v1, v0, 0x31);  // r3 i3 r1 i1
    const __m256d y = _mm256_permute2f128_pd(v1, v0, 0x20);  // r2 i2 r0 i0
    return {_mm256_unpacklo_pd(x, y), _mm256_unpackhi_pd(x, y)};
}

void storeHigh(double* d, std::int64_t Mk, Quad q) {
    // q.re = r3 r2 r1 r0, q.im = i3 i2 i1 i0
    const __m256d x = _mm256_unpacklo_pd(q.re, q.im);  // r3 i3 r1 i1
    const __m256d y = _mm256_unpackhi_pd(q.re, q.im);  // r2 i2 r0 i0
    _mm256_storeu_pd(d + 2 * (Mk - 3), _mm256_permute2f128_pd(y, x, 0x31));
    _mm256_storeu_pd(d + 2 * (Mk - 1), _mm256_permute2f128_pd(y, x, 0x20));
}

// Two pairs-of-bins entries (8 doubles) as the four first and the four second values.
void loadPairTable(const double* t, __m256d* first, __m256d* second) {
    const __m256d v0 = _mm256_load_pd(t), v1 = _mm256_load_pd(t + 4);
    *first = _mm256_permute2f128_pd(v0, v1, 0x20);
    *second = _mm256_permute2f128_pd(v0, v1, 0x31);
}

}  // namespace

void fftRealSplitFwd(double* data, std::int32_t M, const double* splitTable) {
    const std::int64_t half = M / 2;
    if (M < 65536) {
        for (std::int64_t k = 1; k <= half; k += 4) {
            __m256d A, B;
            loadPairTable(pairEntry(splitTable, k), &A, &B);
            const Quad a = loadLow(data, k), b = loadHigh(data, M - k);
            const __m256d s = _mm256_add_pd(a.im, b.im), d = _mm256_sub_pd(a.re, b.re);
            const __m256d P = _mm256_add_pd(_mm256_mul_pd(s, A), _mm256_mul_pd(d, B));
            const __m256d Q = _mm256_sub_pd(_mm256_mul_pd(s, B), _mm256_mul_pd(d, A));
            const Quad lo{_mm256_add_pd(b.re, P), _mm256_sub_pd(Q, b.im)};
            const Quad hi{_mm256_sub_pd(a.re, P), _mm256_sub_pd(Q, a.im)};
            // Bin M/2 is on both sides of the last step; the high side is stored last.
            storeLow(data, k, lo);
            storeHigh(data, M - k, hi);
        }
        return;
    }
    const TwoLevel w{splitTable, splitTable + 1024};
    for (std::int64_t k = 1; k <= half; ++k) {
        double* pa = data + 2 * k;
        double* pb = data + 2 * (M - k);
        const double ar = pa[0], ai = pa[1], br = pb[0], bi = pb[1];
        double wr, wi;
        w.twiddle(k, &wr, &wi);
        const double e = 0.5 * ar + 0.5 * br, h = 0.5 * ar - 0.5 * br;
        const double g = 0.5 * ai + 0.5 * bi, f = 0.5 * ai - 0.5 * bi;
        const double t = g * wr + h * wi, u = g * wi - h * wr;
        pa[0] = e + t;
        pa[1] = u + f;
        pb[0] = e - t;
        pb[1] = u - f;
    }
}

void fftRealMergeInv(const double* src, double* dst, std::int32_t M, const double* mergeTable) {
    const std::int64_t half = M / 2;
    if (M < 65536) {
        for (std::int64_t k = 1; k <= half; k += 4) {
            __m256d wr, wi;
            loadPairTable(pairEntry(mergeTable, k), &wr, &wi);
            const Quad a = loadLow(src, k), b = loadHigh(src, M - k);
            const __m256d d = _mm256_sub_pd(a.re, b.re), s = _mm256_add_pd(a.im, b.im);
            const __m256d p = _mm256_sub_pd(_mm256_mul_pd(d, wi), _mm256_mul_pd(s, wr));
            const __m256d q = _mm256_add_pd(_mm256_mul_pd(d, wr), _mm256_mul_pd(s, wi));
            const __m256d sr = _mm256_add_pd(a.re, b.re), di = _mm256_sub_pd(a.im, b.im);
            storeLow(dst, k, {_mm256_add_pd(sr, p), _mm256_add_pd(q, di)});
            storeHigh(dst, M - k, {_mm256_sub_pd(sr, p), _mm256_sub_pd(q, di)});
        }
        return;
    }
    const TwoLevel w{mergeTable, mergeTable + 1024};
    for (std::int64_t k = 1; k <= half; ++k) {
        const double* pa = src + 2 * k;
        const double* pb = src + 2 * (M - k);
        const double ar = pa[0], ai = pa[1], br = pb[0], bi = pb[1];
        double wr, wi;
        w.twiddle(k, &wr, &wi);
        const double p = (ar - br) * wi - (ai + bi) * wr;
        const double q = (ar - br) * wr + (ai + bi) * wi;
        dst[2 * k] = (ar + br) + p;
        dst[2 * k + 1] = q + (ai - bi);
        dst[2 * (M - k)] = (ar + br) - p;
        dst[2 * (M - k) + 1] = q - (ai - bi);
    }
}

}  // namespace zel::fft_avx
