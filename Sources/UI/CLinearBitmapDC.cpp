#include "UI/CLinearBitmapDC.h"

#include <algorithm>
#include <cmath>

#include "Core/Numeric.h"
#include "Platform/CSurfaceTarget.h"

namespace zel {

namespace {

int64_t floorToGrid(int64_t v, int64_t g) noexcept
{
    const int64_t r = v % g;
    return r < 0 ? v - r - g : v - r;
}

int64_t ceilToGrid(int64_t v, int64_t g) noexcept
{
    return floorToGrid(v + g - 1, g);
}

} // namespace

CLinearBitmapDC::~CLinearBitmapDC() = default;

CError* CLinearBitmapDC::resize(int32_t width, int32_t height, bool)
{
    // These pixels go to the screen, and a sector's views need not paint all of it: a new
    // image starts black rather than showing whatever the memory held before.
    return CLinearBitmap::resize(width, height, true);
}

void CLinearBitmapDC::releaseImage()
{
    CLinearBitmap::resize(0, 0, false);
}

void CLinearBitmapDC::draw(CSurfaceTarget* surface, const CRect& dirty)
{
    const CRect area = placement.intersect(dirty);
    if (area.isEmpty())
        return;
    const int64_t g = pixelGrid > 0 ? pixelGrid : 1;
    int64_t x0 = floorToGrid(area.x, g);
    int64_t y0 = floorToGrid(area.y, g);
    int64_t x1 = ceilToGrid(int64_t(area.x) + area.width, g);
    int64_t y1 = ceilToGrid(int64_t(area.y) + area.height, g);
    if (getPixels() == nullptr || surface == nullptr)
        return;
    // Widening may reach past the bitmap when its placement is not on the grid: such pixels do
    // not exist and are left out rather than read from outside the buffer.
    x0 = std::max<int64_t>(x0, placement.x);
    y0 = std::max<int64_t>(y0, placement.y);
    x1 = std::min<int64_t>(x1, int64_t(placement.x) + getWidth());
    y1 = std::min<int64_t>(y1, int64_t(placement.y) + getHeight());
    if (x1 <= x0 || y1 <= y0)
        return;
    const int64_t w = x1 - x0;
    const int64_t h = y1 - y0;
    const CSurfaceRect source{int32_t(x0 - placement.x), int32_t(y0 - placement.y), int32_t(w), int32_t(h)};
    CSurfaceRect destination{int32_t(x0), int32_t(y0), int32_t(w), int32_t(h)};
    if (scale != 1.0) {
        if (!(scale > 0.0) || !std::isfinite(scale))
            return;
        const double dx = double(roundHalfAway(double(x0) / scale));
        const double dy = double(roundHalfAway(double(y0) / scale));
        const double dw = double(roundHalfAway(double(w) / scale));
        const double dh = double(roundHalfAway(double(h) / scale));
        // Beyond 32 bits the destination cannot be put anywhere.
        if (std::fabs(dx) > 2e9 || std::fabs(dy) > 2e9 || dw > 2e9 || dh > 2e9 || dw < 1 || dh < 1)
            return;
        destination = CSurfaceRect{int32_t(dx), int32_t(dy), int32_t(dw), int32_t(dh)};
    }
    surface->put(getPixels(), getWidth(), getHeight(), getStride(), source, destination);
}

} // namespace zel
