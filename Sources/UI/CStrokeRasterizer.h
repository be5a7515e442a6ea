#pragma once

#include <cstdint>

namespace zel {

class CBrush;

// The coverage buffer of a bitmap's anti-aliased strokes: brush masks stamped along a polyline
// keep, per pixel, the largest coverage any stamp gave it. Rows are i32 span start (-1: empty),
// i32 span end, then width + 32 coverage bytes; buffer column and row c are bitmap c - 16, a
// margin of 16 pixels on every side. Positions are 20-bit fixed point.
class CStrokeRasterizer {
public:
    static constexpr int32_t margin = 16;

    CStrokeRasterizer() noexcept = default;
    ~CStrokeRasterizer();
    CStrokeRasterizer(const CStrokeRasterizer&) = delete;
    CStrokeRasterizer& operator=(const CStrokeRasterizer&) = delete;

    // Makes the buffer fit a bitmap of that size.
    void prepare(int32_t width, int32_t height);
    // Stamps the points, moved by (x, y), into an emptied buffer; fewer than 2 points leave it empty.
    void rasterise(const double* points, int32_t count, const CBrush& brush, int32_t x, int32_t y);

    // Row r of the buffer (bitmap row r - 16): span start (-1 when empty), end, coverage bytes.
    int32_t getSpanStart(int32_t row) const noexcept;
    int32_t getSpanEnd(int32_t row) const noexcept;
    const uint8_t* getCoverage(int32_t row) const noexcept;
    bool hasBuffer() const noexcept { return buffer != nullptr; }

private:
    void stamp(int64_t fixedX, int64_t fixedY) noexcept;
    uint8_t* rowAt(int32_t row) const noexcept { return firstRow + int64_t(row) * rowStride; }

    const uint8_t* masks = nullptr;
    int32_t maskRowLength = 0;
    int32_t side = 0;
    int32_t bits = 0;
    int32_t phaseMask = 0;
    int32_t positionShift = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint8_t* buffer = nullptr; // pool block, (height + 32) x (width + 40) bytes
    uint8_t* firstRow = nullptr;
    int32_t rowStride = 0;
};

} // namespace zel
