#pragma once

#include "Core/CObject.h"

namespace zel {

class CViewStateOwner;

// A named state of its parent view ("ui:view-state"): the attributes it names in "state-attrs"
// and the values they take while the state is active.
class CViewState : public CObject {
public:
    CError* initChilds() override;
    void detachFromParent() override;

    CString stateName;
    // Null until initChilds found the parent view, and again once the state was undeclared.
    CViewStateOwner* view = nullptr;
};

} // namespace zel
