/*
 * Ties a state object to its parent view: initChilds checks the parent and the name and then
 * declares the state there, and detachFromParent takes that declaration back before the base class
 * detaches the object.
 */
#include "UI/CViewState.h"

#include "UI/CViewStateData.h"
#include "UI/CViewStateOwner.h"

namespace zel {

CError* CViewState::initChilds()
{
    if (CError* e = CObject::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    auto* owner = dynamic_cast<CViewStateOwner*>(parent);
    if (owner == nullptr)
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CViewState_initChilds_InvalidParent Parent object is not a view.");
    const CString name = getAttrString("state-name");
    if (name.isEmpty())
        return ZEL_ADD_ERROR(nullptr, getFullName(), "@zelstr_CViewState_initChilds_NoStateName State name is empty.");
    // Both fields are set before declareState, so detachFromParent has what it needs to look the
    // declaration up even when declaring fails.
    stateName = name;
    view = owner;
    if (CError* e = owner->declareState(stateName, this))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

void CViewState::detachFromParent()
{
    if (view != nullptr) {
        // Only this state's own declaration goes: a later one of the same name replaced it.
        CViewStateData* data = view->getOwnerStateData();
        auto* node = data != nullptr ? data->declaredStates.find(stateName) : nullptr;
        if (node != nullptr && node->value == this)
            view->undeclareState(stateName);
        // Cleared so that a second detach skips the undeclaring.
        view = nullptr;
    }
    CObject::detachFromParent();
}

} // namespace zel
