#pragma once

#include <cstdint>

#include "dsp/convolution/CSampleBlockSource.h"

namespace zel {

class CAudioBlockPool;

// Hands a convolver work blocks of one of the instance's pools, so its buffers are accounted
// and recycled with every other block of the instance. Each buffer is a block with one holder,
// the convolver; giving it back drops that holder.
class CAudioBlockSampleSource final : public CSampleBlockSource {
public:
    explicit CAudioBlockSampleSource(CAudioBlockPool* pool) noexcept : pool(pool) {}

    double* takeSamples(int32_t count) noexcept override;
    void releaseSamples(double* samples) noexcept override;

    CAudioBlockPool* getPool() const noexcept { return pool; }

private:
    CAudioBlockPool* pool;
};

} // namespace zel
