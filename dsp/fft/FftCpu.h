#pragma once

#include <cstdint>

#include "dsp/fft/CCpuId.h"

namespace zel {

// Bits of the processor feature mask.
enum : std::uint64_t {
    cpuFeatureMmx = 1ull << 0,
    cpuFeatureSse = 1ull << 1,
    cpuFeatureSse2 = 1ull << 2,
    cpuFeatureSse3 = 1ull << 3,
    cpuFeatureSsse3 = 1ull << 4,
    cpuFeatureMovbe = 1ull << 5,
    cpuFeatureSse41 = 1ull << 6,
    cpuFeatureSse42 = 1ull << 7,
    cpuFeatureAvx = 1ull << 8,
    cpuFeatureAvxOsSaved = 1ull << 9,  // the OS saves the wide register state
    cpuFeatureAes = 1ull << 10,
    cpuFeaturePclmul = 1ull << 11,
    cpuFeatureFamily11 = 1ull << 12,   // leaf 0x20000001 EDX bit 1, family 11 only
    cpuFeatureRdrand = 1ull << 13,
    cpuFeatureF16c = 1ull << 14,
    cpuFeatureAvx2Fma = 1ull << 15,    // FMA, AVX2, BMI1 and BMI2 together
};

// Cached queries of the host processor.
std::int32_t cpuGetFeatures(std::uint64_t* mask);
bool cpuIsGenuineIntel();
// Largest data cache in bytes from leaf 4 (or the leaf 2 descriptors); returns 0,
// fftStsCpuUnknown or fftStsCacheUnknown, always the same after the first call.
std::int32_t getMaxCacheSize(std::int32_t* bytes);
// Largest cache known from the leaf 2 descriptors alone, 0 when they tell nothing. Used by
// the large copies and zero-fills of the baseline code level.
std::int64_t cpuDescriptorCacheBytes();

// The uncached computations behind the queries, for any processor description.
std::uint64_t cpuComputeFeatures(const CCpuId& cpu);
bool cpuComputeGenuineIntel(const CCpuId& cpu);
std::int32_t cpuComputeMaxCacheSize(const CCpuId& cpu, std::int32_t* bytes);
std::int64_t cpuComputeDescriptorCacheBytes(const CCpuId& cpu);

}  // namespace zel
