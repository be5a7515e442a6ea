#pragma once

#include <cstdint>

#include "UI/CLayerPaintSource.h"

namespace zel {

class CColor;
class CImageLayer;

// One image layer a view queued for drawing in the coming paint: the record of the window shared
// data's store that holds, once prepared, its paint source scaled to the window's scale and
// tinted. Prepared on the main thread or a preparation worker, then only read by the render
// threads.
struct CImageDrawJob {
    CLayerPaintSource source;
    CImageLayer* layer = nullptr;
    double scale = 1.0;
    // The request while the layer waits for its preparation.
    double opacity = 1.0;
    const CColor* color = nullptr;
    uint8_t ignoreColorOpacity = 0;
};

} // namespace zel
