/*
 * Owns a CUIEventBridge from constructor to destructor, binds it to the constructing thread and
 * empties it before the base class deinit.
 */
#include "UI/CStdEventBridge.h"

#include "Core/CObjectContext.h"
#include "UI/CUIEventBridge.h"

namespace zel {

CStdEventBridge::CStdEventBridge() : uiBridge(new CUIEventBridge(this))
{
    setBridge(uiBridge, CObjectContext::currentThread());
}

CStdEventBridge::~CStdEventBridge()
{
    delete uiBridge;
}

void CStdEventBridge::deinit()
{
    uiBridge->discardPending();
    CObject::deinit();
}

} // namespace zel
