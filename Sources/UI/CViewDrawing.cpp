// The drawing half of CView: what the render threads call while they draw a sector, and the
// image preparation the main thread does for them.
#include <cmath>
#include <string>

#include "Core/CConsole.h"
#include "Core/Numeric.h"
#include "Other/CColor.h"
#include "Other/CImage.h"
#include "Other/CImageLayer.h"
#include "Other/CImageSet.h"
#include "UI/CDynamicPalette.h"
#include "UI/CImageDrawJob.h"
#include "UI/CLinearBitmap.h"
#include "UI/CSector.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CViewColorTable.h"
#include "UI/CViewPreparedImage.h"
#include "UI/CViewStateData.h"
#include "UI/CViewHost.h"

namespace zel {

namespace {

// Null without a palette, so callers of both colour lookups must accept a null colour.
CColor* defaultColorOf(const CViewColorTable* table) noexcept
{
    // The palette's fallback is a colour it owns like any other; lookups hand it out as one.
    return table->palette != nullptr ? const_cast<CColor*>(&table->palette->getFallbackColor()) : nullptr;
}

// The greatest position <= edge that lies a whole number of sizes away from p.
int64_t firstTile(int64_t p, int64_t size, int64_t edge) noexcept
{
    // Integer division rounds toward zero, so a negative distance that is no whole multiple needs
    // one step more down. With p 10, size 4 and edge 0, d is -10, n goes from -2 to -3 and the
    // result is -2. The size must not be zero; drawImage checks that first.
    const int64_t d = edge - p;
    int64_t n = d / size;
    if (d < 0 && n * size != d)
        --n;
    return p + n * size;
}

} // namespace

// Gives the visible part of the slot in the sector's own coordinates, as x, y, width, height. When
// nothing is visible, out stays untouched, so the result must be checked before out is read.
bool CViewColorSlotRect::clipToSector(const CSector* sector, int32_t* out) const
{
    // The differences are taken in 64 bits so that the subtraction cannot overflow. A slot at x
    // 300 in a sector whose window x is 256 lands at 44.
    const CRect inSector{int32_t(int64_t(effectiveRect[0]) - sector->windowRect.x),
                         int32_t(int64_t(effectiveRect[1]) - sector->windowRect.y), effectiveRect[2], effectiveRect[3]};
    const CRect r = inSector.intersect(sector->clipRect);
    if (r.isEmpty())
        return false;
    out[0] = r.x;
    out[1] = r.y;
    out[2] = r.width;
    out[3] = r.height;
    return true;
}

double CView::getWindowScale() const noexcept
{
    // The root's area decides, so all views under one root draw at the same scale; a view without
    // a root falls back to its own area.
    const CViewArea* rootArea = rootCView != nullptr ? rootCView->area : area;
    const CViewAreaScale* record = rootArea != nullptr ? rootArea->getScaleRecord() : nullptr;
    return record != nullptr ? record->scale : 1.0;
}

// ---------------------------------------------------------------------------------------------
// Rendering

int32_t CView::colorStateIndexOf(const CString& colorState) const
{
    if (colorTable == nullptr)
        return 0;
    // A shared table follows its own current state, so this view's state name is not looked up in
    // it.
    if (isColorTableShared)
        return colorTable->stateIndex;
    for (int32_t i = 0; i < colorTable->stateNames.getCount(); ++i)
        if (*colorTable->stateNames[i] == colorState)
            return i;
    // The draw list adds every state it will draw; a view rendered without one keeps its row.
    return colorTable->stateIndex;
}

// Draws through temporary layers when the view is faded or between two states. Each layer starts
// as a copy of what lies beneath, so blending it back by a weight fades what draw added and leaves
// the untouched background as it was.
void CView::render(CSector* sector)
{
    CLinearBitmap* const t0 = sector->target;
    const CRect clip = sector->clipRect;
    const bool isGroupFaded = effectiveOpacity < 0.99;
    if (isGroupFaded) {
        sector->opacityLayer.copyRectFrom(*t0, clip);
        sector->target = &sector->opacityLayer;
    }
    CLinearBitmap* const t = sector->target;

    const CViewStateData* data = getStateData();
    // Without a running morph one pass is enough. The state name and colour row go into the sector
    // before draw, which takes them from there.
    if (data == nullptr || !data->isVisualMorphRunning) {
        sector->drawStateName = data != nullptr ? data->currentVisual.imageSetRange : CString::emptyString;
        sector->colorStateIndex = colorStateIndexOf(data != nullptr ? data->currentVisual.colorState
                                                                    : CString::emptyString);
        draw(sector);
    } else {
        // The mix is the weight of the next state: at 0.25 the current state is blended at 0.75
        // and the next at 0.25.
        const double m = data->mix;
        sector->crossFadeLayerA.copyRectFrom(*t, clip);
        sector->target = &sector->crossFadeLayerA;
        sector->drawStateName = data->currentVisual.imageSetRange;
        // A state weighing 0.01 or less is not drawn at all, which saves a pass at either end of
        // the morph: at mix 0.995 only the next state is drawn.
        if (1.0 - m > 0.01) {
            sector->colorStateIndex = colorStateIndexOf(data->currentVisual.colorState);
            draw(sector);
            t->blendRectFrom(sector->crossFadeLayerA, clip, 1.0 - m);
        }
        // Copied after the first blend, so the next state is drawn over the result of the current
        // one and not over the bare background.
        sector->crossFadeLayerB.copyRectFrom(*t, clip);
        sector->target = &sector->crossFadeLayerB;
        sector->drawStateName = data->nextVisual.imageSetRange;
        if (m > 0.01) {
            sector->colorStateIndex = colorStateIndexOf(data->nextVisual.colorState);
            draw(sector);
            t->blendRectFrom(sector->crossFadeLayerB, clip, m);
        }
    }
    // Without this, whatever is drawn next in the sector would land in a temporary layer.
    sector->target = t0;
    // A view may move clipRect while it draws; the rest of the render keeps to its own.
    sector->clipRect = clip;
    if (isDebugArea && colorSlots.getCount() > 1) {
        int32_t r[4];
        if (colorSlots[1]->clipToSector(sector, r))
            t0->xorRect(CRect{r[0], r[1], r[2], r[3]}, 255, 255, 255, 64);
    }
    // The faded view is blended as one whole, so its overlapping parts do not show through each
    // other.
    if (isGroupFaded)
        t0->blendRectFrom(sector->opacityLayer, clip, effectiveOpacity);
}

// ---------------------------------------------------------------------------------------------
// Colours

CColor* CView::getColorByIndex(CViewColorTable* table, int32_t index)
{
    if (table == nullptr)
        return nullptr;
    // Resolving may change the table, so this overload is for the preparing side; the one taking a
    // state index only reads and suits drawing.
    CViewColorTable::resolve(table);
    return getColorByIndex(static_cast<const CViewColorTable*>(table), index, table->stateIndex);
}

CColor* CView::getSlotColor(CViewColorTable* table, int32_t slot)
{
    if (table == nullptr)
        return nullptr;
    // As with the colour lookup above, the table is resolved first and the row of its current
    // state is used.
    CViewColorTable::resolve(table);
    return getSlotColor(static_cast<const CViewColorTable*>(table), slot, table->stateIndex);
}

CColor* CView::getColorByIndex(const CViewColorTable* table, int32_t index, int32_t stateIndex) const
{
    if (table == nullptr)
        return nullptr;
    // The rows lie one after another, one per colour state, each as long as colorNames. With 5
    // names, state 2 and index 3 give 2 * 5 + 3 = 13. The 64-bit product keeps large values from
    // wrapping into the valid range.
    const int64_t k = int64_t(table->colorNames.getCount()) * stateIndex + index;
    if (k >= 0 && k < table->colors.getCount())
        return table->colors[int32_t(k)];
    consolePrint(("WRONG COLOR INDEX " + std::to_string(index)).c_str(), true);
    return defaultColorOf(table);
}

CColor* CView::getSlotColor(const CViewColorTable* table, int32_t slot, int32_t stateIndex) const
{
    if (table == nullptr)
        return nullptr;
    // Same row layout, but the row length is the number of slot references, not of colour names.
    const int64_t k = int64_t(table->slotColorNames.getCount()) * stateIndex + slot;
    if (k >= 0 && k < table->slotColors.getCount())
        return table->slotColors[int32_t(k)];
    char line[96];
    std::snprintf(line, sizeof line, "WRONG SLOT INDEX %d (state %d) // %p", slot, stateIndex,
                  static_cast<const void*>(table));
    consolePrint(line, true);
    return defaultColorOf(table);
}

bool CView::slotRectInSector(const CSector* sector, int32_t slot, CRect& out) const
{
    // Slot 1 means the whole clip of the sector here, whatever rectangle its entry holds and even
    // if there is no entry.
    if (slot == 1) {
        out = sector->clipRect;
        return !out.isEmpty();
    }
    if (slot < 0 || slot >= colorSlots.getCount())
        return false;
    int32_t r[4];
    if (!colorSlots[slot]->clipToSector(sector, r))
        return false;
    out = CRect{r[0], r[1], r[2], r[3]};
    return true;
}

// Takes the rectangle from the slot entry itself, so slot 1 is not widened to the sector's clip as
// in slotRectInSector.
void CView::highlightColorSlot(CSector* sector, int32_t slot) const
{
    if (slot < 0 || slot >= colorSlots.getCount())
        return;
    int32_t r[4];
    if (colorSlots[slot]->clipToSector(sector, r))
        sector->target->xorRect(CRect{r[0], r[1], r[2], r[3]}, 255, 255, 255, 64);
}

void CView::drawColorSlotRect(CSector* sector, int32_t slot, const CColor* color, uint32_t shade) const
{
    CRect rect;
    if (!slotRectInSector(sector, slot, rect))
        return;
    // The draw list resolved the table before the render threads started.
    if (isDrawnDisabled && colorTable != nullptr)
        color = colorTable->disabledColor;
    // Tested after the disabled colour has replaced the caller's, so a null from either source
    // draws nothing.
    if (color == nullptr)
        return;
    sector->target->fillRect(rect, *color, shade, effectiveDrawOpacity);
}

// ---------------------------------------------------------------------------------------------
// Images

CImage* CView::findImage(int32_t frame, bool rangeRelative) const
{
    if (imageSet == nullptr)
        return nullptr;
    int64_t index = frame;
    // The frame then counts from the start of a range: if findRange gives 12, frame 3 becomes
    // image 15. The current state's range goes first, and the attribute serves only when that is
    // empty.
    if (rangeRelative) {
        const CViewStateData* data = getStateData();
        const CString range = data != nullptr && !data->currentVisual.imageSetRange.isEmpty()
                                  ? data->currentVisual.imageSetRange
                                  : getAttrString("image-set-range");
        index += imageSet->findRange(range);
    }
    if (index < 0 || index >= imageSet->getImageCount())
        return nullptr;
    CImage* image = imageSet->getImage(int32_t(index));
    // An image without a first layer counts as missing, so callers may read layer 0 of the result
    // without a check.
    if (image == nullptr || image->getLayerCount() < 1 || image->getLayer(0) == nullptr)
        return nullptr;
    return image;
}

void CView::getImageSize(int32_t frame, bool rangeRelative, double& width, double& height, bool scaled) const
{
    // Set first, so a missing image reads as 0 by 0.
    width = 0.0;
    height = 0.0;
    const CImage* image = findImage(frame, rangeRelative);
    if (image == nullptr)
        return;
    const CImageLayer* layer = image->getLayer(0);
    const double f = scaled ? getWindowScale() : 1.0;
    // Layer 0 alone sets the size, measured from the image's origin to the layer's far edge, and
    // fractions are cut off. With invScale 0.5, scale 1.5, origin 2 and width 31 it is 0.75 * 33 =
    // 24.75, so 24.
    width = std::trunc(layer->invScale * f * (double(layer->originX) + layer->width));
    height = std::trunc(layer->invScale * f * (double(layer->originY) + layer->height));
}

void CView::getAlignedImageCoords(int32_t frame, bool rangeRelative, int32_t h, int32_t v, int32_t slot,
                                  int32_t* out) const
{
    if (slot == 0)
        printWithName("getAlignedImageCoords CLIP 0");
    // On a bad slot or a missing image out keeps its old values, so the caller must have set it.
    // Slot 0 is only reported and still computed.
    if (slot < 0 || slot >= colorSlots.getCount())
        return;
    double e[2];
    if (findImage(frame, rangeRelative) == nullptr)
        return;
    getImageSize(frame, rangeRelative, e[0], e[1], true);
    const int32_t* base = colorSlots[slot]->baseRect;
    const int32_t alignment[2] = {h, v};
    for (int axis = 0; axis < 2; ++axis) {
        // The space is negative when the image is larger than the slot. For a slot at 100, 50
        // wide, and an image of 21, the space is 29: alignment 1 gives 129, 0 gives 100 + 15 =
        // 115, and other values keep 100.
        const double space = double(base[2 + axis]) - e[axis];
        double p = base[axis];
        if (alignment[axis] == 1)
            p += space;
        else if (alignment[axis] == 0)
            p += roundHalfAway(space * 0.5);
        out[axis] = toInt32(p);
    }
}

void CView::getImageColor(int32_t frame, bool rangeRelative, CColor*& color, uint32_t& shade)
{
    // Cleared first, so a missing image yields a null colour and no shade.
    color = nullptr;
    shade = 0;
    const CImage* image = findImage(frame, rangeRelative);
    if (image == nullptr)
        return;
    const CImageLayer* layer = image->getLayer(0);
    color = getColorByIndex(colorTable, layer->colorSlot);
    shade = uint32_t(layer->fillShade);
}

// Queues a draw job for each layer and notes the scaled size. drawImage only reads these entries,
// so this has to run before the sectors are drawn.
void CView::prepareImage(CViewPreparedImage& image, int32_t frame, bool rangeRelative, uint32_t ignoreColorOpacity,
                         CColor* color, double opacity)
{
    const CImage* found = findImage(frame, rangeRelative);
    if (found == nullptr) {
        // A zero count is enough to make drawImage skip the image; the old entries stay in the
        // array unread.
        image.layerCount = 0;
        return;
    }
    const int32_t count = found->getLayerCount();
    if (image.layers.getCapacity() < count)
        image.layers.setCapacity(growCapacity(image.layers.getCapacity(), count));
    image.layers.setCount(count);
    image.layerCount = count;
    if (count == 0)
        return;
    // Only the low byte counts, so 256 reads as false.
    const bool ignore = (ignoreColorOpacity & 0xFF) != 0;
    CColor* disabled = nullptr;
    if (isDrawnDisabled && colorTable != nullptr) {
        CViewColorTable::resolve(colorTable);
        disabled = colorTable->disabledColor;
    }
    for (int32_t i = 0; i < count; ++i) {
        CImageLayer* layer = found->getLayer(i);
        // A colour from the caller replaces that of the first layer only. In a disabled view it
        // does not last either, since queueImageDraw puts in the disabled colour again.
        const bool isGiven = i == 0 && color != nullptr;
        CColor* c = isGiven ? color : (layer != nullptr ? getSlotColor(colorTable, layer->colorSlot) : nullptr);
        if (disabled != nullptr && !isGiven)
            c = disabled;
        image.layers[i] = nullptr;
        queueImageDraw(image.layers[i], layer, c, false, ignore, opacity);
    }
    double w = 0.0;
    double h = 0.0;
    getImageSize(frame, rangeRelative, w, h, true);
    image.width = toInt32(w);
    image.height = toInt32(h);
}

void CView::queueImageDraw(CImageDrawJob*& entry, CImageLayer* layer, CColor* color, bool isText,
                           bool ignoreColorOpacity, double opacity, bool isImmediate)
{
    // Cleared before the host check, so an entry without a job is null and drawImage can skip it.
    entry = nullptr;
    if (viewHost == nullptr)
        return;
    CImageDrawJob* job = viewHost->takeImageDrawJob();
    entry = job;
    // Text has a disabled colour of its own, so isText must be right even though it has no other
    // effect here.
    if (isDrawnDisabled && colorTable != nullptr) {
        CViewColorTable::resolve(colorTable);
        color = isText ? colorTable->disabledTextColor : colorTable->disabledColor;
    }
    // The view's own opacity is multiplied in here, so callers pass only their extra factor: 0.5
    // in a view at 0.5 gives 0.25.
    opacity *= effectiveDrawOpacity;
    viewHost->addPrepareJob(job, layer, color, ignoreColorOpacity, opacity, getWindowScale(), isImmediate);
}

void CView::drawImage(CSector* sector, const CViewPreparedImage& image, const int32_t* position, int32_t slot,
                      bool tileX, bool tileY) const
{
    if (image.layerCount <= 0)
        return;
    CRect clip;
    if (!slotRectInSector(sector, slot, clip))
        return;
    // A tile size of zero would divide by zero in firstTile and keep the loops below from ever
    // advancing.
    if ((tileX || tileY) && (image.width <= 0 || image.height <= 0))
        return;
    const CRect& edges = sector->windowRect;
    const int64_t left = edges.x;
    const int64_t top = edges.y;
    const int64_t right = left + edges.width;
    const int64_t bottom = top + edges.height;
    // Tiling starts at the last tile at or before the sector's edge, so neighbouring sectors share
    // one grid. Position 10, width 32 and left 256 give 234, drawn at -22 in the sector.
    const int64_t x0 = tileX ? firstTile(position[0], image.width, left) : position[0];
    const int64_t y0 = tileY ? firstTile(position[1], image.height, top) : position[1];
    // Bounded by both counts, so entries beyond the array are not read.
    const int32_t layers = std::min(image.layerCount, image.layers.getCount());
    for (int64_t y = y0;; y += image.height) {
        for (int64_t x = x0;; x += image.width) {
            for (int32_t i = 0; i < layers; ++i) {
                const CImageDrawJob* job = image.layers[i];
                if (job != nullptr)
                    sector->target->drawLayer(job->source, toInt32(double(x - left)), toInt32(double(y - top)), clip);
            }
            // Tested after drawing, so an untiled image is drawn once. Tiles stop when the next
            // would start at or past the far edge: from 234 in steps of 32 with right 320, columns
            // 234, 266 and 298 are drawn.
            if (!tileX || x + image.width >= right)
                break;
        }
        if (!tileY || y + image.height >= bottom)
            break;
    }
}

} // namespace zel
