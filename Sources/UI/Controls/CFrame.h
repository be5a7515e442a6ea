#pragma once

#include <cstdint>

#include "Core/CTarget.h"
#include "UI/CView.h"
#include "UI/CViewPreparedImage.h"

namespace zel {

class CColor;

// A resizable frame drawn from nine images of the view's image set (four corners, four edges,
// a centre texture) laid out as a grid over the view's rectangle, with an optional hole in the
// top edge for a caption view and an optional solid or textured centre; without borders, one
// fill colour over the whole visible rectangle (tags "ui:frame-base" and "ui:shadow"). The base
// of buttons, windows and other framed controls.
//
// The layout is worked out lazily by prepareDraw (main thread) after construction, every solved
// area and every caption change; draw runs on the render threads and only reads what
// prepareDraw left.
class CFrame : public CView {
public:
    // Grid places: columns 0 to 3 (3: the right-hand part of a split top edge), rows 0 to 2.
    static constexpr int32_t kColumns = 4;
    static constexpr int32_t kRows = 3;

    CFrame() = default;
    ~CFrame() override;

    CError* init() override;
    double getOpaqueness() override;
    CError* handleViewAreaUpdate(const double* total, const double* clip) override;
    void draw(CSector* sector) override;
    bool prepareDraw() override;

    // ---- virtual operations of the frame, in schema order
    // "caption-changed": the caption's title changed; the gap is laid out again.
    virtual CError* onCaptionChanged();
    virtual void layoutFrame();
    virtual void alignFrameImages();

    static void declareAttributes(CClassDescriptor* descriptor);

    // The offset of a grid place's image from the first image of the current range; -1 for the
    // places without a piece.
    static int32_t imageOffsetOf(int32_t column, int32_t row) noexcept;
    // Whether draw draws the piece at a grid place.
    bool isPieceDrawn(int32_t column, int32_t row) const noexcept;

    CTarget<CView*> caption;
    CColor* centerColor = nullptr;
    uint32_t centerShade = 0;
    CViewPreparedImage images[kColumns][kRows];
    int32_t slots[kColumns][kRows] = {};
    int32_t positions[kColumns][kRows][2] = {};
    uint8_t hasBorders = 0;
    uint8_t hasCenter = 0;
    uint8_t isCornersOnly = 0;
    uint8_t isFixedFrame = 0;
    uint8_t isLayoutValid = 0;
    uint8_t isIgnoreColorOpacity = 0;
    uint8_t isTexturedBackground = 0;
    uint8_t isLayoutDirty = 1;
    int32_t texturedBackgroundOffset = 0;
    uint8_t isOpaque = 0;

protected:
    bool isBordered() const noexcept { return hasBorders != 0 || isCornersOnly != 0; }
};

} // namespace zel
