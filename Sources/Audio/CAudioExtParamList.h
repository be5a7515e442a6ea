#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"

namespace zel {

class CAudioExtParam;

// The host parameters of an instance, its children, in creation order: a position is the host
// parameter's index on the host side. Changed only while the tree is built or destroyed.
class CAudioExtParamList : public CObject {
public:
    CError* onChildAdded(CObject* child) override;
    // Later entries move up; indexes the host side already gave out are not renumbered.
    void removeChild(CObject* child) override;

    const CArray<CAudioExtParam*>& getParams() const noexcept { return params; }
    int32_t getCount() const noexcept { return params.getCount(); }

private:
    CArray<CAudioExtParam*> params;
};

} // namespace zel
