#pragma once

#include <cstdint>

namespace zel {

struct CDCDAWKernel;

// One kernel call. Slots by kind:
//   init, update: data[0] state (written), data[1] coefficients (read), count = coefficients,
//                 scalar = sample rate
//   process:      data[0] output (written), data[1] state, data[2] input, count = frames
// The record is recycled through the kernel context's free list, so it is reused across calls.
struct CDCDAWInvocation {
    const CDCDAWKernel* kernel;
    uint8_t** flagPair; // two flag addresses a kernel asks the caller to raise; no kernel does yet
    int32_t count;
    double scalar;
    double* blocks[5]; // work blocks held for the call, one reference each
    double* data[5];   // sample pointers the kernel uses; data[i] is the start of blocks[i]
    CDCDAWInvocation* next;
};

} // namespace zel
