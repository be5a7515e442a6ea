// Packed-spectrum products of code level 4: the element-wise product in two-lane steps (the
// same bits as the SSSE3 level) and the multiply-accumulate of the convolution in four lanes.

#include <immintrin.h>

#include <cstdint>

#include "dsp/fft/avx/FftAvx.h"

#define ZEL_AVX_INLINE inline __attribute__((always_inline))

namespace zel::fft_avx {

namespace {

// (a_re b_re - a_im b_im, a_im b_re + a_re b_im), each product rounded on its own.
ZEL_AVX_INLINE __m128d mul2(__m128d a, const double* b) {
    const __m128d br = _mm_set1_pd(b[0]), bi = _mm_set1_pd(b[1]);
    const __m128d t1 = _mm_mul_pd(a, br);                           // a_re b_re, a_im b_re
    const __m128d t2 = _mm_mul_pd(_mm_shuffle_pd(a, a, 1), bi);     // a_im b_im, a_re b_im
    return _mm_addsub_pd(t1, t2);
}

ZEL_AVX_INLINE void mulScalar(const double* a, const double* b, double* dst) {
    const double ar = a[0], ai = a[1], br = b[0], bi = b[1];
    dst[0] = ar * br - ai * bi;
    dst[1] = ai * br + ar * bi;
}

ZEL_AVX_INLINE bool aligned16(const void* p) {
    return (reinterpret_cast<std::uintptr_t>(p) & 15) == 0;
}

// Two values per step; the loads and stores follow the alignment of a and dst, which changes
// nothing in the arithmetic.
template <bool AlignedA, bool AlignedDst>
void mulLoop(const double* a, const double* b, double* dst, std::uint32_t count) {
    std::uint32_t k = 0;
    for (; k + 2 <= count; k += 2) {
        const __m128d a0 = AlignedA ? _mm_load_pd(a + 2 * k) : _mm_loadu_pd(a + 2 * k);
        const __m128d a1 = AlignedA ? _mm_load_pd(a + 2 * k + 2) : _mm_loadu_pd(a + 2 * k + 2);
        const __m128d p0 = mul2(a0, b + 2 * k), p1 = mul2(a1, b + 2 * k + 2);
        if constexpr (AlignedDst) {
            _mm_store_pd(dst + 2 * k, p0);
            _mm_store_pd(dst + 2 * k + 2, p1);
        } else {
            _mm_storeu_pd(dst + 2 * k, p0);
            _mm_storeu_pd(dst + 2 * k + 2, p1);
        }
    }
    if (k < count) mulScalar(a + 2 * k, b + 2 * k, dst + 2 * k);
}

void mulDispatch(const double* a, const double* b, double* dst, std::uint32_t count) {
    if (!aligned16(dst))
        mulLoop<false, false>(a, b, dst, count);
    else if (aligned16(a))
        mulLoop<true, true>(a, b, dst, count);
    else
        mulLoop<false, true>(a, b, dst, count);
}

// acc + a b for two values in one vector: the product rounded, then added.
ZEL_AVX_INLINE void macc2(const double* a, const double* b, double* acc) {
    const __m256d va = _mm256_loadu_pd(a), vb = _mm256_loadu_pd(b);
    const __m256d br = _mm256_movedup_pd(vb), bi = _mm256_permute_pd(vb, 0xF);
    const __m256d t1 = _mm256_mul_pd(va, br);
    const __m256d t2 = _mm256_mul_pd(_mm256_permute_pd(va, 0x5), bi);
    _mm256_storeu_pd(acc, _mm256_add_pd(_mm256_addsub_pd(t1, t2), _mm256_loadu_pd(acc)));
}

ZEL_AVX_INLINE void macc1(const double* a, const double* b, double* acc) {
    const double ar = a[0], ai = a[1], br = b[0], bi = b[1];
    acc[0] = (ar * br - ai * bi) + acc[0];
    acc[1] = (ai * br + ar * bi) + acc[1];
}

}  // namespace

void fftCplxMul(const double* a, const double* b, double* dst, std::uint32_t count) {
    mulDispatch(a, b, dst, count);
}

void fftCplxMulInPlace(const double* src, double* srcdst, std::uint32_t count) {
    // srcdst is read as the second operand before each step writes it.
    mulDispatch(src, srcdst, srcdst, count);
}

std::int32_t fftMulPackedInPlace(const double* src, double* srcdst, std::int32_t n) {
    if (!src || !srcdst) return fftStsNullPtr;
    if (n < 1) return fftStsBadLength;
    srcdst[0] = srcdst[0] * src[0];
    std::int32_t start = 1;
    if ((n & 1) == 0) {
        srcdst[1] = srcdst[1] * src[1];
        start = 2;
    }
    const auto count = static_cast<std::uint32_t>((n - start) / 2);
    if (count) fftCplxMulInPlace(src + start, srcdst + start, count);
    return fftStsOk;
}

std::int32_t fftMulPacked(const double* a, const double* b, double* dst, std::int32_t n) {
    if (b == dst) return fftMulPackedInPlace(a, dst, n);
    if (a == dst) return fftMulPackedInPlace(b, dst, n);
    if (!a || !b || !dst) return fftStsNullPtr;
    if (n < 1) return fftStsBadLength;
    dst[0] = a[0] * b[0];
    std::int32_t start = 1;
    if ((n & 1) == 0) {
        dst[1] = a[1] * b[1];
        start = 2;
    }
    const auto count = static_cast<std::uint32_t>((n - start) / 2);
    if (count) fftCplxMul(a + start, b + start, dst + start, count);
    return fftStsOk;
}

void fftCplxMulAccPrefetch(const double* a, const double* b, double* acc, std::int32_t count,
                           std::int32_t distA, std::int32_t distB, std::int32_t distAcc) {
    std::int64_t left = count;
    // A head of 1 to 3 values brings a 16-byte aligned acc to a 64-byte boundary.
    const std::int64_t j = static_cast<std::int64_t>((reinterpret_cast<std::uintptr_t>(acc) / 16) % 4);
    if (j != 0) {
        std::int64_t h = 4 - j;
        if (h > left) h = left;
        if (h >= 2) {
            macc2(a, b, acc);
            a += 4, b += 4, acc += 4, left -= 2, h -= 2;
        }
        if (h == 1) {
            macc1(a, b, acc);
            a += 2, b += 2, acc += 2, left -= 1;
        }
    }
    if (distA == 0 && distAcc == 0) {
        for (; left >= 8; left -= 8, a += 16, b += 16, acc += 16) {
            macc2(a, b, acc);
            macc2(a + 4, b + 4, acc + 4);
            macc2(a + 8, b + 8, acc + 8);
            macc2(a + 12, b + 12, acc + 12);
        }
        if (left >= 4) {
            macc2(a, b, acc);
            macc2(a + 4, b + 4, acc + 4);
            a += 8, b += 8, acc += 8, left -= 4;
        }
    } else {
        for (; left >= 4; left -= 4, a += 8, b += 8, acc += 8) {
            _mm_prefetch(reinterpret_cast<const char*>(a) + distA, _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(b) + distB, _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(acc) + distAcc, _MM_HINT_T0);
            macc2(a, b, acc);
            macc2(a + 4, b + 4, acc + 4);
        }
    }
    if (left >= 2) {
        macc2(a, b, acc);
        a += 4, b += 4, acc += 4, left -= 2;
    }
    if (left == 1) macc1(a, b, acc);
}

void fftCplxMulAcc(const double* a, const double* b, double* acc, std::int32_t count) {
    // Prefetch once the three arrays together outgrow the first-level cache.
    const std::int32_t dist = std::int64_t(count) * 48 > 32768 ? 256 : 0;
    fftCplxMulAccPrefetch(a, b, acc, count, dist, dist, dist);
}

std::int32_t fftAddProduct(const double* a, const double* b, double* acc, std::int32_t count) {
    if (!a || !b || !acc) return fftStsNullPtr;
    if (count <= 0) return fftStsBadLength;
    fftCplxMulAcc(a, b, acc, count);
    return fftStsOk;
}

}  // namespace zel::fft_avx
