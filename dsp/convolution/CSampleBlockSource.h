#pragma once

#include <cstdint>

namespace zel {

// Where a convolver takes its sample buffers from. The audio layer hands one backed by the
// instance's work-block pool; tests and tools use CPoolSampleSource. The convolver takes its
// buffers while it is set up and gives them all back when it is destroyed, never while it
// processes.
class CSampleBlockSource {
public:
    // At least count doubles, 16-byte aligned, contents undefined. Never null.
    virtual double* takeSamples(int32_t count) noexcept = 0;
    // A buffer from takeSamples, given back once.
    virtual void releaseSamples(double* samples) noexcept = 0;

protected:
    ~CSampleBlockSource() = default;
};

} // namespace zel
