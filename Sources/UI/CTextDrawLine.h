#pragma once

#include <cstdint>

#include "Core/CPtrArray.h"
#include "Core/CZelMemAllocator.h"
#include "UI/CLayerPaintSource.h"
#include "UI/CTextDrawChar.h"

namespace zel {

// One visible line of a text as prepared for drawing, reused from frame to frame.
class CTextDrawLine : public CZelMemAllocator {
public:
    // Top in text coordinates.
    double y = 0.0;
    bool isSeparator = false;
    CPtrArray<CTextDrawChar> characters;
    // The list item of the line opens a sub-list: its arrow, prepared, at a pixel position.
    bool showArrow = false;
    int32_t arrowX = 0;
    int32_t arrowY = 0;
    CLayerPaintSource arrow;
};

} // namespace zel
