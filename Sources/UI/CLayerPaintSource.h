#pragma once

#include <cstdint>

namespace zel {

class CColor;
class CImageLayer;

// An image layer in run-length rows combined with a colour and an opacity, ready for
// CLinearBitmap::drawLayer. Written before it is handed to the render workers, then only read.
struct CLayerPaintSource {
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t originX = 0;
    int32_t originY = 0;
    const uint8_t* shadeTable = nullptr; // 256 entries of red, green, blue, 255
    const CImageLayer* layer = nullptr;
    int32_t format = 1;
    int32_t q = 0; // opacity in Q15; 0 or less draws nothing
    // What was asked for, kept for a preparation once the layer at the needed scale is made.
    double opacity = 0.0;
    const CColor* color = nullptr;
    uint8_t opacityAsIs = 0;
    uint8_t blend = 0; // 1 when q is below 32640
};

} // namespace zel
