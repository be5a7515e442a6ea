#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CString.h"
#include "UI/CLayerPaintSource.h"

namespace zel {

class CColor;
class CFontObject;
class CImageLayer;
class CLinearBitmap;
class CTextOwner;

// One line of text in the regular font of a font object, with inline images ("[IMG=set#image:
// state]") and an optional outline shadow; never wrapped, no style tags. Embedded in a caption
// view, which fills the fields and calls measure, draw (from its prepareDraw) and drawImages.
class CCaptionText {
public:
    // One prepared glyph or image.
    struct DrawRecord {
        int32_t pixelX = 0;
        int32_t pixelY = 0;
        CLayerPaintSource layer;
    };

    CCaptionText() noexcept = default;
    CCaptionText(const CCaptionText&) = delete;
    CCaptionText& operator=(const CCaptionText&) = delete;

    // Width and height of the line in pixels; 0 x 0 without a font object or text. With fine
    // rounding the last glyph is rounded to 1/1000 pixel instead of a whole one.
    void measure(double& width, double& height, bool fineRounding);
    // Prepares the draw records: shadow passes first when a shadow colour is set, then the
    // text. False without a font object.
    bool draw();
    // Draws the prepared records into a sector bitmap whose first pixel is at (sectorX, sectorY)
    // of the window, clipped to it.
    void drawImages(CLinearBitmap& sector, int32_t sectorX, int32_t sectorY) const;

    const CArray<DrawRecord>& getDrawRecords() const noexcept { return drawRecords; }

    int32_t textColorIndex = 0;
    // -1: no shadow.
    int32_t shadowColorIndex = -1;
    CFontObject* fontObject = nullptr;
    // Unscaled gap kept at the right when right-aligned.
    double rightSideGap = 0.0;
    CString text;
    // 0 centre, 1 right, any other value left.
    uint32_t alignmentH = 0;
    // 0 centre, 1 bottom, any other value top.
    uint32_t alignmentV = 0;
    // The measured size, stored by the owner.
    double textWidth = 0.0;
    double textHeight = 0.0;
    // The box the line is placed in, in window pixels.
    double x = 0.0;
    double y = 0.0;
    double availableWidth = 0.0;
    double availableHeight = 0.0;
    // Pixels kept free at the right when right-aligned.
    double rightInset = 0.0;
    double scale = 1.0;
    CTextOwner* owner = nullptr;

private:
    // One item from character i: the layer to draw (null for none), the image's state (empty for
    // a glyph), whether it is an image, and the index of its last character.
    CImageLayer* readItem(int32_t i, CString& state, bool& isImage, int32_t& last) const;
    void runPass(double dx, double dy, const CColor* forced);

    CArray<DrawRecord> drawRecords;
};

} // namespace zel
