#include "dsp/kernels/DCDAWThetaKernels.h"

#include <atomic>

#include "dsp/fft/FftDispatch.h"
#include "dsp/kernels/ThetaLaneKernel.h"

namespace zel {

namespace {

constexpr int32_t kAvxLevel = 4;

bool runsAvx() noexcept
{
    return fftCodeLevel.load(std::memory_order_relaxed) >= kAvxLevel;
}

} // namespace

void thetaChainsProcessSse2(CThetaChainState* const* chains, const double* const* in, double* const* out,
                            int32_t count, int32_t frameCount) noexcept
{
    runChains<CThetaLanes2, CThetaLanes2>(chains, in, out, count, frameCount);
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

} // namespace zel
