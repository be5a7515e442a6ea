/*
 * Sets up a view's links and colours, reacts to its solved rectangles and drives its gradient
 * animation. init() comes first: it finds the host and the root view, builds or borrows the colour
 * table and makes the first two colour slots; in initChilds() the root then solves the layout.
 * Solved rectangles reach handleViewAreaUpdate(), which refits the slots, moves the view in the
 * root's sector map and keeps both rectangles for the next comparison. The gradient and palette
 * handlers do not paint: they mark the table dirty and invalidate the view.
 */
#include "UI/CView.h"

#include <cmath>
#include <string>
#include <numbers>

#include "Core/CConsole.h"
#include "Core/Numeric.h"
#include "Core/TextHelpers.h"
#include "UI/CDynamicPalette.h"
#include "UI/CSector.h"
#include "UI/CSectorMap.h"
#include "UI/CViewArea.h"
#include "UI/CViewColorTable.h"
#include "UI/CViewHost.h"
#include "UI/Resources/CImageSetObject.h"

namespace zel {

namespace {

// Rounding to 1/128 first absorbs small errors of the layout arithmetic around a half pixel:
// 10.498 becomes 1344/128 = 10.5 and then 11, where a single rounding would give 10.
int32_t snappedPixel(double v) noexcept
{
    return toInt32(roundHalfAway(roundHalfAway(v * 128.0) / 128.0));
}

// r within b; an empty result keeps r's position with no size.
void intersectInto(const int32_t* r, const int32_t* b, int32_t* out) noexcept
{
    // Widened to 64 bits because position plus size of two int32 values can overflow.
    const int64_t x0 = std::max<int64_t>(r[0], b[0]);
    const int64_t y0 = std::max<int64_t>(r[1], b[1]);
    const int64_t x1 = std::min<int64_t>(int64_t(r[0]) + r[2], int64_t(b[0]) + b[2]);
    const int64_t y1 = std::min<int64_t>(int64_t(r[1]) + r[3], int64_t(b[1]) + b[3]);
    // Rectangles that only touch count as empty: {0,0,10,10} against {10,0,5,5} has x0 = x1 = 10.
    if (x1 <= x0 || y1 <= y0) {
        out[0] = r[0];
        out[1] = r[1];
        out[2] = 0;
        out[3] = 0;
        return;
    }
    out[0] = int32_t(x0);
    out[1] = int32_t(y0);
    out[2] = int32_t(x1 - x0);
    out[3] = int32_t(y1 - y0);
}

void printConsoleLine(const std::string& line)
{
    consolePrint(line.c_str(), true);
}

// The window object named by the root view's "window", while it is a window renderer.
CObject* findWindowObject(const CView* view)
{
    // rootCView is null until init() has found the root view.
    if (view->rootCView == nullptr)
        return nullptr;
    CObject* window = view->findObject(view->rootCView->getAttrString("window"));
    return window != nullptr && window->tag == "ui:window-renderer" ? window : nullptr;
}

} // namespace

CView::~CView()
{
    delete localPopupWindow;
    localPopupWindow = nullptr;
    releaseColorSlots();
    releaseColorTable();
    delete sectorMap;
    sectorMap = nullptr;
}

void CView::declareAttributes(CClassDescriptor* d)
{
    // The names in the table are what the rest of the code raises and sets: init() subscribes to
    // "dynamic-palette-updated" by name, and attrIsGradientAnimated() reaches the children through
    // "is-gradient-animated".
    CViewBaseCtlEvents::declareAttributes(d);
    static const CSchemaEntry schema[] = {
        ZEL_ATTR(CView, "color", attrColor),
        ZEL_ATTR(CView, "debug-area", attrDebugArea),
        ZEL_ATTR(CView, "image-set", attrImageSet),
        ZEL_ATTR(CView, "image-set-range", attrImageSetRange),
        ZEL_ATTR(CView, "is-gradient-animated", attrIsGradientAnimated),
        ZEL_EVENT(CView, "close-window", onCloseWindow),
        ZEL_EVENT_PARAMS(CView, "drop-files", onDropFiles),
        ZEL_EVENT(CView, "dynamic-palette-updated", onDynamicPaletteUpdated),
        ZEL_EVENT(CView, "gradient-timer", onGradientTimer),
        ZEL_EVENT(CView, "minimize-window", onMinimizeWindow),
        ZEL_EVENT_PARAMS(CView, "pre-close-window", onPreCloseWindow),
        ZEL_EVENT(CView, "popup-closed", onPopupClosed),
        ZEL_EVENT_PARAMS(CView, "popup-created", onPopupCreated),
        ZEL_EVENT_PARAMS(CView, "popup-result", onPopupResult),
        ZEL_EVENT_PARAMS(CView, "popup-toggle", onPopupToggle),
        ZEL_EVENT(CView, "request-view-area-updates", onRequestViewAreaUpdates),
    };
    d->declare(schema);
}

// Frees the table only when this view built it; a borrowed one is merely let go. Both fields are
// reset, so init(), detachFromParent() and the destructor can call it in any order and repeatedly.
void CView::releaseColorTable()
{
    if (colorTable != nullptr && isColorTableShared == 0)
        delete colorTable;
    colorTable = nullptr;
    isColorTableShared = 0;
}

// The slots go together because the later ones point to slot 0 as their parent.
void CView::releaseColorSlots()
{
    for (CViewColorSlotRect* slot : colorSlots)
        delete slot;
    colorSlots.clear();
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

CError* CView::init()
{
    if (CError* e = CViewBaseCtlEvents::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    const bool isRoot = parentView == nullptr;
    if (isRoot) {
        // Deleting the old map first lets init() run again on the same view without leaking it.
        delete sectorMap;
        sectorMap = new CSectorMap;
    }
    if (CError* e = findObjectChecked(viewHost, "ui.window-shared-data"))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    isAutoRatioX = getAttrBool("is-auto-ratio-x") ? 1 : 0;
    isAutoRatioY = getAttrBool("is-auto-ratio-y") ? 1 : 0;
    isDebugArea = 0;

    releaseColorTable();
    const CString sharedPath = getAttrString("shared-color");
    if (!isRoot && !sharedPath.isEmpty()) {
        // The owner must have been through its own init() already, as that is where its table is
        // made. It may itself be a borrower, in which case the same table is passed on.
        auto* owner = dynamic_cast<CView*>(findObject(sharedPath));
        if (owner == nullptr || owner->colorTable == nullptr)
            return ZEL_ADD_ERROR(nullptr, getFullName(),
                                 "@zelstr_CView_init_NoSharedColor Unable to find shared color.");
        // Not owned: the pointer holds only as long as the owner keeps its table.
        colorTable = owner->colorTable;
        isColorTableShared = 1;
    } else {
        colorTable = new CViewColorTable;
        colorTable->ownerName = getFullName();
    }

    // Sets fill and text to the same disabled colour. On a borrowed table this writes into the
    // owner's table, so it shows in the views that share it.
    const CString& disabledColor = getAttrString("disabled-color");
    if (!disabledColor.isEmpty()) {
        colorTable->disabledColorName = disabledColor;
        colorTable->disabledTextColorName = disabledColor;
        colorTable->isDirty = 1;
    }

    rootCView = dynamic_cast<CView*>(rootView);
    if (rootCView == nullptr)
        return ZEL_ADD_ERROR(nullptr, getFullName(), "@zelstr_CView_init_NoRootView Unable to find root view.");

    if (!isRoot) {
        // The direct parent object has to be a view; a view placed under another kind of object
        // fails here.
        parentCView = dynamic_cast<CView*>(parent);
        if (parentCView == nullptr)
            return ZEL_ADD_ERROR(nullptr, getFullName(), "@zelstr_CView_init_NoSectorMap Unable to find sector map.");
    } else {
        CDynamicPalette* palette = nullptr;
        if (CError* e = findObjectChecked(palette, "ui.palette"))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        // The root never borrows a table, so this is its own. An unchanged palette does not force
        // the colours to be resolved again.
        if (colorTable->palette != palette) {
            colorTable->palette = palette;
            colorTable->isDirty = 1;
        }
        // Only the root subscribes; its handler also drops the pixels cached for the views below
        // it.
        listenObject(palette->getFullName(), "dynamic-palette-updated", "dynamic-palette-updated");
        isWindowDraggable = getAttrBool("is-window-draggable") ? 1 : 0;
        parentCView = nullptr;
    }

    // Slot 0 will hold the clip rectangle and slot 1 the total one. Slots added by addColorSlot()
    // before this point are lost, so further slots have to be added after init().
    releaseColorSlots();
    addColorSlot();
    addColorSlot();

    // The rest writes base colour, state and slot colours, which belong to the owner of a borrowed
    // table.
    if (isColorTableShared)
        return nullptr;
    // The pointer is copied as it stands now, so the root must have built its table before its
    // descendants get here.
    colorTable->rootColorTable = rootCView->colorTable;
    colorTable->setBaseColorName("Panel");
    const CViewStateData* data = getStateData();
    colorTable->stateIndex = colorTable->findOrAddState(data != nullptr ? data->baseVisual.colorState
                                                                        : CString::emptyString);

    const CString slots = getAttrString("color-slots");
    if (!slots.isEmpty()) {
        CPtrArray<CString> parts;
        // The position in the list is the slot index, and "." stands for no colour name: "A|.|B"
        // gives slot 0 "A", slot 1 an empty name and slot 2 "B".
        slots.split(parts, '|', false, true);
        for (int32_t i = 0; i < parts.getCount(); ++i)
            colorTable->setSlotColorName(i, *parts[i] == "." ? CString::emptyString : *parts[i]);
    }
    return nullptr;
}

CError* CView::initAttrs()
{
    if (CError* e = CObject::initAttrs())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // Comes after the attributes have been gone through, so that the size is computed from their
    // values.
    if (CError* e = updateCompactSize())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CView::initChilds()
{
    if (CError* e = CViewBaseState::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // Only the root solves the layout, once for the whole tree and after its children are
    // initialised. The window hears "content-ready" after that, and "view-ready" is sent last.
    if (parentView == nullptr) {
        if (CError* e = updateAreaTree())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        if (CObject* window = findWindowObject(this)) {
            if (CError* e = window->runEvent("content-ready"))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
    }
    if (CError* e = sendEvent("view-ready", false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

void CView::detachFromParent()
{
    // From here colorTable is null until another init(), which is why the attribute and event
    // handlers test it before use.
    releaseColorTable();
    // Taken out of the sectors before the base class unlinks the view, while its area can still
    // tell which clip rectangle it occupies.
    if (area != nullptr && rootCView != nullptr && rootCView->sectorMap != nullptr)
        rootCView->sectorMap->removeView(this, area->getClipRect());
    CObject::detachFromParent();
}

// ---------------------------------------------------------------------------------------------
// Layout

void CView::invalidateViewSectors(const double*, CViewBasePlacement* view)
{
    // Only the root is given a map in init(), so on other views this does nothing. The passed
    // rectangle is not used: the root's whole total rectangle is handed on instead.
    if (sectorMap == nullptr || area == nullptr)
        return;
    sectorMap->invalidateViewSectors(area->getTotalRect(), dynamic_cast<CView*>(view));
}

CError* CView::updateLayoutNow()
{
    if (CError* e = updateAreaTree())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // The new layout may have moved things under a resting pointer, so the hover is renewed
    // without waiting for a mouse move, but only when this view is the one found there.
    if (viewHost != nullptr && viewHost->findViewAtCursor(findWindowObject(this), 0, 0) == this) {
        if (CError* e = viewHost->updateTopHover(this))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

void CView::onAreaWorkQueued()
{
    if (viewHost != nullptr)
        viewHost->keepPace();
}

CObject* CView::getPacingWindow() const
{
    if (rootCView == nullptr)
        return nullptr;
    // Unlike findWindowObject(), this accepts whatever object the path names, without checking its
    // tag.
    const CString& path = rootCView->getAttrString("window");
    return path.isEmpty() ? nullptr : rootCView->findObject(path);
}

double CView::getUITime()
{
    return viewHost != nullptr ? viewHost->getUITime() : 0.0;
}

void CView::toPixelRect(const double* rect, int32_t* out)
{
    // Edges are rounded, not sizes, so neighbours that share an edge meet without gap or overlap.
    // For x 0.4 and width 1.2 the edges 0.4 and 1.6 become 0 and 2, hence width 2, though 1.2
    // alone would round to 1.
    const int32_t x0 = snappedPixel(rect[0]);
    const int32_t y0 = snappedPixel(rect[1]);
    const int32_t x1 = snappedPixel(rect[0] + rect[2]);
    const int32_t y1 = snappedPixel(rect[1] + rect[3]);
    out[0] = x0;
    out[1] = y0;
    // Subtracted as doubles because the difference of two far apart int32 edges may not fit an
    // int32.
    out[2] = toInt32(double(x1) - double(x0));
    out[3] = toInt32(double(y1) - double(y0));
}

int32_t CView::addColorSlot()
{
    auto* slot = new CViewColorSlotRect;
    // The first slot has no parent; later ones hang from it, since it holds the clip rectangle.
    slot->parent = colorSlots.isEmpty() ? nullptr : colorSlots[0];
    colorSlots.add(slot);
    return colorSlots.getCount() - 1;
}

void CView::setColorSlotRect(int32_t index, const double* rect)
{
    // Slots 0 and 1 belong to handleViewAreaUpdate(); those and unknown indices are ignored
    // silently.
    if (index < 2 || index >= colorSlots.getCount())
        return;
    // Stored in window pixels using the origin known at the time of the call: with the view at
    // (100, 50), a rect at (10, 5) lands at (110, 55). handleViewAreaUpdate() clips the slot again
    // but does not shift it, so a slot has to be set again after the view moves.
    const double moved[4] = {rect[0] + lastTotalRect[0], rect[1] + lastTotalRect[1], rect[2], rect[3]};
    CViewColorSlotRect* slot = colorSlots[index];
    toPixelRect(moved, slot->baseRect);
    intersectInto(slot->baseRect, colorSlots[0]->effectiveRect, slot->effectiveRect);
}

CError* CView::handleViewAreaUpdate(const double* total, const double* clip)
{
    if (CError* e = CViewAreaUpdateHandler::handleViewAreaUpdate(total, clip))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);

    // Before init() there are no slots to fit.
    if (colorSlots.getCount() >= 2) {
        CViewColorSlotRect* clipSlot = colorSlots[0];
        CViewColorSlotRect* totalSlot = colorSlots[1];
        toPixelRect(clip, clipSlot->baseRect);
        for (int i = 0; i < 4; ++i)
            clipSlot->effectiveRect[i] = clipSlot->baseRect[i];
        toPixelRect(total, totalSlot->baseRect);
        intersectInto(totalSlot->baseRect, clipSlot->effectiveRect, totalSlot->effectiveRect);

        // Cleared on each update, so an opaque area from an earlier rectangle does not linger.
        totalSlot->isOpaque = 0;
        if (area != nullptr && area->getHasOpaqueBorder()) {
            double opaque[4];
            area->applyOpaqueBorder(total, opaque);
            const double x0 = std::max(opaque[0], clip[0]);
            const double y0 = std::max(opaque[1], clip[1]);
            const double x1 = std::min(opaque[0] + opaque[2], clip[0] + clip[2]);
            const double y1 = std::min(opaque[1] + opaque[3], clip[1] + clip[3]);
            // The tolerance drops empty intersections as well as slivers left by floating-point
            // error.
            if (x1 - x0 >= 1e-5 && y1 - y0 >= 1e-5) {
                totalSlot->isOpaque = 1;
                // Origin rounds down and size rounds up, unlike toPixelRect(): from 10.6 to 20.2
                // gives position 10 and width 10.
                totalSlot->opaqueRect[0] = toInt32(std::floor(x0));
                totalSlot->opaqueRect[1] = toInt32(std::floor(y0));
                totalSlot->opaqueRect[2] = toInt32(std::ceil(x1 - x0));
                totalSlot->opaqueRect[3] = toInt32(std::ceil(y1 - y0));
            }
        }
        for (int32_t i = 2; i < colorSlots.getCount(); ++i)
            intersectInto(colorSlots[i]->baseRect, clipSlot->effectiveRect, colorSlots[i]->effectiveRect);
    }

    // Must precede the loop below, which overwrites lastClipRect: the map needs the old rectangle
    // to know which sectors the view leaves.
    if (rootCView != nullptr && rootCView->sectorMap != nullptr)
        rootCView->sectorMap->moveView(this, lastClipRect, clip);

    bool changed = false;
    for (int i = 0; i < 4; ++i) {
        changed = changed || !sameValue(lastClipRect[i], clip[i]);
        changed = changed || !sameValue(lastTotalRect[i], total[i]);
        lastClipRect[i] = clip[i];
        lastTotalRect[i] = total[i];
    }

    if (parentView == nullptr) {
        if (CObject* window = findWindowObject(this)) {
            if (CError* e = window->runEvent("update-window-bounds"))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
    }
    // Sent after the stored rectangles are renewed, so a listener that calls setColorSlotRect()
    // gets the new origin.
    if (changed && isViewAreaUpdateRequested) {
        if (CError* e = sendEvent("view-area-update", false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    if (isScrollable == 0)
        return nullptr;
    if (CError* e = applyAutoRatio(true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = applyAutoRatio(false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = updateScroller())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CView::applyAutoRatio(bool horizontal)
{
    if ((horizontal ? isAutoRatioX : isAutoRatioY) == 0 || area == nullptr)
        return nullptr;
    const double compact = area->value(horizontal ? CViewArea::CompactWidth : CViewArea::CompactHeight);
    // The visible share of the content: a clip width of 300 over a compact width of 1200 gives
    // 0.25. Content below one pixel counts as fully visible, which also avoids dividing by zero.
    double ratio = compact < 1.0 ? 1.0 : lastClipRect[horizontal ? 2 : 3] / compact;
    ratio = ratio < 0.0 ? 0.0 : (ratio > 1.0 ? 1.0 : ratio);
    // Nearly full counts as full, so 995 of 1000 leaves no tiny scroll range.
    if (ratio > 0.99)
        ratio = 1.0;
    if (CError* e = setAttrDouble(horizontal ? "ratio-x" : "ratio-y", ratio, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    const char* offsetName = horizontal ? "offset-x" : "offset-y";
    // The offset is a fraction of the content and may not pass its end: with ratio 0.25 the limit
    // is 0.75, so an offset of 0.9 is pulled back to 0.75.
    if (getAttrDouble(offsetName) > 1.0 - ratio) {
        if (CError* e = setAttrDouble(offsetName, 1.0 - ratio, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

CError* CView::updateScroller()
{
    if (CError* e = sendEvent("update-scroller", false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Attributes

CError* CView::attrColor(CAttrValue* value)
{
    // A borrowed table takes its base colour from its owner, so the attribute has no effect here.
    if (isColorTableShared || colorTable == nullptr)
        return nullptr;
    colorTable->setBaseColorName(value != nullptr ? value->asText() : CString::emptyString);
    invalidate();
    return nullptr;
}

CError* CView::attrDebugArea(CAttrValue* value)
{
    bool ok = false;
    // A missing value, or one that cannot be read as a boolean, counts as off.
    const bool on = value != nullptr && value->asBool(&ok) && ok;
    if ((isDebugArea != 0) == on)
        return nullptr;
    isDebugArea = on ? 1 : 0;
    invalidate();
    return nullptr;
}

CError* CView::attrImageSet(CAttrValue*)
{
    CImageSetObject* object = nullptr;
    CError* e = findObjectByAttr(object, "image-set", false);
    // Assigned before the error is returned, so a failed lookup leaves null and not the previous
    // set. The set is not owned by the view.
    imageSet = object != nullptr ? object->getImageSet() : nullptr;
    if (e != nullptr)
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    invalidate();
    return nullptr;
}

CError* CView::attrImageSetRange(CAttrValue*)
{
    // The compact size can depend on the selected range, so it is renewed before the repaint.
    if (CError* e = updateCompactSize())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    invalidate();
    return nullptr;
}

CError* CView::attrIsGradientAnimated(CAttrValue* value)
{
    bool ok = false;
    const bool on = value != nullptr && value->asBool(&ok) && ok;
    if ((isGradientAnimated != 0) == on)
        return nullptr;
    isGradientAnimated = on ? 1 : 0;
    // Only switching on is handled here. After switching off, isRenderKept stays set so that
    // onGradientTimer() gets one more tick to reset the phase and drop the subscription.
    if (on) {
        gradientStartTime = getUITime();
        isRenderKept = 1;
        listenRender();
    }
    // Set as an attribute so that each child view runs this same handler and passes it on to its
    // own children. Children that are not views are skipped, along with whatever lies under them.
    for (CObject* child : children) {
        if (dynamic_cast<CView*>(child) == nullptr)
            continue;
        if (CError* e = child->setAttrInt("is-gradient-animated", on ? 1 : 0, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Events

CError* CView::onTimer()
{
    // The gradient shares the morphs' subscription to the window's "render" event.
    if (isRenderKept) {
        // Tests isRenderKept and not isGradientAnimated, otherwise the closing tick after
        // switching off would not arrive.
        if (CError* e = onGradientTimer())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    if (CError* e = CViewBaseState::onTimer())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CView::onGradientTimer()
{
    if (colorTable == nullptr)
        return nullptr;
    if (isGradientAnimated) {
        // A sine moved into 0 to 1 and shifted by a quarter turn, so the animation starts at 0
        // when no time has passed. One cycle takes pi * pi / 10, about 0.987 units of getUITime(),
        // with the peak at half of that.
        const double phase = std::sin((getUITime() - gradientStartTime) * (20.0 / std::numbers::pi) - std::numbers::pi * 0.5) * 0.5 + 0.5;
        if (!sameValue(phase, colorTable->gradientPhase)) {
            colorTable->gradientPhase = phase;
            colorTable->isDirty = 1;
        }
    } else {
        // The closing tick: the phase returns to 0, so the view does not freeze in the middle of a
        // cycle.
        if (colorTable->gradientPhase != 0.0) {
            colorTable->gradientPhase = 0.0;
            colorTable->isDirty = 1;
        }
        isRenderKept = 0;
        const CViewStateData* data = getStateData();
        // Running morphs use the same subscription; dropping it now would stop them halfway.
        if (data == nullptr || !(data->isVisualMorphRunning || data->isNumericMorphRunning))
            unlistenRender();
    }
    invalidate();
    return nullptr;
}

CError* CView::onDynamicPaletteUpdated()
{
    if (colorTable != nullptr)
        colorTable->isDirty = 1;
    // The root view hears it for its window: every view under it may draw in a changed colour,
    // so the pixels the sectors keep of their static views are stale too.
    if (rootCView == this && sectorMap != nullptr)
        for (CSector* sector : sectorMap->sectors)
            if (sector != nullptr)
                sector->dropCache();
    invalidate();
    return nullptr;
}

CError* CView::onRequestViewAreaUpdates()
{
    // Without such a request, handleViewAreaUpdate() spares the "view-area-update" event.
    isViewAreaUpdateRequested = 1;
    return nullptr;
}

CError* CView::onDropFiles(CAttrMap*)
{
    // Dropped files are accepted and ignored unless a derived view overrides this.
    return nullptr;
}

void CView::draw(CSector*)
{
}

bool CView::prepareDraw()
{
    return true;
}

// ---------------------------------------------------------------------------------------------
// Debugging

CError* CView::dumpTree(CObject* node, int32_t level, const CPtrArray<CString>* extraLines)
{
    if (node == nullptr)
        node = this;
    // Deeper levels print no tag of their own: the loop over the children below writes the opening
    // and closing tag around each recursive call.
    if (level == 0)
        // Appended, not added: GCC 12 warns of an overlap that cannot happen (-Wrestrict) when a
        // literal is added to a temporary string.
        printConsoleLine(
            std::string("<").append(narrowedOf(node->tag)).append("> // ").append(narrowedOf(node->getFullName())));
    // Four spaces per level, starting at four: level 0 indents its content by 4, level 1 by 8.
    const std::string indent(size_t(4 * (level + 1)), ' ');
    // Printed for the starting node only, as the recursive calls pass null.
    if (extraLines != nullptr) {
        for (const CString* line : *extraLines)
            printConsoleLine(indent + narrowedOf(*line));
    }
    if (auto* view = dynamic_cast<CView*>(node)) {
        if (view->area != nullptr)
            view->area->dump(indent.c_str());
    }
    for (auto& attr : node->attrs)
        printConsoleLine(indent + narrowedOf(attr.key) + "=\"" + narrowedOf(attr.value.asText()) + "\"");
    for (CObject* child : node->children) {
        const std::string childTag = narrowedOf(child->tag);
        printConsoleLine(indent + "<" + childTag + ">    ");
        CError* e = nullptr;
        // A child view is called on itself, so its own override of dumpTree() takes part. Other
        // objects have no such method and are walked from here, passed as the node.
        if (auto* view = dynamic_cast<CView*>(child))
            e = view->dumpTree(nullptr, level + 1, nullptr);
        else
            e = dumpTree(child, level + 1, nullptr);
        // An error ends the dump at once, leaving the tags opened so far unclosed in the output.
        if (e != nullptr)
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        printConsoleLine(indent + "</" + childTag + ">    ");
    }
    if (level == 0)
        printConsoleLine("</" + narrowedOf(node->tag) + ">");
    return nullptr;
}

} // namespace zel
