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

// The level to run when `requested` is forced on a processor with these features: the
// requested one if the processor has it, else the best one it has below it (each level
// needs the instructions of the levels below). Out-of-range requests are clamped to 0..4.
std::int32_t cpuForcedCodeLevel(std::uint64_t features, std::int32_t requested);

// Sets fftCodeLevel to the forced level on the host processor (tests and benchmarks that
// run a lower level) and returns it. Same threading rule as cpuDispatchInit.
std::int32_t cpuDispatchForceLevel(std::int32_t requested);

}  // namespace zel
