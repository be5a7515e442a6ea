/*
 * Passes what happens to UI parameters on to the object that mixes this in, either straight to
 * hooks or through a table of expected parameters. In table mode performRegisterUIParam fills the
 * slots by path, and activation, deactivation and updates all lead to checkUIParamActivity, which
 * recomputes the shared active flag from the required slots. That check can re-enter itself
 * through a parameter's checkActive, so its steps depend on their order. Errors from hooks travel
 * back to the reporting parameter.
 */
#include "UI/CUIParamUpdateHandler.h"

#include "Core/CError.h"
#include "Core/CObject.h"
#include "UI/CUIParam.h"

namespace zel {

CUIParamUpdateHandler::~CUIParamUpdateHandler() = default;

void CUIParamUpdateHandler::onRegisterUIParam(CUIParam*) {}

void CUIParamUpdateHandler::onUIParamActivated(CUIParam*) {}

void CUIParamUpdateHandler::onUIParamDeactivated(CUIParam*) {}

CError* CUIParamUpdateHandler::onHandleUIParam(CUIParam*, int32_t, int32_t)
{
    return nullptr;
}

CError* CUIParamUpdateHandler::onUIParamUpdate(const CUIParamUpdateInfo&, CUIParam*, int32_t)
{
    return nullptr;
}

CError* CUIParamUpdateHandler::onUIParamActivityChanged(bool)
{
    return nullptr;
}

int32_t CUIParamUpdateHandler::registerUIParam(const CString& name, bool required)
{
    // From here on the direct hooks are no longer called, whether or not a slot has been filled
    // yet.
    tableMode = true;
    CSlot& slot = slots.findOrInsert(nextId)->value;
    slot.id = nextId;
    slot.required = required;
    slot.name = name;
    return nextId++;
}

CError* CUIParamUpdateHandler::performRegisterUIParam(CUIParam* param)
{
    if (!tableMode) {
        onRegisterUIParam(param);
        return nullptr;
    }
    // Slot names are relative paths, and only the object side of this mix-in can resolve them to
    // absolute ones.
    CObject* object = dynamic_cast<CObject*>(this);
    if (object == nullptr)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CUIParamUpdateHandler_performRegisterUIParam_NotObject Not an object.");
    const CString& fullName = param->getFullName();
    for (auto& node : slots) {
        if (!(object->getAbsolutePath(node.value.name) == fullName))
            continue;
        // The first matching slot wins; a later slot of the same name stays empty.
        node.value.param = param;
        if (CError* e = checkUIParamActivity())
            return ZEL_ADD_ERROR(e, object->getFullName(), CString::emptyString);
        return nullptr;
    }
    // A parameter that matches no slot is not an error; it stays unknown to the table and its
    // updates are dropped in handleUIParam.
    return nullptr;
}

CError* CUIParamUpdateHandler::activateUIParam(CUIParam* param)
{
    // The parameter itself does not matter here: one change can flip the whole handler, so all
    // required slots are looked at again.
    if (tableMode)
        return checkUIParamActivity();
    onUIParamActivated(param);
    return nullptr;
}

CError* CUIParamUpdateHandler::deactivateUIParam(CUIParam* param)
{
    if (tableMode)
        return checkUIParamActivity();
    onUIParamDeactivated(param);
    return nullptr;
}

CError* CUIParamUpdateHandler::handleUIParam(CUIParam* param, int32_t elementOffset, int32_t elementCount)
{
    if (!tableMode) {
        if (CError* e = onHandleUIParam(param, elementOffset, elementCount))
            return ZEL_PASS_ERROR(e);
        return nullptr;
    }
    // The check comes before the update, so when this very report completes the required set,
    // onUIParamActivityChanged(true) is called first and onUIParamUpdate follows.
    if (CError* e = checkUIParamActivity())
        return ZEL_PASS_ERROR(e);
    if (!active)
        return nullptr;
    for (const auto& node : slots) {
        if (node.value.param != param)
            continue;
        const CUIParamUpdateInfo info{elementOffset, elementCount, param, node.key};
        if (CError* e = onUIParamUpdate(info, param, node.key))
            return ZEL_PASS_ERROR(e);
        return nullptr;
    }
    return nullptr;
}

CError* CUIParamUpdateHandler::checkUIParamActivity()
{
    bool now = true;
    // Optional slots never hold the handler back, so a table with only optional slots counts as
    // active. An empty required slot does hold it back unless allowAbsent is set.
    for (const auto& node : slots) {
        const CSlot& slot = node.value;
        if (!slot.required)
            continue;
        if (slot.param != nullptr) {
            // May report back through activateUIParam/deactivateUIParam, which runs this check
            // once more inside this one; that inner run already sees the parameter's new state.
            if (!slot.param->checkActive()) {
                now = false;
                break;
            }
        } else if (!allowAbsent) {
            now = false;
            break;
        }
    }
    // Compared with the flag as an inner run left it: one flip, one call of the hook.
    const bool before = active;
    // Stored before the hook runs, so findUIParam already answers for the new state inside it. If
    // an inner run has set the flag to true and reported it, before is true here as well and the
    // hook is not called a second time.
    active = now;
    // The view's disabled state is brought up to date before the activity hook, and also when the
    // activity did not flip, since "is-disabled" may have changed. With both flags off it is left
    // alone.
    if (disableIfAbsent || disableIfInactive)
        if (CError* e = updateViewDisabled())
            return ZEL_PASS_ERROR(e);
    if (active != before)
        if (CError* e = onUIParamActivityChanged(active))
            return ZEL_PASS_ERROR(e);
    return nullptr;
}

CError* CUIParamUpdateHandler::updateViewDisabled()
{
    auto* target = dynamic_cast<CUIParamDisableTarget*>(this);
    CObject* view = dynamic_cast<CObject*>(this);
    // A handler that is not a view has nothing to disable, which is no error.
    if (target == nullptr || view == nullptr)
        return nullptr;
    // The view's own "is-disabled" always counts; the slots can only add to it.
    bool disabled = view->getAttrBool("is-disabled");
    for (const auto& node : slots) {
        const CSlot& slot = node.value;
        if (!slot.required)
            continue;
        if (slot.param == nullptr) {
            // An empty required slot can make the handler inactive and still leave the view
            // enabled: that is the case with disableIfAbsent and allowAbsent both false.
            if (allowAbsent || !disableIfAbsent)
                continue;
            disabled = true;
            break;
        }
        if (disableIfInactive && !slot.param->checkActive()) {
            disabled = true;
            break;
        }
    }
    if (CError* e = target->applySlotsDisabled(disabled))
        return ZEL_ADD_ERROR(e, view->getFullName(), CString::emptyString);
    return nullptr;
}

CUIParam* CUIParamUpdateHandler::findUIParam(int32_t slotId) const
{
    return active ? getSlotUIParam(slotId) : nullptr;
}

CUIParam* CUIParamUpdateHandler::getSlotUIParam(int32_t slotId) const
{
    const auto* node = slots.find(slotId);
    return node != nullptr ? node->value.param : nullptr;
}

} // namespace zel
