#pragma once

#include <cstdint>

#include "dsp/kernels/DCDAWThetaKernels.h"

namespace zel {

struct CThetaChainState;

// Collects the chains of several gain computers that run side by side (the bands of a band
// split) so that one kernel call advances them all. Its room is part of the object, so adding
// never allocates; a full bank, or a chain of another block length, runs what it holds first.
// Chains are independent, so when they run changes no result.
class CThetaChainBank {
public:
    static constexpr int32_t kCapacity = 128;

    // The chain's output is valid only after the next flush.
    void add(CThetaChainState* chain, const double* in, double* out, int32_t frameCount) noexcept
    {
        if (count == kCapacity || (count > 0 && frameCount != frames))
            flush();
        chains[count] = chain;
        inputs[count] = in;
        outputs[count] = out;
        frames = frameCount;
        ++count;
    }

    void flush() noexcept
    {
        if (count > 0)
            thetaChainsProcess(chains, inputs, outputs, count, frames);
        count = 0;
    }

private:
    CThetaChainState* chains[kCapacity] = {};
    const double* inputs[kCapacity] = {};
    double* outputs[kCapacity] = {};
    int32_t count = 0;
    int32_t frames = 0;
};

} // namespace zel
