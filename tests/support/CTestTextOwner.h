#pragma once

#include <vector>

#include "Other/CColor.h"
#include "Other/CImageLayer.h"
#include "UI/CDynamicPalette.h"
#include "UI/CLayerPaintSource.h"
#include "UI/CLinearBitmap.h"
#include "UI/CTextOwner.h"

namespace zel::test {

// The view side of a text in the tests: a window scale, a colour table of distinct colours
// (an entry can be made the table's default colour), a palette only when one is set, and image
// preparation done at once, as the window's prepare thread does it, recording each request.
class CTestTextOwner : public CTextOwner {
public:
    static constexpr int32_t colorCount = 6;

    struct Request {
        const CImageLayer* layer;
        const CColor* color;
        double opacity;
    };

    CTestTextOwner()
    {
        static const uint8_t rgb[colorCount][3] = {
            {40, 60, 200}, {200, 40, 40}, {250, 250, 20}, {230, 230, 230}, {30, 220, 30}, {220, 30, 220}};
        for (int32_t i = 0; i < colorCount; ++i)
            colors[i].buildLinearShadeTable(rgb[i][0], rgb[i][1], rgb[i][2]);
        defaultColor.buildLinearShadeTable(128, 128, 128);
    }

    double getTextScale() const override { return scale; }
    void queueTextLayout() override { ++layoutRequests; }
    void invalidateTextRect(double x, double y, double width, double height) override
    {
        repaints.push_back({x, y, width, height});
    }
    const CColor* getColorByIndex(int32_t index) override
    {
        if (index < 0 || index >= colorCount || isDefault[index])
            return &defaultColor;
        return &colors[index];
    }
    bool isDefaultColor(const CColor* color) const override { return color == &defaultColor; }
    CDynamicPalette* getPalette() override { return palette; }
    void queueImageDraw(CLayerPaintSource& out, CImageLayer* layer, const CColor* color, double opacity) override
    {
        if (recordRequests)
            requests.push_back({layer, color, opacity});
        out = CLayerPaintSource{};
        if (color != nullptr && layer != nullptr)
            CLinearBitmap::prepareLayerSource(out, *layer->getScaled(scale), *color, false, opacity);
    }

    double scale = 1.0;
    CColor colors[colorCount];
    CColor defaultColor;
    bool isDefault[colorCount] = {};
    CDynamicPalette* palette = nullptr;
    int32_t layoutRequests = 0;
    std::vector<std::vector<double>> repaints;
    bool recordRequests = true;
    std::vector<Request> requests;
};

} // namespace zel::test
