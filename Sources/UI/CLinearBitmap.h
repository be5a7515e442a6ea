#pragma once

#include <cstdint>

#include "Core/CZelMemAllocator.h"
#include "Other/CRect.h"

namespace zel {

class CColor;
class CError;
class CImageLayer;
class CStrokeRasterizer;
struct CCurvePaintRecord;
struct CLayerPaintSource;

// The software raster every view draws into: 4 bytes a pixel (red, green, blue, and a fourth
// byte that is blended along but never shown), rows top to bottom with no padding.
//
// Opacities are Q15 (32768 = full), rounded half away from zero: below 129 nothing is drawn,
// from 129 to 32639 the source is blended, from 32640 up it is stored.
class CLinearBitmap : public CZelMemAllocator {
public:
    static constexpr int32_t minBlendQ = 129;
    static constexpr int32_t minStoreQ = 32640;

    CLinearBitmap() noexcept = default;
    virtual ~CLinearBitmap();
    CLinearBitmap(const CLinearBitmap&) = delete;
    CLinearBitmap& operator=(const CLinearBitmap&) = delete;

    // The same size keeps the pixels, even with clear set. A negative size, or one of 2^31
    // bytes or more, is refused with an error and leaves the bitmap 0 x 0.
    virtual CError* resize(int32_t width, int32_t height, bool clear);

    // Rectangles are clipped to the bitmap (callers pass them clipped already; this only keeps
    // a wrong one from writing outside the buffer).
    void fillRect(const CRect& rect, const CColor& color, uint32_t shade, double opacity);
    // XORs every pixel with c0 | c1 << 8 | c2 << 16 | a << 24; twice restores the pixels.
    void xorRect(const CRect& rect, uint8_t a, uint8_t c0, uint8_t c1, uint8_t c2);
    // The copies take the source's size first; when that fails the error is printed and
    // nothing is copied.
    void copyFrom(const CLinearBitmap& source);
    void copyRectFrom(const CLinearBitmap& source, const CRect& rect);
    // Copies sourceRect to (sourceRect.x + offsetX, sourceRect.y + offsetY), clipped to this
    // bitmap.
    void blit(const CLinearBitmap& source, int32_t offsetX, int32_t offsetY, const CRect& sourceRect);
    // Nothing unless both bitmaps have the same size.
    void blendRectFrom(const CLinearBitmap& source, const CRect& rect, double opacity);
    void blendFrom(const CLinearBitmap& source, double opacity);
    // Raises every byte below 240 by 16.
    void lighten();

    // Fills a paint source for drawLayer. The layer must be in run-length rows (a layer's
    // getScaled); any other layer prepares as drawing nothing.
    static void prepareLayerSource(CLayerPaintSource& source, const CImageLayer& layer, const CColor& color,
                                   bool opacityAsIs, double opacity);
    // Draws a prepared layer with its origin offset from (x, y), clipped to clip.
    void drawLayer(const CLayerPaintSource& source, int32_t x, int32_t y, const CRect& clip);

    // One-pixel spans, lines and curves (x1, y1 inclusive for spans). q from 32640 stores the
    // pixel c0 | c1 << 8 | c2 << 16 | 0xFF000000, below it Q15-blends it. Spans and lines expect
    // their coordinates inside the bitmap; polylines and curves clip.
    void fillSpanH(int32_t x0, int32_t x1, int32_t y, uint8_t c0, uint8_t c1, uint8_t c2, int32_t q);
    void fillSpanV(int32_t x, int32_t y0, int32_t y1, uint8_t c0, uint8_t c1, uint8_t c2, int32_t q);
    // Bresenham from (x0, y0); the end row (or column) is drawn only when it is the bitmap's
    // first or last, so joined lines do not draw their joints twice.
    void drawLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t c0, uint8_t c1, uint8_t c2);
    // As drawLine, blending bytes 0 to 2 with weight q and leaving byte 3.
    void blendLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t c0, uint8_t c1, uint8_t c2, int32_t q);
    void drawPolyline(const CCurvePaintRecord& record, int32_t x, int32_t y, const CRect& clip);
    // One point per pixel column, drawn as connected vertical runs.
    void drawCurve(const CCurvePaintRecord& record, int32_t x, int32_t y, const CRect& clip);
    // The area below a column curve (or between it and the record's second curve) filled with a
    // vertical gradient that peaks at a row of the record's gradient region: the gradient scales
    // the colour, or in weight mode the opacity. With the edge line the curve itself fades in or
    // out by one row more.
    void fillCurve(const CCurvePaintRecord& record, int32_t x, int32_t y, const CRect& clip);

    // Column operations on rows y0 to y1 - 1 of column x (nothing when y1 <= y0); entry i belongs
    // to row y0 + i, every blend is the Q15 blend of all four bytes.
    // Weight entry x q >> 15 for the colour; q grows by qStep a row.
    void blendColumnMask(const uint32_t* weights, int32_t q, int32_t qStep, uint8_t c0, uint8_t c1, uint8_t c2,
                         int32_t x, int32_t y0, int32_t y1);
    // Each entry is a pixel blended with q; q grows by qStep a row (16-bit arithmetic).
    void blendColumnPixels(const uint32_t* entries, int32_t q, int32_t qStep, int32_t x, int32_t y0, int32_t y1);
    // The colour with a weight from q0 stepping towards q1 (truncating step).
    void blendColumnRamp(int32_t q0, int32_t q1, uint8_t c0, uint8_t c1, uint8_t c2, int32_t x, int32_t y0, int32_t y1);
    // The colour with each entry as its weight.
    void blendColumnWeights(const uint32_t* weights, uint8_t c0, uint8_t c1, uint8_t c2, int32_t x, int32_t y0,
                            int32_t y1);
    // Each entry stored (q from 32640) or blended with q.
    void copyColumnPixels(const uint32_t* entries, int32_t q, int32_t x, int32_t y0, int32_t y1);

    // Anti-aliased strokes with the record's brush: the stamps' largest coverage per pixel, then
    // one composite, so overlapping stamps never darken the line.
    void strokePolyline(const CCurvePaintRecord& record, int32_t x, int32_t y, const CRect& clip);
    // strokePolyline for a curve of one point per pixel column: only the visible columns.
    void strokeCurve(const CCurvePaintRecord& record, int32_t x, int32_t y, const CRect& clip);
    // Stamps straight into the bitmap: overlapping stamps add up.
    void stampPolyline(const CCurvePaintRecord& record, int32_t x, int32_t y, const CRect& clip);

    // The colour's shade entry with byte 3 = 255; white without a colour, table or valid shade.
    static uint32_t colorPixel(const CColor* color, uint32_t shade) noexcept;

    // An opacity as Q15, rounded half away from zero; NaN and negatives give 0 or less, values
    // far above 1 are held at 65536.
    static int32_t toQ15(double opacity) noexcept;
    // The same for a value already multiplied by 32768.
    static int32_t roundQ15(double scaled) noexcept;

    uint8_t* getPixels() noexcept { return pixels; }
    const uint8_t* getPixels() const noexcept { return pixels; }
    int32_t getWidth() const noexcept { return width; }
    int32_t getHeight() const noexcept { return height; }
    int32_t getStride() const noexcept { return stride; }
    CRect getBounds() const noexcept { return CRect{0, 0, width, height}; }
    uint32_t getPixel(int32_t x, int32_t y) const noexcept;

private:
    void releasePixels() noexcept;
    void copyRows(const CLinearBitmap& source, const CRect& rect);

    void prepareRasterizer();
    void compositeStroke(const CCurvePaintRecord& record, const CRect& clip);
    // First point and count of a column curve limited to the columns within margin of the clip;
    // false when fewer than 2 remain.
    static bool visibleColumns(const CCurvePaintRecord& record, int32_t x, const CRect& clip, int32_t margin,
                               int32_t& start, int32_t& count) noexcept;

    // The per-row table of fillCurve, at least rows entries; the inline entries serve small clips.
    uint32_t* scratchTable(int32_t rows);

    CStrokeRasterizer* strokeRasterizer = nullptr; // owned, made by the first stroke
    uint8_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    static constexpr uint32_t kInlineScratch = 16;
    uint32_t scratchCapacity = kInlineScratch;
    uint32_t* scratch = scratchInline; // scratchInline or a pool block of scratchCapacity entries
    uint32_t scratchInline[kInlineScratch] = {};
};

} // namespace zel
