#pragma once

#include <cstdint>

#include "dsp/kernels/CDCDAWKernel.h"

namespace zel {

// The kernels of one filter kind and the size of the state block they share.
struct CDCDAWKernelSet {
    const CDCDAWKernel* init;
    const CDCDAWKernel* update;
    const CDCDAWKernel* process;
    int32_t stateBytes;
};

} // namespace zel
