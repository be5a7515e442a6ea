#pragma once

#include <cstdint>

#include "dsp/kernels/CDCDAWKernel.h"
#include "dsp/kernels/CDCDAWKernelSet.h"

namespace zel {

// The constant kernel tables, shared by every instance.
// Half-band: "DCDAW_flthbf2i", "DCDAW_flthbf2", ... "DCDAW_flthbf16i", "DCDAW_flthbf16"; the number
// is the total coefficient count 2k, the "i" record initialises (and updates) order k.
extern const CDCDAWKernel hbfKernelTable[16];
// "DCDAW_fltbiqi", "DCDAW_fltbiqu", "DCDAW_fltbiqcommon".
extern const CDCDAWKernel magnusKernelTable[3];
// The three above (the same functions), then "DCDAW_fltbiqlp", "DCDAW_fltbiqhp", "DCDAW_fltbiqbp",
// "DCDAW_fltbiqnotch".
extern const CDCDAWKernel rbjKernelTable[7];

// Filter-kind keys of the filter workspace.
constexpr int32_t kHalfBandMinOrder = 1;
constexpr int32_t kHalfBandMaxOrder = 8;
constexpr int32_t kBiquadCommonKey = 11; // + 1 low-pass, + 2 high-pass, + 3 band-pass, + 4 notch
constexpr int32_t kBiquadNotchKey = 15;

// The kernels and state size a filter kind uses: keys 1..8 (half-band order) and 11..15
// (biquad output forms). False, and out untouched, for any other key.
bool getStandardKernelSet(int32_t key, CDCDAWKernelSet& out) noexcept;

// Samples of the biquad coefficient crossfade at a sample rate: 25 ms rounded half away from
// zero, at least 1 (also for a rate that is zero, negative or not finite).
int32_t biquadRampLength(double sampleRate) noexcept;

} // namespace zel
