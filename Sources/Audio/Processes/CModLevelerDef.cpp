/*
 * Makes a new leveler process on each request and ignores the arguments.
 */
#include "Audio/Processes/CModLevelerDef.h"

#include "Audio/Processes/CModLeveler.h"

namespace zel {

CAudioProcessBase* CModLevelerDef::newProcess(const CString&, void**, uint32_t, uint32_t, CAudioBlockPool*, bool, bool)
{
    return new CModLeveler;
}

} // namespace zel
