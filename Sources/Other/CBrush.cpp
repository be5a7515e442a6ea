/*
 * Renders anti-aliased discs into 8-bit coverage masks and keeps a grid of them, each shifted by a
 * fraction of a pixel, as one brush. Building fills an atlas the brush owns, while reading either
 * borrows the stream's memory or copies from it. A non-null external pointer marks the borrowed
 * case and takes precedence over the owned array, so a path that sets one source resets the other.
 * Writing fetches the masks through the same accessors as drawing code and so handles both cases.
 */
#include "Other/CBrush.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"
#include "Core/CString.h"

namespace zel {

namespace {

// One row of coverage: 40 horizontal slices of the pixel row, each adding the overlap of every
// pixel with the disc's chord at that height.
void coverRow(int32_t size, uint8_t* out, double radius, double cx, double cy, int32_t y)
{
    // Stack room for 64 pixels covers the widest brush cell, which is 16; wider masks asked of
    // renderDisc use the heap.
    double acc[CBrush::maxSide * 4] = {};
    double* sums = acc;
    std::vector<double> wide;
    if (size > int32_t(sizeof acc / sizeof acc[0])) {
        wide.assign(size_t(size), 0.0);
        sums = wide.data();
    }
    const double r2 = radius * radius;
    for (int32_t k = 0; k < 40; ++k) {
        // Height of the slice's middle within the pixel row: 0.0125 for k = 0 up to 0.9875 for k =
        // 39.
        const double t = 0.0125 + 0.025 * k;
        const double dy = double(y) + t - cy;
        // A slice that misses the disc has no chord; skipping it also keeps the square root's
        // argument positive.
        if (dy * dy >= r2)
            continue;
        const double w = std::sqrt(r2 - dy * dy);
        for (int32_t x = 0; x < size; ++x) {
            // The pixel's edges relative to the centre, cut to the chord from -w to w; a pixel
            // beyond the chord ends with hi at or below lo.
            const double lo = std::max(double(x) - cx, -w);
            const double hi = std::min(double(x) - cx + 1.0, w);
            if (hi > lo)
                sums[x] += hi - lo;
        }
    }
    for (int32_t x = 0; x < size; ++x) {
        // A fully covered pixel collects 40 slices of width 1, and 40 x 6.375 = 255.
        const double v = std::floor(sums[x] * 6.375 + 0.5);
        out[x] = uint8_t(std::clamp(v, 0.0, 255.0));
    }
}

void renderRows(int32_t size, uint8_t* out, int32_t stride, double radius, double cx, double cy)
{
    for (int32_t y = 0; y < size; ++y)
        coverRow(size, out + ptrdiff_t(y) * stride, radius, cx, cy, y);
}

} // namespace

void renderDisc(int32_t size, uint8_t* out, int32_t stride, double diameter, double centreX, double centreY)
{
    if (size <= 0 || out == nullptr)
        return;
    renderRows(size, out, stride, diameter / 2.0, centreX, centreY);
}

void CBrush::build(uint32_t newBits, double newDiameter)
{
    externalMasks = nullptr;
    externalBytes = 0;
    newBits = std::min(newBits, maxBits);
    diameter = newDiameter;
    bits = newBits;
    // The extra pixel leaves room for centre shifts of up to (n - 1) / n. Diameter 5 gives side 6
    // and radius 2.5. Above 15 the cap applies, yet the diameter member keeps the requested value.
    const double wanted = std::ceil(1.0 + newDiameter);
    const bool fits = wanted <= double(maxSide);
    side = fits ? uint32_t(std::max(wanted, 1.0)) : maxSide;
    const double radius = fits ? newDiameter / 2.0 : 7.5;
    const uint32_t n = 1u << bits;
    // Diameter 5 with 4 bits gives n = 16, rows of 96 bytes and an atlas of 9216 bytes. The
    // largest atlas, 4096 x 4096, still fits an int32 size.
    const uint32_t stride = n * side;
    masks.setSize(int32_t(stride * stride));
    uint8_t* atlas = masks.getData();
    for (uint32_t sy = 0; sy < n; ++sy)
        for (uint32_t sx = 0; sx < n; ++sx)
            renderRows(int32_t(side), atlas + size_t(sy) * side * stride + size_t(sx) * side, int32_t(stride), radius,
                       radius + double(sx) / n, radius + double(sy) / n);
    // Distance from the middle of a cell's first pixel to the unshifted disc centre: 2.0 for
    // diameter 5.
    centreOffset = radius - 0.5;
}

void CBrush::clear() noexcept
{
    masks.clear();
    centreOffset = 0.0;
    externalMasks = nullptr;
    externalBytes = 0;
    diameter = 0.0;
    side = 0;
    bits = 0;
}

const uint8_t* CBrush::getMasks() const noexcept
{
    if (externalMasks != nullptr)
        return externalMasks;
    return masks.getSize() > 0 ? masks.getData() : nullptr;
}

uint32_t CBrush::getMaskBytes() const noexcept
{
    return externalMasks != nullptr ? externalBytes : uint32_t(masks.getSize());
}

CError* CBrush::read(CInputStream* stream)
{
    uint8_t head[28];
    if (CError* e = stream->read(head, int32_t(sizeof head)))
        return ZEL_PASS_ERROR(e);
    double newOffset, newDiameter;
    uint32_t newSide, newBits, count;
    // The fields are packed without padding, in the machine's byte order; write must keep the same
    // offsets.
    std::memcpy(&newOffset, head, 8);
    std::memcpy(&newDiameter, head + 8, 8);
    std::memcpy(&newSide, head + 16, 4);
    std::memcpy(&newBits, head + 20, 4);
    std::memcpy(&count, head + 24, 4);
    // The strokes index the atlas by side and bits: a brush whose masks do not fill it exactly
    // would read past them.
    if (newSide < 1 || newSide > maxSide || newBits > maxBits
        || uint64_t(count) != (uint64_t(1) << (2 * newBits)) * newSide * newSide)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CBrush_read_Invalid Unsupported file or file read error.");
    if (stream->exceedsBytesLeft(count))
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CBrush_read_Truncated Unsupported file or file read error.");
    // The pointer is taken before the skip because it marks where the masks start. Members change
    // only once the skip has succeeded.
    if (const uint8_t* data = stream->getDataPtr()) {
        if (CError* e = stream->skip(int32_t(count)))
            return ZEL_PASS_ERROR(e);
        masks.clear();
        externalMasks = data;
        externalBytes = count;
    } else {
        // A temporary takes the bytes, so a failed read leaves the current masks intact.
        CByteArray bytes;
        bytes.setSize(int32_t(count));
        if (CError* e = stream->read(bytes.getData(), int32_t(count)))
            return ZEL_PASS_ERROR(e);
        masks.assign(bytes.getData(), bytes.getSize());
        externalMasks = nullptr;
        externalBytes = 0;
    }
    centreOffset = newOffset;
    diameter = newDiameter;
    side = newSide;
    bits = newBits;
    return nullptr;
}

CError* CBrush::write(COutputStream* stream) const
{
    uint8_t head[28];
    const uint32_t count = getMaskBytes();
    std::memcpy(head, &centreOffset, 8);
    std::memcpy(head + 8, &diameter, 8);
    std::memcpy(head + 16, &side, 4);
    std::memcpy(head + 20, &bits, 4);
    std::memcpy(head + 24, &count, 4);
    if (CError* e = stream->write(head, int32_t(sizeof head)))
        return ZEL_PASS_ERROR(e);
    if (count > 0)
        if (CError* e = stream->write(getMasks(), int32_t(count)))
            return ZEL_PASS_ERROR(e);
    return nullptr;
}

} // namespace zel
