/*
 * Turns mouse events into value changes of the knob and of the knobs linked to it. A press picks
 * linear or radial dragging by its distance from the centre and calls startDrag, which takes a
 * snapshot of plain values and opens a drag on the controller. Each move lets the controller
 * change the value first, then measures the delta against the snapshot and adds that delta to the
 * other groups and the linked knobs. A release closes the drags through endKnobDrag. dragType is 0
 * when idle, 1 for linear and 2 for radial, and linkedDragActive tells whether linked knobs are
 * following.
 */
#include <cmath>
#include <numbers>

#include "Core/CAttrMap.h"
#include "Core/CError.h"
#include "UI/CGlobalSettings.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CUIParam.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CMultiChangeDisplay.h"
#include "UI/Controls/CUIParamController.h"
#include "UI/ViewHelpers.h"

namespace zel {

namespace {

// The button driving a drag: 'L' or 'R' ("button" carries its character code).
int32_t buttonOf(CAttrMap* params)
{
    CAttrValue* v = params != nullptr ? params->find("button") : nullptr;
    if (v == nullptr)
        return 0;
    // A text of "L" or "R" and a number holding its character code give the same result; 0 stands
    // for no button.
    const CString& text = v->asText();
    if (text.length() == 1 && (text.charAt(0) == 'L' || text.charAt(0) == 'R'))
        return int32_t(text.charAt(0));
    return v->asInt();
}

} // namespace

double CKnob::radialValue(double a, double zs, double ze)
{
    // The arc wraps past a = 0, and the gap from ze to zs belongs to the nearer end. With zs =
    // 0.875 and ze = 0.625 the span is 0.75: a = 0.25 gives (0.25 + 0.125) / 0.75 = 0.5 and a =
    // 0.95 gives 0.1. Inside the gap, 0.8 gives 0 and 0.7 gives 1.
    if (a > ze && a < zs)
        return a > (zs + ze) * 0.5 ? 0.0 : 1.0;
    if (a <= ze)
        return (a + 1.0 - zs) / (ze + 1.0 - zs);
    return (a - zs) / (ze + 1.0 - zs);
}

double CKnob::radialValueAt(double x, double y) const
{
    // atan2 over a full turn gives -0.5..0.5, shifted to 0..1. As y grows downwards, a point
    // straight above the centre has an angle of -pi/2 and so a = 0.25.
    const double a = std::atan2(y - pixelCenterY, x - pixelCenterX) / (2.0 * std::numbers::pi) + 0.5;
    return radialValue(a, zoneStart, zoneEnd);
}

void CKnob::resolveLinkedKnobs()
{
    // Only a list with entries is kept; an empty one is built again on each call, so a parent or
    // attribute that comes later is still picked up.
    if (resolvedLinkedKnobs && !linkedKnobs.isEmpty())
        return;
    resolvedLinkedKnobs = true;
    linkedKnobs.clear();
    const CString& text = getAttrString("linked-knob");
    if (text.isEmpty() || parent == nullptr)
        return;
    // Names between blanks; several blanks in a row name nothing.
    CPtrArray<CString> names;
    text.split(names, ' ', true, true);
    for (const CString* name : names) {
        // Relative to the parent: "." names a child of the object the path starts from. The
        // knob holds the reference, so the path it keeps is the full one.
        CString relative(".");
        relative.append(*name);
        relative.append(CString(".knob-base"));
        const CString path = parent->getAbsolutePath(relative);
        // A knob linked to itself is left out, because endKnobDrag would otherwise call itself
        // without end while linkedDragActive is set.
        if (path == getFullName())
            continue;
        CTarget<CKnob*>* ref = linkedKnobs.addNew();
        ref->init(this, path, CString::emptyString, nullptr, CString::emptyString);
        ref->setRequired(true);
    }
}

CError* CKnob::onMouseEnter()
{
    // Entering the view does not set hover, since the view is larger than the circle; onMouseMove
    // decides that. A disabled knob only drops a hover left from before.
    if (!isEffectivelyDisabled()) {
        resolveLinkedKnobs();
        return nullptr;
    }
    if (hover) {
        hover = false;
        if (CError* e = updateHoverState())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

CError* CKnob::onMouseExit()
{
    // Not tied to the disabled state, so a knob disabled under the pointer still loses its
    // highlight. During a drag the next move sets hover again.
    if (hover) {
        hover = false;
        if (CError* e = updateHoverState())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    if (!isEffectivelyDisabled())
        resolveLinkedKnobs();
    return nullptr;
}

CError* CKnob::startDrag(bool forcedLinear, bool doubleClick, bool alt, CKnob* masterKnob, bool overrideOrientation,
                         bool vertical, double x, double y)
{
    // A knob that follows a master starts even when it is disabled itself; a missing element or
    // controller stops both cases.
    if ((masterKnob == nullptr && isEffectivelyDisabled()) || element < 0 || controller == nullptr)
        return nullptr;
    // A double-click resets the value and leaves dragType alone, so no drag follows and
    // onMousePress does not start the linked knobs.
    if (doubleClick) {
        if (CError* e = controller->resetValues(element, 1))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        return nullptr;
    }
    // Taken before the controller changes anything, because all later deltas count from it.
    // Without alt only the selected group is recorded.
    collectGroupValues(pressSnapshot, !alt);
    CGlobalSettings* settings = globalSettings.resolve();
    if (!forcedLinear && settings != nullptr && settings->isRadialKnobMode != 0) {
        dragType = 2;
        if (CError* e = controller->beginDrag(CUIParamController::kModeSet, element, 1, nullptr, overrideOrientation,
                                              vertical))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        // A radial drag is absolute, so the value jumps to the pointer at the press itself.
        if (CError* e = controller->setAllValues(radialValueAt(x, y)))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    } else {
        dragType = 1;
        // Kept so that endKnobDrag can tell how far the view has moved: a left edge at 100 now and
        // at 130 on release shifts the drag's origin by 30.
        pressViewX = area != nullptr ? area->getTotalRect()[0] : 0.0;
        pressViewY = area != nullptr ? area->getTotalRect()[1] : 0.0;
        if (CError* e = controller->beginDrag(CUIParamController::kModeShift, element, 1,
                                              masterKnob != nullptr ? masterKnob->controller : nullptr,
                                              overrideOrientation, vertical))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    dragInverted = false;
    // Also runs on a following knob, whose flag therefore stays false. Two knobs linked to each
    // other thus do not pass the gesture or its end back and forth.
    linkedDragActive = false;
    resolveLinkedKnobs();
    return nullptr;
}

CError* CKnob::endKnobDrag()
{
    dragType = 0;
    if (controller != nullptr) {
        // The cursor goes back relative to the view, wherever the view has moved meanwhile.
        CDragInfo& tracker = controller->getDragInfo();
        if (area != nullptr) {
            tracker.originX += area->getTotalRect()[0] - pressViewX;
            tracker.originY += area->getTotalRect()[1] - pressViewY;
        }
        if (CError* e = controller->endDrag())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    // Re-reads the value the drag ended on; the count of 0 skips the element test.
    if (CError* e = onHandleUIParam(uiParam, 0, 0))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (linkedDragActive) {
        for (CTarget<CKnob*>* ref : linkedKnobs) {
            if (CKnob* knob = ref != nullptr ? ref->resolve() : nullptr) {
                if (CError* e = knob->endKnobDrag())
                    return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
            }
        }
    }
    linkedDragActive = false;
    dragInverted = false;
    return nullptr;
}

CError* CKnob::updateLinkedDrag(bool ctrl, bool alt, double x, double y)
{
    // Acts only when ctrl differs from the present state, so onMouseMove can call it on every
    // event.
    if (ctrl && !linkedDragActive) {
        linkedDragActive = true;
        // The snapshot is taken anew, so the linked knobs follow only from here on. If the knob
        // went from 2 to 5 before Ctrl was pressed, the delta restarts at 0 and they do not jump
        // by 3.
        collectGroupValues(pressSnapshot, !alt);
        for (CTarget<CKnob*>* ref : linkedKnobs) {
            CKnob* knob = ref != nullptr ? ref->resolve() : nullptr;
            if (knob == nullptr)
                continue;
            if (CError* e = knob->startDrag(dragType == 1, false, alt, this, false, false, x, y))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
    } else if (!ctrl && linkedDragActive) {
        // Only the linked drags end here; the knob's own drag goes on.
        for (CTarget<CKnob*>* ref : linkedKnobs) {
            if (CKnob* knob = ref != nullptr ? ref->resolve() : nullptr) {
                if (CError* e = knob->endKnobDrag())
                    return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
            }
        }
        linkedDragActive = false;
    }
    return nullptr;
}

double CKnob::getGroupDelta()
{
    GroupValues now;
    collectGroupValues(now, false);
    if (uiParam == nullptr)
        return 0.0;
    const CString& selectorPath = uiParam->getAttrString("group-selector");
    auto* selector = selectorPath.isEmpty() ? nullptr
                                            : dynamic_cast<CParamGroupSelector*>(uiParam->findObject(selectorPath));
    if (selector == nullptr)
        return 0.0;
    const int32_t group = selector->getGroupIndex();
    auto find = [group](const GroupValues& v, double& out) {
        for (int32_t i = 0; i < v.groups.getCount(); ++i) {
            if (v.groups[i] == group) {
                out = v.values[i];
                return true;
            }
        }
        return false;
    };
    // The delta is that of the selected group: 3 at the press and 4.5 now give 1.5. If the group
    // is missing from either snapshot, as after a switch to one not recorded, the result is 0.
    double a = 0.0;
    double b = 0.0;
    if (!find(now, a) || !find(pressSnapshot, b))
        return 0.0;
    return a - b;
}

void CKnob::applyGroupDelta(double d)
{
    // d is the whole distance since the snapshot, not the step since the last move, so it can be
    // applied on every move without adding up.
    if (uiParam != nullptr)
        writeGroupValues(pressSnapshot, d);
}

CError* CKnob::onMousePress(CAttrMap* params)
{
    if (isEffectivelyDisabled())
        return nullptr;
    bool alt = paramFlag(params, "is-alt");
    // With a single group there are no others to take along, so alt is dropped before it reaches
    // the snapshot and the panel.
    if (alt && uiParam != nullptr && uiParam->isActive() && uiParam->getBridge() != nullptr
        && uiParam->getBridge()->isSingleGroup())
        alt = false;
    ctrlAtPress = paramFlag(params, "is-ctrl");
    const double x = paramNumber(params, "x");
    const double y = paramNumber(params, "y");
    const double dx = x - pixelCenterX;
    const double dy = y - pixelCenterY;
    const double r2 = dx * dx + dy * dy;
    const bool fromMeter = paramFlag(params, "is-from-level-meter");
    const bool doubleClick = paramFlag(params, "is-double-click");
    bool started = false;
    // Squared distances are compared, which saves the root. Inside the inner radius the drag is
    // linear; a press from the level meter is linear wherever it lands and brings its own
    // orientation.
    if (r2 < pixelInnerRadius * pixelInnerRadius || fromMeter) {
        if (CError* e = startDrag(true, doubleClick, alt, nullptr, fromMeter, paramFlag(params, "is-level-meter-vertical"),
                                  x, y))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        started = true;
    } else if (r2 < pixelOuterRadius * pixelOuterRadius) {
        if (CError* e = startDrag(false, doubleClick, alt, nullptr, false, false, x, y))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        started = true;
    }
    // dragType is still 0 after a double-click or when startDrag returned early, and then the
    // linked knobs must not start.
    if (started && dragType != 0) {
        if (CError* e = updateLinkedDrag(ctrlAtPress, alt, x, y))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    if (CMultiChangeDisplay* display = multiChangeDisplay.resolve()) {
        if (CError* e = showMultiChangeDisplay(display, alt))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        if (CError* e = display->updateItems())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

CError* CKnob::onMousePressR(CAttrMap* params)
{
    if (isEffectivelyDisabled())
        return nullptr;
    // A right-button press always takes the linked knobs along.
    CAttrMap copy;
    // The flag is forced in a copy, so the caller's map stays unchanged; a null map becomes one
    // that holds only "is-ctrl".
    if (params != nullptr)
        for (auto it = params->begin(); it != params->end(); ++it)
            copy.findOrInsert(it->key) = it->value;
    const bool ctrl = paramFlag(params, "is-ctrl");
    copy.setInt(CString("is-ctrl"), 1);
    if (CError* e = onMousePress(&copy))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // onMousePress has stored the forced flag, so the real key state is put back. onMouseMove
    // needs it to decide whether linked knobs run the opposite way.
    ctrlAtPress = ctrl;
    return nullptr;
}

CError* CKnob::onMouseMove(CAttrMap* params)
{
    if (isEffectivelyDisabled())
        return nullptr;
    const double x = paramNumber(params, "x");
    const double y = paramNumber(params, "y");
    const bool fromMeter = paramFlag(params, "is-from-level-meter");
    // While dragging, the highlight stays on even when the pointer leaves the circle.
    bool nowHover = dragType != 0 || fromMeter;
    if (!nowHover) {
        const double dx = x - pixelCenterX;
        const double dy = y - pixelCenterY;
        nowHover = dx * dx + dy * dy < pixelOuterRadius * pixelOuterRadius;
    }
    if (nowHover != hover) {
        hover = nowHover;
        if (CError* e = updateHoverState())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    if (dragType == 0 || controller == nullptr)
        return nullptr;

    const int32_t button = buttonOf(params);
    // Shift gives fine steps, and so does holding the other button during the drag.
    const bool fine = paramFlag(params, "is-shift") || (button == 'L' && paramFlag(params, "is-button-r"))
                      || (button == 'R' && paramFlag(params, "is-button-l"));
    const bool ctrl = paramFlag(params, "is-ctrl") || button == 'R';
    const bool groupMode = controller->groupMode;
    // Ctrl held at a right-button press swaps the configured direction: a knob without
    // linkInversed then moves its linked knobs the opposite way, and one with it moves them the
    // same way. A left-button drag does not reverse them.
    const bool linkedInversion = button == 'R' && ctrlAtPress != linkInversed;
    bool inverted = false;
    if (fromMeter)
        inverted = paramFlag(params, "is-level-meter-vertical") ? paramFlag(params, "is-level-meter-inverse")
                                                           : !paramFlag(params, "is-level-meter-inverse");
    // When the direction flips, switching the linked drags off and on retakes the snapshot, so
    // deltas count from the values reached. The call after this block uses the real ctrl state and
    // ends the linked drags again if it is off.
    if (inverted != dragInverted) {
        if (CError* e = updateLinkedDrag(false, groupMode, x, y))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        if (CError* e = updateLinkedDrag(true, groupMode, x, y))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        dragInverted = inverted;
    }
    if (CError* e = updateLinkedDrag(ctrl, groupMode, x, y))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CMultiChangeDisplay* own = multiChangeDisplay.resolve()) {
        // The linked knobs show their own panels while they follow a gesture shown in groups.
        const bool showLinked = own->isShown() && linkedDragActive;
        for (CTarget<CKnob*>* ref : linkedKnobs) {
            CKnob* knob = ref != nullptr ? ref->resolve() : nullptr;
            CMultiChangeDisplay* display = knob != nullptr ? knob->multiChangeDisplay.resolve() : nullptr;
            if (display == nullptr)
                continue;
            if (CError* e = knob->showMultiChangeDisplay(display, showLinked))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
    }

    if (dragType == 2) {
        if (CError* e = controller->setAllValues(radialValueAt(x, y)))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    } else {
        if (CError* e = controller->updateDrag(fine, dragInverted, !linkedDragActive))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }

    // Measured after the controller has moved the value, otherwise the others would lag one event
    // behind.
    const double d = getGroupDelta();
    // Writes the snapshot plus d to all recorded groups. The selected one gets back the value it
    // has, as its snapshot plus d is just that.
    if (groupMode)
        applyGroupDelta(d);
    if (linkedDragActive) {
        for (CTarget<CKnob*>* ref : linkedKnobs) {
            CKnob* knob = ref != nullptr ? ref->resolve() : nullptr;
            if (knob == nullptr || knob->uiParam == nullptr)
                continue;
            // The linked parameter joins the controller's running change before its first write
            // below.
            controller->addToMultiChange(knob->uiParam);
            // Each linked knob adds the delta to its own snapshot and so keeps its distance: with
            // d = 1.5 one that began at 10 goes to 11.5, or to 8.5 when inverted.
            knob->applyGroupDelta(linkedInversion ? -d : d);
        }
    }
    if (CError* e = refreshMultiChangeItems())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CKnob::onMouseRelease(CAttrMap*)
{
    // A knob disabled in the middle of a drag still goes on, so that the drag opened on the
    // controller is closed.
    if (isEffectivelyDisabled() && dragType == 0)
        return nullptr;
    if (CError* e = endKnobDrag())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CMultiChangeDisplay* display = multiChangeDisplay.resolve()) {
        if (CError* e = showMultiChangeDisplay(display, false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    // Runs whether or not the linked knobs were following, so panels shown earlier in the gesture
    // are hidden too.
    for (CTarget<CKnob*>* ref : linkedKnobs) {
        CKnob* knob = ref != nullptr ? ref->resolve() : nullptr;
        CMultiChangeDisplay* display = knob != nullptr ? knob->multiChangeDisplay.resolve() : nullptr;
        if (display != nullptr) {
            if (CError* e = knob->showMultiChangeDisplay(display, false))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
    }
    return nullptr;
}

CError* CKnob::onMouseReleaseR(CAttrMap* params)
{
    // Either button's release ends the whole gesture.
    return onMouseRelease(params);
}

CError* CKnob::onMouseWheel(CAttrMap* params)
{
    if (isEffectivelyDisabled() || element < 0 || controller == nullptr)
        return nullptr;
    const bool fine = paramFlag(params, "is-shift");
    const double delta = paramNumber(params, "delta");
    if (CError* e = controller->wheelStep(element, 1, fine, delta))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // Comes before the Ctrl test, so the list is also filled for later use when only this knob is
    // turned.
    resolveLinkedKnobs();
    if (!paramFlag(params, "is-ctrl"))
        return nullptr;
    for (CTarget<CKnob*>* ref : linkedKnobs) {
        CKnob* knob = ref != nullptr ? ref->resolve() : nullptr;
        if (knob == nullptr || knob->controller == nullptr)
            continue;
        if (CError* e = knob->controller->wheelStep(element, 1, fine, delta))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

CError* CKnob::showMultiChangeDisplay(CMultiChangeDisplay* display, bool show)
{
    CGlobalSettings* settings = globalSettings.resolve();
    if (show) {
        // Above the labels when they are shown.
        const double offset = settings != nullptr && settings->showKnobLabels != 0 ? -62.0 : -50.0;
        // Set before the panel is shown; hiding leaves the last offset in place.
        if (CError* e = display->setAttrDouble(CString("offset-y"), offset, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    if (CError* e = display->setShown(show))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CKnob::refreshMultiChangeItems()
{
    // Called at the end of a move, once the knob and its linked knobs have their new values, so
    // the panels list what was just written.
    if (CMultiChangeDisplay* display = multiChangeDisplay.resolve()) {
        if (CError* e = display->updateItems())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    for (CTarget<CKnob*>* ref : linkedKnobs) {
        CKnob* knob = ref != nullptr ? ref->resolve() : nullptr;
        CMultiChangeDisplay* display = knob != nullptr ? knob->multiChangeDisplay.resolve() : nullptr;
        if (display == nullptr)
            continue;
        if (CError* e = display->updateItems())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

} // namespace zel
