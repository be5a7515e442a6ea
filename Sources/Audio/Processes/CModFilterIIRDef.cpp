/*
 * Makes a new IIR filter terminal on each call; none of the arguments influence it.
 */
#include "Audio/Processes/CModFilterIIRDef.h"

#include "Audio/Processes/CModFilterIIR.h"

namespace zel {

CAudioProcessBase* CModFilterIIRDef::newProcess(const CString&, void**, uint32_t, uint32_t, CAudioBlockPool*, bool,
                                                bool)
{
    return new CModFilterIIR;
}

} // namespace zel
