/*
 * Draws a slider from image frames and passes mouse input to a parameter controller. No mouse
 * handler here writes value: the controller changes the UI parameter, and onHandleUIParam brings
 * the new number back and requests a redraw. handleViewAreaUpdate computes the geometry that
 * depends on the view's size, and placeHandle then moves handleCenter along the axis to fit value.
 * Drawing and hit testing share handleCenter, so it has to be refreshed before either relies on a
 * changed value.
 */
#include "UI/Controls/CSimpleSlider.h"

#include <cmath>

#include "Core/CAttrMap.h"
#include "Core/CConsole.h"
#include "Core/CError.h"
#include "UI/CGlobalSettings.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/CViewArea.h"
#include "UI/CViewColorTable.h"
#include "UI/Controls/CMultiChangeDisplay.h"
#include "UI/Controls/CUIParamController.h"
#include "UI/UIValueRules.h"
#include "UI/ViewHelpers.h"

namespace zel {

CSimpleSlider::CSimpleSlider() = default;

CSimpleSlider::~CSimpleSlider() = default;

void CSimpleSlider::declareAttributes(CClassDescriptor* descriptor)
{
    CView::declareAttributes(descriptor);
    static const CSchemaEntry schema[] = {
        ZEL_ATTR(CSimpleSlider, "ui-style-shadow-hidden", attrUiStyleShadowHidden),
    };
    descriptor->declare(schema);
}

CError* CSimpleSlider::init()
{
    if (CError* e = CView::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    globalSettings.init(this, CString("ui.global-settings"), CString::emptyString, nullptr, CString::emptyString);
    globalSettings.setRequired(true);
    hovered = false;
    shadowHidden = false;
    vertical = getAttrBool("is-vertical");
    value = 0.0;
    // One colour slot for each of the three track pieces; handleViewAreaUpdate fills in their
    // rectangles.
    for (int32_t& region : trackRegions)
        region = addColorSlot();
    return nullptr;
}

CError* CSimpleSlider::initChilds()
{
    if (CError* e = CView::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = findObjectChecked(controller, CString(".ui-param-controller")))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    multiChangeDisplay.init(this, CString::emptyString, CString::emptyString, nullptr, CString("multichange-display"));
    if (imageSet != nullptr) {
        if (CError* e = updateContentSize())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

void CSimpleSlider::onUIParamActivated(CUIParam*)
{
    // Activation returns to the view's own "is-disabled" setting instead of enabling it outright,
    // so a slider disabled by attribute stays disabled.
    printAndRelease(setDisabled(getAttrBool("is-disabled")));
}

void CSimpleSlider::onUIParamDeactivated(CUIParam*)
{
    printAndRelease(setDisabled(true));
}

CError* CSimpleSlider::onHandleUIParam(CUIParam* param, int32_t, int32_t)
{
    if (param == nullptr)
        return nullptr;
    const double v = param->getNormValues(0, -1)[0];
    // Redraws only on a real change; the handle itself is moved later, by placeHandle.
    if (!valuesEqual(v, value)) {
        value = v;
        invalidate();
    }
    return nullptr;
}

CError* CSimpleSlider::attrUiStyleShadowHidden(CAttrValue* v)
{
    shadowHidden = v->asBool();
    invalidate();
    return nullptr;
}

CError* CSimpleSlider::updateContentSize()
{
    double w = 0.0;
    double h = 0.0;
    getImageSize(kFrameHandle, true, w, h, false);
    const double scale = getScale();
    // Divides the window scale out of the frame size: a handle 40 wide at scale 2 gives a
    // "compact-width" of 20.
    if (CError* e = setAttrDouble(CString("compact-width"), w / scale, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = setAttrDouble(CString("compact-height"), h / scale, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CSimpleSlider::handleViewAreaUpdate(const double* total, const double* clip)
{
    if (CError* e = CView::handleViewAreaUpdate(total, clip))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    const double width = area != nullptr ? area->getTotalRect()[2] : total[2];
    const double height = area != nullptr ? area->getTotalRect()[3] : total[3];
    getImageSize(kFrameHandle, true, handleSize[0], handleSize[1], false);
    // The distance the handle's centre can cover: a width of 200 and a handle of 20 leave 180.
    travel = vertical ? height - handleSize[1] : width - handleSize[0];
    getAlignedImageCoords(kFrameHandle, true, -1, -1, 1, origin);
    // Only the cross-axis centre is final here; placeHandle sets the coordinate along the axis
    // from value.
    handleCenter[0] = origin[0];
    handleCenter[1] = origin[1];
    if (vertical)
        handleCenter[0] += roundToInt32(width * 0.5);
    else
        handleCenter[1] += roundToInt32(height * 0.5);
    double w2 = 0.0;
    double h2 = 0.0;
    double w4 = 0.0;
    double h4 = 0.0;
    getImageSize(kFrameTrackStart, true, w2, h2, false);
    getImageSize(kFrameTrackEnd, true, w4, h4, false);
    // The track pieces start from the handle's origin and cross-axis centre, so this copy has to
    // come before placeHandle moves handleCenter.
    for (auto& p : trackPositions) {
        p[0] = handleCenter[0];
        p[1] = handleCenter[1];
    }
    double regions[3][4];
    if (!vertical) {
        // The three rectangles {x, y, width, height} cover the view without gaps. With a width of
        // 200 and end pieces of 10 they span 0 to 10, 10 to 190 and 190 to 200; the vertical case
        // does the same with heights.
        const double r[3][4] = {{0, 0, w2, height}, {w2, 0, width - w2 - w4, height}, {width - w4, 0, w4, height}};
        std::copy(&r[0][0], &r[0][0] + 12, &regions[0][0]);
        trackPositions[0][0] += roundToInt32(w2 * 0.5);
        trackPositions[2][0] += roundToInt32(width - 0.5 * w4);
    } else {
        const double r[3][4] = {{0, 0, width, h2}, {0, h2, width, height - h2 - h4}, {0, height - h4, width, h4}};
        std::copy(&r[0][0], &r[0][0] + 12, &regions[0][0]);
        trackPositions[0][1] += roundToInt32(h2 * 0.5);
        trackPositions[2][1] += roundToInt32(height - 0.5 * h4);
    }
    for (int32_t i = 0; i < 3; ++i)
        setColorSlotRect(trackRegions[i], regions[i]);
    return nullptr;
}

// Selects the colour that later getColorByIndex calls read from the shared colorTable, so it has
// to run before the images that use it are prepared. The table is marked dirty here only when the
// state index changes.
CError* CSimpleSlider::setColorAndState(const char* color, const char* state)
{
    if (colorTable == nullptr)
        return nullptr;
    colorTable->setBaseColorName(CString(color));
    const int32_t index = colorTable->findOrAddState(CString(state));
    if (colorTable->stateIndex != index) {
        colorTable->stateIndex = index;
        colorTable->isDirty = 1;
    }
    return nullptr;
}

// Half the handle is added because the result is its centre. With a handle of 20 and a travel of
// 180, value 0 puts it 10 from the origin, 0.5 puts it at 100 and 1 at 190.
void CSimpleSlider::placeHandle()
{
    if (vertical)
        handleCenter[1] = origin[1] + roundToInt32(handleSize[1] * 0.5 + value * travel);
    else
        handleCenter[0] = origin[0] + roundToInt32(handleSize[0] * 0.5 + value * travel);
}

bool CSimpleSlider::prepareDraw()
{
    placeHandle();
    setColorAndState("CSSliderBarPit", "");
    // Relies on the track frames being numbered consecutively from start to end, as draw does when
    // it adds 0 to 2 to kFrameTrackStart.
    for (int32_t frame = kFrameTrackStart; frame <= kFrameTrackEnd; ++frame)
        prepareImage(images[frame], frame, true, 0, getColorByIndex(colorTable, 0), 1.0);
    if (!shadowHidden) {
        setColorAndState("Shadow", "");
        prepareImage(images[kFrameShadow], kFrameShadow, true, 0, getColorByIndex(colorTable, 0), 1.0);
    }
    setColorAndState("CSSliderBar", hovered ? "Hover" : "");
    // Both handle frames are prepared, because draw picks one by whether the controller is
    // dragging at that moment.
    prepareImage(images[kFrameHandle], kFrameHandle, true, 0, getColorByIndex(colorTable, 0), 1.0);
    prepareImage(images[kFrameHandleDragged], kFrameHandleDragged, true, 0, getColorByIndex(colorTable, 0), 1.0);
    return true;
}

void CSimpleSlider::draw(CSector* sector)
{
    for (int32_t i = 0; i < 3; ++i)
        drawImage(sector, images[kFrameTrackStart + i], trackPositions[i], trackRegions[i], false, false);
    const bool dragging = controller != nullptr && controller->isDragging();
    // Tests the same shadowHidden flag as prepareDraw, which skips preparing the shadow image when
    // it is set.
    if (!shadowHidden && !dragging)
        drawImage(sector, images[kFrameShadow], handleCenter, 1, false, false);
    drawImage(sector, images[dragging ? kFrameHandleDragged : kFrameHandle], handleCenter, 1, false, false);
}

bool CSimpleSlider::isOnHandle(double x, double y) const
{
    // The centre in view coordinates.
    const double cx = handleCenter[0] - (area != nullptr ? area->getTotalRect()[0] : 0.0);
    const double cy = handleCenter[1] - (area != nullptr ? area->getTotalRect()[1] : 0.0);
    // Accepts 40 % of the handle's size to each side of the centre, edges included: a handle 20
    // wide centred at 100 is hit from 92 to 108, not over its full width.
    return x >= cx - 0.4 * handleSize[0] && x <= cx + 0.4 * handleSize[0] && y >= cy - 0.4 * handleSize[1]
           && y <= cy + 0.4 * handleSize[1];
}

CError* CSimpleSlider::onMousePress(CAttrMap* params)
{
    if (controller == nullptr)
        return nullptr;
    // The handle follows the value the controller last wrote through the UI parameter.
    placeHandle();
    const double x = paramNumber(params, "x");
    const double y = paramNumber(params, "y");
    bool alt = paramFlag(params, "is-alt");
    CUIParam* param = controller->getUIParam();
    // alt only decides whether the multi-change display is shown below; an active parameter whose
    // bridge has a single group does not show it.
    if (alt && param != nullptr && param->isActive() && param->getBridge() != nullptr
        && param->getBridge()->isSingleGroup())
        alt = false;
    if (!isOnHandle(x, y))
        return nullptr;
    // A double click resets the value and returns before a drag is begun.
    if (paramFlag(params, "is-double-click")) {
        if (CError* e = controller->resetValues(0, 1))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        return nullptr;
    }
    // The distance from the handle's centre to the pointer, in view coordinates. onMouseRelease
    // adds it to the new centre: grabbed at 105 with the centre at 100 it is 5, so a centre of 150
    // at the end puts the cursor at 155.
    grabOffset[0] = x - (handleCenter[0] - (area != nullptr ? area->getTotalRect()[0] : 0.0));
    grabOffset[1] = y - (handleCenter[1] - (area != nullptr ? area->getTotalRect()[1] : 0.0));
    if (CError* e = controller->beginDrag(CUIParamController::kModeShift, 0, 1, nullptr, false, false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    CGlobalSettings* settings = globalSettings.resolve();
    // The slider's own law: twice the drag precision, at the window's scale, whatever the
    // controller's sensitivity.
    controller->setDragFactor(2.0 * (settings != nullptr ? settings->dragPrecisionFactor : 0.0) * getScale());
    if (CMultiChangeDisplay* display = multiChangeDisplay.resolve()) {
        if (CError* e = display->setShown(alt))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        if (CError* e = display->updateItems())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    invalidate();
    return nullptr;
}

CError* CSimpleSlider::onMouseMove(CAttrMap* params)
{
    const bool on = isOnHandle(paramNumber(params, "x"), paramNumber(params, "y"));
    // Redraws only when the pointer enters or leaves the handle, not on every move.
    if (on != hovered) {
        hovered = on;
        invalidate();
    }
    if (controller == nullptr)
        return nullptr;
    if (CError* e = controller->updateDrag(paramFlag(params, "is-shift"), false, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CMultiChangeDisplay* display = multiChangeDisplay.resolve()) {
        if (CError* e = display->updateItems())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

CError* CSimpleSlider::onMouseRelease(CAttrMap*)
{
    // A release without a drag, such as after a press beside the handle, must not move the cursor.
    if (controller == nullptr || !controller->isDragging())
        return nullptr;
    if (CError* e = controller->endDrag())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CMultiChangeDisplay* display = multiChangeDisplay.resolve()) {
        if (CError* e = display->setShown(false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    // Runs after endDrag so that the cursor position below is computed from the latest value.
    placeHandle();
    // The cursor reappears on the point of the handle where it was grabbed, wherever the drag
    // left it.
    const double grabbed[2] = {handleCenter[0] - (area != nullptr ? area->getTotalRect()[0] : 0.0) + grabOffset[0],
                               handleCenter[1] - (area != nullptr ? area->getTotalRect()[1] : 0.0) + grabOffset[1]};
    moveMouseCursorBy(grabbed);
    // Tested at the point the cursor is moved to, not at the position where the button was
    // released.
    hovered = isOnHandle(grabbed[0], grabbed[1]);
    invalidate();
    return nullptr;
}

CError* CSimpleSlider::onMouseWheel(CAttrMap* params)
{
    if (controller == nullptr)
        return nullptr;
    // Passes the same 0, 1 as the reset and the drag, so all three address the same part of the
    // parameter.
    if (CError* e = controller->wheelStep(0, 1, paramFlag(params, "is-shift"), paramNumber(params, "delta")))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CSimpleSlider::onMouseExit()
{
    // onMouseMove can clear the hover only while moves still arrive, so leaving the view has to
    // clear it here.
    if (hovered) {
        hovered = false;
        invalidate();
    }
    return nullptr;
}

} // namespace zel
