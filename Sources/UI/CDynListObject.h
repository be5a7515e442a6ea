#pragma once

#include "Core/CObject.h"
#include "UI/CDynList.h"

namespace zel {

// The object base of the dynamic-list providers: an object of the tree that tells its viewers
// about every change of its content with "dynamic-list-updated".
class CDynListObject : public CObject, public CDynList {
public:
    // Forgets every cached list, then sends "dynamic-list-updated" to the listeners.
    CError* notifyDynamicListUpdated();
};

} // namespace zel
