#include "Audio/Processes/CModFilterFIRDef.h"

#include "Audio/Processes/CModFilterFIR.h"

namespace zel {

CAudioProcessBase* CModFilterFIRDef::newProcess(const CString&, void**, uint32_t, uint32_t, CAudioBlockPool*, bool,
                                                bool)
{
    return new CModFilterFIR;
}

} // namespace zel
