#pragma once

// Four complex values in two AVX registers (four real parts, then four imaginary parts) and
// the butterfly steps on them, shared by this level's kernels. Compiled only into this level.

#include <immintrin.h>

#include <cstdint>

#define ZEL_AVX_INLINE inline __attribute__((always_inline))

namespace zel::fft_avx {

struct Q4 {
    __m256d re, im;
};

ZEL_AVX_INLINE Q4 add(Q4 a, Q4 b) { return {_mm256_add_pd(a.re, b.re), _mm256_add_pd(a.im, b.im)}; }
ZEL_AVX_INLINE Q4 sub(Q4 a, Q4 b) { return {_mm256_sub_pd(a.re, b.re), _mm256_sub_pd(a.im, b.im)}; }
// a - i w and a + i w.
ZEL_AVX_INLINE Q4 subI(Q4 a, Q4 w) { return {_mm256_add_pd(a.re, w.im), _mm256_sub_pd(a.im, w.re)}; }
ZEL_AVX_INLINE Q4 addI(Q4 a, Q4 w) { return {_mm256_sub_pd(a.re, w.im), _mm256_add_pd(a.im, w.re)}; }

// Four points of the quad-split layout, starting at complex index p.
ZEL_AVX_INLINE Q4 loadQ(const double* d, std::int64_t p) {
    return {_mm256_load_pd(d + 2 * p), _mm256_load_pd(d + 2 * p + 4)};
}
ZEL_AVX_INLINE void storeQ(double* d, std::int64_t p, Q4 v) {
    _mm256_store_pd(d + 2 * p, v.re);
    _mm256_store_pd(d + 2 * p + 4, v.im);
}

// A scaled codelet run with scale 1, for the tables of unscaled codelets.
template <void (*F)(const double*, double*, double)>
void unscaled(const double* src, double* dst) {
    F(src, dst, 1.0);
}

}  // namespace zel::fft_avx
