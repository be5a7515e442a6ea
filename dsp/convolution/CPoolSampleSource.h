#pragma once

#include <atomic>
#include <cstdint>

#include "dsp/convolution/CSampleBlockSource.h"

namespace zel {

// Sample buffers from the framework's memory pools (the system allocator above their largest
// class), with a count of the buffers out, so a test can see that everything came back.
class CPoolSampleSource final : public CSampleBlockSource {
public:
    double* takeSamples(int32_t count) noexcept override;
    void releaseSamples(double* samples) noexcept override;

    int32_t getBuffersOut() const noexcept { return buffersOut.load(std::memory_order_relaxed); }

private:
    std::atomic<int32_t> buffersOut{0};
};

} // namespace zel
