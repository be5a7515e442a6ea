#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Other/CColor.h"
#include "UI/Controls/CColorPickerModel.h"
#include "support/CObjectTestKit.h"

namespace zel::test {
namespace {

// The text read back, turned into hue, saturation and value, and put on the strip and the
// square as the picker does it after a readout change.
struct CSynced {
    double hue = -1.0, saturation = -1.0, value = -1.0;
    CColorPickerModel::CMarker square;
    double stripTop = 0.0;
};

CSynced sync(CColorPickerModel& model, const char* text, double scale, CColor* fill)
{
    CSynced out;
    double rgb[3];
    EXPECT_TRUE(CColorPickerModel::parseText(CString(text), rgb)) << text;
    CColorPickerModel::rgbToHsv(rgb[0], rgb[1], rgb[2], out.hue, out.saturation, out.value);
    double stripY = 0.0, squareX = 0.0, squareY = 0.0;
    CColorPickerModel::pointsOf(out.hue, out.saturation, out.value, scale, stripY, squareX, squareY);
    out.stripTop = model.setSpectrumPoint(stripY, scale, fill);
    out.square = model.setGradientPoint(squareX, squareY, scale);
    return out;
}

// Pure red: hue 0 (the bottom of the strip, marker top 0, not -256), full saturation and value
// (square marker at 256 - 15 = 241 across, -15 down); the fill is red and composing gives the
// text back, at any scale.
TEST(ColorPickerModel, RedReadsBackToTheStripsBottomAndTheSquaresTopRight)
{
    for (double scale : {1.0, 2.0}) {
        CColorPickerModel model;
        CColor fill;
        const CSynced s = sync(model, "ff0000", scale, &fill);
        EXPECT_DOUBLE_EQ(s.hue, 0.0);
        EXPECT_DOUBLE_EQ(s.saturation, 1.0);
        EXPECT_DOUBLE_EQ(s.value, 1.0);
        EXPECT_DOUBLE_EQ(s.square.left, 241.0);
        EXPECT_DOUBLE_EQ(s.square.top, -15.0);
        EXPECT_EQ(s.stripTop, 0.0);
        EXPECT_EQ(fill.getShadePixel(255), 0xFF0000FFu);
        EXPECT_EQ(utf8(model.composeText()), "ff0000");
    }
}

// Black and white keep their text whatever the hue; saturation 0 composes grey from the value.
TEST(ColorPickerModel, GreysComposeFromTheValueAlone)
{
    for (double stripY : {0.0, 100.0, 200.0}) {
        CColorPickerModel model;
        model.setSpectrumPoint(stripY, 1.0, nullptr);
        model.setGradientPoint(0.0, 256.0, 1.0);
        EXPECT_EQ(utf8(model.composeText()), "000000");
        model.setGradientPoint(0.0, 0.0, 1.0);
        EXPECT_EQ(utf8(model.composeText()), "ffffff");
        // Value 0.5: 127.5 rounds half away from zero to 128.
        model.setGradientPoint(-10.0, 128.0, 1.0);
        EXPECT_EQ(utf8(model.composeText()), "808080");
    }
    CColorPickerModel model;
    const CSynced white = sync(model, "ffffff", 1.0, nullptr);
    EXPECT_DOUBLE_EQ(white.saturation, 0.0);
    EXPECT_DOUBLE_EQ(white.value, 1.0);
    // Green (hue 1/3) at half saturation and value 0.8: channels 0.5, 1, 0.5 times 0.8 times 255.
    model.setSpectrumPoint(256.0 * 2.0 / 3.0, 1.0, nullptr);
    model.setGradientPoint(128.0, 256.0 * 0.2, 1.0);
    EXPECT_EQ(utf8(model.composeText()), "66cc66");
}

// Points beyond the square and the strip clamp to their edges.
TEST(ColorPickerModel, PointsOutsideClampToTheEdges)
{
    CColorPickerModel model;
    CColorPickerModel::CMarker m = model.setGradientPoint(-5.0, -5.0, 1.0);
    EXPECT_DOUBLE_EQ(model.saturation, 0.0);
    EXPECT_DOUBLE_EQ(model.value, 1.0);
    EXPECT_DOUBLE_EQ(m.left, -15.0);
    m = model.setGradientPoint(900.0, 900.0, 2.0);
    EXPECT_DOUBLE_EQ(model.saturation, 1.0);
    EXPECT_DOUBLE_EQ(model.value, 0.0);
    EXPECT_DOUBLE_EQ(m.top, 241.0);
    EXPECT_DOUBLE_EQ(model.setSpectrumPoint(-1.0, 1.0, nullptr), -256.0);
    EXPECT_DOUBLE_EQ(model.setSpectrumPoint(1000.0, 1.0, nullptr), 0.0);
}

TEST(ColorPickerModel, OnlyHexadecimalTextIsAColour)
{
    double rgb[3] = {0.25, 0.25, 0.25};
    for (const char* bad : {"", "12g456", "ffffffff", "#ff0000", "ff 000"}) {
        EXPECT_FALSE(CColorPickerModel::parseText(CString(bad), rgb)) << bad;
        EXPECT_EQ(rgb[0], 0.25) << bad;
    }
    ASSERT_TRUE(CColorPickerModel::parseText(CString("1ff8000"), rgb));
    EXPECT_DOUBLE_EQ(rgb[0], 1.0);
    EXPECT_DOUBLE_EQ(rgb[1], 128.0 / 255.0);
    EXPECT_DOUBLE_EQ(rgb[2], 0.0);
    ASSERT_TRUE(CColorPickerModel::parseText(CString("0000FF"), rgb));
    EXPECT_DOUBLE_EQ(rgb[2], 1.0);
}

// The default range -25 to +25; a range without width puts the slider at 0 and writes the
// minimum back, never NaN.
TEST(ColorPickerModel, TheBrightnessSliderMapsTheEditableRange)
{
    struct Case {
        double brightness, min, max, position;
    };
    for (const Case& c : {Case{-25, -25, 25, 0.0}, Case{25, -25, 25, 1.0}, Case{0, -25, 25, 0.5}, Case{-40, -25, 25, 0.0},
                          Case{90, -25, 25, 1.0}, Case{5, 10, 10, 0.0}})
        EXPECT_DOUBLE_EQ(CColorPickerModel::brightnessToSlider(c.brightness, c.min, c.max), c.position)
            << c.brightness << " in " << c.min << ".." << c.max;
    EXPECT_EQ(CColorPickerModel::sliderToBrightness(0.5, -25, 25), 0);
    EXPECT_EQ(CColorPickerModel::sliderToBrightness(0.31, -25, 25), -10);
    EXPECT_EQ(CColorPickerModel::sliderToBrightness(0.29, -25, 25), -11);
    EXPECT_EQ(CColorPickerModel::sliderToBrightness(0.7, 10, 10), 10);
}

} // namespace
} // namespace zel::test
