/*
 * Flips between state A and state B on each release and shows the current one through the view
 * state "b-state" and the label colours. Every change goes through setABState: a release passes
 * notify as true, so the parameter and "on-ab" follow, while child setup, parameter updates and a
 * late copy button pass false and only refresh the display. init binds the parameter, the copy
 * button and the plugin control; the labels stay null until initChilds, so code that uses them
 * checks for null.
 */
#include "UI/Controls/CButtonAB.h"

#include <cmath>

#include "Core/CError.h"
#include "UI/CPluginControl.h"
#include "UI/CUIParam.h"
#include "UI/CView.h"

namespace zel {

CButtonAB::CButtonAB() = default;

CButtonAB::~CButtonAB()
{
    copyButton.reset();
}

void CButtonAB::declareAttributes(CClassDescriptor* d)
{
    CButton::declareAttributes(d);
    static const CSchemaEntry schema[] = {
        ZEL_EVENT(CButtonAB, "copy-button-ready", onCopyButtonReady),
    };
    d->declare(schema);
}

CError* CButtonAB::init()
{
    if (CError* e = CButton::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    allowAbsent = true;
    abParamId = registerUIParam(CString(".ui-param-ab-state"), true);
    const CString copyPath = getAttrString("copy-button-path");
    copyButton.init(this, CString::emptyString, CString::emptyString, this, CString("copy-button-path"));
    // The copy button usually comes later in the document: its "view-ready" shows it the state.
    if (!copyPath.isEmpty() && findObject(copyPath) == nullptr)
        listenObject(getAbsolutePath(copyPath), CString("view-ready"), CString("copy-button-ready"));
    CPluginControl* control = nullptr;
    if (CError* e = findObjectChecked(control, CString("ui.plugin-control")))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    pluginControl = control;
    return nullptr;
}

CError* CButtonAB::initChilds()
{
    if (CError* e = CButton::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    CView* found = nullptr;
    if (CError* e = findObjectChecked(found, CString(".labels")))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    labels = found;
    if (CError* e = findObjectChecked(found, CString(".labels.a")))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    labelA = found;
    if (CError* e = findObjectChecked(found, CString(".labels.b")))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    labelB = found;
    // Passing the current state skips the change block of setABState and runs only its display
    // half, so the labels have their colours before the first click.
    if (CError* e = setABState(stateA, false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Works in two halves: the first runs only when the state differs, the second on every call. The
// display can therefore be repeated for a state already held, without a second parameter write or
// "on-ab".
CError* CButtonAB::setABState(bool newStateA, bool notify)
{
    if (newStateA != stateA) {
        // Stored before the parameter write, so if that write leads back into onUIParamUpdate, the
        // state already matches and the change block is skipped.
        stateA = newStateA;
        if (notify) {
            if (CUIParam* param = abParamId >= 0 ? getSlotUIParam(abParamId) : nullptr) {
                CUIParamValues values;
                values[0] = stateA ? 0.0 : 1.0;
                param->setPlainValues(0, 0, values);
            }
            // Runs after the parameter write, so a handler that reads the parameter finds the new
            // value there.
            if (pluginControl != nullptr)
                if (CError* e = pluginControl->runEvent(CString("on-ab")))
                    return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
    }
    const CString state("b-state");
    // Resolved anew on each call; while it gives null, only this button gets the view state.
    CButton* copy = copyButton.resolve();
    if (stateA) {
        if (CError* e = unsetState(state, false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        if (copy != nullptr)
            if (CError* e = copy->unsetState(state, false))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    } else {
        if (CError* e = setState(state, false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        if (copy != nullptr)
            if (CError* e = copy->setState(state, false))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    // Both captions are needed. In state B, for example, labelA gets "ButtonAB" and labelB gets
    // "Selection".
    if (labelA != nullptr && labelB != nullptr) {
        const CString selection("Selection");
        const CString other("ButtonAB");
        if (CError* e = labelA->setAttr(CString("color"), stateA ? selection : other, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        if (CError* e = labelB->setAttr(CString("color"), stateA ? other : selection, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

CError* CButtonAB::onMouseRelease(CAttrMap* params)
{
    // The flip comes before the base class handles the release, so whatever the base runs then
    // already meets the new state.
    if (CError* e = setABState(!stateA, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return CButton::onMouseRelease(params);
}

CError* CButtonAB::onUIParamUpdate(const CUIParamUpdateInfo& info, CUIParam* param, int32_t slotId)
{
    if (CError* e = CButton::onUIParamUpdate(info, param, slotId))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (slotId != abParamId || param == nullptr)
        return nullptr;
    const double v = param->getPlainValues(0, 0)[0];
    // Rounds to the nearest whole number, halves away from zero, and only zero means A. 0.4 gives
    // floor(0.9) = 0, so A; 0.5 gives 1, so B; -0.6 gives -1, so B. A value of -0.4 gives -0.0,
    // which equals 0.0 and is A too.
    const double rounded = v >= 0.0 ? std::floor(v + 0.5) : -std::floor(0.5 - v);
    if (CError* e = setABState(rounded == 0.0, false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CButtonAB::onCopyButtonReady()
{
    return setABState(stateA, false);
}

CError* CButtonAB::onPushedChanged(bool pushed)
{
    if (labels == nullptr)
        return nullptr;
    // The labels move one unit right and down while the button is held. They are moved by
    // their offsets: their borders place them side by side, and a border written over them
    // would put both letters at the same place once the button is let go.
    const double shift = pushed ? 1.0 : 0.0;
    // The offsets are set to fixed values rather than added up, so repeated calls with the same
    // argument cannot make the labels drift.
    for (CView* label : {labelA, labelB}) {
        if (label == nullptr)
            continue;
        if (CError* e = label->setAttrDouble(CString("offset-x"), shift, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        if (CError* e = label->setAttrDouble(CString("offset-y"), shift, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

} // namespace zel
