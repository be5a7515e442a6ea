/*
 * Keeps a rotary control in step with one element of a UI parameter and runs its hover fade and
 * value labels. init reads the attributes and names the colour slots, then initChilds finds the
 * controller and sets the first disabled state. Parameter updates arrive in onHandleUIParam, which
 * caches the normalised value that painting uses and asks for a repaint. Group snapshots hold
 * plain values, so a change is written as snapshot plus delta. The flags hover and overReadout
 * together steer updateHoverState, which runs the fade and then the labels. During a fade the
 * control listens to its window's render event.
 */
#include "UI/Controls/CKnob.h"

#include <algorithm>
#include <cmath>

#include "Core/CAttrMap.h"
#include "Core/CConsole.h"
#include "Core/CError.h"
#include "Core/Numeric.h"
#include "UI/CColorSwatch.h"
#include "UI/CGlobalSettings.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CViewColorTable.h"
#include "UI/Controls/CKnobLabels.h"
#include "UI/Controls/CMultiChangeDisplay.h"
#include "UI/Controls/CUIParamController.h"
#include "UI/UIValueRules.h"

namespace zel {

CKnob::CKnob() = default;

CKnob::~CKnob() = default;

void CKnob::declareAttributes(CClassDescriptor* descriptor)
{
    CView::declareAttributes(descriptor);
    // The event names are matched as strings: init passes "knob-label-values-change" to listen and
    // updateFade passes "window-render" to listenObject, so a rename here must be made there too.
    static const CSchemaEntry schema[] = {
        ZEL_ATTR(CKnob, "element", attrElement),
        ZEL_EVENT_PARAMS(CKnob, "adjust-value", onAdjustValue),
        ZEL_EVENT(CKnob, "knob-label-values-change", onKnobLabelValuesChange),
        ZEL_EVENT(CKnob, "readout-enter", onReadoutEnter),
        ZEL_EVENT(CKnob, "readout-exit", onReadoutExit),
        ZEL_EVENT(CKnob, "window-render", onWindowRender),
    };
    descriptor->declare(schema);
}

CError* CKnob::init()
{
    if (CError* e = CView::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    colorSwatch.init(this, CString::emptyString, CString::emptyString, nullptr, CString("color-swatch"));
    colorSwatch.setRequired(true);
    globalSettings.init(this, CString("ui.global-settings"), CString::emptyString, nullptr, CString::emptyString);
    globalSettings.setRequired(true);
    centerX = getAttrDouble("center-x");
    centerY = getAttrDouble("center-y");
    zoneStart = getAttrDouble("zone-start");
    zoneEnd = getAttrDouble("zone-end");
    innerRadius = getAttrDouble("inner-radius");
    outerRadius = getAttrDouble("outer-radius");
    element = getAttrInt("element");
    colorIndex = getAttrInt("color-index");
    usePointerColor = getAttrBool("is-use-knob-pointer-color");
    linkInversed = getAttrBool("is-link-inversed");
    knobLabelsEnabled = getAttrBool("is-knob-labels");
    labelMin.init(this, CString::emptyString, CString::emptyString, nullptr, CString("knob-path-label-min"));
    labelMax.init(this, CString::emptyString, CString::emptyString, nullptr, CString("knob-path-label-max"));
    labelValues.init(this, CString::emptyString, CString::emptyString, nullptr, CString("knob-path-label-values"));
    labelValues.listen(CString("values-changed"), CString("knob-label-values-change"));
    // Called once directly, so that values the list already holds reach the labels without waiting
    // for an event.
    if (CError* e = onKnobLabelValuesChange())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // Slots 0 the view's own colour, 1 "Indicator", 2 the pointer, 3 the ruler labels, 4 the glow.
    CString pointerName;
    if (!usePointerColor) {
        CColorSwatch* swatch = colorSwatch.resolve();
        const CString* name = swatch != nullptr ? swatch->findColorName(colorIndex) : nullptr;
        pointerName = CString("/");
        if (name != nullptr)
            pointerName.append(*name);
    }
    const CString slotNames[5] = {CString(), CString("Indicator"), pointerName, CString("/RulerLabelText"),
                                  CString("/KnobHoverGlow")};
    // An image layer picks its colour by slot number, so the order of slotNames matters: addLayer
    // relies on 2 being the pointer and prepareDraw on 4 being the glow.
    for (int32_t i = 0; i < 5; ++i) {
        // A pointer that follows the swatch is tinted with its own colour while drawing.
        if (colorTable != nullptr)
            colorTable->setSlotColorName(i, i == 2 && usePointerColor ? CString::emptyString : slotNames[i]);
    }
    return nullptr;
}

CError* CKnob::initChilds()
{
    if (CError* e = CView::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = findObjectChecked(controller, CString(".ui-param-controller")))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    multiChangeDisplay.init(this, CString::emptyString, CString::emptyString, nullptr, CString("multichange-display"));
    if (CError* e = updateDisabled())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

void CKnob::deinit()
{
    // The subscription exists only during a fade, so this matters when the view goes away in the
    // middle of one. It runs before CView::deinit because the window's path is read through
    // rootCView.
    if (renderSubscribed) {
        renderSubscribed = false;
        if (rootCView != nullptr)
            unlistenObject(rootCView->getAttrString("window"), CString("render"));
    }
    CView::deinit();
}

// --- UI parameter -------------------------------------------------------------------------------

void CKnob::onRegisterUIParam(CUIParam* param)
{
    // Parameters registered under another short name are ignored. Until one matches, uiParam is
    // null and updateDisabled counts the knob as off.
    if (param != nullptr && param->getShortName() == "ui-param")
        uiParam = param;
}

void CKnob::onUIParamActivated(CUIParam*)
{
    CError* e = updateDisabled();
    // The callback cannot return an error, so it is printed and released here.
    if (e != nullptr) {
        printErrors(e);
        releaseError(e);
    }
}

void CKnob::onUIParamDeactivated(CUIParam*)
{
    onUIParamActivated(nullptr);
}

CError* CKnob::updateDisabled()
{
    // This sets the knob's own flag only; isEffectivelyDisabled adds the state of the views above
    // it.
    const bool off = element < 0 || uiParam == nullptr || !uiParam->isActive();
    if (CError* e = setDisabled(off))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

bool CKnob::isEffectivelyDisabled() const
{
    for (const CViewBasePlacement* v = this; v != nullptr; v = v->parentView)
        if (v->isDisabled != 0)
            return true;
    return false;
}

CError* CKnob::onHandleUIParam(CUIParam* param, int32_t elementOffset, int32_t elementCount)
{
    if (param != uiParam || param == nullptr || element < 0)
        return nullptr;
    // The update covers elementOffset up to but not including elementOffset + elementCount: offset
    // 4 with count 2 means elements 4 and 5. A count of 0 skips the test, which is how attrElement
    // and endKnobDrag force a re-read.
    if (elementCount > 0 && (element < elementOffset || element >= elementOffset + elementCount))
        return nullptr;
    const double v = param->getNormValues(element, -1)[0];
    if (!valuesEqual(v, cachedValue)) {
        cachedValue = v;
        invalidate();
    }
    return nullptr;
}

CError* CKnob::attrElement(CAttrValue* value)
{
    element = value->asInt();
    // Before the childs stage only the number is kept; initChilds calls updateDisabled with it
    // later.
    if (initState < kStateChilds)
        return nullptr;
    if (CError* e = updateDisabled())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = onHandleUIParam(uiParam, 0, 0))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// --- snapshots ----------------------------------------------------------------------------------

void CKnob::collectGroupValues(GroupValues& out, bool currentOnly)
{
    // An empty result means there is nothing to change: no active parameter, a negative element or
    // no group selector.
    out.clear();
    if (uiParam == nullptr || element < 0 || !uiParam->isActive())
        return;
    const CString& selectorPath = uiParam->getAttrString("group-selector");
    auto* selector = selectorPath.isEmpty() ? nullptr
                                            : dynamic_cast<CParamGroupSelector*>(uiParam->findObject(selectorPath));
    if (selector == nullptr)
        return;
    // groups and values run in parallel, while groupsToChange takes each group once: adding 0, 1,
    // 0 gives groups 0, 1, 0 but groupsToChange 0, 1. Values are converted to plain units because
    // deltas are added in those.
    auto add = [&](int32_t group) {
        bool known = false;
        for (int32_t g : out.groupsToChange)
            known = known || g == group;
        if (!known)
            out.groupsToChange.add(group);
        out.groups.add(group);
        out.values.add(uiParam->normToPlain(0, uiParam->getNormValues(element, group)[0]));
    };
    // When the bridge's value is 0.5 or more the snapshot takes the active groups and returns,
    // even if there are none. Otherwise, also when the bridge is not found or has no info, it
    // holds just the selected group.
    if (!currentOnly) {
        const CString& bridgePath = getAttrString("show-all-channels-bridge");
        auto* bridge = bridgePath.isEmpty() ? nullptr : dynamic_cast<CParamBridge*>(findObject(bridgePath));
        double plain[4] = {0.0, 0.0, 0.0, 0.0};
        if (bridge != nullptr && bridge->hasInfo()) {
            bridge->getPlainValues(0, 0, plain);
            if (plain[0] >= 0.5) {
                CArray<int32_t> active;
                selector->getActiveGroups(active);
                for (int32_t g : active)
                    add(g);
                return;
            }
        }
    }
    add(selector->getGroupIndex());
}

void CKnob::writeGroupValues(const GroupValues& snapshot, double delta)
{
    // Each value is computed from the snapshot, not from the parameter's present value, so
    // repeated calls do not add up: a snapshot of 5 with delta 1 and then delta 3 ends at 8, not
    // 9. uiParam must be set when the snapshot has groups.
    for (int32_t i = 0; i < snapshot.groups.getCount(); ++i) {
        CUIParamValues v;
        v[0] = uiParam->plainToNormClamped(0, snapshot.values[i] + delta);
        uiParam->setNormValues(element, snapshot.groups[i], v);
    }
}

CError* CKnob::onAdjustValue(CAttrMap* params)
{
    if (isEffectivelyDisabled() || uiParam == nullptr || !uiParam->isActive())
        return nullptr;
    bool ok = false;
    const double delta = params != nullptr ? params->getText(CString("delta")).toDouble(&ok) : 0.0;
    // A null map leaves ok false, so it stops here like an unreadable, zero, infinite or NaN
    // delta, before a change is begun.
    if (!ok || delta == 0.0 || !std::isfinite(delta))
        return nullptr;
    GroupValues snapshot;
    collectGroupValues(snapshot, false);
    if (snapshot.groups.isEmpty())
        return nullptr;
    // The writes for all groups lie between beginChange and endChange as one change. The delta is
    // subtracted: a plain 5 with a delta of 2 is written as 3.
    uiParam->beginChange(false, -1, snapshot.groupsToChange.isEmpty() ? nullptr : &snapshot.groupsToChange, false);
    writeGroupValues(snapshot, -delta);
    uiParam->endChange(false);
    return nullptr;
}

// --- labels -------------------------------------------------------------------------------------

CError* CKnob::onKnobLabelValuesChange()
{
    CValueList* list = labelValues.resolve();
    // Value 0 is the title of the minimum and value 1 that of the maximum. With another count both
    // titles stay as they are.
    if (list == nullptr || list->getValueCount() != 2)
        return nullptr;
    CView* views[2] = {labelMin.resolve(), labelMax.resolve()};
    for (int32_t i = 0; i < 2; ++i) {
        if (views[i] == nullptr)
            continue;
        if (CError* e = views[i]->setAttr(CString("title"), list->getValue(i), true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

CError* CKnob::updateLabels()
{
    // Labels need the pointer on the knob or its readout, and both the knob's own switch and the
    // global one. The view is made on demand and released when no longer wanted, so knobLabels is
    // often null.
    CGlobalSettings* settings = globalSettings.resolve();
    const bool want = (hover || overReadout) && !isEffectivelyDisabled() && knobLabelsEnabled && settings != nullptr
                      && settings->showKnobLabels != 0;
    if (want) {
        if (labelsShown)
            return nullptr;
        if (knobLabels == nullptr) {
            CAttrMap attrs;
            attrs.setText(CString("bridge"), getAttrString("bridge"));
            attrs.setText(CString("group-selector"), getAttrString("group-selector"));
            attrs.setInt(CString("knob-label-count"), getAttrInt("knob-label-count"));
            CView* made = nullptr;
            CError* e = createChild(made, getAttrString("knob-labels-tag"), CString("knob-labels"), false, nullptr,
                                    &attrs);
            if (e != nullptr)
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
            knobLabels = made;
            if (CError* e2 = updateAreaTree())
                return ZEL_ADD_ERROR(e2, getFullName(), CString::emptyString);
        }
        if (area != nullptr && knobLabels->area != nullptr) {
            // Centres the labels on the knob, on a whole pixel and relative to the knob's left
            // edge. Left 100, width 60 and label width 41 give 109.5, rounded to 110, so dx is 10.
            // The first rounding, to 1/128 pixel, absorbs floating-point noise: 109.499999 also
            // becomes 109.5 and thus 110.
            const double dx = roundHalfAway(roundHalfAway(128.0 * (area->getTotalRect()[0] + area->getTotalRect()[2] * 0.5
                                                                    - knobLabels->area->getTotalRect()[2] * 0.5))
                                            / 128.0)
                              - area->getTotalRect()[0];
            const double dy = roundHalfAway(roundHalfAway(128.0 * (area->getTotalRect()[1] + area->getTotalRect()[3] * 0.5
                                                                    - knobLabels->area->getTotalRect()[3] * 0.5))
                                            / 128.0)
                              - area->getTotalRect()[1];
            knobLabels->area->setOuterBorderLeft(dx);
            knobLabels->area->setOuterBorderTop(dy);
        }
        if (CError* e = knobLabels->setState(CString("show"), false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        if (auto* labels = dynamic_cast<CKnobLabels*>(knobLabels)) {
            if (CError* e = labels->refresh())
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
        // Set last, so that after a failure above the next call reuses the view and goes through
        // placing and refreshing again.
        labelsShown = true;
        return nullptr;
    }
    if (knobLabels != nullptr) {
        // The pointer is cleared along with the release, so the next show builds a new view with
        // freshly read attributes.
        knobLabels->releaseBridged();
        knobLabels = nullptr;
    }
    labelsShown = false;
    return nullptr;
}

CError* CKnob::onReadoutEnter()
{
    if (overReadout)
        return nullptr;
    overReadout = true;
    if (CError* e = updateHoverState())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CKnob::onReadoutExit()
{
    if (!overReadout)
        return nullptr;
    overReadout = false;
    if (CError* e = updateHoverState())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// --- hover fade ---------------------------------------------------------------------------------

CError* CKnob::updateHoverState()
{
    invalidate();
    // Callers set hover or overReadout first. The two steps read them differently: over the
    // readout the highlight fades out while the labels stay.
    if (CError* e = updateFade())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = updateLabels())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CKnob::updateFade()
{
    const double now = getUITime();
    const bool target = hover && !overReadout;
    if (target != fadeTarget || fadeStart < 0.0) {
        // A reversal goes on from the amount reached.
        const double t = target ? 1.0 : 0.0;
        // The start is moved back so that the new fade begins at the present amount. Turning back
        // at 0.4 on the way in sets the start 0.09 s into the past; t is then 0.6, the amount 1 -
        // 0.6 = 0.4, and 0.06 s remain. A first call with nothing to fade comes out as already
        // finished.
        fadeStart = now - kFadeSeconds * (1.0 - std::fabs(t - hoverAmount));
        fadeTarget = target;
    }
    const double tgt = fadeTarget ? 1.0 : 0.0;
    const double t = std::clamp((now - fadeStart) / kFadeSeconds, 0.0, 1.0);
    hoverAmount = tgt * t + (1.0 - tgt) * (1.0 - t);
    invalidate();
    animating = !valuesEqual(t, 1.0);
    const CString windowPath = rootCView != nullptr ? rootCView->getAttrString("window") : CString();
    // Listens only while the fade runs, and renderSubscribed keeps listen and unlisten paired.
    // Each render event comes back here through onWindowRender until t reaches 1.
    if (animating && !renderSubscribed && !windowPath.isEmpty()) {
        listenObject(windowPath, CString("render"), CString("window-render"));
        renderSubscribed = true;
    } else if (!animating && renderSubscribed) {
        unlistenObject(windowPath, CString("render"));
        renderSubscribed = false;
    }
    return nullptr;
}

CError* CKnob::onWindowRender()
{
    if (!animating)
        return nullptr;
    if (CError* e = updateFade())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

} // namespace zel
