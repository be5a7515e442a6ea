/*
 * Makes a new applier process on each call; none of the arguments affect it.
 */
#include "Audio/Processes/CModThetaMultDef.h"

#include "Audio/Processes/CModThetaMult.h"

namespace zel {

CAudioProcessBase* CModThetaMultDef::newProcess(const CString&, void**, uint32_t, uint32_t, CAudioBlockPool*, bool, bool)
{
    return new CModThetaMult;
}

} // namespace zel
