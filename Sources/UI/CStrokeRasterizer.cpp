/*
 * Stamps brush masks along a polyline into a byte buffer that keeps the largest coverage per
 * pixel. prepare must size the buffer before rasterise, which marks the rows empty, clips each
 * segment and calls stamp at evenly spaced fixed-point positions. stamp grows the span of each row
 * it touches, and the getters hand out those spans and their coverage bytes.
 */
#include "UI/CStrokeRasterizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Core/CMemPool.h"
#include "Core/Numeric.h"
#include "Other/CBrush.h"
#include "UI/CSegmentClip.h"

namespace zel {

namespace {

constexpr double kFixedOne = 1048576.0; // 2^20

} // namespace

CStrokeRasterizer::~CStrokeRasterizer()
{
    if (buffer != nullptr)
        freePoolBlock(buffer);
}

void CStrokeRasterizer::prepare(int32_t newWidth, int32_t newHeight)
{
    // The same size keeps the block with its old rows; rasterise is what empties them.
    if (buffer != nullptr && newWidth == width && newHeight == height)
        return;
    if (buffer != nullptr)
        freePoolBlock(buffer);
    // Reset before the early return below, so that hasBuffer never reports a freed block.
    buffer = nullptr;
    firstRow = nullptr;
    width = newWidth;
    height = newHeight;
    // Each row has 8 bytes for the two span ends and 32 for both margins: width 100 gives 140.
    rowStride = width + 40;
    if (width <= 0 && height <= 0)
        return;
    buffer = static_cast<uint8_t*>(allocBlock(size_t(height + 2 * margin) * size_t(rowStride)));
    firstRow = buffer;
}

int32_t CStrokeRasterizer::getSpanStart(int32_t row) const noexcept
{
    int32_t v;
    // Copied bytewise because a row need not start on a 4-byte boundary: the stride follows the
    // width.
    std::memcpy(&v, rowAt(row), 4);
    return v;
}

int32_t CStrokeRasterizer::getSpanEnd(int32_t row) const noexcept
{
    int32_t v;
    std::memcpy(&v, rowAt(row) + 4, 4);
    return v;
}

const uint8_t* CStrokeRasterizer::getCoverage(int32_t row) const noexcept
{
    return rowAt(row) + 8;
}

void CStrokeRasterizer::rasterise(const double* points, int32_t count, const CBrush& brush, int32_t x, int32_t y)
{
    if (buffer == nullptr)
        return;
    masks = brush.getMasks();
    side = int32_t(brush.getSide());
    bits = int32_t(brush.getSubPixelBits());
    maskRowLength = side << bits;
    phaseMask = (1 << bits) - 1;
    positionShift = 20 - bits;

    // Moves a point from bitmap pixels to the top left corner of its mask in the buffer.
    const double d = double(margin) - brush.getCentreOffset();
    // Limits corners to places where the whole mask fits: width 100 and side 5 give about 0 to
    // 127.
    const CSegmentClip box(0.00001, 0.00001, width - side + 2 * margin - 0.00001, height - side + 2 * margin - 0.00001);
    // Only the span start is reset. The end and the coverage bytes stay stale, so stamp must set
    // each byte it adds to a span.
    const int32_t empty = -1;
    for (int32_t r = 0; r < height + 2 * margin; ++r)
        std::memcpy(rowAt(r), &empty, 4);
    if (count < 2 || masks == nullptr || side < 1)
        return;

    const double diameter = brush.getDiameter();
    for (int32_t i = 0; i + 1 < count; ++i) {
        double ax = points[2 * i] + x + d, ay = points[2 * i + 1] + y + d;
        double bx = points[2 * i + 2] + x + d, by = points[2 * i + 3] + y + d;
        const bool last = i + 2 == count;
        if (!box.clip(ax, ay, bx, by)) {
            if (last)
                return;
            continue;
        }
        const double length = std::hypot(bx - ax, by - ay);
        // Stamps lie about diameter / 3.7 apart: length 10 and diameter 4 give 9 steps.
        double steps = diameter > 0.0 ? std::floor(length * 3.7 / diameter) : 1.0;
        // The negated test also turns a NaN into one step.
        if (!(steps >= 2.0))
            steps = 1.0;
        steps = std::min(steps, 1e6);
        const int64_t n = int64_t(steps);
        const int64_t stepX = roundHalfAway((bx - ax) * kFixedOne / double(n));
        const int64_t stepY = roundHalfAway((by - ay) * kFixedOne / double(n));
        int64_t fx = int64_t(std::floor(ax * kFixedOne));
        int64_t fy = int64_t(std::floor(ay * kFixedOne));
        for (int64_t k = 0; k < n; ++k) {
            stamp(fx, fy);
            fx += stepX;
            fy += stepY;
        }
        // A segment leaves out its end point because the next one starts there; only the last must
        // add it.
        if (last)
            stamp(int64_t(std::floor(bx * kFixedOne)), int64_t(std::floor(by * kFixedOne)));
    }
}

void CStrokeRasterizer::stamp(int64_t fixedX, int64_t fixedY) noexcept
{
    // Keeps the pixel and its sub-pixel phase: with bits 2, 5.75 becomes 23, which splits into
    // pixel 5 and phase 3.
    const int64_t sx = fixedX >> positionShift;
    const int64_t sy = fixedY >> positionShift;
    // Rounding of the steps may drift a hair past the clipped segment: stay inside the buffer.
    const int32_t px = int32_t(std::clamp<int64_t>(sx >> bits, 0, width + 2 * margin - side));
    const int32_t py = int32_t(std::clamp<int64_t>(sy >> bits, 0, height + 2 * margin - side));
    const int32_t phaseX = int32_t(sx & phaseMask);
    const int32_t phaseY = int32_t(sy & phaseMask);
    // A mask row holds all horizontal phases side by side. With side 5 and bits 2, phases x 3 and
    // y 1 start at byte 5 * 20 + 15 = 115.
    const uint8_t* mask = masks + int64_t(phaseY) * side * maskRowLength + int64_t(phaseX) * side;
    for (int32_t r = 0; r < side; ++r, mask += maskRowLength) {
        uint8_t* row = rowAt(py + r);
        uint8_t* bytes = row + 8;
        int32_t start, end;
        std::memcpy(&start, row, 4);
        std::memcpy(&end, row + 4, 4);
        const int32_t stop = px + side;
        if (start < 0) {
            start = px;
            end = stop;
            std::memcpy(bytes + px, mask, size_t(side));
        } else if (px >= start && stop <= end) {
            for (int32_t i = 0; i < side; ++i)
                bytes[px + i] = std::max(bytes[px + i], mask[i]);
        } else if (px >= start && px < end) {
            // Overlap on the right: span 10 to 15 with px 12 and side 5 merges 12 to 14, copies 15
            // and 16, and ends at 17.
            for (int32_t c = px; c < end; ++c)
                bytes[c] = std::max(bytes[c], mask[c - px]);
            std::memcpy(bytes + end, mask + (end - px), size_t(stop - end));
            end = stop;
        } else if (px >= end) {
            // The gap between the old end and the mask holds stale bytes and must be zeroed once
            // the span covers it.
            std::memset(bytes + end, 0, size_t(px - end));
            std::memcpy(bytes + px, mask, size_t(side));
            end = stop;
        } else {
            // px < start: the span grows to the left; its end stays, since every span is at least
            // one side wide.
            if (px + 1 < start)
                std::memset(bytes + px + 1, 0, size_t(start - px - 1));
            if (stop > end)
                std::memset(bytes + end, 0, size_t(stop - end));
            bytes[px] = mask[0];
            for (int32_t i = 1; i < side; ++i)
                bytes[px + i] = std::max(bytes[px + i], mask[i]);
            start = px;
            end = std::max(end, stop);
        }
        std::memcpy(row, &start, 4);
        std::memcpy(row + 4, &end, 4);
    }
}

} // namespace zel
