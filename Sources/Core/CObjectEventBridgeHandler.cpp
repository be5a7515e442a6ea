#include "Core/CObjectEventBridgeHandler.h"

#include "Core/CAttrMap.h"

namespace zel {

CError* CObjectEventBridgeHandler::runBridgedEvent(CAttrMap* params)
{
    // Made once: a bridged call runs at each editor tick. Short enough to hold no pool memory.
    static const CString listenerKey("listener");
    static const CString listenerIdKey("listener-id");
    static const CString listenerProcKey("listener-proc");
    const CString path = params->getText(listenerKey);
    CObject* target = findObject(path);
    if (target == nullptr)
        return nullptr;
    if (target->objectId != uint32_t(params->getInt(listenerIdKey)))
        return nullptr;
    const CString name = params->getText(listenerProcKey);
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
