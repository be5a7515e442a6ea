/*
 * Lays a frame out as three columns by three rows sized from the corner images, with a fourth
 * column that takes the right half of the top edge when a caption splits it. init reads the
 * attributes and, for a bordered frame, reserves a colour slot per grid place; area and caption
 * changes only set isLayoutDirty. prepareDraw then runs layoutFrame, which fills the slot
 * rectangles, and after it alignFrameImages, which works from those slots. draw uses the resulting
 * slots, positions, images and centre colour. A frame without borders skips the grid and paints
 * one colour.
 */
#include "UI/Controls/CFrame.h"

#include <cmath>

#include "Core/Numeric.h"
#include "Other/CColor.h"
#include "UI/CViewColorTable.h"

namespace zel {

namespace {

// Pieces thinner than this are left out: they would round to nothing or to one stray pixel.
constexpr double kMinPieceSize = 0.1;

// Image offsets of the grid places, [column][row]; -1: no piece.
constexpr int32_t kImageOffsets[CFrame::kColumns][CFrame::kRows] = {
    {6, 1, 4},
    {3, 8, 0},
    {7, 2, 5},
    {3, -1, -1},
};

} // namespace

CFrame::~CFrame()
{
    caption.reset();
}

void CFrame::declareAttributes(CClassDescriptor* d)
{
    CView::declareAttributes(d);
    static const CSchemaEntry schema[] = {
        ZEL_EVENT(CFrame, "caption-changed", onCaptionChanged),
    };
    d->declare(schema);
}

// Places outside the grid give -1 just like the empty table entries, so callers need a single
// test. For example (2, 0), the top right corner, gives 7, while (1, 0) and (3, 0) both give 3,
// because the two halves of a split top edge share one image.
int32_t CFrame::imageOffsetOf(int32_t column, int32_t row) noexcept
{
    if (column < 0 || column >= kColumns || row < 0 || row >= kRows)
        return -1;
    return kImageOffsets[column][row];
}

bool CFrame::isPieceDrawn(int32_t column, int32_t row) const noexcept
{
    if (imageOffsetOf(column, row) < 0)
        return false;
    // Without a texture the centre is no image piece: draw fills slots[1][1] with centerColor
    // instead.
    if (column == 1 && row == 1 && isTexturedBackground == 0)
        return false;
    if (isCornersOnly != 0 && !((column == 0 || column == 2) && (row == 0 || row == 2)))
        return false;
    return true;
}

CError* CFrame::init()
{
    if (CError* e = CView::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);

    caption.init(this, CString::emptyString, CString::emptyString, this, CString("path-caption"));
    caption.listen(CString("title-changed"), CString("caption-changed"));

    hasBorders = getAttrBool("has-borders") ? 1 : 0;
    hasCenter = getAttrBool("has-center") ? 1 : 0;
    isCornersOnly = getAttrBool("has-corners-only") ? 1 : 0;
    isFixedFrame = getAttrBool("is-fixed-frame") ? 1 : 0;
    isIgnoreColorOpacity = getAttrBool("is-ignore-color-opacity") ? 1 : 0;
    isTexturedBackground = getAttrBool("is-textured-background") ? 1 : 0;
    texturedBackgroundOffset = getAttrInt("textured-background-offset-x");

    // A borderless frame reserves no slots, and its slots entries stay 0; layoutFrame and draw
    // both return before they would use them.
    if (isBordered()) {
        for (int32_t column = 0; column < kColumns; ++column)
            for (int32_t row = 0; row < kRows; ++row)
                slots[column][row] = addColorSlot();
    }

    // Only a colour table of the view's own is renamed, since a change to a shared one would reach
    // its other users. A second layer called "x" is stored in slot 1 as "/x".
    const CString& secondLayer = getAttrString("second-layer-color");
    if (!secondLayer.isEmpty() && colorTable != nullptr && isColorTableShared == 0) {
        // setSlotColorName grows the list and marks the table only when a name changes.
        colorTable->setSlotColorName(0, CString::emptyString);
        colorTable->setSlotColorName(1, CString::concatFromCStr("/", secondLayer));
    }
    return nullptr;
}

// Answers from the last prepareDraw; before the first one the frame counts as not opaque.
double CFrame::getOpaqueness()
{
    return isOpaque != 0 ? 1.0 : 0.0;
}

CError* CFrame::handleViewAreaUpdate(const double* total, const double* clip)
{
    if (CError* e = CView::handleViewAreaUpdate(total, clip))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // The layout itself waits for prepareDraw, so several updates between two draws cost one
    // layout.
    isLayoutDirty = 1;
    return nullptr;
}

CError* CFrame::onCaptionChanged()
{
    isLayoutDirty = 1;
    invalidate();
    return nullptr;
}

void CFrame::layoutFrame()
{
    // Cleared first, so that each early return below leaves a frame for which draw paints nothing.
    isLayoutValid = 0;
    if (!isBordered())
        return;
    // A fixed frame keeps its borders on the whole rectangle even where that is cut off; otherwise
    // the borders close around the visible part.
    const double* frameRect = isFixedFrame != 0 ? lastTotalRect : lastClipRect;
    const double w = frameRect[2];
    const double h = frameRect[3];
    if (w < kMinPieceSize || h < kMinPieceSize)
        return;

    double iw[9] = {};
    double ih[9] = {};
    // Only the four corner images are measured. Each side takes the larger of its two corners, so
    // the corners of one side share a width or height, and the edges and centre get what remains.
    for (int32_t offset = 4; offset <= 7; ++offset)
        getImageSize(offset, true, iw[offset], ih[offset], true);
    double left = std::max(iw[6], iw[4]);
    double right = std::max(iw[5], iw[7]);
    double top = std::max(ih[6], ih[7]);
    double bottom = std::max(ih[5], ih[4]);
    // Corners that do not fit give up the excess in equal parts: with w 30, left 20 and right 14
    // the excess is 4, so they become 18 and 12 and the middle column has width 0.
    if (left + right > w) {
        const double half = (left + right - w) / 2.0;
        left -= half;
        right -= half;
    }
    if (top + bottom > h) {
        const double half = (top + bottom - h) / 2.0;
        top -= half;
        bottom -= half;
    }

    const double widths[3] = {left, w - left - right, right};
    const double heights[3] = {top, h - top - bottom, bottom};
    const double xs[3] = {0.0, left, w - right};
    const double ys[3] = {0.0, top, h - bottom};
    // Rectangles relative to the visible origin; with a fixed frame, moved so that the frame
    // stays on the whole rectangle while only its visible part is drawn.
    const double shiftX = isFixedFrame != 0 ? lastTotalRect[0] - lastClipRect[0] : 0.0;
    const double shiftY = isFixedFrame != 0 ? lastTotalRect[1] - lastClipRect[1] : 0.0;
    double rects[kColumns][kRows][4] = {};
    for (int32_t column = 0; column < 3; ++column) {
        for (int32_t row = 0; row < 3; ++row) {
            double* r = rects[column][row];
            // Skipped places keep the zero rectangle, which the loop at the end reads as empty.
            // The negated comparison also catches widths and heights that are negative or not a
            // number.
            if (!(widths[column] > kMinPieceSize) || !(heights[row] > kMinPieceSize))
                continue;
            r[0] = xs[column] + shiftX;
            r[1] = ys[row] + shiftY;
            r[2] = widths[column];
            r[3] = heights[row];
        }
    }
    if (rects[0][0][2] > 0.0 && rects[0][0][3] > 0.0)
        isLayoutValid = 1;

    CView* captionView = caption.resolve();
    double* topLeft = rects[1][0];
    double* topRight = rects[3][0];
    // Splits the top edge around the caption, with a gap of 5 units on both sides. At scale 1, an
    // edge at x 10 of width 200 and a caption 60 wide give parts of 100 - 30 - 5 = 65; the right
    // one starts at 10 + 65 + 10 + 60 = 145 and ends at 210, where the edge ended.
    if (captionView != nullptr && !captionView->getAttrString("title").isEmpty() && topLeft[2] > 0.0) {
        const double g = 5.0 * getWindowScale();
        const double c = captionView->lastClipRect[2];
        // A caption wider than the edge leaves no edge on either side, never a negative width.
        const double part = std::max(0.0, topLeft[2] / 2.0 - c / 2.0 - g);
        const double x = topLeft[0];
        if (part > kMinPieceSize) {
            topLeft[2] = part;
            topRight[0] = x + part + 2.0 * g + c;
            topRight[1] = topLeft[1];
            topRight[2] = part;
            topRight[3] = topLeft[3];
        } else {
            topLeft[0] = topLeft[1] = topLeft[2] = topLeft[3] = 0.0;
        }
    }

    // The clip slots take rectangles relative to the whole rectangle.
    const double toTotalX = lastClipRect[0] - lastTotalRect[0];
    // For a fixed frame this cancels the shift above: with the whole rectangle at y 100 and the
    // visible one at 120, the shift is -20 and this is 20. For other frames it moves the pieces to
    // where the visible part begins.
    const double toTotalY = lastClipRect[1] - lastTotalRect[1];
    for (int32_t column = 0; column < kColumns; ++column) {
        for (int32_t row = 0; row < kRows; ++row) {
            const double* r = rects[column][row];
            const bool isEmpty = !(r[2] > 0.0) || !(r[3] > 0.0);
            const double moved[4] = {isEmpty ? 0.0 : r[0] + toTotalX, isEmpty ? 0.0 : r[1] + toTotalY,
                                     isEmpty ? 0.0 : r[2], isEmpty ? 0.0 : r[3]};
            // Empty places are written too, so a piece that has vanished since the last layout
            // does not keep its old rectangle.
            setColorSlotRect(slots[column][row], moved);
        }
    }
}

void CFrame::alignFrameImages()
{
    // The offset is given in layout units: 4 at scale 1.5 moves the images by 6 pixels. It applies
    // to columns 1 and 3, so the top edge, the bottom edge and the centre move while the corners
    // and side edges stay.
    const int32_t shift = toInt32(roundHalfAway(double(texturedBackgroundOffset) * getWindowScale()));
    for (int32_t column = 0; column < kColumns; ++column) {
        for (int32_t row = 0; row < kRows; ++row) {
            if (!isPieceDrawn(column, row))
                continue;
            int32_t* p = positions[column][row];
            getAlignedImageCoords(imageOffsetOf(column, row), true, column == 2 ? 1 : -1, row == 2 ? 1 : -1,
                                  slots[column][row], p);
            if (column == 1 || column == 3)
                p[0] += shift;
        }
    }
}

// Returns false only for a borderless frame without a fill colour. A bordered frame without a
// valid layout still returns true, and draw checks isLayoutValid itself.
bool CFrame::prepareDraw()
{
    isOpaque = 0;
    if (!isBordered()) {
        getImageColor(5, true, centerColor, centerShade);
        if (centerColor == nullptr)
            return false;
        isOpaque = centerColor->getOpacity() > 0.99 ? 1 : 0;
        return true;
    }
    // Only the geometry is kept between calls; colours and images are fetched again each time,
    // outside this block.
    if (isLayoutDirty != 0) {
        isLayoutDirty = 0;
        layoutFrame();
        alignFrameImages();
    }
    // Reset so that draw cannot use a colour from an earlier call when the centre is off or the
    // layout is not valid.
    centerColor = nullptr;
    centerShade = 0;
    if (isLayoutValid == 0)
        return true;
    if (hasCenter != 0 && isTexturedBackground == 0) {
        getImageColor(5, true, centerColor, centerShade);
        if (centerColor != nullptr && centerColor->getOpacity() > 0.99)
            isOpaque = 1;
    }
    for (int32_t column = 0; column < kColumns; ++column) {
        for (int32_t row = 0; row < kRows; ++row) {
            const int32_t offset = imageOffsetOf(column, row);
            if (offset < 0 || (column == 1 && row == 1 && isTexturedBackground == 0))
                continue;
            prepareImage(images[column][row], offset, true, isIgnoreColorOpacity, nullptr, 1.0);
        }
    }
    return true;
}

void CFrame::draw(CSector* sector)
{
    if (!isBordered()) {
        if (centerColor != nullptr)
            drawColorSlotRect(sector, 1, centerColor, centerShade);
        return;
    }
    if (isLayoutValid == 0)
        return;
    // The solid centre goes down before the image pieces.
    if (centerColor != nullptr)
        drawColorSlotRect(sector, slots[1][1], centerColor, centerShade);
    for (int32_t column = 0; column < kColumns; ++column) {
        for (int32_t row = 0; row < kRows; ++row) {
            if (!isPieceDrawn(column, row))
                continue;
            // The two flags are true for the directions in which a place grows with the frame:
            // columns 1 and 3 across, row 1 down. Corners pass false for both.
            drawImage(sector, images[column][row], positions[column][row], slots[column][row],
                      column == 1 || column == 3, row == 1);
        }
    }
}

} // namespace zel
