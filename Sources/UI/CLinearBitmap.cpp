/*
 * Holds a bitmap of four-byte pixels in one unpadded buffer and fills, copies, blends, inverts and
 * lightens it. resize sets up the buffer and its dimensions together, and the drawing methods clip
 * to them before computing row addresses. Opacities become Q15 integers that are compared with two
 * thresholds: below minBlendQ nothing is drawn, from minStoreQ on pixels are simply overwritten,
 * and between them the raster kernels blend. The copy methods adopt the size of their source,
 * while the blend methods do nothing when the sizes differ.
 */
#include "UI/CLinearBitmap.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Core/CError.h"
#include "Core/CMemPool.h"
#include "Other/CColor.h"
#include "Platform/CProcess.h"
#include "UI/RasterKernels.h"
#include "UI/CStrokeRasterizer.h"

namespace zel {

namespace {
// The buffer size is an i32 byte count everywhere it is passed on.
constexpr int64_t kMaxBufferBytes = int64_t(1) << 31;
} // namespace

CLinearBitmap::~CLinearBitmap()
{
    delete strokeRasterizer;
    releasePixels();
    // The table starts out as the inline array, which is part of this object and must not go back
    // to the pool.
    if (scratch != scratchInline)
        freePoolBlock(scratch);
}

uint32_t* CLinearBitmap::scratchTable(int32_t rows)
{
    if (uint32_t(rows) <= scratchCapacity)
        return scratch;
    uint64_t capacity = scratchCapacity;
    // Grows by about five eighths per step, so slowly rising row counts do not reallocate each
    // time: 64 becomes 64 + 40 + 1 = 105. The added one guarantees progress even from very small
    // capacities.
    while (capacity < uint64_t(rows))
        capacity += capacity * 10 / 16 + 1;
    capacity = std::min<uint64_t>(capacity, uint64_t(INT32_MAX));
    // The table is rebuilt by every fill, so its old entries need not move.
    if (scratch != scratchInline)
        freePoolBlock(scratch);
    scratch = static_cast<uint32_t*>(allocBlock(size_t(capacity) * sizeof(uint32_t)));
    scratchCapacity = uint32_t(capacity);
    return scratch;
}

void CLinearBitmap::releasePixels() noexcept
{
    if (pixels != nullptr)
        freePoolBlock(pixels);
    // The dimensions are cleared along with the pointer. If they stayed, a later resize to the
    // same size would return early and leave the bitmap without a buffer.
    pixels = nullptr;
    width = 0;
    height = 0;
    stride = 0;
}

int32_t CLinearBitmap::toQ15(double opacity) noexcept
{
    return roundQ15(opacity * 32768.0);
}

int32_t CLinearBitmap::roundQ15(double scaled) noexcept
{
    // Written as a negated comparison so that NaN also ends up as 0. The upper cap keeps the
    // conversion to int32_t in range; 32768 stands for full opacity, so 0.5 gives 16384.
    if (!(scaled > 0.0))
        return 0;
    return int32_t(std::round(scaled < 65536.0 ? scaled : 65536.0));
}

// Does no clipping: the caller must pass coordinates inside a bitmap that has pixels.
uint32_t CLinearBitmap::getPixel(int32_t x, int32_t y) const noexcept
{
    uint32_t value = 0;
    std::memcpy(&value, pixels + int64_t(y) * stride + int64_t(x) * 4, 4);
    return value;
}

CError* CLinearBitmap::resize(int32_t newWidth, int32_t newHeight, bool clear)
{
    // An unchanged size keeps the buffer and its contents, even when clear is set.
    if (newWidth == width && newHeight == height)
        return nullptr;
    // The old buffer goes before the new size is checked, so a rejected size leaves the bitmap
    // empty rather than as it was.
    releasePixels();
    if (newWidth == 0 || newHeight == 0)
        return nullptr;
    // The pixel count of two i32 sides fits 64 bits; four bytes each may not.
    const int64_t pixelCount = int64_t(newWidth) * int64_t(newHeight);
    // The signs are tested separately because two negative sides have a positive product. The
    // limit is 2^29 pixels, so 32768 x 16384 is just refused and the largest byte count, 2^31 - 4,
    // still fits an i32.
    if (newWidth < 0 || newHeight < 0 || pixelCount >= kMaxBufferBytes / 4)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CLinearBitmap_resize_InvalidSize Bitmap size %1 x %2 is out of range.",
                             CString::fromInt(newWidth), CString::fromInt(newHeight));
    const int64_t bytes = pixelCount * 4;
    pixels = static_cast<uint8_t*>(allocBlock(size_t(bytes)));
    width = newWidth;
    height = newHeight;
    stride = newWidth * 4;
    if (clear) {
        // Every page is written at once: mapped in one call rather than faulted one by one.
        CProcess::prefaultForWriting(pixels, size_t(bytes));
        std::memset(pixels, 0, size_t(bytes));
    }
    return nullptr;
}

void CLinearBitmap::fillRect(const CRect& rect, const CColor& color, uint32_t shade, double opacity)
{
    // Both opacities are multiplied before the single rounding: 0.5 and 0.5 give 8192, a quarter
    // of 32768.
    const int32_t q = roundQ15(opacity * 32768.0 * color.getOpacity());
    if (q < minBlendQ)
        return;
    const uint32_t pixel = color.getShadePixel(shade);
    const CRect r = rect.intersect(getBounds());
    if (r.isEmpty())
        return;
    for (int32_t y = r.y; y < r.y + r.height; ++y) {
        uint8_t* row = pixels + int64_t(y) * stride + int64_t(r.x) * 4;
        if (q < minStoreQ)
            raster::kernels().blendConst(row, r.width, pixel, q);
        else
            raster::kernels().fillConst(row, r.width, pixel);
    }
}

void CLinearBitmap::xorRect(const CRect& rect, uint8_t a, uint8_t c0, uint8_t c1, uint8_t c2)
{
    const CRect r = rect.intersect(getBounds());
    if (r.isEmpty())
        return;
    // c0 goes into the lowest byte and a into the highest: a = 0xFF with 1, 2, 3 gives 0xFF030201.
    // Applying the same mask to the same rectangle again restores the pixels, and a zero byte
    // leaves its channel alone.
    const uint32_t mask = uint32_t(c0) | uint32_t(c1) << 8 | uint32_t(c2) << 16 | uint32_t(a) << 24;
    for (int32_t y = r.y; y < r.y + r.height; ++y) {
        uint8_t* row = pixels + int64_t(y) * stride + int64_t(r.x) * 4;
        for (int32_t i = 0; i < r.width; ++i) {
            uint32_t v = 0;
            std::memcpy(&v, row + 4 * i, 4);
            v ^= mask;
            std::memcpy(row + 4 * i, &v, 4);
        }
    }
}

void CLinearBitmap::copyFrom(const CLinearBitmap& source)
{
    if (&source == this)
        return;
    if (width != source.width || height != source.height) {
        // A failure is reported and released here, so the caller is not told; the bitmap is then
        // empty.
        if (CError* error = resize(source.width, source.height, false)) {
            printErrors(error);
            releaseError(error);
            return;
        }
        // New pixels, all written below.
        if (pixels != nullptr)
            CProcess::prefaultForWriting(pixels, size_t(int64_t(stride) * height));
    }
    // An empty source has just made this bitmap empty too, leaving nothing to copy.
    if (pixels != nullptr)
        std::memcpy(pixels, source.pixels, size_t(int64_t(stride) * height));
}

// Both bitmaps must have the same size, since one offset and one stride serve for both; the
// callers ensure this.
void CLinearBitmap::copyRows(const CLinearBitmap& source, const CRect& rect)
{
    const CRect r = rect.intersect(getBounds());
    if (r.isEmpty())
        return;
    // Rows follow each other without gaps, so a full-size rectangle can be copied in one go.
    if (r.width == width && r.height == height) {
        std::memcpy(pixels, source.pixels, size_t(int64_t(stride) * height));
        return;
    }
    for (int32_t y = r.y; y < r.y + r.height; ++y) {
        const int64_t at = int64_t(y) * stride + int64_t(r.x) * 4;
        std::memcpy(pixels + at, source.pixels + at, size_t(r.width) * 4);
    }
}

void CLinearBitmap::copyRectFrom(const CLinearBitmap& source, const CRect& rect)
{
    if (&source == this)
        return;
    if (width != source.width || height != source.height) {
        if (CError* error = resize(source.width, source.height, false)) {
            printErrors(error);
            releaseError(error);
            return;
        }
        // New pixels, all written below.
        if (pixels != nullptr)
            CProcess::prefaultForWriting(pixels, size_t(int64_t(stride) * height));
    }
    copyRows(source, rect);
}

void CLinearBitmap::blit(const CLinearBitmap& source, int32_t offsetX, int32_t offsetY, const CRect& sourceRect)
{
    const CRect from = sourceRect.intersect(source.getBounds());
    if (from.isEmpty())
        return;
    // Worked out in 64 bits: an offset near the i32 limits must not wrap into the bitmap.
    int64_t srcX = from.x;
    int64_t srcY = from.y;
    int64_t dstX = int64_t(from.x) + offsetX;
    int64_t dstY = int64_t(from.y) + offsetY;
    int64_t w = from.width;
    int64_t h = from.height;
    // What sticks out on the left is cut from the width and skipped in the source: dstX = -3 with
    // w = 10 becomes w = 7, srcX three further right and dstX = 0. The vertical case below works
    // the same way.
    if (dstX < 0) {
        if (w <= -dstX)
            return;
        w += dstX;
        srcX -= dstX;
        dstX = 0;
    }
    // For a destination starting beyond the right edge this makes w zero or negative, which the
    // next test catches.
    if (dstX + w > width)
        w = width - dstX;
    if (w <= 0)
        return;
    if (dstY < 0) {
        if (h <= -dstY)
            return;
        h += dstY;
        srcY -= dstY;
        dstY = 0;
    }
    if (dstY + h > height)
        h = height - dstY;
    if (h <= 0)
        return;
    // memmove: a bitmap may blit within itself.
    for (int64_t row = 0; row < h; ++row)
        std::memmove(pixels + (dstY + row) * stride + dstX * 4,
                     source.pixels + (srcY + row) * source.stride + srcX * 4, size_t(w) * 4);
}

void CLinearBitmap::blendRectFrom(const CLinearBitmap& source, const CRect& rect, double opacity)
{
    if (rect.width < 1 || source.width != width || source.height != height || &source == this)
        return;
    const int32_t q = toQ15(opacity);
    if (q < minBlendQ)
        return;
    // At this opacity the result is the source itself, so a plain copy replaces the blend.
    if (q >= minStoreQ) {
        copyRows(source, rect);
        return;
    }
    const CRect r = rect.intersect(getBounds());
    for (int32_t y = r.y; y < r.y + r.height; ++y) {
        const int64_t at = int64_t(y) * stride + int64_t(r.x) * 4;
        raster::kernels().blendSpan(pixels + at, source.pixels + at, r.width, q);
    }
}

void CLinearBitmap::blendFrom(const CLinearBitmap& source, double opacity)
{
    if (width < 1 || source.width != width || source.height != height || &source == this)
        return;
    const int32_t q = toQ15(opacity);
    if (q < minBlendQ)
        return;
    if (q >= minStoreQ) {
        // The sizes are known to be equal here, so copyFrom does not reallocate.
        copyFrom(source);
        return;
    }
    const int64_t pixelCount = int64_t(width) * height;
    // Rows have no padding, so the whole buffer is one span.
    for (int64_t done = 0; done < pixelCount;) {
        // The cap keeps the byte count of a span, four times n, within an i32. Sizes that resize
        // admits have at most 536870911 pixels, exactly this cap, and so take a single pass.
        const int32_t n = int32_t(std::min<int64_t>(pixelCount - done, INT32_MAX / 4));
        raster::kernels().blendSpan(pixels + done * 4, source.pixels + done * 4, n, q);
        done += n;
    }
}

void CLinearBitmap::lighten()
{
    if (width < 1 || height < 1)
        return;
    const size_t bytes = size_t(int64_t(stride) * height);
    for (size_t i = 0; i < bytes; ++i) {
        // Works on all four bytes of a pixel alike. Bytes from 240 up are left as they are because
        // adding 16 would wrap them: 239 becomes 255, but 240 would become 0.
        if (pixels[i] < 240)
            pixels[i] = uint8_t(pixels[i] + 16);
    }
}

} // namespace zel
