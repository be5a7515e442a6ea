#pragma once

#include <cstdint>

#include "Core/CZelMemAllocator.h"
#include "UI/CLayerPaintSource.h"

namespace zel {

// One visible glyph or image of a text as prepared for drawing, reused from frame to frame.
class CTextDrawChar : public CZelMemAllocator {
public:
    static constexpr int32_t maxLayers = 8;

    // Left and right edge in window pixels.
    double x = 0.0;
    double right = 0.0;
    int32_t pixelX = 0;
    int32_t pixelY = 0;
    CLayerPaintSource layers[maxLayers];
    uint32_t layerCount = 0;
};

} // namespace zel
