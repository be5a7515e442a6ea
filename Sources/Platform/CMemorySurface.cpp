/*
 * Copies 4-byte source pixels onto a screen of 3 bytes a pixel, choosing one source pixel for each
 * destination pixel. A put is validated first, then recorded, then painted where it meets the
 * screen, so a rejected one changes neither the record nor the screen. getPixel reads the stored
 * bytes back.
 */
#include "Platform/CMemorySurface.h"

#include <algorithm>

namespace zel {

// The screen size uses this->width and this->height, the clamped members, because the plain names
// mean the unclamped parameters here.
CMemorySurface::CMemorySurface(int32_t width, int32_t height)
    : width(std::max(width, 0)), height(std::max(height, 0)), screen(size_t(this->width) * size_t(this->height) * 3, 0)
{
}

bool CMemorySurface::put(const uint8_t* pixels, int32_t rasterWidth, int32_t rasterHeight, int32_t stride,
                         const CSurfaceRect& source, const CSurfaceRect& destination)
{
    if (!isValidPut(pixels, rasterWidth, rasterHeight, stride, source, destination))
        return false;
    puts.push_back(Put{source, destination});
    // 64-bit sums keep position plus size from overflowing. On a screen 100 wide, x = -10 with
    // width 50 gives left 0 and right 40.
    const int64_t top = std::max<int64_t>(0, destination.y);
    const int64_t bottom = std::min<int64_t>(height, int64_t(destination.y) + destination.height);
    const int64_t left = std::max<int64_t>(0, destination.x);
    const int64_t right = std::min<int64_t>(width, int64_t(destination.x) + destination.width);
    for (int64_t y = top; y < bottom; ++y) {
        const int32_t sy = source.y + nearestSource(int32_t(y - destination.y), source.height, destination.height);
        const uint8_t* row = pixels + int64_t(sy) * stride;
        uint8_t* out = screen.data() + (y * width + left) * 3;
        for (int64_t x = left; x < right; ++x, out += 3) {
            const int32_t sx = source.x + nearestSource(int32_t(x - destination.x), source.width, destination.width);
            const uint8_t* p = row + int64_t(sx) * 4;
            out[0] = p[0];
            out[1] = p[1];
            out[2] = p[2];
        }
    }
    return true;
}

uint32_t CMemorySurface::getPixel(int32_t x, int32_t y) const noexcept
{
    if (x < 0 || y < 0 || x >= width || y >= height)
        return 0;
    const uint8_t* p = screen.data() + (size_t(y) * size_t(width) + size_t(x)) * 3;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
}

} // namespace zel
