#pragma once

#include "Core/CCheckedObject.h"

namespace zel {

class CAttrMap;
class CError;

// The posting side of an event bridge: carries a listener call to the thread that owns the
// listener's tree, where the bridge's handler object runs it.
class CObjectEventBridge : public CCheckedObject {
public:
    virtual ~CObjectEventBridge() = default;
    // May be called from any thread. Copies params before returning (the delivery reuses the
    // set for the next listener at once) and returns without waiting for the call.
    virtual CError* post(const CAttrMap& params) = 0;
};

} // namespace zel
