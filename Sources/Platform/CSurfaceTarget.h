#pragma once

#include <cstdint>

#include "Platform/CSurfaceRect.h"

namespace zel {

// Where a finished raster is shown: an editor window, or memory in headless tests.
//
// A raster is rows top to bottom of 4 bytes a pixel: red, green, blue and a fourth byte that is
// never shown. A put copies (no blending) the source rectangle of the raster to the destination
// rectangle of the target; when their sizes differ, every destination pixel takes the source
// pixel nearest to its centre.
class CSurfaceTarget {
public:
    virtual ~CSurfaceTarget() = default;

    // False when nothing was put: an empty rectangle, a source that does not lie wholly inside
    // the raster, or a failure of the target.
    virtual bool put(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride,
                     const CSurfaceRect& source, const CSurfaceRect& destination) = 0;

    // The puts between these two belong to one picture: a target may hold them back and show
    // them together at endPuts. Outside such a pair each put is shown on its own.
    virtual void beginPuts() {}
    virtual void endPuts() {}

    // The source offset (0 .. sourceLength - 1) that destination offset i
    // (0 .. destinationLength - 1) shows.
    static int32_t nearestSource(int32_t i, int32_t sourceLength, int32_t destinationLength) noexcept
    {
        return int32_t((2 * int64_t(i) + 1) * sourceLength / (2 * int64_t(destinationLength)));
    }

    // Whether a put with these arguments reads only inside the raster.
    static bool isValidPut(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride,
                           const CSurfaceRect& source, const CSurfaceRect& destination) noexcept
    {
        if (pixels == nullptr || width < 1 || height < 1 || int64_t(stride) < int64_t(width) * 4)
            return false;
        if (source.width < 1 || source.height < 1 || destination.width < 1 || destination.height < 1)
            return false;
        return source.x >= 0 && source.y >= 0 && int64_t(source.x) + source.width <= width &&
               int64_t(source.y) + source.height <= height;
    }
};

} // namespace zel
