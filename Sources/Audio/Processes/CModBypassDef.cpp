#include "Audio/Processes/CModBypassDef.h"

#include "Audio/Processes/CModBypass.h"

namespace zel {

CAudioProcessBase* CModBypassDef::newProcess(const CString&, void**, uint32_t, uint32_t, CAudioBlockPool*, bool, bool)
{
    return new CModBypass;
}

} // namespace zel
