// The raster's one-pixel spans, lines, column curves and filled column curves.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Other/CColor.h"
#include "UI/CCurvePaintRecord.h"
#include "UI/CLinearBitmap.h"
#include "UI/CSegmentClip.h"
#include "UI/RasterKernels.h"

namespace zel {

namespace {

uint32_t pixelOf(uint8_t c0, uint8_t c1, uint8_t c2) noexcept
{
    // Byte 3 is set to 255, so a stored span or line pixel also replaces the fourth byte.
    return uint32_t(c0) | uint32_t(c1) << 8 | uint32_t(c2) << 16 | 0xFF000000u;
}

// Bytes 0 to 2 towards the colour by q, byte 3 kept.
void blendRgb(uint8_t* p, uint32_t pixel, int32_t q) noexcept
{
    // The shift rounds down: from 200 to 100 with q 16384 gives 150, and from 0 to 255 gives 127
    // rather than 128.
    for (int k = 0; k < 3; ++k) {
        const int32_t d = p[k];
        const int32_t c = int32_t((pixel >> (8 * k)) & 0xFF);
        p[k] = uint8_t(d + (((c - d) * q) >> 15));
    }
}

void setRgb(uint8_t* p, uint32_t pixel) noexcept
{
    // Leaves byte 3 alone, which storePixel overwrites.
    p[0] = uint8_t(pixel);
    p[1] = uint8_t(pixel >> 8);
    p[2] = uint8_t(pixel >> 16);
}

void storePixel(uint8_t* p, uint32_t pixel) noexcept
{
    p[0] = uint8_t(pixel);
    p[1] = uint8_t(pixel >> 8);
    p[2] = uint8_t(pixel >> 16);
    p[3] = uint8_t(pixel >> 24);
}

} // namespace

uint32_t CLinearBitmap::colorPixel(const CColor* color, uint32_t shade) noexcept
{
    return color != nullptr ? color->getShadePixel(shade) : 0xFFFFFFFFu;
}

void CLinearBitmap::fillSpanH(int32_t x0, int32_t x1, int32_t y, uint8_t c0, uint8_t c1, uint8_t c2, int32_t q)
{
    // Both ends are included, so x1 equal to x0 is one pixel and only a smaller x1 is empty.
    if (x1 < x0)
        return;
    uint8_t* row = pixels + ptrdiff_t(y) * stride + ptrdiff_t(x0) * 4;
    if (q >= minStoreQ)
        raster::kernels().fillConst(row, x1 - x0 + 1, pixelOf(c0, c1, c2));
    else
        raster::kernels().blendConst(row, x1 - x0 + 1, pixelOf(c0, c1, c2), q);
}

void CLinearBitmap::fillSpanV(int32_t x, int32_t y0, int32_t y1, uint8_t c0, uint8_t c1, uint8_t c2, int32_t q)
{
    const uint32_t pixel = pixelOf(c0, c1, c2);
    for (int32_t y = y0; y <= y1; ++y) {
        uint8_t* p = pixels + ptrdiff_t(y) * stride + ptrdiff_t(x) * 4;
        if (q >= minStoreQ)
            storePixel(p, pixel);
        else
            raster::kernels().blendConst(p, 1, pixel, q);
    }
}

namespace {

template <class Plot>
void bresenham(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t width, int32_t height, Plot plot)
{
    // Steps along the longer axis and lets the error term e decide when the shorter one moves. The
    // start is plotted in every case, so a line whose two ends coincide is still one pixel. Equal
    // lengths take the row branch.
    const int32_t dx = std::abs(x1 - x0);
    const int32_t dy = std::abs(y1 - y0);
    const int32_t sx = x1 < x0 ? -1 : 1;
    const int32_t sy = y1 < y0 ? -1 : 1;
    int32_t x = x0;
    int32_t y = y0;
    plot(x, y);
    if (dx <= dy) {
        // The end row only at the bitmap's edge: the next line of a polyline starts there.
        const bool drawEnd = y1 == 0 || y1 == height - 1;
        // From (0, 0) to (1, 3) e starts at -1: row 1 keeps column 0, e becomes 1, and row 2 moves
        // to column 1. Row 3 is the end row and is left out unless it is the bitmap's last.
        int32_t e = 2 * dx - dy;
        for (int32_t i = 0; i < dy; ++i) {
            y += sy;
            if (y == y1 && !drawEnd)
                break;
            // The decision is taken before e changes, because the same choice steers both the move
            // and the correction of e.
            const bool step = e >= 0;
            if (step)
                x += sx;
            plot(x, y);
            e += 2 * dx - (step ? 2 * dy : 0);
        }
    } else {
        // The same walk with the axes exchanged: here the end column is the one left out, unless
        // it is at the bitmap's left or right edge.
        const bool drawEnd = x1 == 0 || x1 == width - 1;
        int32_t e = 2 * dy - dx;
        for (int32_t i = 0; i < dx; ++i) {
            x += sx;
            if (x == x1 && !drawEnd)
                break;
            const bool step = e >= 0;
            if (step)
                y += sy;
            plot(x, y);
            e += 2 * dy - (step ? 2 * dx : 0);
        }
    }
}

} // namespace

void CLinearBitmap::drawLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t c0, uint8_t c1, uint8_t c2)
{
    const uint32_t pixel = pixelOf(c0, c1, c2);
    bresenham(x0, y0, x1, y1, width, height, [&](int32_t x, int32_t y) {
        storePixel(pixels + ptrdiff_t(y) * stride + ptrdiff_t(x) * 4, pixel);
    });
}

void CLinearBitmap::blendLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t c0, uint8_t c1, uint8_t c2,
                              int32_t q)
{
    const uint32_t pixel = pixelOf(c0, c1, c2);
    bresenham(x0, y0, x1, y1, width, height, [&](int32_t x, int32_t y) {
        blendRgb(pixels + ptrdiff_t(y) * stride + ptrdiff_t(x) * 4, pixel, q);
    });
}

void CLinearBitmap::drawPolyline(const CCurvePaintRecord& record, int32_t x, int32_t y, const CRect& clip)
{
    if (record.points == nullptr || record.pointCount < 2)
        return;
    const uint32_t pixel = colorPixel(record.color, record.shade);
    const uint8_t c0 = uint8_t(pixel), c1 = uint8_t(pixel >> 8), c2 = uint8_t(pixel >> 16);
    const int32_t q = roundQ15(record.opacity * 32768.0);
    // The box is a hair smaller than the clip because ends are floored to pixels afterwards. With
    // a clip from 0 to 10 the right limit 9.99999 floors to 9, where 10 would land one column
    // outside. The clip must already lie inside the bitmap.
    const CSegmentClip box(clip.x + 0.00001, clip.y + 0.00001, clip.x + clip.width - 0.00001,
                           clip.y + clip.height - 0.00001);
    bool lastVisible = false;
    double endX = 0.0, endY = 0.0;
    for (int32_t i = 0; i + 1 < record.pointCount; ++i) {
        // The ends are fresh copies for each segment, so clipping one segment does not shift the
        // start of the next.
        double ax = record.points[2 * i] + x, ay = record.points[2 * i + 1] + y;
        double bx = record.points[2 * i + 2] + x, by = record.points[2 * i + 3] + y;
        lastVisible = box.clip(ax, ay, bx, by);
        if (!lastVisible)
            continue;
        const int32_t x0 = int32_t(std::floor(ax)), y0 = int32_t(std::floor(ay));
        const int32_t x1 = int32_t(std::floor(bx)), y1 = int32_t(std::floor(by));
        if (q >= minStoreQ)
            drawLine(x0, y0, x1, y1, c0, c1, c2);
        else
            blendLine(x0, y0, x1, y1, c0, c1, c2, q);
        endX = bx;
        endY = by;
    }
    // After the loop lastVisible speaks for the last segment only. The line walk normally leaves
    // out its end pixel and no further segment starts there, so it is added here; a last segment
    // outside the clip has no end to add.
    if (!lastVisible)
        return;
    uint8_t* p = pixels + ptrdiff_t(std::floor(endY)) * stride + ptrdiff_t(std::floor(endX)) * 4;
    if (q >= minStoreQ)
        setRgb(p, pixel);
    else
        blendRgb(p, pixel, q);
}

// Relies on point i lying in column first + i, so the range follows from the first point alone and
// no other x is read. The count returned may still include columns outside the clip by the margin,
// which callers must skip when drawing.
bool CLinearBitmap::visibleColumns(const CCurvePaintRecord& record, int32_t x, const CRect& clip, int32_t margin,
                                   int32_t& start, int32_t& count) noexcept
{
    start = 0;
    count = record.points != nullptr ? record.pointCount : 0;
    if (count < 2)
        return false;
    const double firstX = std::floor(record.points[0]);
    // The negated test also refuses NaN, and the limit keeps the conversion to int32_t in range.
    if (!(std::fabs(firstX) < 1e9))
        return false;
    const int32_t first = int32_t(firstX);
    // The clip is moved into the record's own columns by taking off x, then widened by the margin
    // on both sides; right is exclusive.
    const int32_t left = clip.x - (margin + x);
    const int32_t right = clip.x + clip.width - x + margin;
    if (right <= first)
        return false;
    if (left <= first) {
        if (first + count > right)
            count = right - first;
    } else {
        // With 100 points from column 0, x 10, margin 1 and a clip from 40 to 60, left is 29 and
        // right 51. That gives start 29 and count 71, cut to 22: bitmap columns 39 to 60, one more
        // than the clip on each side.
        start = left - first;
        count -= start;
        if (left + count > right)
            count -= left + count - right;
    }
    // Also covers a curve that ends left of the clip, where count has become zero or negative.
    return count >= 2;
}

namespace {

// The vertical runs of a curve of one point per column: each point's run reaches half way
// towards the rows of its neighbours, so neighbouring columns join without gaps. Call next for
// the points in order.
class ColumnRuns {
public:
    ColumnRuns(const double* points, int32_t count, int32_t y) noexcept : pts(points), count(count), y(y)
    {
        // The first point has no left neighbour, so what it inherits is just its own row.
        carriedTop = rowOf(0);
        carriedEnd = carriedTop + 1;
    }

    // Adds a half and cuts the fraction: 2.4 gives row 2 and 2.5 gives row 3, before the offset y.
    int32_t rowOf(int32_t i) const noexcept { return int32_t(std::trunc(pts[2 * i + 1] + 0.5)) + y; }

    // The run [top, end) of point i.
    void next(int32_t i, int32_t& top, int32_t& end) noexcept
    {
        const int32_t cur = rowOf(i);
        // The last point is treated as if a level neighbour followed, so its run does not reach
        // beyond it.
        const int32_t following = i + 1 < count ? rowOf(i + 1) : cur;
        int32_t ownTop, ownEnd, nextTop, nextEnd;
        if (following == cur) {
            ownTop = cur, ownEnd = cur + 1, nextTop = cur, nextEnd = cur + 1;
        } else if (following < cur) {
            // Going up from row 10 to row 5, d is 5 and a is 3: this column takes rows 8 to 10 and
            // the next takes 5 to 7. The two parts meet without a gap or a shared row.
            const int32_t d = cur - following, a = (d + 1) >> 1;
            ownTop = cur - a + 1, ownEnd = cur + 1, nextTop = following, nextEnd = following + d + 1 - a;
        } else {
            // The mirror case: going down from row 5 to row 10, this column takes rows 5 to 7 and
            // the next 8 to 10.
            const int32_t e = following - cur, a = (e + 1) >> 1;
            ownTop = cur, ownEnd = cur + a, nextTop = cur + a, nextEnd = following + 1;
        }
        // Joins the part handed over by the previous point with the part reaching towards the next
        // one. Both contain the point's own row, so the union has no hole and is at least one row
        // high. Skipping a point or calling out of order would use the wrong carried part.
        top = std::min(carriedTop, ownTop);
        end = std::max(carriedEnd, ownEnd);
        carriedTop = nextTop;
        carriedEnd = nextEnd;
    }

private:
    const double* pts;
    int32_t count;
    int32_t y;
    int32_t carriedTop = 0;
    int32_t carriedEnd = 0;
};

void blendPixel(uint8_t* p, uint32_t pixel, int32_t q) noexcept
{
    raster::kernels().blendConst(p, 1, pixel, q);
}

uint32_t scaledPixel(uint32_t pixel, double factor) noexcept
{
    uint32_t out = 0xFF000000u;
    for (int k = 0; k < 3; ++k) {
        // Factors outside 0 to 1 are allowed and the result is held to a byte: 200 times 1.5 gives
        // 255, 200 times 0.5 gives 100. Byte 3 stays 255.
        const double v = std::round(double((pixel >> (8 * k)) & 0xFF) * factor);
        out |= uint32_t(std::clamp(v, 0.0, 255.0)) << (8 * k);
    }
    return out;
}

int32_t clampedWeight(double weight) noexcept
{
    const double v = std::round(weight);
    return int32_t(v > 0.0 ? std::min(v, 32767.0) : 0.0); // NaN gives 0
}

} // namespace

void CLinearBitmap::drawCurve(const CCurvePaintRecord& record, int32_t x, int32_t y, const CRect& clip)
{
    int32_t start = 0, count = 0;
    // The margin of 1 brings in the neighbours just outside the clip. They are not drawn, but the
    // runs at the clip's edges need their rows.
    if (!visibleColumns(record, x, clip, 1, start, count))
        return;
    const double* pts = record.points + 2 * start;
    const int32_t right = clip.x + clip.width;
    const uint32_t pixel = colorPixel(record.color, record.shade);
    const int32_t q = roundQ15(record.opacity * 32768.0);
    auto columnOf = [&](int32_t i) { return int32_t(std::floor(pts[2 * i])) + x; };
    if (columnOf(0) >= right)
        return;
    ColumnRuns runs(pts, count, y);
    const int32_t clipTop = std::max(clip.y, 0), clipEnd = std::min(clip.y + clip.height, height);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t column = columnOf(i);
        int32_t runTop, runEnd;
        // Must run for each point, drawn or not, since it hands the next column its share of the
        // run.
        runs.next(i, runTop, runEnd);
        if (column >= clip.x && column >= 0 && column < width) {
            const int32_t top = std::max(runTop, clipTop);
            const int32_t end = std::min(runEnd, clipEnd);
            for (int32_t r = top; r < end; ++r) {
                uint8_t* p = pixels + ptrdiff_t(r) * stride + ptrdiff_t(column) * 4;
                if (q >= minStoreQ)
                    storePixel(p, pixel);
                else
                    blendPixel(p, pixel, q);
            }
        }
        // Columns only grow, so the first one at or past the right edge ends the curve; the
        // current run has already taken that neighbour's row into account.
        if (i + 1 < count && columnOf(i + 1) >= right)
            break;
    }
}

// Builds a table with one entry per clip row, then goes through the columns: the optional edge
// line first, then the fill below or between the curves. Table entries are Q15 weights in weight
// mode and finished pixels otherwise, so each use has to check the mode.
void CLinearBitmap::fillCurve(const CCurvePaintRecord& record, int32_t x, int32_t y, const CRect& clip)
{
    int32_t start = 0, count = 0;
    if (!visibleColumns(record, x, clip, 1, start, count) || clip.height <= 0)
        return;
    if (record.twoCurves && record.secondPoints == nullptr)
        return;
    const double* pts = record.points + 2 * start;
    const int32_t right = clip.x + clip.width;
    auto columnOf = [&](int32_t i) { return int32_t(std::floor(pts[2 * i])) + x; };
    if (columnOf(0) >= right)
        return;
    const uint32_t pixel = colorPixel(record.color, record.shade);
    const int32_t q = roundQ15(record.opacity * 32768.0);
    // Held to 32767, which is still above minStoreQ, so a full opacity takes the storing path
    // below.
    const int32_t fullQ = std::clamp(q, 0, 32767);
    const bool weights = record.weightMode != 0;

    // The gradient's factor per clip row: the peak factor at the peak row, the edge factor the
    // region's share above it and below it away.
    const double H = record.gradientHeight, K = record.peakPosition;
    const double P = record.peakFactor, E = record.edgeFactor;
    // Counted from the clip's top, like the table index, so it may be negative or beyond the clip
    // when the peak is out of view.
    const double peakRowD = std::round(double(y - clip.y) + record.gradientTop + H * K);
    // Relative to the clip's top; held far outside any clip so that the row arithmetic stays in range.
    const int32_t peakRow = peakRowD == peakRowD ? int32_t(std::clamp(peakRowD, -1e9, 1e9)) : 0;
    // Change of the factor per row, 0 where that side has no height. With height 100, peak
    // position 0.25, peak 1 and edge 0, it is 0.04 above and -1/75 below, so 10 rows above the
    // peak the factor is 1 - 10 * 0.04 = 0.6.
    const double slopeAbove = K > 0.0 && H * K != 0.0 ? (P - E) / (H * K) : 0.0;
    const double slopeBelow = K < 1.0 && (1.0 - K) * H != 0.0 ? (E - P) / ((1.0 - K) * H) : 0.0;
    const int32_t split = std::clamp(peakRow, 0, clip.height);
    // The table belongs to the bitmap and is reused by later fills, so its entries are valid only
    // during this call.
    uint32_t* table = scratchTable(clip.height);
    for (int32_t i = 0; i < clip.height; ++i) {
        const double factor = P + (double(i) - double(peakRow)) * (i < split ? slopeAbove : slopeBelow);
        table[i] = weights ? uint32_t(clampedWeight(factor * q)) : scaledPixel(pixel, factor);
    }

    const int32_t peakY = clip.y + peakRow;
    const int32_t clipTop = std::max(clip.y, 0), clipEnd = std::min(clip.y + clip.height, height);
    auto at = [&](int32_t column, int32_t r) { return pixels + ptrdiff_t(r) * stride + ptrdiff_t(column) * 4; };
    // Valid only for rows inside the clip, so each row must be checked against clipTop and clipEnd
    // before the lookup.
    auto entry = [&](int32_t r) { return table[r - clip.y]; };
    ColumnRuns runs(pts, count, y);
    // The second curve is cut with the first one's start and count, so it must have as many
    // points, in the same columns.
    ColumnRuns secondRuns(record.twoCurves ? record.secondPoints + 2 * start : pts, count, y);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t column = columnOf(i);
        int32_t runTop, runEnd, secondTop = 0, secondEnd = 0;
        runs.next(i, runTop, runEnd);
        if (record.twoCurves)
            secondRuns.next(i, secondTop, secondEnd);
        if (column >= clip.x && column >= 0 && column < width) {
            // Tested on the point's own row, not on its run, so a steep run crossing the peak row
            // still counts as one side.
            const bool abovePeak = runs.rowOf(i) < peakY;
            if (record.edgeLine) {
                // Fades in towards the fill when the curve lies above the peak, out of it below.
                if (abovePeak)
                    --runTop;
                else
                    ++runEnd;
                const int32_t full = weights ? 32767 : fullQ;
                // The run was just widened by a row, so the divisor is at least 2. For a one-row
                // run and full 32767 the step is 16383: the ramp is 0, 16383 above the peak and
                // 32767, 16384 below it.
                const int32_t step = full / (runEnd - runTop);
                for (int32_t r = runTop; r < runEnd; ++r) {
                    if (r < clipTop || r >= clipEnd)
                        continue;
                    const int32_t ramp = abovePeak ? (r - runTop) * step : full - (r - runTop) * step;
                    // Fade and gradient are both Q15, so their product is shifted back by 15; in
                    // colour mode the gradient is already in the pixel and the fade is the whole
                    // weight.
                    if (weights)
                        blendPixel(at(column, r), pixel, int32_t((int64_t(entry(r)) * ramp) >> 15));
                    else
                        blendPixel(at(column, r), entry(r), ramp);
                }
            }
            int32_t fillTop, fillEnd;
            if (record.twoCurves) {
                // The curves may cross, so which one is upper is decided anew in each column. The
                // fill starts one row below the upper run's top and includes the lower run to its
                // end.
                const bool mainUpper = runTop <= secondTop;
                fillTop = std::min(runTop, secondTop) + 1;
                fillEnd = mainUpper ? secondEnd : runEnd;
                if (weights) {
                    // Peak factor next to the main curve, edge factor next to the second.
                    const int32_t top = std::max(fillTop, clipTop), end = std::min(fillEnd, clipEnd);
                    if (top < end) {
                        const int32_t n = fillEnd - fillTop;
                        auto weightAt = [&](int32_t r) {
                            // Measured over the unclipped fill, so clipping does not shift the
                            // gradient. For rows 10 to 20 with the main curve on top, peak 1 and
                            // edge 0, row 15 has t = 0.5 and gets half of q.
                            double t = n > 1 ? double(r - fillTop) / double(n - 1) : 0.0;
                            if (!mainUpper && n > 1)
                                t = 1.0 - t;
                            return clampedWeight((P + (E - P) * t) * q);
                        };
                        // Only the two visible end weights are computed; the rows between are
                        // stepped evenly by blendColumnRamp.
                        blendColumnRamp(weightAt(top), weightAt(end - 1), uint8_t(pixel), uint8_t(pixel >> 8),
                                        uint8_t(pixel >> 16), column, top, end);
                    }
                    // Makes the range empty so the common loop below does not blend the column a
                    // second time.
                    fillTop = fillEnd; // drawn
                }
            } else if (weights) {
                // Only between the curve and the peak row.
                fillTop = abovePeak ? runEnd : peakY;
                fillEnd = abovePeak ? peakY : runTop;
            } else {
                // Starts below the run, including the extra row the edge line may have added, so
                // those pixels are not blended twice.
                fillTop = runEnd;
                fillEnd = clip.y + clip.height;
            }
            const int32_t top = std::max(fillTop, clipTop), end = std::min(fillEnd, clipEnd);
            for (int32_t r = top; r < end; ++r) {
                if (weights)
                    blendPixel(at(column, r), pixel, int32_t(entry(r)));
                else if (fullQ >= minStoreQ)
                    storePixel(at(column, r), entry(r));
                else
                    blendPixel(at(column, r), entry(r), fullQ);
            }
        }
        if (i + 1 < count && columnOf(i + 1) >= right)
            break;
    }
}

void CLinearBitmap::blendColumnMask(const uint32_t* weights, int32_t q, int32_t qStep, uint8_t c0, uint8_t c1,
                                    uint8_t c2, int32_t x, int32_t y0, int32_t y1)
{
    const uint32_t pixel = pixelOf(c0, c1, c2);
    // q advances after each row, so row y0 uses the q passed in. An entry of 16384 with q 16384
    // gives weight 8192.
    for (int32_t y = y0; y < y1; ++y, q += qStep) {
        const int32_t w = int32_t((int64_t(weights[y - y0]) * q) >> 15);
        raster::kernels().blendConst(pixels + ptrdiff_t(y) * stride + ptrdiff_t(x) * 4, 1, pixel, w);
    }
}

void CLinearBitmap::blendColumnPixels(const uint32_t* entries, int32_t q, int32_t qStep, int32_t x, int32_t y0,
                                      int32_t y1)
{
    // The weight is kept in 16 bits, so q and its running sum have to stay at or below 32767; one
    // more wraps to a negative weight.
    int16_t weight = int16_t(q);
    for (int32_t y = y0; y < y1; ++y, weight = int16_t(weight + qStep))
        raster::kernels().blendConst(pixels + ptrdiff_t(y) * stride + ptrdiff_t(x) * 4, 1, entries[y - y0], weight);
}

void CLinearBitmap::blendColumnRamp(int32_t q0, int32_t q1, uint8_t c0, uint8_t c1, uint8_t c2, int32_t x, int32_t y0,
                                    int32_t y1)
{
    if (y1 <= y0)
        return;
    const uint32_t pixel = pixelOf(c0, c1, c2);
    // The divisor is the number of steps between rows, held at 1 for a single row, which then gets
    // q0. From 0 to 100 over 4 rows the step is 33 and the weights are 0, 33, 66 and 99, so q1 may
    // be missed by the remainder.
    const int32_t step = (q1 - q0) / std::max(y1 - y0 - 1, 1);
    for (int32_t y = y0; y < y1; ++y)
        raster::kernels().blendConst(pixels + ptrdiff_t(y) * stride + ptrdiff_t(x) * 4, 1, pixel,
                                     q0 + (y - y0) * step);
}

void CLinearBitmap::blendColumnWeights(const uint32_t* weights, uint8_t c0, uint8_t c1, uint8_t c2, int32_t x,
                                       int32_t y0, int32_t y1)
{
    const uint32_t pixel = pixelOf(c0, c1, c2);
    // Entries are used as they come, without a clamp or a storing path, so they must already be
    // Q15 weights.
    for (int32_t y = y0; y < y1; ++y)
        raster::kernels().blendConst(pixels + ptrdiff_t(y) * stride + ptrdiff_t(x) * 4, 1, pixel,
                                     int32_t(weights[y - y0]));
}

void CLinearBitmap::copyColumnPixels(const uint32_t* entries, int32_t q, int32_t x, int32_t y0, int32_t y1)
{
    for (int32_t y = y0; y < y1; ++y) {
        uint8_t* p = pixels + ptrdiff_t(y) * stride + ptrdiff_t(x) * 4;
        // A stored entry brings its own byte 3, unlike the colour versions, which set it to 255.
        if (q >= minStoreQ)
            storePixel(p, entries[y - y0]);
        else
            raster::kernels().blendConst(p, 1, entries[y - y0], q);
    }
}

} // namespace zel
