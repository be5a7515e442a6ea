#include "dsp/kernels/DCDAWThetaKernels.h"

#include <atomic>

#include "dsp/fft/FftCpu.h"
#include "dsp/fft/FftDispatch.h"
#include "dsp/kernels/ThetaLaneKernel.h"

namespace zel {

namespace {

constexpr int32_t kAvxLevel = 4;
// Lane groups run side by side: with two lanes a group leaves the core idler than with four, and
// the effect's bands fill eight groups of two at 10 to 16 bands (measured best among 1 to 8).
constexpr int kSse2Groups = 8;

// -1: the FFT's level.
std::atomic<int32_t> forcedLevel{-1};

bool runsAvx() noexcept
{
    const int32_t forced = forcedLevel.load(std::memory_order_relaxed);
    return (forced >= 0 ? forced : fftCodeLevel.load(std::memory_order_relaxed)) >= kAvxLevel;
}

} // namespace

void thetaChainsProcessSse2(CThetaChainState* const* chains, const double* const* in, double* const* out,
                            int32_t count, int32_t frameCount) noexcept
{
    runChains<CThetaLanes2, CThetaLanes2, kSse2Groups>(chains, in, out, count, frameCount);
}

void thetaChainsProcess(CThetaChainState* const* chains, const double* const* in, double* const* out,
                        int32_t count, int32_t frameCount) noexcept
{
    if (count <= 0 || frameCount <= 0)
        return;
    if (runsAvx())
        thetaChainsProcessAvx(chains, in, out, count, frameCount);
    else
        thetaChainsProcessSse2(chains, in, out, count, frameCount);
}

int32_t thetaChainLanes() noexcept
{
    return runsAvx() ? 4 : 2;
}

int32_t thetaChainsForceLevel(int32_t requested) noexcept
{
    if (requested < 0) {
        forcedLevel.store(-1, std::memory_order_relaxed);
        return fftCodeLevel.load(std::memory_order_relaxed);
    }
    std::uint64_t features = 0;
    cpuGetFeatures(&features);
    const int32_t level = cpuForcedCodeLevel(features, requested);
    forcedLevel.store(level, std::memory_order_relaxed);
    return level;
}

} // namespace zel
