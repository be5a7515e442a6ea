#pragma once

#include <cstdint>

namespace zel::raster {

// The blend writers of one code level. Both take n pixels of 4 bytes at any alignment and a
// weight q from 0 to 32767.
struct CRasterKernels {
    const char* name;
    // n pixels at dst blended towards one pixel.
    void (*blendConst)(uint8_t* dst, int32_t n, uint32_t pixel, int32_t q) noexcept;
    // n pixels at dst blended towards the n pixels at src.
    void (*blendSpan)(uint8_t* dst, const uint8_t* src, int32_t n, int32_t q) noexcept;
    // n pixels at dst set to one pixel.
    void (*fillConst)(uint8_t* dst, int32_t n, uint32_t pixel) noexcept;
};

// The best level this processor runs, chosen once.
const CRasterKernels& kernels() noexcept;

// Every level, for tests and benchmarks: the baseline, then SSSE3 (null when the processor
// lacks it).
const CRasterKernels& sse2Kernels() noexcept;
const CRasterKernels* ssse3Kernels() noexcept;

// One byte of the Q15 blend, and a pixel of four, for the scalar writers.
inline uint8_t blendByte(int32_t d, int32_t s, int32_t q) noexcept
{
    const int32_t v = d + (((s - d) * q + 16384) >> 15);
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

} // namespace zel::raster
