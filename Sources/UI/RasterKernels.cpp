/*
 * Chooses between the SSSE3 and SSE2 kernel tables by asking the processor.
 */
#include "UI/RasterKernels.h"

namespace zel::raster {

const CRasterKernels& ssse3KernelTable() noexcept;

const CRasterKernels* ssse3Kernels() noexcept
{
    return __builtin_cpu_supports("ssse3") ? &ssse3KernelTable() : nullptr;
}

const CRasterKernels& kernels() noexcept
{
    // Initialised on the first call, thread-safely; later calls reuse the pointer.
    static const CRasterKernels* const chosen = ssse3Kernels() != nullptr ? ssse3Kernels() : &sse2Kernels();
    return *chosen;
}

} // namespace zel::raster
