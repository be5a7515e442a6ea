#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <vector>

#include "Other/CBrush.h"
#include "Other/CColor.h"
#include "UI/CCurvePaintRecord.h"
#include "UI/CLinearBitmap.h"

namespace zel {
namespace {

constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kWhite = 0xFFFFFFFFu;

void blank(CLinearBitmap& bitmap, int32_t w, int32_t h)
{
    ASSERT_EQ(bitmap.resize(w, h, true), nullptr);
    bitmap.fillSpanH(0, w - 1, 0, 0, 0, 0, 32768);
    for (int32_t y = 0; y < h; ++y)
        bitmap.fillSpanH(0, w - 1, y, 0, 0, 0, 32768);
}

std::vector<uint8_t> snapshot(const CLinearBitmap& bitmap)
{
    const uint8_t* p = bitmap.getPixels();
    return std::vector<uint8_t>(p, p + size_t(bitmap.getStride()) * bitmap.getHeight());
}

int32_t countSet(const CLinearBitmap& bitmap)
{
    int32_t n = 0;
    for (int32_t y = 0; y < bitmap.getHeight(); ++y)
        for (int32_t x = 0; x < bitmap.getWidth(); ++x)
            n += bitmap.getPixel(x, y) != kBlack ? 1 : 0;
    return n;
}

TEST(Lines, ALineToTheNextRowDrawsItsEndOnlyOnTheLastRow)
{
    const struct {
        int32_t height;
        int32_t pixels;
    } cases[] = {{20, 1}, {7, 2}};
    for (const auto& c : cases) {
        CLinearBitmap bitmap;
        blank(bitmap, 20, c.height);
        bitmap.drawLine(5, 5, 5, 6, 255, 255, 255);
        EXPECT_EQ(bitmap.getPixel(5, 5), kWhite);
        EXPECT_EQ(countSet(bitmap), c.pixels) << "height " << c.height;
    }
    // A flat line stops before its end column; blending keeps byte 3.
    CLinearBitmap bitmap;
    blank(bitmap, 20, 20);
    bitmap.drawLine(2, 3, 8, 5, 255, 255, 255);
    EXPECT_EQ(countSet(bitmap), 6);
    EXPECT_EQ(bitmap.getPixel(8, 5), kBlack);
    bitmap.blendLine(0, 10, 4, 10, 255, 0, 0, 16384);
    EXPECT_EQ(bitmap.getPixel(1, 10), 0xFF00007Fu);
}

TEST(Lines, SpansDrawTheirInclusiveRangeAndNothingWhenReversed)
{
    CLinearBitmap bitmap;
    blank(bitmap, 10, 10);
    bitmap.fillSpanH(5, 4, 1, 255, 255, 255, 32768);
    EXPECT_EQ(countSet(bitmap), 0);
    bitmap.fillSpanH(4, 4, 1, 255, 255, 255, 32768);
    EXPECT_EQ(countSet(bitmap), 1);
    bitmap.fillSpanV(7, 2, 5, 255, 255, 255, 32768);
    EXPECT_EQ(countSet(bitmap), 5);
}

TEST(Lines, ColumnCurveJoinsNeighbouringRowsWithVerticalRuns)
{
    CLinearBitmap bitmap;
    blank(bitmap, 20, 20);
    CColor white;
    white.buildLinearShadeTable(255, 255, 255);
    const double points[] = {3.0, 10.0, 4.0, 14.0, 5.0, 14.2};
    CCurvePaintRecord record;
    record.points = points;
    record.pointCount = 3;
    record.color = &white;
    bitmap.drawCurve(record, 0, 0, bitmap.getBounds());
    const struct {
        int32_t x, top, end;
    } runs[] = {{3, 10, 12}, {4, 12, 15}, {5, 14, 15}};
    for (const auto& run : runs)
        for (int32_t y = 0; y < 20; ++y)
            EXPECT_EQ(bitmap.getPixel(run.x, y) == kWhite, y >= run.top && y < run.end) << run.x << "," << y;
    EXPECT_EQ(countSet(bitmap), 6);
}

TEST(Lines, PolylineSetsTheEndPixelOnlyWhenItsLastSegmentIsVisible)
{
    CColor white;
    white.buildLinearShadeTable(255, 255, 255);
    CLinearBitmap bitmap;
    blank(bitmap, 20, 20);
    const double inside[] = {2.0, 2.0, 8.0, 2.0};
    CCurvePaintRecord record;
    record.points = inside;
    record.pointCount = 2;
    record.color = &white;
    bitmap.drawPolyline(record, 0, 0, bitmap.getBounds());
    EXPECT_EQ(countSet(bitmap), 7);
    // Clipped to the top 20 of 30 rows, the line down column 8 stops before row 19; only the end
    // pixel of a visible last segment sets it.
    const CRect clip{0, 0, 20, 20};
    const double ending[] = {8.0, 2.0, 8.0, 19.5};
    const double leaving[] = {8.0, 2.0, 8.0, 30.0, 8.0, 40.0};
    for (const auto& [points, count, endSet] : {std::tuple{ending, 2, true}, std::tuple{leaving, 3, false}}) {
        blank(bitmap, 20, 30);
        record.points = points;
        record.pointCount = count;
        bitmap.drawPolyline(record, 0, 0, clip);
        EXPECT_EQ(bitmap.getPixel(8, 18), kWhite);
        EXPECT_EQ(bitmap.getPixel(8, 19) == kWhite, endSet) << count << " points";
    }
}

TEST(Lines, ColumnOperationsWeighTheirRows)
{
    CLinearBitmap bitmap;
    blank(bitmap, 4, 8);
    // A ramp over one row uses q0; over several it steps by the truncated difference.
    bitmap.blendColumnRamp(32767, 0, 255, 255, 255, 0, 2, 3);
    EXPECT_EQ(bitmap.getPixel(0, 2), kWhite);
    bitmap.blendColumnRamp(0, 32767, 255, 255, 255, 1, 0, 3);
    EXPECT_EQ(bitmap.getPixel(1, 0), kBlack);
    EXPECT_EQ(bitmap.getPixel(1, 1) & 0xFF, 127u) << "weight 16383";
    EXPECT_EQ(bitmap.getPixel(1, 2) & 0xFF, 255u);
    // Mask weights scale q; q steps per row.
    const uint32_t weights[] = {32767, 32767, 0};
    bitmap.blendColumnMask(weights, 32767, -16384, 255, 255, 255, 2, 0, 3);
    EXPECT_EQ(bitmap.getPixel(2, 0) & 0xFF, 255u);
    EXPECT_EQ(bitmap.getPixel(2, 1) & 0xFF, 127u) << "weight 32767 x 16383 >> 15";
    EXPECT_EQ(bitmap.getPixel(2, 2), kBlack);
    const uint32_t red[] = {0xFF0000FFu, 0xFF0000FFu};
    bitmap.copyColumnPixels(red, 32768, 3, 4, 6);
    EXPECT_EQ(bitmap.getPixel(3, 5), 0xFF0000FFu);
    bitmap.copyColumnPixels(red, 32768, 3, 7, 7);
    EXPECT_EQ(bitmap.getPixel(3, 7), kBlack) << "y1 <= y0 draws nothing";
}

class Strokes : public ::testing::Test {
protected:
    void SetUp() override
    {
        brush.build(4, 3.0);
        grey.buildLinearShadeTable(200, 200, 200);
        record.brush = &brush;
        record.color = &grey;
        record.opacity = 0.5;
    }

    std::vector<uint8_t> draw(void (CLinearBitmap::*op)(const CCurvePaintRecord&, int32_t, int32_t, const CRect&),
                              std::vector<double> points)
    {
        CLinearBitmap bitmap;
        blank(bitmap, 24, 24);
        record.points = points.data();
        record.pointCount = int32_t(points.size() / 2);
        (bitmap.*op)(record, 0, 0, bitmap.getBounds());
        return snapshot(bitmap);
    }

    std::vector<uint8_t> empty()
    {
        CLinearBitmap bitmap;
        blank(bitmap, 24, 24);
        return snapshot(bitmap);
    }

    CBrush brush;
    CColor grey;
    CCurvePaintRecord record;
};

TEST_F(Strokes, OnePointDrawsNothingAndStampsAtOnePlaceKeepTheLargestCoverage)
{
    EXPECT_EQ(draw(&CLinearBitmap::strokePolyline, {10.3, 10.6}), empty());
    const auto once = draw(&CLinearBitmap::strokePolyline, {10.3, 10.6, 10.3, 10.6});
    EXPECT_NE(once, empty());
    EXPECT_EQ(draw(&CLinearBitmap::strokePolyline, {10.3, 10.6, 10.3, 10.6, 10.3, 10.6}), once);
    record.opacity = 0.0;
    EXPECT_EQ(draw(&CLinearBitmap::strokePolyline, {2.0, 2.0, 20.0, 15.0}), empty());
}

TEST_F(Strokes, SegmentsCrossingTheEdgesAreClippedToTheBitmap)
{
    // Long segments in and out of a small bitmap, with a large brush and a sub-pixel one: what is
    // drawn stays inside (the address sanitizer build checks the buffer).
    for (double diameter : {0.5, 3.0, 40.0}) {
        brush.build(4, diameter);
        const std::vector<double> points = {-50.0, -50.0, 30.0, 30.0, 100.0, -20.0, 12.0, 500.0, -1e7, 3.0};
        EXPECT_NE(draw(&CLinearBitmap::strokePolyline, points), empty()) << diameter;
        EXPECT_NE(draw(&CLinearBitmap::stampPolyline, points), empty()) << diameter;
        EXPECT_EQ(draw(&CLinearBitmap::strokePolyline, {-90.0, -90.0, -40.0, 500.0}), empty()) << diameter;
    }
}

TEST_F(Strokes, StampPolylineAddsOverlappingStamps)
{
    const auto one = draw(&CLinearBitmap::stampPolyline, {10.3, 10.6, 10.3, 10.6});
    const auto two = draw(&CLinearBitmap::stampPolyline, {10.3, 10.6, 10.3, 10.6, 10.3, 10.6});
    EXPECT_NE(one, empty());
    int32_t darker = 0;
    for (size_t i = 0; i < one.size(); ++i) {
        EXPECT_GE(two[i], one[i]);
        darker += two[i] > one[i] ? 1 : 0;
    }
    EXPECT_GT(darker, 0);
    EXPECT_NE(draw(&CLinearBitmap::stampPolyline, {10.3, 10.6}), empty()) << "a single point stamps once";
}

TEST_F(Strokes, CurveStrokeDrawsOnlyVisibleColumnsAndNothingFarLeftOfTheClip)
{
    std::vector<double> curve;
    for (int i = 0; i < 40; ++i)
        curve.insert(curve.end(), {double(i) - 60.0, 12.0});
    EXPECT_EQ(draw(&CLinearBitmap::strokeCurve, curve), empty());
    std::vector<double> across;
    for (int i = 0; i < 60; ++i)
        across.insert(across.end(), {double(i) - 20.0, 12.0 + (i % 3)});
    EXPECT_EQ(draw(&CLinearBitmap::strokeCurve, across), draw(&CLinearBitmap::strokePolyline, across))
        << "the columns left out lie beyond the reach of the brush";
}

} // namespace
} // namespace zel
