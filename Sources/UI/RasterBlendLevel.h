#pragma once

// Included only by the RasterKernels*.cpp files of each code level.

#include <cstdint>
#include <cstring>

#include <emmintrin.h>
#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif

#include "UI/RasterKernels.h"

// The raster's Q15 blend and its fills on 128-bit vectors. Every result equals the per-pixel
// rule: for each of the four bytes,
//   d' = clamp(d + (((s - d) * q + 16384) >> 15), 0, 255)
// with the difference and product in signed 16-bit lanes and an arithmetic shift.
//
// The blends are compiled once per code level (RasterKernelsSse2.cpp for the x86-64 baseline,
// RasterKernelsSsse3.cpp with SSSE3's rounding multiply-high), each into a namespace of its
// own, so no inline function of one level can stand in for the other's at link time.
#if defined(__SSSE3__)
#define ZEL_RASTER_LEVEL ssse3
#else
#define ZEL_RASTER_LEVEL sse2
#endif

namespace zel::raster::ZEL_RASTER_LEVEL {

inline uint32_t blendPixel(uint32_t d, uint32_t s, int32_t q) noexcept
{
    uint32_t out = 0;
    for (int32_t shift = 0; shift < 32; shift += 8)
        out |= uint32_t(blendByte(int32_t(d >> shift & 0xFF), int32_t(s >> shift & 0xFF), q)) << shift;
    return out;
}

// The rounding multiply-high: (a * b + 0x4000) >> 15 per signed 16-bit lane. Below SSSE3 it is
// made from SSE2's halves of the product, exact whenever a * b >> 14 fits 16 bits, which holds
// for a byte difference times a weight below 32768.
inline __m128i mulhrs(__m128i a, __m128i b) noexcept
{
#if defined(__SSSE3__)
    return _mm_mulhrs_epi16(a, b);
#else
    const __m128i hi = _mm_mulhi_epi16(a, b);
    const __m128i lo = _mm_mullo_epi16(a, b);
    const __m128i shifted = _mm_or_si128(_mm_slli_epi16(hi, 2), _mm_srli_epi16(lo, 14));
    return _mm_srai_epi16(_mm_add_epi16(shifted, _mm_set1_epi16(1)), 1);
#endif
}

// Four destination pixels blended towards four source pixels.
inline __m128i blend4(__m128i d, __m128i s, __m128i q) noexcept
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i dLo = _mm_unpacklo_epi8(d, zero);
    const __m128i dHi = _mm_unpackhi_epi8(d, zero);
    const __m128i sLo = _mm_unpacklo_epi8(s, zero);
    const __m128i sHi = _mm_unpackhi_epi8(s, zero);
    const __m128i lo = _mm_add_epi16(dLo, mulhrs(_mm_sub_epi16(sLo, dLo), q));
    const __m128i hi = _mm_add_epi16(dHi, mulhrs(_mm_sub_epi16(sHi, dHi), q));
    return _mm_packus_epi16(lo, hi);
}

// n pixels at dst (any alignment) blended towards one pixel at weight q (0..32767).
inline void blendConst(uint8_t* dst, int32_t n, uint32_t pixel, int32_t q) noexcept
{
    const __m128i s = _mm_set1_epi32(int32_t(pixel));
    const __m128i weight = _mm_set1_epi16(int16_t(q));
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i* at = reinterpret_cast<__m128i*>(dst + 4 * i);
        _mm_storeu_si128(at, blend4(_mm_loadu_si128(at), s, weight));
    }
    for (; i < n; ++i) {
        uint32_t d = 0;
        std::memcpy(&d, dst + 4 * i, 4);
        d = blendPixel(d, pixel, q);
        std::memcpy(dst + 4 * i, &d, 4);
    }
}

// n pixels at dst blended towards the n pixels at src at weight q (0..32767).
inline void blendSpan(uint8_t* dst, const uint8_t* src, int32_t n, int32_t q) noexcept
{
    const __m128i weight = _mm_set1_epi16(int16_t(q));
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i* at = reinterpret_cast<__m128i*>(dst + 4 * i);
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * i));
        _mm_storeu_si128(at, blend4(_mm_loadu_si128(at), s, weight));
    }
    for (; i < n; ++i) {
        uint32_t d = 0;
        uint32_t s = 0;
        std::memcpy(&d, dst + 4 * i, 4);
        std::memcpy(&s, src + 4 * i, 4);
        d = blendPixel(d, s, q);
        std::memcpy(dst + 4 * i, &d, 4);
    }
}

// n pixels at dst set to one pixel: 32 pixels per step, then single vectors, then a tail.
inline void fillConst(uint8_t* dst, int32_t n, uint32_t pixel) noexcept
{
    const __m128i v = _mm_set1_epi32(int32_t(pixel));
    int32_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m128i* at = reinterpret_cast<__m128i*>(dst + 4 * i);
        for (int32_t k = 0; k < 8; ++k)
            _mm_storeu_si128(at + k, v);
    }
    for (; i + 4 <= n; i += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * i), v);
    for (; i < n; ++i)
        std::memcpy(dst + 4 * i, &pixel, 4);
}

} // namespace zel::raster::ZEL_RASTER_LEVEL
