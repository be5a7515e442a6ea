/*
 * Gathers the SSE2 build of the blends and the fill into one table.
 */
#include "UI/RasterBlendLevel.h"
#include "UI/RasterKernels.h"

namespace zel::raster {

const CRasterKernels& sse2Kernels() noexcept
{
    static constexpr CRasterKernels table = {"sse2", sse2::blendConst, sse2::blendSpan, sse2::fillConst};
    return table;
}

} // namespace zel::raster
