#include "Core/CObjectEventBridgeHandler.h"

#include "Core/CAttrMap.h"

namespace zel {

CError* CObjectEventBridgeHandler::runBridgedEvent(CAttrMap* params)
{
    const CString path = params->getText("listener");
    CObject* target = findObject(path);
    if (target == nullptr)
        return nullptr;
    if (target->objectId != uint32_t(params->getInt("listener-id")))
        return nullptr;
    const CString name = params->getText("listener-proc");
    if (CError* e = target->runEvent(name, params))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

void CObjectEventBridgeHandler::setBridge(CObjectEventBridge* bridge, uint64_t thread) noexcept
{
    eventBridge = bridge;
    ownerThread = thread;
    inheritBridge = 0;
}

} // namespace zel
