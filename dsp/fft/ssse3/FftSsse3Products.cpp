// Products of packed spectra and the complex multiply-accumulate of the partitioned
// convolution. Two complex values per step, one per 128-bit lane; a last odd value by the
// same formula in scalar arithmetic. Every product is rounded on its own.

#include <pmmintrin.h>

#include <cstdint>

#include "dsp/fft/ssse3/FftSsse3.h"

namespace zel::ZEL_FFT_BUILD {

namespace {

bool aligned16(const void* p) { return (reinterpret_cast<std::uintptr_t>(p) & 15) == 0; }

template <bool Aligned>
inline __m128d load(const double* p) {
    if constexpr (Aligned)
        return _mm_load_pd(p);
    else
        return _mm_loadu_pd(p);
}

template <bool Aligned>
inline void store(double* p, __m128d v) {
    if constexpr (Aligned)
        _mm_store_pd(p, v);
    else
        _mm_storeu_pd(p, v);
}

// (a_re b_re - a_im b_im, a_im b_re + a_re b_im) of one value held in a lane, b broadcast.
inline __m128d product(__m128d a, const double* b) {
    const __m128d p1 = _mm_mul_pd(a, _mm_set1_pd(b[0]));
    const __m128d p2 = _mm_mul_pd(_mm_shuffle_pd(a, a, 1), _mm_set1_pd(b[1]));
    return _mm_addsub_pd(p1, p2);
}

inline void scalarProduct(const double* a, const double* b, double* dst) {
    const double re = a[0] * b[0] - a[1] * b[1];
    const double im = a[1] * b[0] + a[0] * b[1];
    dst[0] = re;
    dst[1] = im;
}

// dst may be b (the in-place form): each value of b is read before it is written.
template <bool LoadAligned, bool StoreAligned>
void mulLoop(const double* a, const double* b, double* dst, std::uint32_t count) {
    std::uint32_t k = 0;
    for (; k + 2 <= count; k += 2) {
        const __m128d r0 = product(load<LoadAligned>(a + 2 * k), b + 2 * k);
        const __m128d r1 = product(load<LoadAligned>(a + 2 * k + 2), b + 2 * k + 2);
        store<StoreAligned>(dst + 2 * k, r0);
        store<StoreAligned>(dst + 2 * k + 2, r1);
    }
    if (k < count) scalarProduct(a + 2 * k, b + 2 * k, dst + 2 * k);
}

template <bool AccAligned, bool AAligned, bool BAligned>
void mulAccLoop(const double* a, const double* b, double* acc, std::int32_t count) {
    std::int64_t k = 0;
    for (; k + 2 <= count; k += 2) {
#pragma GCC unroll 2
        for (int h = 0; h < 2; ++h) {
            const std::int64_t i = 2 * (k + h);
            const __m128d va = load<AAligned>(a + i);
            const __m128d vb = load<BAligned>(b + i);
            const __m128d br = _mm_unpacklo_pd(vb, vb), bi = _mm_unpackhi_pd(vb, vb);
            // The accumulator takes the first product before the second one is applied.
            const __m128d t = _mm_add_pd(load<AccAligned>(acc + i), _mm_mul_pd(va, br));
            store<AccAligned>(acc + i, _mm_addsub_pd(t, _mm_mul_pd(_mm_shuffle_pd(va, va, 1), bi)));
        }
    }
    if (k < count) {
        const std::int64_t i = 2 * k;
        acc[i] = (acc[i] + a[i] * b[i]) - a[i + 1] * b[i + 1];
        acc[i + 1] = (acc[i + 1] + a[i + 1] * b[i]) + a[i] * b[i + 1];
    }
}

}  // namespace

void fftCplxMul(const double* a, const double* b, double* dst, std::uint32_t count) {
    if (aligned16(dst)) {
        if (aligned16(a))
            mulLoop<true, true>(a, b, dst, count);
        else
            mulLoop<false, true>(a, b, dst, count);
    } else {
        mulLoop<false, false>(a, b, dst, count);
    }
}

void fftCplxMulInPlace(const double* src, double* srcdst, std::uint32_t count) {
    fftCplxMul(src, srcdst, srcdst, count);
}

void fftCplxMulAcc(const double* a, const double* b, double* acc, std::int32_t count) {
    const int path = (aligned16(acc) ? 4 : 0) | (aligned16(a) ? 2 : 0) | (aligned16(b) ? 1 : 0);
    switch (path) {
        case 0: mulAccLoop<false, false, false>(a, b, acc, count); break;
        case 1: mulAccLoop<false, false, true>(a, b, acc, count); break;
        case 2: mulAccLoop<false, true, false>(a, b, acc, count); break;
        case 3: mulAccLoop<false, true, true>(a, b, acc, count); break;
        case 4: mulAccLoop<true, false, false>(a, b, acc, count); break;
        case 5: mulAccLoop<true, false, true>(a, b, acc, count); break;
        case 6: mulAccLoop<true, true, false>(a, b, acc, count); break;
        default: mulAccLoop<true, true, true>(a, b, acc, count); break;
    }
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
    const std::uint32_t count = static_cast<std::uint32_t>(n - start) / 2;
    if (count) fftCplxMulInPlace(src + start, srcdst + start, count);
    return fftStsOk;
}

std::int32_t fftMulPacked(const double* a, const double* b, double* dst, std::int32_t n) {
    // The diversions come before any check, as callers of every level rely on.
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
    const std::uint32_t count = static_cast<std::uint32_t>(n - start) / 2;
    if (count) fftCplxMul(a + start, b + start, dst + start, count);
    return fftStsOk;
}

std::int32_t fftAddProduct(const double* a, const double* b, double* acc, std::int32_t count) {
    if (!a || !b || !acc) return fftStsNullPtr;
    if (count <= 0) return fftStsBadLength;
    fftCplxMulAcc(a, b, acc, count);
    return fftStsOk;
}

}  // namespace zel::ZEL_FFT_BUILD
