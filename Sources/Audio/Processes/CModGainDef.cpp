/*
 * Returns a newly allocated gain terminal per call, whatever the arguments.
 */
#include "Audio/Processes/CModGainDef.h"

#include "Audio/Processes/CModGain.h"

namespace zel {

CAudioProcessBase* CModGainDef::newProcess(const CString&, void**, uint32_t, uint32_t, CAudioBlockPool*, bool, bool)
{
    return new CModGain;
}

} // namespace zel
