#include "Audio/Processes/CModAbsDef.h"

#include "Audio/Processes/CModAbs.h"

namespace zel {

CAudioProcessBase* CModAbsDef::newProcess(const CString&, void**, uint32_t, uint32_t, CAudioBlockPool*, bool, bool)
{
    return new CModAbs;
}

} // namespace zel
