#include "Audio/CAudioBlockSampleSource.h"

#include <cstdio>
#include <cstdlib>

#include "Audio/CAudioBlockPool.h"

namespace zel {

double* CAudioBlockSampleSource::takeSamples(int32_t count) noexcept
{
    // Block sizes are i32 bytes; a convolver asks for at most 2 x 16384 samples.
    constexpr int32_t maxSamples = INT32_MAX / int32_t(sizeof(double));
    if (count > maxSamples) {
        std::fprintf(stderr, "work block of %d samples exceeds the block size limit\n", int(count));
        std::abort();
    }
    return pool->alloc(count * int32_t(sizeof(double)));
}

void CAudioBlockSampleSource::releaseSamples(double* samples) noexcept
{
    if (samples != nullptr)
        releaseSharedBlock(samples);
}

} // namespace zel
