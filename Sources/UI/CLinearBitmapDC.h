#pragma once

#include <cstdint>

#include "Other/CRect.h"
#include "UI/CLinearBitmap.h"

namespace zel {

class CError;
class CSurfaceTarget;

// A sector's raster as the window shows it: the render workers draw into it like into any
// bitmap, then the paint hands the part of it that meets the dirty area to the window's surface.
//
// The owner sets the scale (backing pixels per view point), the pixel grid that drawn areas are
// widened to, and the placement: where the bitmap's first pixel lies in the window's pixel
// space (y downwards) and how much of the window it covers.
class CLinearBitmapDC : public CLinearBitmap {
public:
    CLinearBitmapDC() noexcept = default;
    ~CLinearBitmapDC() override;

    // The same size keeps the pixels; 0 x 0 drops them. New pixels are not cleared (the clear
    // flag is ignored: the workers paint every pixel before it is shown). The sizes the base
    // refuses are refused alike, with its error, leaving 0 x 0.
    CError* resize(int32_t width, int32_t height, bool clear) override;
    // Drops the pixels and the size.
    void releaseImage();

    // Puts the part of the bitmap under `dirty` (window pixels), widened to the pixel grid, to
    // the surface: at its own size when the scale is exactly 1.0, else into the destination
    // divided by the scale, by nearest pixel. Nothing for an empty intersection, a bitmap
    // without pixels or a null surface.
    void draw(CSurfaceTarget* surface, const CRect& dirty);

    double scale = 1.0;
    int32_t pixelGrid = 1;
    CRect placement;
};

} // namespace zel
