/*
 * Turns pointer positions into movement deltas and running sums for one view. A drag begins by
 * taking an origin and registering with the view's HID info; each update then measures from the
 * last stored position, applies the scales and limits, and stores the new position. Code that
 * moves the pointer itself has to renew that stored position, or the jump would count as movement.
 * Scales and limits belong after the start of a drag, which resets them, and results must be read
 * before its end, which replaces the value records.
 */
#include "UI/CDragInfo.h"

#include <algorithm>

#include "Core/CError.h"
#include "UI/CGlobalSettings.h"
#include "UI/CHIDInfo.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowRenderer.h"

namespace zel {

CDragInfo::CDragInfo()
{
    freshRecord();
}

CDragInfo::~CDragInfo()
{
    endDrag();
    globalSettings.reset();
}

void CDragInfo::freshRecord()
{
    // Emptying before adding leaves exactly one record with zero sums and scales of 1, so no sum
    // survives from an earlier drag.
    values.resize(0);
    values.addNew();
}

void CDragInfo::clearLimits() noexcept
{
    hasMinX = hasMinY = hasMaxX = hasMaxY = 0;
    minX = minY = maxX = maxY = 0.0;
}

// Subtracts the view's window position from the last HID position and multiplies by the pixel
// ratio: 150 with the view at 100 and a ratio of 2 gives 100. Without a view the result is 0, 0;
// without a scale record the ratio is 1.
void CDragInfo::pointerInWindow(double& x, double& y) const
{
    x = 0.0;
    y = 0.0;
    if (view == nullptr)
        return;
    const CHIDInfo* hid = view->getHIDInfo();
    double pos[2];
    view->getWindowActualPos(pos);
    const CViewAreaScale* rec =
        view->rootCView != nullptr && view->rootCView->area != nullptr ? view->rootCView->area->getScaleRecord() : nullptr;
    const double ratio = rec != nullptr ? rec->pixelRatio : 1.0;
    x = ((hid != nullptr ? hid->lastX : 0.0) - pos[0]) * ratio;
    y = ((hid != nullptr ? hid->lastY : 0.0) - pos[1]) * ratio;
}

bool CDragInfo::isTabletMode()
{
    CGlobalSettings* settings = globalSettings.resolve();
    return settings != nullptr && settings->isTabletMode != 0;
}

CError* CDragInfo::beginDrag(CView* dragged, CDragInfo* masterInfo, bool vertical, bool hideCursor, bool restoreCursor)
{
    // The cursor has to be shown again through the old view, before the view and the hidden flag
    // are overwritten below.
    if (isCursorHiddenByDrag && view != nullptr)
        view->showCursor(true);
    clearLimits();
    view = dragged;
    valueScale = 1.0;
    isBounded = 0;
    isCursorHiddenByDrag = 0;
    isRestoreCursor = restoreCursor ? 1 : 0;
    isVertical = vertical ? 1 : 0;
    isHideCursor = hideCursor ? 1 : 0;
    master = masterInfo;
    freshRecord();
    globalSettings.init(view, CString("ui.global-settings"), CString::emptyString, nullptr, CString::emptyString);
    globalSettings.setRequired(true);
    // A follower shares its master's origin instead of reading the pointer, so the master's drag
    // must have begun first.
    if (master != nullptr) {
        originX = master->originX;
        originY = master->originY;
    } else {
        pointerInWindow(originX, originY);
    }
    if (CHIDInfo* hid = view != nullptr ? view->getHIDInfo() : nullptr) {
        if (!hid->isRegistered(this))
            hid->addUpdateHandler(this);
    }
    currentX = originX;
    currentY = originY;
    isDragging = 1;
    return nullptr;
}

// Adds one delta to the sums. The raw sum takes it whole, and the limits then work in one of two
// ways depending on isBounded.
void CDragInfo::applyDelta(CDragValue& v) const noexcept
{
    v.rawX += v.deltaX;
    v.rawY += v.deltaY;
    if (isBounded) {
        auto axis = [](double raw, double& value, double& delta, bool hasMin, double min, bool hasMax, double max) {
            // Past a limit the delta is cut to what the value could still move. With max 10, value
            // and raw 9 and delta 3, raw becomes 12, delta 1 and value 10. A following delta of -1
            // leaves raw at 11, so the value stays at 10 with delta 0 until raw is back within the
            // limit.
            if (hasMax && raw > max) {
                delta = std::max(0.0, max - value);
                value = max;
            } else if (hasMin && raw < min) {
                delta = std::min(0.0, min - value);
                value = min;
            } else {
                value += delta;
            }
        };
        axis(v.rawX, v.valueX, v.deltaX, hasMinX, minX, hasMaxX, maxX);
        axis(v.rawY, v.valueY, v.deltaY, hasMinY, minY, hasMaxY, maxY);
        return;
    }
    v.valueX += v.deltaX;
    v.valueY += v.deltaY;
    // Without bounding only the value is clamped and the delta stays whole. The value leaves the
    // limit as soon as the movement turns: at max 5, a delta of 2 keeps 5 and a delta of -1 then
    // gives 4.
    if (hasMinX)
        v.valueX = std::max(v.valueX, minX);
    if (hasMinY)
        v.valueY = std::max(v.valueY, minY);
    if (hasMaxX)
        v.valueX = std::min(v.valueX, maxX);
    if (hasMaxY)
        v.valueY = std::min(v.valueY, maxY);
}

void CDragInfo::updateDrag(bool isFine, bool useCursorScale)
{
    if (!isDragging)
        return;
    // A follower copies the master's deltas as the master's own update left them, scaled and
    // possibly cut by its limits, so the master must be updated first. Fine mode, cursor scale and
    // this record's scales are not applied again.
    if (master != nullptr) {
        if (CDragValue* mine = values.first()) {
            const CDragValue* theirs = master->values.first();
            mine->deltaX = theirs != nullptr ? theirs->deltaX : 0.0;
            mine->deltaY = theirs != nullptr ? theirs->deltaY : 0.0;
        }
        currentX = master->currentX;
        currentY = master->currentY;
        for (CDragValue* v : values)
            applyDelta(*v);
    } else {
        double factor = 1.0;
        if (isFine) {
            CGlobalSettings* settings = globalSettings.getChecked();
            factor = settings != nullptr ? settings->shiftKeyPrecisionFactor : 1.0;
        }
        if (useCursorScale && view != nullptr)
            factor *= view->getCursorScale();
        double px = 0.0;
        double py = 0.0;
        pointerInWindow(px, py);
        // The factor applies to this step only, and the position is stored unscaled below, so
        // switching fine mode during a drag causes no jump. A step of 10 with factor 0.1 and
        // scaleY -1 gives a deltaY of -1.
        const double dx = (px - currentX) * factor;
        const double dy = (py - currentY) * factor;
        for (CDragValue* v : values) {
            v->deltaX = v->scaleX * dx;
            v->deltaY = v->scaleY * dy;
        }
        currentX = px;
        currentY = py;
        for (CDragValue* v : values)
            applyDelta(*v);
    }
    // The cursor disappears at the first update rather than at the start of the drag; the flag
    // keeps later updates from hiding it again.
    if (isHideCursor && !isCursorHiddenByDrag && !isTabletMode() && view != nullptr) {
        view->showCursor(false);
        isCursorHiddenByDrag = 1;
    }
}

void CDragInfo::endDrag()
{
    if (!isDragging)
        return;
    if (CHIDInfo* hid = view != nullptr ? view->getHIDInfo() : nullptr)
        hid->removeUpdateHandler(this);
    master = nullptr;
    freshRecord();
    // A drag that ends before its first update still has a visible cursor, so it is hidden before
    // the move and shown again after it.
    if (isRestoreCursor && !isTabletMode() && view != nullptr) {
        if (isHideCursor && !isCursorHiddenByDrag) {
            view->showCursor(false);
            isCursorHiddenByDrag = 1;
        }
        const double origin[2] = {originX, originY};
        view->moveMouseCursor(origin);
    }
    if (isCursorHiddenByDrag && view != nullptr) {
        view->showCursor(true);
        isCursorHiddenByDrag = 0;
    }
    isDragging = 0;
}

void CDragInfo::resetCursor()
{
    if (!isDragging || isTabletMode() || view == nullptr)
        return;
    if (isHideCursor && !isCursorHiddenByDrag) {
        view->showCursor(false);
        isCursorHiddenByDrag = 1;
    }
    const double origin[2] = {originX, originY};
    view->moveMouseCursor(origin);
}

void CDragInfo::centerCursor(const double* rect)
{
    if (view == nullptr || isTabletMode())
        return;
    // The rectangle 10, 20, 100, 40 has its centre at 60, 40. The origin is read again after the
    // move, so resetCursor and endDrag no longer return to where the drag began.
    const double centre[2] = {rect[0] + rect[2] * 0.5, rect[1] + rect[3] * 0.5};
    view->moveMouseCursorBy(centre);
    pointerInWindow(originX, originY);
}

void CDragInfo::wrapCursor()
{
    if (!isDragging || isTabletMode() || view == nullptr)
        return;
    if (CWindowRenderer* window = view->getWindowRenderer()) {
        if (CError* e = window->runEvent(CString("wrap-around-mouse-cursor")))
            printErrorsAndRelease(e);
    }
    // Renewing the stored position after the window event keeps a wrap out of the next delta.
    pointerInWindow(currentX, currentY);
}

void CDragInfo::setLimits(double min, double max)
{
    isBounded = 1;
    clearLimits();
    if (isVertical) {
        hasMinY = hasMaxY = 1;
        minY = min;
        maxY = max;
    } else {
        hasMinX = hasMaxX = 1;
        minX = min;
        maxX = max;
    }
}

// The sign of the value picks the side: 5 sets a maximum of 5, while -3 or 0 sets a minimum there.
// Either way the value can still move back towards zero and beyond, as the other side stays open.
void CDragInfo::setLimitFromValue()
{
    isBounded = 0;
    clearLimits();
    const CDragValue* v = values.first();
    const double value = v == nullptr ? 0.0 : (isVertical ? v->valueY : v->valueX);
    if (value > 0.0) {
        (isVertical ? hasMaxY : hasMaxX) = 1;
        (isVertical ? maxY : maxX) = value;
    } else {
        (isVertical ? hasMinY : hasMinX) = 1;
        (isVertical ? minY : minX) = value;
    }
}

void CDragInfo::onHIDInfoUpdate()
{
    // No delta is produced here: movement since the last updateDrag is dropped and the next one
    // measures from this position.
    pointerInWindow(currentX, currentY);
}

} // namespace zel
