#pragma once

#include <cstdint>

#include "Core/CObject.h"

namespace zel {

class CObjectEventBridge;

// The object that owns a bridge: the bridge holder of its subtree. Its owner thread runs the
// bridged calls of every listener below it.
class CObjectEventBridgeHandler : public CObject {
public:
    // Runs one bridged call on the owning thread: finds the listener by its path, checks that
    // it is still the object that was meant (same object id) and runs the handler event on it.
    // A call whose listener is gone or replaced is dropped without error.
    virtual CError* runBridgedEvent(CAttrMap* params);

    // Makes this object the bridge holder of its subtree: calls for listeners below it are
    // posted through bridge and run on thread.
    void setBridge(CObjectEventBridge* bridge, uint64_t thread) noexcept;
};

} // namespace zel
