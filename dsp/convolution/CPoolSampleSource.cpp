/*
 * Hands out sample buffers from allocBlock and keeps a relaxed count of those still out.
 */
#include "dsp/convolution/CPoolSampleSource.h"

#include "Core/CMemPool.h"

namespace zel {

double* CPoolSampleSource::takeSamples(int32_t count) noexcept
{
    buffersOut.fetch_add(1, std::memory_order_relaxed);
    // A count of zero or less still gets a block of one double.
    const size_t samples = count > 0 ? size_t(count) : 1;
    return static_cast<double*>(allocBlock(samples * sizeof(double)));
}

void CPoolSampleSource::releaseSamples(double* samples) noexcept
{
    if (samples == nullptr)
        return;
    buffersOut.fetch_sub(1, std::memory_order_relaxed);
    freePoolBlock(samples);
}

} // namespace zel
