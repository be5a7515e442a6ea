#pragma once

#include "Core/CCheckedObject.h"
#include "Core/CString.h"

namespace zel {

class CAudioProcessDefBase;

// One alternative of a process switch: the definition to make and the name of its child.
class CProcessSwitchEntry : public CCheckedObject {
public:
    CString childName;
    CAudioProcessDefBase* def = nullptr; // not owned; part of the shared tree
};

} // namespace zel
