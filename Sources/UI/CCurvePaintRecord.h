#pragma once

#include <cstdint>

#include "Other/CRect.h"

namespace zel {

class CBrush;
class CColor;
class CLinearBitmap;

// A line or curve as a view describes it once, with the bitmap operation that draws it; the
// window renderer runs that operation on every sector bitmap the view touches.
struct CCurvePaintRecord {
    using Operation = void (CLinearBitmap::*)(const CCurvePaintRecord& record, int32_t x, int32_t y,
                                              const CRect& clip);

    Operation operation = nullptr;
    const double* points = nullptr;       // pairs x, y in view coordinates
    const double* secondPoints = nullptr; // a second curve of the same length (filled curve)
    int32_t pointCount = 0;
    const CColor* color = nullptr;
    double opacity = 1.0;
    double gradientHeight = 0.0;
    double gradientTop = 0.0;
    double edgeFactor = 0.0;
    double peakFactor = 0.0;
    double peakPosition = 0.0;
    int32_t weightMode = 0;
    const CBrush* brush = nullptr;
    uint32_t shade = 255;
    uint8_t edgeLine = 0;
    uint8_t twoCurves = 0;
};

} // namespace zel
