#pragma once

#include "Core/CCheckedObject.h"
#include "Core/CString.h"

namespace zel {

class CAudioProcessBase;

// One link of a process sequence: the child's full name and the child itself.
class CProcessSeqEntry : public CCheckedObject {
public:
    CString name;
    CAudioProcessBase* process = nullptr; // owned by the sequence
};

} // namespace zel
