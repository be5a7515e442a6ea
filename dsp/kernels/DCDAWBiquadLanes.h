#pragma once

#include <cstdint>

#include "dsp/kernels/CBiquadState.h"

namespace zel {

struct CDCDAWKernel;

// True for the process kernel of the biquad's common output form (b0 w0 + b1 w1 + b2 w2).
bool biquadIsCommonProcess(const CDCDAWKernel* kernel) noexcept;

// Runs `count` independent biquads of the common form, none of them crossfading (rampLeft 0):
// filter k reads frameCount samples of in[k] and writes out[k]. Each recursion is a chain of
// dependent operations per sample, so one filter alone leaves the core mostly idle; here pairs
// of filters share the lanes of a vector and several pairs run in one loop. Every output is the
// process kernel's bit for bit. No output may overlap an input.
void biquadCommonLanes(CBiquadState* const* states, const double* const* in, double* const* out, int32_t count,
                       int32_t frameCount) noexcept;

// Collects the biquads of several filter processes over one block, to run them in one call.
// Fixed capacity: a full bank, or one handed a different block length, runs what it holds first.
class CBiquadBank {
public:
    static constexpr int32_t kCapacity = 64;

    void add(CBiquadState* state, const double* in, double* out, int32_t frameCount) noexcept
    {
        if (count == kCapacity || (count > 0 && frameCount != frames))
            flush();
        frames = frameCount;
        states[count] = state;
        inputs[count] = in;
        outputs[count] = out;
        ++count;
    }

    void flush() noexcept
    {
        if (count > 0)
            biquadCommonLanes(states, inputs, outputs, count, frames);
        count = 0;
    }

private:
    CBiquadState* states[kCapacity];
    const double* inputs[kCapacity];
    double* outputs[kCapacity];
    int32_t count = 0;
    int32_t frames = 0;
};

} // namespace zel
