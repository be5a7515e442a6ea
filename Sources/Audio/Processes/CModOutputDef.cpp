/*
 * Makes a new output process on each request and ignores the arguments.
 */
#include "Audio/Processes/CModOutputDef.h"

#include "Audio/Processes/CModOutput.h"

namespace zel {

CAudioProcessBase* CModOutputDef::newProcess(const CString&, void**, uint32_t, uint32_t, CAudioBlockPool*, bool, bool)
{
    return new CModOutput;
}

} // namespace zel
