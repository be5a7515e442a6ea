#pragma once

#include <cstdint>
#include <cstddef>
#include <memory>

#include "UI/CView.h"

namespace zel {

class CColor;

// A soft round light over the pixels painted below it (tag "ui:spotlight-base"): the palette
// colour named by "color" blended in with a weight that falls off from a centre point roughly as
// e^(-2.25 (d/R)^2). The centre ("center-x", "center-y" plus "offset-x", "offset-y") and the
// radius are numbers in layout units or percentages, evaluated after each layout change; the
// falloff is tabulated once per intensity and interpolated per pixel. The weights of the view's
// pixels are kept in a map made once per geometry and intensity, so a repaint (a meter moving
// under the light) only blends.
//
// prepareDraw (main thread) is the only writer of the geometry and the table; draw runs on the
// render threads and only reads them.
class CSpotlightBase : public CView {
public:
    static constexpr int32_t kTableSize = 100;

    CError* init() override;
    CError* handleViewAreaUpdate(const double* total, const double* clip) override;
    bool prepareDraw() override;
    void draw(CSector* sector) override;

    void computeGeometry();
    // The light's weight in Q15 at squared distance q (in table steps), within 0 to 32768.
    int32_t weightAt(double q) const noexcept;
    // The weight of the window pixel (x, y), as draw blends it.
    int32_t weightOfPixel(int32_t x, int32_t y) const noexcept;
    // The factor from a pixel's squared distance to the centre to weightAt's argument.
    double distanceScale() const noexcept;

    double brightness = 0.0;
    CColor* color = nullptr;
    uint8_t isUseWindowSizeCenter = 0;
    uint8_t isGeometryPending = 1;
    // Window pixels from the view's top left corner.
    double centerX = 0.5;
    double centerY = 0.5;
    double radius = 0.0;
    double intensity = -1.0;
    double table[kTableSize + 1] = {};

private:
    // Remakes the weight map when the light or the view's place changed since it was made.
    void prepareWeights();

    // The weights of the window pixels under the view (row by row from weightsLeft, weightsTop),
    // and what they were made for.
    // Not zeroed when made: every weight is written before it is read.
    std::unique_ptr<uint16_t[]> weights;
    size_t weightsCapacity = 0;
    int32_t weightsLeft = 0;
    int32_t weightsTop = 0;
    int32_t weightsWidth = 0;
    int32_t weightsHeight = 0;
    double weightsKey[5] = {};
};

} // namespace zel
