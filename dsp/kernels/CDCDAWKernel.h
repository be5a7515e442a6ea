#pragma once

#include <cstdint>

namespace zel {

struct CDCDAWInvocation;

// A constant record describing one kernel. Kernels are plain functions so that one table serves
// every instance; all their state lives in the blocks the invocation hands them.
struct CDCDAWKernel {
    void (*run)(CDCDAWInvocation* invocation);
    uint32_t blockCount; // entries of `blocks` the caller holds for the call: 2 init/update, 3 process
    uint32_t writeMask;  // bit i set: the kernel writes data[i]
    const char* kernelName;
};

} // namespace zel
