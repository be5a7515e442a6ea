/*
 * Reads alignment, crop and tiling once from the attributes, then keeps the derived crop rectangle
 * and image position as state that is drawn from until the next area update. Control runs from
 * init through handleViewAreaUpdate to prepareDraw and draw. init has to come first, because it
 * picks the clip slot that both the area update and the drawing pass on.
 */
#include "UI/Controls/CPicture.h"
#include "UI/ViewHelpers.h"

namespace zel {

CPicture::~CPicture()
{
    alignmentTarget.reset();
}

CError* CPicture::init()
{
    if (CError* e = CView::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    alignmentH = alignmentOf(getAttrString("pic-alignment-h"), "right");
    alignmentV = alignmentOf(getAttrString("pic-alignment-v"), "bottom");
    alignmentTarget.init(this, CString::emptyString, CString::emptyString, this, CString("pic-alignment-target"));

    for (double& side : cropBorder)
        side = 0.0;
    // Only an explicit "0" turns cropping off; without the attribute the picture keeps to its area.
    const CString crop = getAttrString("crop");
    isCropped = crop == "0" ? 0 : 1;
    isTilingX = getAttrBool("is-tiling-x") ? 1 : 0;
    isTilingY = getAttrBool("is-tiling-y") ? 1 : 0;
    if (isCropped != 0) {
        parseBorder(this, crop, cropBorder[1], cropBorder[3], cropBorder[2], cropBorder[0], false, false);
        clipSlot = addColorSlot();
    } else {
        clipSlot = 1;
    }
    return nullptr;
}

CError* CPicture::handleViewAreaUpdate(const double* total, const double* clip)
{
    if (CError* e = CView::handleViewAreaUpdate(total, clip))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (isCropped != 0) {
        const double s = getScale();
        const double bottom = cropBorder[0] * s;
        const double left = cropBorder[1] * s;
        const double right = cropBorder[2] * s;
        const double top = cropBorder[3] * s;
        // The rectangle starts from the view's own corner, as total's position is not added. A
        // border of 5 on each side at scale 2 in an area of 200 by 100 gives {10, 10, 180, 80}.
        const double rect[4] = {left, top, total[2] - left - right, total[3] - top - bottom};
        setColorSlotRect(clipSlot, rect);
    }
    CView* target = alignmentTarget.resolve();
    // With a target, that view is asked for the position, but the clip slot handed over is still
    // this picture's.
    const CView* on = target != nullptr ? target : this;
    on->getAlignedImageCoords(0, true, alignmentH, alignmentV, clipSlot, imagePosition);
    return nullptr;
}

bool CPicture::prepareDraw()
{
    prepareImage(image, 0, true, 0, nullptr, 1.0);
    return true;
}

void CPicture::draw(CSector* sector)
{
    drawImage(sector, image, imagePosition, clipSlot, isTilingX != 0, isTilingY != 0);
}

CError* CPicture::updateCompactSize()
{
    double w = 0.0;
    double h = 0.0;
    getImageSize(0, true, w, h, false);
    if (CError* e = setAttrDouble("compact-width", w, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = setAttrDouble("compact-height", h, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

} // namespace zel
