// Compiled with -mssse3; reached only through ssse3Kernels(), after the processor was asked.

#include "UI/RasterBlendLevel.h"
#include "UI/RasterKernels.h"

namespace zel::raster {

const CRasterKernels& ssse3KernelTable() noexcept
{
    static constexpr CRasterKernels table = {"ssse3", ssse3::blendConst, ssse3::blendSpan, ssse3::fillConst};
    return table;
}

} // namespace zel::raster
