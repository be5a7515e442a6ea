#pragma once

#include <cstdint>

#include "Core/CTarget.h"
#include "UI/CView.h"
#include "UI/CViewPreparedImage.h"

namespace zel {

// The current image of the view's image set drawn at an aligned position in the view's area
// (tag "ui:picture"), optionally repeated across it on either axis and cropped to the area less a
// border; its compact size is the image's size. Textures, ticks, scroller tracks and knob labels
// are pictures. Alignment, crop and tiling are read once at init.
class CPicture : public CView {
public:
    CPicture() = default;
    ~CPicture() override;

    CError* init() override;
    CError* handleViewAreaUpdate(const double* total, const double* clip) override;
    void draw(CSector* sector) override;
    bool prepareDraw() override;
    CError* updateCompactSize() override;

    int32_t imagePosition[2] = {};
    CTarget<CView*> alignmentTarget;
    // -1 left or top, 0 centre, 1 right or bottom.
    int32_t alignmentH = -1;
    int32_t alignmentV = -1;
    // Layout units: bottom, left, right, top.
    double cropBorder[4] = {};
    CViewPreparedImage image;
    uint8_t isCropped = 0;
    uint8_t isTilingX = 0;
    uint8_t isTilingY = 0;
    // 1 (the view's visible part) without crop, a slot of the picture's own with it.
    int32_t clipSlot = 1;
};

} // namespace zel
