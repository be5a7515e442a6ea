#pragma once

#include "Core/CCheckedObject.h"

namespace zel {

// The window's pixel ratio and scale (visual scale times pixel ratio, device pixels per
// point) with their inverses, shared by every area of the window; the window writes it
// together with CViewArea::setScale.
class CViewAreaScale : public CCheckedObject {
public:
    double pixelRatio = 1.0;
    double inversePixelRatio = 1.0;
    double scale = 1.0;
    double inverseScale = 1.0;

    void set(double newPixelRatio, double newScale) noexcept
    {
        pixelRatio = newPixelRatio;
        inversePixelRatio = newPixelRatio != 0.0 ? 1.0 / newPixelRatio : 1.0;
        scale = newScale;
        inverseScale = newScale != 0.0 ? 1.0 / newScale : 1.0;
    }
};

} // namespace zel
