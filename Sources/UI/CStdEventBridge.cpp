#include "UI/CStdEventBridge.h"

#include "Core/CObjectContext.h"
#include "UI/CUIEventBridge.h"

namespace zel {

CStdEventBridge::CStdEventBridge() : uiBridge(new CUIEventBridge(this))
{
    setBridge(uiBridge, CObjectContext::currentThread());
}

void CStdEventBridge::takeCurrentThread()
{
    // Runs on the new thread, called by the main loop before it runs anything of the editor
    // there; the old thread no longer runs the editor, and the audio side reaches it only
    // through the interface queues, so no other thread reads the holder's thread meanwhile.
    uint64_t from = 0;
    CObjectEventBridge* bridge = nullptr;
    if (getEventBridge(from, bridge) == nullptr)
        return;
    const uint64_t to = CObjectContext::currentThread();
    if (from != to)
        CUIEventBridge::moveThread(from, to);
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
