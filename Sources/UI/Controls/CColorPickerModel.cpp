/*
 * Converts between pointer pixels, hue, saturation and value, hexadecimal text and slider
 * positions. The two point setters divide pixels by the scale, clamp them to 256 layout units and
 * store what composeText later mixes, so both must run before it. The static functions lead back
 * from text to the pixels the setters take.
 */
#include "UI/Controls/CColorPickerModel.h"

#include <cmath>
#include <cstdio>

#include "Core/Numeric.h"
#include "Other/CColor.h"
#include "UI/CDynamicColor.h"

namespace zel {

namespace {

bool same(double a, double b) noexcept
{
    // The tolerance grows with the operands, and two zeros still compare equal.
    return std::fabs(a - b) <= (std::fabs(a) + std::fabs(b)) * kEpsilon;
}

double clamp01(double x) noexcept
{
    return x < 0.0 ? 0.0 : x > 1.0 ? 1.0 : x;
}

} // namespace

int32_t CColorPickerModel::roundToInt(double x) noexcept
{
    return toInt32(roundHalfAway(x));
}

CColorPickerModel::CMarker CColorPickerModel::setGradientPoint(double px, double py, double scale)
{
    // At scale 2 the pixel x 256 gives saturation 0.5 and a marker left of 113 layout units.
    const double x = px / scale / 256.0;
    const double y = py / scale / 256.0;
    saturation = x < 0.0 ? 0.0 : std::fmin(1.0, x);
    value = y < 0.0 ? 1.0 : 1.0 - std::fmin(1.0, y);
    return CMarker{256.0 * saturation - 15.0, 256.0 * (1.0 - value) - 15.0};
}

double CColorPickerModel::setSpectrumPoint(double py, double scale, CColor* fill)
{
    // Hue runs from 1 at the top to 0 at the bottom: y 64 at scale 1 gives hue 0.75 and returns
    // -192.
    const double y = py / scale / 256.0;
    const double hue = y < 0.0 ? 1.0 : 1.0 - std::fmin(1.0, y);
    CColor::setHue(hueColor, hue);
    if (fill != nullptr)
        fill->buildShadeTable(roundToInt(hueColor[0] * 255.0), roundToInt(hueColor[1] * 255.0),
                              roundToInt(hueColor[2] * 255.0), 0.5, 1.0, 0.0);
    return -256.0 * hue;
}

CString CColorPickerModel::composeText() const
{
    int32_t bytes[3];
    for (int32_t c = 0; c < 3; ++c) {
        // Saturation mixes the hue towards white, then value darkens it: hueColor 1, 0, 0 with
        // both at 0.5 gives "804040".
        const double m = clamp01(hueColor[c] + (1.0 - hueColor[c]) * (1.0 - saturation));
        const int32_t byte = roundToInt(m * value * 255.0);
        bytes[c] = byte < 0 ? 0 : byte > 255 ? 255 : byte;
    }
    char text[8];
    std::snprintf(text, sizeof text, "%02x%02x%02x", unsigned(bytes[0]), unsigned(bytes[1]), unsigned(bytes[2]));
    return CString(text);
}

bool CColorPickerModel::parseText(const CString& text, double (&rgb)[3])
{
    const uint32_t n = CDynamicColor::parseHexColor(text);
    if (n == 0xFFFFFFFFu)
        return false;
    rgb[0] = double((n >> 16) & 255) / 255.0;
    rgb[1] = double((n >> 8) & 255) / 255.0;
    rgb[2] = double(n & 255) / 255.0;
    return true;
}

void CColorPickerModel::rgbToHsv(double red, double green, double blue, double& hue, double& saturation, double& value)
{
    value = std::fmax(red, std::fmax(green, blue));
    const double d = value - std::fmin(red, std::fmin(green, blue));
    // Greys leave here, which also keeps black from dividing by a zero value below.
    if (d == 0.0) {
        hue = 0.0;
        saturation = 0.0;
        return;
    }
    saturation = d / value;
    // Red 1, green 0.5 and blue 0 give 0.667 for blue and 0.583 for green, so hue 0.083.
    auto delta = [&](double c) { return ((value - c) / 6.0 + d / 2.0) / d; };
    if (same(red, value))
        hue = delta(blue) - delta(green);
    else if (same(green, value))
        hue = 1.0 / 3.0 + delta(red) - delta(blue);
    else
        hue = 2.0 / 3.0 + delta(green) - delta(red);
    if (hue < 0.0)
        hue += 1.0;
    if (hue > 1.0)
        hue -= 1.0;
}

void CColorPickerModel::pointsOf(double hue, double saturation, double value, double scale, double& stripY,
                                 double& squareX, double& squareY)
{
    stripY = 256.0 * (1.0 - hue) * scale;
    squareX = 256.0 * saturation * scale;
    squareY = 256.0 * (1.0 - value) * scale;
}

double CColorPickerModel::brightnessToSlider(double brightness, double min, double max)
{
    const double width = max - min;
    // A range without width has no position; NaN must never reach the slider.
    if (!(width > 0.0) && !(width < 0.0))
        return 0.0;
    const double p = (brightness - min) / width;
    if (!(p == p))
        return 0.0;
    return clamp01(p);
}

// The position is not clamped, so it must already lie in 0 to 1 to stay within the range.
int32_t CColorPickerModel::sliderToBrightness(double position, double min, double max)
{
    const double width = max - min;
    if (!(width > 0.0) && !(width < 0.0))
        return roundToInt(min);
    return roundToInt(min + position * width);
}

} // namespace zel
