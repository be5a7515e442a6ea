/*
 * Binds the command to its parent view under the event name in "on-event", and on detach unbinds
 * it under that saved name before CObject's own detach runs.
 */
#include "UI/CViewCommand.h"

#include "UI/CViewStateOwner.h"

namespace zel {

CError* CViewCommand::init()
{
    if (CError* e = CObject::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    auto* owner = dynamic_cast<CViewStateOwner*>(parent);
    if (owner == nullptr)
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CViewCommand_init_InvalidParent Parent object is not a view.");
    view = owner;
    boundEvent = getAttrString("on-event");
    view->bindCommand(boundEvent, this);
    return nullptr;
}

void CViewCommand::detachFromParent()
{
    if (view != nullptr) {
        view->unbindCommand(boundEvent, this);
        // Cleared so that a second detach does not unbind again.
        view = nullptr;
    }
    CObject::detachFromParent();
}

} // namespace zel
