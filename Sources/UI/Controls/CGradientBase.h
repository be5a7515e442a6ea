#pragma once

#include <cstdint>

#include "UI/CView.h"

namespace zel {

// A vertical three-stop gradient over the view's area (tag "ui:gradient-base"): it multiplies the
// pixels painted below it by a factor running from "mult-top" through "mult-center" to
// "mult-bottom", or with "is-rgb-mode" paints opaque rows running through "color-top",
// "color-center" and "color-bottom" (0xRRGGBB). The attributes are read once, at init.
class CGradientBase : public CView {
public:
    CError* init() override;
    void render(CSector* sector) override;
    void draw(CSector* sector) override;

    // The 16.16 factor of multiply mode at t (0 top edge, 1 bottom edge) and opacity o; never
    // negative, so that no byte product wraps.
    int64_t multiplyFactor(double t, double o) const noexcept;
    // The pixel of colour mode at t.
    uint32_t colorAt(double t) const noexcept;

    uint8_t isRgbMode = 0;
    double multTop = 0.0;
    double multCenter = 0.0;
    double multBottom = 0.0;
    uint8_t colorTop[3] = {};
    uint8_t colorCenter[3] = {};
    uint8_t colorBottom[3] = {};
};

} // namespace zel
