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

// A flat column curve over the given columns; the gradient peaks at row 6 for an offset of 0 and
// a clip from row 0 (top 2 + half of height 8).
struct FilledCurve {
    explicit FilledCurve(int32_t red, int32_t green, int32_t blue) { color.buildLinearShadeTable(red, green, blue); }

    void flat(std::vector<double>& points, int32_t x0, int32_t x1, double row)
    {
        points.clear();
        for (int32_t c = x0; c <= x1; ++c)
            points.insert(points.end(), {double(c), row});
    }

    CCurvePaintRecord record(double edge, double peak)
    {
        CCurvePaintRecord r;
        r.points = main.data();
        r.pointCount = int32_t(main.size() / 2);
        r.color = &color;
        r.gradientHeight = 8.0;
        r.gradientTop = 2.0;
        r.peakPosition = 0.5;
        r.edgeFactor = edge;
        r.peakFactor = peak;
        return r;
    }

    CColor color;
    std::vector<double> main;
    std::vector<double> second;
};

constexpr uint32_t grey(uint32_t v)
{
    return 0xFF000000u | v * 0x010101u;
}

TEST(FillCurve, ColourModeFillsBelowTheCurveWithTheGradientScaledColour)
{
    FilledCurve fill(200, 100, 40);
    // Rows 4 (3 plus the offset of 1); the clip leaves out column 0 and row 11, and the peak row
    // is 1 - 2 + 1 + 4 = 4 below the clip's top: row 6, with a factor falling by 0.25 a row.
    fill.flat(fill.main, 0, 3, 3.0);
    CCurvePaintRecord record = fill.record(0.5, 1.5);
    record.gradientTop = 1.0;
    const CRect clip{1, 2, 5, 9};
    CLinearBitmap bitmap;
    blank(bitmap, 6, 12);
    bitmap.fillCurve(record, 0, 1, clip);
    const uint32_t rows[12] = {kBlack,      kBlack,      kBlack,      kBlack,      kBlack,      0xFF327DFAu,
                               0xFF3C96FFu, 0xFF327DFAu, 0xFF2864C8u, 0xFF1E4B96u, 0xFF143264u, kBlack};
    for (int32_t x = 0; x < 6; ++x)
        for (int32_t y = 0; y < 12; ++y)
            EXPECT_EQ(bitmap.getPixel(x, y), x >= 1 && x <= 3 ? rows[y] : kBlack) << x << "," << y;

    // At half opacity each row blends its colour: (250, 125, 50) over black.
    record.opacity = 0.5;
    blank(bitmap, 6, 12);
    bitmap.fillCurve(record, 0, 1, clip);
    EXPECT_EQ(bitmap.getPixel(2, 5), 0xFF193F7Du);

    // A clip taller than the inline table grows it; a later short clip still reads its own rows.
    record.opacity = 1.0;
    record.edgeFactor = record.peakFactor = 1.0;
    fill.flat(fill.main, 0, 3, 0.0);
    record.points = fill.main.data();
    for (int32_t h : {60, 10}) {
        blank(bitmap, 4, h);
        bitmap.fillCurve(record, 0, 0, bitmap.getBounds());
        for (int32_t y = 0; y < h; ++y)
            EXPECT_EQ(bitmap.getPixel(2, y), y == 0 ? kBlack : 0xFF2864C8u) << h << " rows, row " << y;
    }
}

TEST(FillCurve, WeightModeFillsBetweenTheCurveAndThePeakWithASoftEdge)
{
    // Weights 32768 x factor, the factor 1 at row 6 and 0.125 less a row away. The edge line adds
    // a row above a curve over the peak (ramp 0, 16383) or below one under it (32767, 16384).
    const struct {
        double row;
        uint32_t bytes[12];
    } cases[] = {
        {2.0, {0, 0, 64, 159, 191, 223, 0, 0, 0, 0, 0, 0}},
        {9.0, {0, 0, 0, 0, 0, 0, 255, 223, 191, 159, 64, 0}},
    };
    for (const auto& c : cases) {
        FilledCurve fill(255, 255, 255);
        fill.flat(fill.main, 1, 2, c.row);
        CCurvePaintRecord record = fill.record(0.5, 1.0);
        record.weightMode = 1;
        record.edgeLine = 1;
        CLinearBitmap bitmap;
        blank(bitmap, 4, 12);
        bitmap.fillCurve(record, 0, 0, bitmap.getBounds());
        for (int32_t y = 0; y < 12; ++y) {
            EXPECT_EQ(bitmap.getPixel(1, y), grey(c.bytes[y])) << "curve at " << c.row << ", row " << y;
            EXPECT_EQ(bitmap.getPixel(2, y), grey(c.bytes[y])) << "curve at " << c.row << ", row " << y;
            EXPECT_EQ(bitmap.getPixel(3, y), kBlack);
        }
    }
}

TEST(FillCurve, TwoCurvesFillTheRowsBetweenThem)
{
    // Rows 4 to 8 between curves at rows 3 and 8 in either order. In weight mode the factor goes
    // from the peak factor 1 at the main curve to the edge factor 0 at the second one: weights
    // 32767 down to 0 in steps of -8191 (or up), whichever curve is the upper one.
    const struct {
        int32_t weightMode;
        double mainRow, secondRow;
        uint32_t bytes[12];
    } cases[] = {
        {0, 3.0, 8.0, {0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0}},
        {0, 8.0, 3.0, {0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0}},
        {1, 2.0, 7.0, {0, 0, 0, 255, 191, 128, 64, 0, 0, 0, 0, 0}},
        {1, 7.0, 2.0, {0, 0, 0, 0, 64, 127, 191, 255, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        FilledCurve fill(200, 100, 40);
        if (c.weightMode != 0)
            fill.color.buildLinearShadeTable(255, 255, 255);
        fill.flat(fill.main, 0, 1, c.mainRow);
        fill.flat(fill.second, 0, 1, c.secondRow);
        CCurvePaintRecord record = c.weightMode != 0 ? fill.record(0.0, 1.0) : fill.record(1.0, 1.0);
        record.secondPoints = fill.second.data();
        record.twoCurves = 1;
        record.weightMode = c.weightMode;
        CLinearBitmap bitmap;
        blank(bitmap, 3, 12);
        bitmap.fillCurve(record, 0, 0, bitmap.getBounds());
        for (int32_t y = 0; y < 12; ++y) {
            const uint32_t expected =
                c.weightMode != 0 ? grey(c.bytes[y]) : (c.bytes[y] != 0 ? 0xFF2864C8u : kBlack);
            EXPECT_EQ(bitmap.getPixel(0, y), expected) << c.mainRow << "/" << c.secondRow << ", row " << y;
        }
    }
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
