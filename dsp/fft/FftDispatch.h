#pragma once

#include <atomic>
#include <cstdint>

#include "dsp/fft/FftTypes.h"

namespace zel {

inline constexpr int fftCodeLevelCount = 5;

// Processor code level of the FFT: 0 until cpuDispatchInit runs, then 0..4. Written once at
// start-up before any other thread exists; the stubs read it on every call.
extern std::atomic<std::int32_t> fftCodeLevel;

// One table of entry points per operation, indexed by the code level.
struct FftDispatchTable {
    FftProductFn addProduct[fftCodeLevelCount];
    FftTransformFn forward[fftCodeLevelCount];
    FftGetSizeFn getSize[fftCodeLevelCount];
    FftInitFn init[fftCodeLevelCount];
    FftTransformFn inverse[fftCodeLevelCount];
    FftProductFn mulPacked[fftCodeLevelCount];
};
extern const FftDispatchTable fftDispatchTable;

// Chooses fftCodeLevel from the host processor. Returns 0, fftStsForeignCpu or
// fftStsCpuUnknown; the FFT works whatever it returns.
std::int32_t cpuDispatchInit();

// The level for a feature mask and vendor, with the status cpuDispatchInit reports for it.
std::int32_t cpuSelectCodeLevel(std::uint64_t features, bool genuineIntel, std::int32_t* level);

}  // namespace zel
