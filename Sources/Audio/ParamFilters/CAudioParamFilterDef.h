#pragma once

#include "Core/CObject.h"
#include "Core/CPtrArray.h"
#include "Core/CString.h"

namespace zel {

class CAudioParamFilter;

// Describes one parameter filter of a process definition: its source and destination names,
// relative to the process. Every process made from the definition asks for a filter of its
// own, so the definition holds no state after init.
class CAudioParamFilterDef : public CObject {
public:
    // Reads "src" and "dst", split at commas with empty parts dropped; both must name something.
    CError* init() override;
    // A new, uninitialised filter of the definition's class, owned by the caller.
    virtual CAudioParamFilter* createFilter() const = 0;

    const CPtrArray<CString>& getSourceNames() const noexcept { return sourceNames; }
    const CPtrArray<CString>& getDestinationNames() const noexcept { return destinationNames; }

private:
    CPtrArray<CString> sourceNames;
    CPtrArray<CString> destinationNames;
};

} // namespace zel
