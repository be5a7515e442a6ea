#pragma once

#include "Core/CObjectEventBridgeHandler.h"

namespace zel {

class CUIEventBridge;

// The root "ui" of an editor ("ui:ui-event-bridge"): the bridge holder of everything below it.
// The thread that makes it is the editor's main thread; listener calls from any other thread
// come through its CUIEventBridge and run there.
class CStdEventBridge : public CObjectEventBridgeHandler {
public:
    CStdEventBridge();
    ~CStdEventBridge() override;

    // Drops every call still pending: events posted while the editor is torn down run nothing.
    void deinit() override;

    CUIEventBridge* getUIEventBridge() const noexcept { return uiBridge; }

private:
    CUIEventBridge* uiBridge; // owned
};

} // namespace zel
