#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CPtrArray.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace zel {

class CAudioParamAllocDef;
class CAudioParamDef;
class CAudioParamFilterDef;
class CAudioParamRemapDef;
class CAudioParamSharedStorage;

// The parameter-related children of a process definition, sorted once the children exist,
// and the resolution of parameter names relative to a process's full name.
class CAudioProcessDefBaseInit : public CObject {
public:
    // A child with the name it is registered under, relative to the process (starts with ".").
    template <typename T>
    struct CNamedChild {
        T* child = nullptr;
        CString relativeName;
    };

    CError* initChilds() override;

    // "/name" is absolute; each leading "^" goes one level up from the base; the rest joins
    // the base with a dot. Base plugin.modMain.modUpsampler: "^oversampling" gives
    // plugin.modMain.oversampling, "mode" gives plugin.modMain.modUpsampler.mode.
    static CString resolveParamName(const CString& name, const CString& base);

    CTreeMap<int32_t, CAudioParamAllocDef*> paramAllocs; // by "index"; a later child replaces
    CArray<CAudioParamRemapDef*> remaps;
    CPtrArray<CNamedChild<CAudioParamSharedStorage>> sharedStorages;
    // relativeName is the prefix the filter's names are resolved with ("" or "." + group).
    CPtrArray<CNamedChild<CAudioParamFilterDef>> paramFilters;
    CPtrArray<CNamedChild<CAudioParamDef>> params;
};

} // namespace zel
