#pragma once

#include <cstdint>

#include "Audio/CAudioProcessDefBase.h"
#include "Core/CArray.h"
#include "Core/CTreeMap.h"

namespace zel {

class CAudioProcessBypassStateDef;
class CAudioProcessLinkDef;

// "audio:process-def": the definition of a container process, with its child definitions,
// its links grouped by state id and its bypass states, sorted once the children exist.
class CAudioProcessDef : public CAudioProcessDefBase {
public:
    CError* initChilds() override;
    CAudioProcessBase* newProcess(const CString& fullName, void** context, uint32_t groupIndex, uint32_t elementBase,
                                  CAudioBlockPool* blockPool, bool asElement, bool asBand) override;

    uint8_t isAutoLinks = 0;
    // "xfade-length": when a bypass state changes which children feed the output, the old ones
    // fade out over this time while the new ones fade in. 0 (absent): the output switches at once.
    double crossfadeSeconds = 0.0;
    CArray<CAudioProcessDefBase*> childDefs; // document order
    // By state id, ascending; document order inside a group.
    CTreeMap<int32_t, CArray<CAudioProcessLinkDef*>> linkGroups;
    CArray<CAudioProcessBypassStateDef*> bypassStateDefs; // document order
};

} // namespace zel
