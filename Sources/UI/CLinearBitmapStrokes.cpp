// The raster's anti-aliased strokes with a disc brush.

#include <algorithm>
#include <cmath>

#include "Other/CBrush.h"
#include "Other/CColor.h"
#include "UI/CCurvePaintRecord.h"
#include "UI/CLinearBitmap.h"
#include "UI/CSegmentClip.h"
#include "UI/CStrokeRasterizer.h"
#include "UI/RasterKernels.h"

namespace zel {

// Creates the rasterizer on first use and keeps it for later strokes. prepare runs on each call
// because it takes the bitmap's current width and height.
void CLinearBitmap::prepareRasterizer()
{
    if (strokeRasterizer == nullptr)
        strokeRasterizer = new CStrokeRasterizer;
    strokeRasterizer->prepare(width, height);
}

// Blends the coverage left in the rasterizer by the rasterise call just before, so it has to
// follow that call directly. The coverage has a margin on both axes: bitmap pixel (x, y) lies at
// row y + m, column x + m.
void CLinearBitmap::compositeStroke(const CCurvePaintRecord& record, const CRect& clip)
{
    const uint32_t pixel = colorPixel(record.color, record.shade);
    const double colorOpacity = record.color != nullptr ? record.color->getOpacity() : 1.0;
    // Opacity becomes a whole number from 0 to 128, for example 1.0 with a colour opacity of 0.5
    // gives 64. The clamp keeps the later product c * o at or below 255 * 128 = 32640.
    const int32_t o = std::clamp(roundQ15(record.opacity * 128.0 * colorOpacity), 0, 128);
    const CRect area = clip.intersect(getBounds());
    const auto& blend = raster::kernels().blendConst;
    const int32_t m = CStrokeRasterizer::margin;
    for (int32_t y = area.y; y < area.y + area.height; ++y) {
        const int32_t row = y + m;
        // A negative start marks a row without coverage.
        const int32_t start = strokeRasterizer->getSpanStart(row);
        if (start < 0)
            continue;
        // The span counts coverage columns, so the margin comes off before it is cut to the area.
        // If nothing is left, from is not below to and the inner loop does not run.
        const int32_t from = std::max(start - m, area.x);
        const int32_t to = std::min(strokeRasterizer->getSpanEnd(row) - m, area.x + area.width);
        const uint8_t* coverage = strokeRasterizer->getCoverage(row);
        uint8_t* p = pixels + ptrdiff_t(y) * stride;
        for (int32_t x = from; x < to; ++x) {
            const int32_t c = coverage[x + m];
            if (c >= 3)
                blend(p + ptrdiff_t(x) * 4, 1, pixel, c * o);
        }
    }
}

void CLinearBitmap::strokePolyline(const CCurvePaintRecord& record, int32_t x, int32_t y, const CRect& clip)
{
    if (record.brush == nullptr || record.points == nullptr || pixels == nullptr)
        return;
    prepareRasterizer();
    strokeRasterizer->rasterise(record.points, record.pointCount, *record.brush, x, y);
    compositeStroke(record, clip);
}

// Works like strokePolyline, but hands the rasterizer just the run of points that visibleColumns
// selects for the clip.
void CLinearBitmap::strokeCurve(const CCurvePaintRecord& record, int32_t x, int32_t y, const CRect& clip)
{
    if (record.brush == nullptr || pixels == nullptr)
        return;
    int32_t start = 0, count = 0;
    if (!visibleColumns(record, x, clip, int32_t(record.brush->getSide()), start, count))
        return;
    prepareRasterizer();
    // A point takes two entries, x then y, so the index of the first point is doubled.
    strokeRasterizer->rasterise(record.points + 2 * start, count, *record.brush, x, y);
    compositeStroke(record, clip);
}

// Draws by placing the brush's ready-made masks along the line, without the rasterizer. Stamps
// overlap and each blends over the result of the one before, so partial opacity builds up where
// they meet.
void CLinearBitmap::stampPolyline(const CCurvePaintRecord& record, int32_t x, int32_t y, const CRect& clip)
{
    const CBrush* brush = record.brush;
    if (brush == nullptr || brush->getMasks() == nullptr || record.points == nullptr || record.pointCount < 1
        || pixels == nullptr)
        return;
    const uint32_t pixel = colorPixel(record.color, record.shade);
    const double colorOpacity = record.color != nullptr ? record.color->getOpacity() : 1.0;
    const int64_t q = roundQ15(record.opacity * 32768.0 * colorOpacity);
    const double offX = x - brush->getCentreOffset();
    const double offY = y - brush->getCentreOffset();
    const CRect area = clip.intersect(getBounds());
    const int32_t side = int32_t(brush->getSide());
    const int32_t bits = int32_t(brush->getSubPixelBits());
    const int32_t atlasStride = int32_t(brush->getAtlasStride());

    auto stampAt = [&](double sx, double sy) {
        // Written as a negated test so that NaN is rejected too; the limit keeps the conversions
        // to int32_t below in range.
        if (!(std::fabs(sx) < 1e9 && std::fabs(sy) < 1e9))
            return;
        // floor keeps the fraction from 0 up to 1 for negative positions as well. With 2 bits,
        // 10.75 gives pixel 10 and mask 3, and -0.25 gives pixel -1 and mask 3.
        const int32_t px = int32_t(std::floor(sx)), py = int32_t(std::floor(sy));
        const int32_t fx = int32_t((sx - px) * double(1 << bits));
        const int32_t fy = int32_t((sy - py) * double(1 << bits));
        const int32_t x0 = std::max(px, area.x), x1 = std::min(px + side, area.x + area.width);
        const int32_t y0 = std::max(py, area.y), y1 = std::min(py + side, area.y + area.height);
        if (x0 >= x1 || y0 >= y1)
            return;
        // The atlas is a grid of side by side masks: fy picks the row of masks and fx the one
        // within it.
        const uint8_t* block = brush->getMasks() + int64_t(fy) * side * atlasStride + int64_t(fx) * side;
        for (int32_t r = y0; r < y1; ++r) {
            const uint8_t* mask = block + int64_t(r - py) * atlasStride;
            uint8_t* p = pixels + ptrdiff_t(r) * stride;
            for (int32_t c = x0; c < x1; ++c) {
                const int64_t s = mask[c - px];
                uint8_t* d = p + ptrdiff_t(c) * 4;
                for (int k = 0; k < 3; ++k) {
                    const int64_t dv = d[k];
                    const int64_t cv = (pixel >> (8 * k)) & 0xFF;
                    // At or above minStoreQ the opacity is left out, which saves its
                    // multiplication. For old value 0, colour 255 and mask 128 this gives 127;
                    // with q at 16384 the second form gives 63. The shift of 23 joins the mask's 8
                    // bits and the opacity's 15.
                    d[k] = uint8_t(q >= CLinearBitmap::minStoreQ ? dv + (((cv - dv) * s) >> 8)
                                                                 : dv + (((cv - dv) * s * q) >> 23));
                }
            }
        }
    };

    const CSegmentClip box(area.x - 15.99999, area.y - 15.99999, area.x + area.width + 15.99999,
                           area.y + area.height + 15.99999);
    const double diameter = brush->getDiameter();
    // A single point has no segment, so it starts as skipped and gets its one stamp after the
    // loop.
    bool lastSkipped = record.pointCount < 2;
    for (int32_t i = 0; i + 1 < record.pointCount; ++i) {
        double ax = record.points[2 * i] + offX, ay = record.points[2 * i + 1] + offY;
        double bx = record.points[2 * i + 2] + offX, by = record.points[2 * i + 3] + offY;
        const bool visible = box.clip(ax, ay, bx, by);
        if (i + 2 == record.pointCount)
            lastSkipped = !visible;
        if (!visible)
            continue;
        // Spaces stamps about a third of the diameter apart: length 20 and diameter 6 give 10
        // steps. Shorter segments, a zero diameter and NaN end up with one.
        double steps = diameter > 0.0 ? std::floor(std::hypot(bx - ax, by - ay) * 3.0 / diameter) : 1.0;
        if (!(steps >= 2.0))
            steps = 1.0;
        const int64_t n = int64_t(std::min(steps, 1e6));
        const double dx = (bx - ax) / double(n), dy = (by - ay) / double(n);
        double sx = ax, sy = ay;
        // The segment's end gets no stamp here, since the next segment starts there and a joint
        // would otherwise be blended twice.
        for (int64_t k = 0; k < n; ++k, sx += dx, sy += dy)
            stampAt(sx, sy);
    }
    if (lastSkipped) {
        const int32_t last = record.pointCount - 1;
        stampAt(record.points[2 * last] + offX, record.points[2 * last + 1] + offY);
    }
}

} // namespace zel
