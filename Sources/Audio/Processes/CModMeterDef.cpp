/*
 * Makes a new meter process on each request and ignores the arguments.
 */
#include "Audio/Processes/CModMeterDef.h"

#include "Audio/Processes/CModMeter.h"

namespace zel {

CAudioProcessBase* CModMeterDef::newProcess(const CString&, void**, uint32_t, uint32_t, CAudioBlockPool*, bool, bool)
{
    return new CModMeter;
}

} // namespace zel
