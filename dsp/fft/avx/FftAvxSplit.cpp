// Real split and merge of code level 4: bin k together with its mirror M - k.

#include <immintrin.h>

#include <cstdint>

#include "dsp/fft/avx/FftAvx.h"

namespace zel::fft_avx {

namespace {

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

// w_k of the two-level tables for bins k..k+3: coarse entry c times fine entries r..r+3,
// k = 512 c + r, as (cr fr - ci fi, cr fi + ci fr).
void twoLevelTwiddles(const double* fine, const double* coarse, std::int64_t k, std::int64_t c,
                      __m256d* wr, __m256d* wi) {
    __m256d fr, fi;
    loadPairTable(pairEntry(fine, k - 512 * c), &fr, &fi);
    const __m256d cr = _mm256_broadcast_sd(coarse + 2 * c), ci = _mm256_broadcast_sd(coarse + 2 * c + 1);
    *wr = _mm256_sub_pd(_mm256_mul_pd(cr, fr), _mm256_mul_pd(ci, fi));
    *wi = _mm256_add_pd(_mm256_mul_pd(cr, fi), _mm256_mul_pd(ci, fr));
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
    // Two-level tables: four bins share their coarse entry (512 is a multiple of four).
    const double* coarse = splitTable + 1024;
    const __m256d half4 = _mm256_set1_pd(0.5);
    for (std::int64_t k = 1; k <= half; k += 4) {
        const std::int64_t c = (k - 1) >> 9;
        __m256d wr, wi;
        twoLevelTwiddles(splitTable, coarse, k, c, &wr, &wi);
        const Quad a = loadLow(data, k), b = loadHigh(data, M - k);
        const __m256d har = _mm256_mul_pd(half4, a.re), hbr = _mm256_mul_pd(half4, b.re);
        const __m256d hai = _mm256_mul_pd(half4, a.im), hbi = _mm256_mul_pd(half4, b.im);
        const __m256d e = _mm256_add_pd(har, hbr), h = _mm256_sub_pd(har, hbr);
        const __m256d g = _mm256_add_pd(hai, hbi), f = _mm256_sub_pd(hai, hbi);
        const __m256d t = _mm256_add_pd(_mm256_mul_pd(g, wr), _mm256_mul_pd(h, wi));
        const __m256d u = _mm256_sub_pd(_mm256_mul_pd(g, wi), _mm256_mul_pd(h, wr));
        storeLow(data, k, {_mm256_add_pd(e, t), _mm256_add_pd(u, f)});
        storeHigh(data, M - k, {_mm256_sub_pd(e, t), _mm256_sub_pd(u, f)});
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
    const double* coarse = mergeTable + 1024;
    for (std::int64_t k = 1; k <= half; k += 4) {
        const std::int64_t c = (k - 1) >> 9;
        __m256d wr, wi;
        twoLevelTwiddles(mergeTable, coarse, k, c, &wr, &wi);
        const Quad a = loadLow(src, k), b = loadHigh(src, M - k);
        const __m256d d = _mm256_sub_pd(a.re, b.re), s = _mm256_add_pd(a.im, b.im);
        const __m256d p = _mm256_sub_pd(_mm256_mul_pd(d, wi), _mm256_mul_pd(s, wr));
        const __m256d q = _mm256_add_pd(_mm256_mul_pd(d, wr), _mm256_mul_pd(s, wi));
        const __m256d sr = _mm256_add_pd(a.re, b.re), di = _mm256_sub_pd(a.im, b.im);
        storeLow(dst, k, {_mm256_add_pd(sr, p), _mm256_add_pd(q, di)});
        storeHigh(dst, M - k, {_mm256_sub_pd(sr, p), _mm256_sub_pd(q, di)});
    }
}

}  // namespace zel::fft_avx
