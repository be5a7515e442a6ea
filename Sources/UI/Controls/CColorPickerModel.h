#pragma once

#include <cstdint>

#include "Core/CString.h"

namespace zel {

class CColor;

// The arithmetic of the colour editor: points on the saturation/value square (256 x 256 layout
// units, value 1 at the top) and on the hue strip (256 units, hue 1 at the top) to hue,
// saturation and value and back to marker positions; the edited colour as six lower-case
// hexadecimal digits and such text read back; the brightness slider's mapping. Plain doubles,
// no views: the picker applies the results.
class CColorPickerModel {
public:
    // A marker's outer-border position, layout units.
    struct CMarker {
        double left = 0.0;
        double top = 0.0;
    };

    // px, py: pixels relative to the square; scale: the window's UI scale. Sets saturation and
    // value (clamped to the square) and gives the square marker's position.
    CMarker setGradientPoint(double px, double py, double scale);
    // py: pixels relative to the strip. Sets the hue colour, rebuilds fill (when given) as that
    // colour at shade 255, and gives the strip marker's top.
    double setSpectrumPoint(double py, double scale, CColor* fill);
    // The hue colour, saturation and value as "rrggbb".
    CString composeText() const;

    // "rrggbb" to red, green, blue in 0 to 1; false (and nothing written) for the empty text, a
    // character that is no hexadecimal digit, or a value that reads as -1 ("ffffffff"). Digits
    // before the last six do not count.
    static bool parseText(const CString& text, double (&rgb)[3]);
    static void rgbToHsv(double red, double green, double blue, double& hue, double& saturation, double& value);
    // The point of the strip and of the square that show the colour, in pixels.
    static void pointsOf(double hue, double saturation, double value, double scale, double& stripY, double& squareX,
                         double& squareY);

    // The brightness slider's position for a brightness in [min, max], held to 0 to 1; 0 for a
    // range of zero width (or one that is no range).
    static double brightnessToSlider(double brightness, double min, double max);
    // The whole brightness of a slider position; the minimum for a range of zero width.
    static int32_t sliderToBrightness(double position, double min, double max);

    static int32_t roundToInt(double x) noexcept;

    double saturation = 0.0;
    double value = 1.0;
    double hueColor[3] = {1.0, 0.0, 0.0};
};

} // namespace zel
