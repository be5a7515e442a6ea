#include "UI/CDragInfo.h"

#include "Core/CError.h"
#include "UI/CGlobalSettings.h"
#include "UI/CHIDInfo.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CViewAreaScale.h"
#include "UI/CWindowSharedData.h"

namespace zel {

CDragInfo::CDragInfo()
{
    values.addNew();
}

CDragInfo::~CDragInfo()
{
    endDrag();
}

CHIDInfo* CDragInfo::hidInfo() const
{
    return view != nullptr && view->windowSharedData != nullptr ? &view->windowSharedData->hidInfo : nullptr;
}

// Window pixels: (screen points - the window's position) x its pixel ratio.
void CDragInfo::pointerPosition(double& x, double& y) const
{
    x = 0.0;
    y = 0.0;
    const CHIDInfo* hid = hidInfo();
    if (hid == nullptr)
        return;
    const CView* root = view->rootCView != nullptr ? view->rootCView : view;
    const CViewAreaScale* scale = root->area != nullptr ? root->area->getScaleRecord() : nullptr;
    const double ratio = scale != nullptr ? scale->pixelRatio : 1.0;
    x = hid->lastX * ratio;
    y = hid->lastY * ratio;
}

void CDragInfo::clearLimits()
{
    hasMinX = hasMinY = hasMaxX = hasMaxY = 0;
    minX = minY = maxX = maxY = 0.0;
}

CError* CDragInfo::beginDrag(CView* dragView, CDragInfo* masterInfo, bool vertical, bool hideCursor,
                             bool restoreCursor)
{
    CHIDInfo* hid = hidInfo();
    if (isCursorHiddenByDrag && hid != nullptr)
        --hid->cursorHideCount;
    clearLimits();
    view = dragView;
    valueScale = 1.0;
    isBounded = 0;
    isCursorHiddenByDrag = 0;
    isRestoreCursor = restoreCursor ? 1 : 0;
    isVertical = vertical ? 1 : 0;
    isHideCursor = hideCursor ? 1 : 0;
    master = masterInfo;
    values.clear();
    values.addNew();
    globalSettings.init(view, CString("ui.global-settings"), CString::emptyString, nullptr, CString::emptyString);
    if (master != nullptr) {
        originX = master->originX;
        originY = master->originY;
    } else {
        pointerPosition(originX, originY);
    }
    hid = hidInfo();
    if (hid != nullptr && !hid->isRegistered(this))
        hid->addUpdateHandler(this);
    currentX = originX;
    currentY = originY;
    isDragging = 1;
    return nullptr;
}

void CDragInfo::apply(CDragValue& v)
{
    v.rawX += v.deltaX;
    v.rawY += v.deltaY;
    if (isBounded) {
        auto axis = [](double& delta, double& value, double raw, uint8_t hasMin, double min, uint8_t hasMax,
                       double max) {
            if (hasMax && raw > max) {
                delta = max - value > 0.0 ? max - value : 0.0;
                value = max;
            } else if (hasMin && raw < min) {
                delta = min - value < 0.0 ? min - value : 0.0;
                value = min;
            } else {
                value += delta;
            }
        };
        axis(v.deltaX, v.valueX, v.rawX, hasMinX, minX, hasMaxX, maxX);
        axis(v.deltaY, v.valueY, v.rawY, hasMinY, minY, hasMaxY, maxY);
        return;
    }
    v.valueX += v.deltaX;
    v.valueY += v.deltaY;
    if (hasMinX && v.valueX < minX)
        v.valueX = minX;
    if (hasMinY && v.valueY < minY)
        v.valueY = minY;
    if (hasMaxX && v.valueX > maxX)
        v.valueX = maxX;
    if (hasMaxY && v.valueY > maxY)
        v.valueY = maxY;
}

void CDragInfo::updateDrag(bool isFine, bool)
{
    if (!isDragging)
        return;
    if (master != nullptr) {
        if (master->values.getCount() > 0 && values.getCount() > 0) {
            values[0]->deltaX = master->values[0]->deltaX;
            values[0]->deltaY = master->values[0]->deltaY;
        }
        currentX = master->currentX;
        currentY = master->currentY;
        for (CDragValue* v : values)
            apply(*v);
        return;
    }
    double factor = 1.0;
    if (isFine) {
        CGlobalSettings* settings = globalSettings.resolve();
        factor = settings != nullptr ? settings->shiftKeyPrecisionFactor : 1.0;
    }
    double px = 0.0;
    double py = 0.0;
    pointerPosition(px, py);
    const double dx = (px - currentX) * factor;
    const double dy = (py - currentY) * factor;
    for (CDragValue* v : values) {
        v->deltaX = v->scaleX * dx;
        v->deltaY = v->scaleY * dy;
    }
    currentX = px;
    currentY = py;
    for (CDragValue* v : values)
        apply(*v);
    CGlobalSettings* settings = globalSettings.resolve();
    CHIDInfo* hid = hidInfo();
    if (isHideCursor && !isCursorHiddenByDrag && (settings == nullptr || settings->isTabletMode == 0)
        && hid != nullptr) {
        ++hid->cursorHideCount;
        isCursorHiddenByDrag = 1;
    }
}

void CDragInfo::endDrag()
{
    if (!isDragging)
        return;
    CHIDInfo* hid = hidInfo();
    if (hid != nullptr)
        hid->removeUpdateHandler(this);
    master = nullptr;
    values.clear();
    values.addNew();
    CGlobalSettings* settings = view != nullptr ? globalSettings.resolve() : nullptr;
    if (isRestoreCursor && (settings == nullptr || settings->isTabletMode == 0) && hid != nullptr) {
        const CView* root = view->rootCView != nullptr ? view->rootCView : view;
        const CViewAreaScale* scale = root->area != nullptr ? root->area->getScaleRecord() : nullptr;
        const double inverse = scale != nullptr ? scale->inversePixelRatio : 1.0;
        hid->movePointer(originX * inverse, originY * inverse);
    }
    if (isCursorHiddenByDrag && hid != nullptr) {
        --hid->cursorHideCount;
        isCursorHiddenByDrag = 0;
    }
    isDragging = 0;
}

void CDragInfo::wrapCursor()
{
    if (!isDragging)
        return;
    pointerPosition(currentX, currentY);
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

void CDragInfo::setLimitFromValue()
{
    isBounded = 0;
    clearLimits();
    const CDragValue* v = values.getCount() > 0 ? values[0] : nullptr;
    const double value = v == nullptr ? 0.0 : isVertical ? v->valueY : v->valueX;
    if (isVertical) {
        if (value > 0.0) {
            hasMaxY = 1;
            maxY = value;
        } else {
            hasMinY = 1;
            minY = value;
        }
    } else if (value > 0.0) {
        hasMaxX = 1;
        maxX = value;
    } else {
        hasMinX = 1;
        minX = value;
    }
}

void CDragInfo::onHIDInfoUpdate()
{
    pointerPosition(currentX, currentY);
}

} // namespace zel
