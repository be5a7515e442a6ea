/*
 * Turns the knob's cached value and hover amount into a list of image layers and paints them.
 * handleViewAreaUpdate works out the pixel geometry, picks one of three image styles by the ranges
 * the image set has, and looks up the frames of that style. prepareDraw then rebuilds the layer
 * list from back to front, and draw paints that list without computing anything from the value. An
 * empty range is (0, -1) throughout; it yields frame -1, which addLayer drops, so an image set may
 * lack parts.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "Other/CImage.h"
#include "Other/CImageLayer.h"
#include "Other/CImageSet.h"
#include "UI/CColorSwatch.h"
#include "UI/CDynamicPalette.h"
#include "UI/CImageDrawJob.h"
#include "UI/CLinearBitmap.h"
#include "UI/CSector.h"
#include "UI/CUIParam.h"
#include "UI/CViewArea.h"
#include "UI/CViewColorTable.h"
#include "UI/CViewColorSlot.h"
#include "UI/CViewStateData.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CKnob.h"
#include "UI/UIValueRules.h"

namespace zel {

namespace {

// Indexed by CKnob::Range, so the order must match that enum.
const char* const kRangeNames[CKnob::RangeCount] = {
    "Base", "Indicator", "LED", "Color", "ColorHover", "Hairlines", "HairlineZero",
    "KnobPointer", "KnobLight", "KnobTeeth", "KnobStatic", "KnobStaticColor",
};

bool hasRange(const CImageSet* set, const char* name)
{
    return set != nullptr && set->getRanges().find(CString(name)) != nullptr;
}

// (first, last) of a named range; (0, -1) when the set lacks it.
void lookUpRange(const CImageSet* set, const CString& name, int32_t* out)
{
    out[0] = 0;
    out[1] = -1;
    if (set == nullptr)
        return;
    const auto* node = set->getRanges().find(name);
    if (node == nullptr)
        return;
    out[0] = int32_t(node->value.first);
    out[1] = int32_t(node->value.last);
}

} // namespace

int32_t CKnob::frameAt(int32_t first, int32_t last, double p)
{
    if (first > last)
        return -1;
    // For frames 10 to 19, p = 0.4 gives 3.6, rounded to 4, so frame 14; p = 1 gives the last
    // frame. p is not clamped here, so callers do it.
    return first + roundToInt32(p * double(last - first));
}

bool CKnob::zeroMarkPosition(double lo, double hi, const int32_t* origin, double radius, int32_t* out)
{
    // Where plain 0 lies along the range; none near the ends or the middle.
    const double z = hi != lo ? -lo / (hi - lo) : -1.0;
    // The test is written as a negation so that a NaN is turned away too. Equal ends give z = -1
    // and fail as well.
    if (!(z >= 0.05 && z <= 0.95) || (z > 0.45 && z < 0.55))
        return false;
    // The scale runs clockwise from 225 degrees, lower left, over the top to -45, lower right; y
    // is subtracted because pixels count downwards. A range of -12 to 36 gives z = 0.25 and theta
    // = 157.5, so with radius 40 the mark lies 37 pixels left of the origin and 15 above it.
    const double theta = (225.0 - 270.0 * z) * std::numbers::pi / 180.0;
    out[0] = origin[0] + roundToInt32(std::cos(theta) * radius);
    out[1] = origin[1] - roundToInt32(std::sin(theta) * radius);
    return true;
}

int32_t CKnob::currentRangeStart() const
{
    if (imageSet == nullptr)
        return 0;
    const CViewStateData* data = getStateData();
    // A range set by the current view state wins over the attribute; handleViewAreaUpdate chooses
    // the same way for the plain style.
    const CString range = data != nullptr && !data->currentVisual.imageSetRange.isEmpty()
                              ? data->currentVisual.imageSetRange
                              : getAttrString("image-set-range");
    return imageSet->findRange(range);
}

CError* CKnob::handleViewAreaUpdate(const double* total, const double* clip)
{
    if (CError* e = CView::handleViewAreaUpdate(total, clip))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    getAlignedImageCoords(0, true, 0, 0, 1, imageOrigin);
    const double width = total[2];
    const double height = total[3];
    pixelCenterX = centerX * width;
    pixelCenterY = centerY * height;
    // Both radii scale with the width, so the hit areas stay circles in a view that is not square.
    pixelInnerRadius = innerRadius * width;
    pixelOuterRadius = outerRadius * width;

    // zeroMarkPosition leaves its output alone when there is no mark, so an old one must be
    // cleared first. prepareDraw takes (0, 0) as no mark.
    zeroMark[0] = 0;
    zeroMark[1] = 0;
    if (uiParam != nullptr)
        zeroMarkPosition(uiParam->normToPlain(0, 0.0), uiParam->normToPlain(0, 1.0), imageOrigin, pixelOuterRadius,
                         zeroMark);

    imageStyle = hasRange(imageSet, "KnobTeeth") ? kStyleTeeth : hasRange(imageSet, "BG") ? kStyleLayered : kStylePlain;
    // Emptied first, so that frames of a style used earlier cannot remain in the list.
    for (auto& r : ranges) {
        r[0] = 0;
        r[1] = -1;
    }
    if (imageStyle == kStylePlain) {
        const CViewStateData* data = getStateData();
        const CString name = data != nullptr && !data->currentVisual.imageSetRange.isEmpty()
                                 ? data->currentVisual.imageSetRange
                                 : getAttrString("image-set-range");
        lookUpRange(imageSet, name, ranges[RangeBase]);
    } else if (imageStyle == kStyleLayered) {
        // This loop and the one below rely on the ranges of a style standing together in the enum.
        for (int32_t r = RangeBase; r <= RangeHairlineZero; ++r)
            lookUpRange(imageSet, CString(kRangeNames[r]), ranges[r]);
    } else {
        for (int32_t r = RangeKnobPointer; r <= RangeKnobStaticColor; ++r)
            lookUpRange(imageSet, CString(kRangeNames[r]), ranges[r]);
    }
    return nullptr;
}

void CKnob::addLayer(int32_t imageIndex, int32_t layerIndex, double opacity, const int32_t* position)
{
    if (imageSet == nullptr || imageIndex < 0 || imageIndex >= imageSet->getImageCount())
        return;
    CImage* image = imageSet->getImage(imageIndex);
    if (image == nullptr || layerIndex >= image->getLayerCount())
        return;
    CImageLayer* layer = image->getLayer(layerIndex);
    if (layer == nullptr)
        return;
    CColor* color = nullptr;
    // The pointer's own colour is used only once prepareDraw has built it; until then the slot's
    // colour from the table applies.
    if (usePointerColor && layer->colorSlot == 2 && pointerColor.getShadeTable() != nullptr)
        color = &pointerColor;
    else if (colorTable != nullptr)
        color = getSlotColor(colorTable, layer->colorSlot);
    Layer entry;
    entry.position[0] = position[0];
    entry.position[1] = position[1];
    queueImageDraw(entry.job, layer, color, false, false, opacity);
    if (entry.job != nullptr)
        layers.add(entry);
}

bool CKnob::prepareDraw()
{
    // v may lie outside 0..1, as the initial -1 does. The wrapping steps below use it as it is,
    // while c serves where a frame is picked directly.
    const double v = cachedValue;
    const double c = std::clamp(v, 0.0, 1.0);

    if (usePointerColor) {
        CColorSwatch* swatch = colorSwatch.resolve();
        const CString* name = swatch != nullptr ? swatch->findColorName(colorIndex) : nullptr;
        CDynamicPalette* palette = colorTable != nullptr && colorTable->rootColorTable != nullptr
                                       ? colorTable->rootColorTable->palette
                                       : nullptr;
        if (palette == nullptr && colorTable != nullptr)
            palette = colorTable->palette;
        CColor* source = name != nullptr && palette != nullptr ? palette->findColor(*name, 0.0) : nullptr;
        // The colour is rebuilt only when the source's change counter differs from the one stored.
        // A source without a shade table gives white.
        if (source != nullptr && int64_t(source->getChangeCounter()) != pointerColorStamp) {
            const uint8_t* table = source->getShadeTable();
            const double r = table != nullptr ? table[4 * 255] / 255.0 : 1.0;
            const double g = table != nullptr ? table[4 * 255 + 1] / 255.0 : 1.0;
            const double b = table != nullptr ? table[4 * 255 + 2] / 255.0 : 1.0;
            pointerColor.buildFromRGB(r, g, b);
            pointerColorStamp = int64_t(source->getChangeCounter());
        }
    }

    layers.clear();
    const int32_t* at = imageOrigin;
    if (imageStyle == kStyleTeeth) {
        const int32_t(&pointer)[2] = ranges[RangeKnobPointer];
        const int32_t(&teeth)[2] = ranges[RangeKnobTeeth];
        addLayer(ranges[RangeKnobStatic][0] <= ranges[RangeKnobStatic][1] ? ranges[RangeKnobStatic][0] : -1, 0, 1.0, at);
        const int32_t teethCount = teeth[1] - teeth[0] + 1;
        if (teethCount > 0) {
            // The teeth repeat while the pointer turns: with 101 pointer frames and 8 teeth, v =
            // 0.37 is step 37, and 37 % 8 = 5. The remainder is negative for a negative v, so v =
            // -1 gives -4, lifted to 4.
            int32_t step = roundToInt32(v * double(pointer[1] - pointer[0])) % teethCount;
            if (step < 0)
                step += teethCount;
            addLayer(teeth[0] + step, 0, 1.0, at);
        }
        addLayer(frameAt(pointer[0], pointer[1], c), 0, 1.0, at);
        const int32_t(&staticColor)[2] = ranges[RangeKnobStaticColor];
        addLayer(staticColor[0] <= staticColor[1] ? staticColor[0] : -1, 0, 1.0, at);
        addLayer(frameAt(ranges[RangeKnobLight][0], ranges[RangeKnobLight][1], c), 0, 1.0, at);
        return true;
    }
    const int32_t start = currentRangeStart();
    auto firstOf = [this](Range r) { return ranges[r][0] <= ranges[r][1] ? ranges[r][0] : -1; };
    if (imageStyle == kStyleLayered) {
        addLayer(firstOf(RangeHairlines), 0, 1.0, at);
        if (zeroMark[0] != 0 || zeroMark[1] != 0)
            addLayer(firstOf(RangeHairlineZero), 0, 1.0, zeroMark);
        addLayer(start, 0, 1.0, at);
        if (!valuesEqual(hoverAmount, 0.0)) {
            CColor* glow = colorTable != nullptr ? getSlotColor(colorTable, 4) : nullptr;
            const double glowOpacity = glow != nullptr ? glow->getOpacity() : 1.0;
            addLayer(firstOf(RangeColorHover), 0, hoverAmount * glowOpacity, at);
        }
        const int32_t deg = roundToInt32(270.0 * v);
        // The base frames repeat every 10 degrees: 100 degrees gives 145 % 10 = 5, so position 5/9
        // in the range. Adding 10 before the second remainder keeps negative angles within 0..9.
        const int32_t mod = ((deg + 45) % 10 + 10) % 10;
        addLayer(frameAt(ranges[RangeBase][0], ranges[RangeBase][1], std::clamp(mod / 9.0, 0.0, 1.0)), 0, 1.0, at);
        addLayer(frameAt(ranges[RangeLED][0], ranges[RangeLED][1], std::clamp(deg / 270.0, 0.0, 1.0)), 0, 1.0, at);
        addLayer(firstOf(RangeColor), 0, 1.0, at);
        addLayer(frameAt(ranges[RangeIndicator][0], ranges[RangeIndicator][1], std::clamp(deg / 270.0, 0.0, 1.0)), 0,
                 1.0, at);
        return true;
    }
    if (imageSet != nullptr && imageSet->getImageCount() > 200)
        addLayer(200, 0, 1.0, at);
    // Image layers 0 and 1 come from the frame of the value, layer 2 from the first frame of the
    // current range, so that one does not turn.
    const int32_t base = frameAt(ranges[RangeBase][0], ranges[RangeBase][1], c);
    addLayer(base, 0, 1.0, at);
    addLayer(base, 1, 1.0, at);
    addLayer(start, 2, 1.0, at);
    return true;
}

void CKnob::draw(CSector* sector)
{
    const CRect& clip = sector->clipRect;
    const CRect& window = sector->windowRect;
    for (const Layer& layer : layers) {
        if (layer.job == nullptr)
            continue;
        // Layer positions are moved by the window rectangle's origin to become relative to the
        // sector's target.
        sector->target->drawLayer(layer.job->source, layer.position[0] - window.x, layer.position[1] - window.y, clip);
    }
}

} // namespace zel
