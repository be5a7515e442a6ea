#pragma once

#include "Core/CObject.h"

namespace zel {

class CViewStateOwner;

// A command bound to an event of its parent view ("ui:view-command"): runs an event on other
// objects, changes states, sets or toggles attributes, resets a shared attribute. Everything
// but "on-event" is read each time it runs.
class CViewCommand : public CObject {
public:
    CError* init() override;
    void detachFromParent() override;

    // Null until init found the parent view.
    CViewStateOwner* view = nullptr;
    // The event it is bound under, kept so that it is unbound under the same name.
    CString boundEvent;
};

} // namespace zel
