/*
 * Creates a bare CModThetaComp for its definition, using none of the arguments passed in.
 */
#include "Audio/Processes/CModThetaCompDef.h"

#include "Audio/Processes/CModThetaComp.h"

namespace zel {

CAudioProcessBase* CModThetaCompDef::newProcess(const CString&, void**, uint32_t, uint32_t, CAudioBlockPool*, bool, bool)
{
    return new CModThetaComp;
}

} // namespace zel
