/*
 * Creates a bare CModSub for its definition, using none of its arguments.
 */
#include "Audio/Processes/CModSubDef.h"

#include "Audio/Processes/CModSub.h"

namespace zel {

CAudioProcessBase* CModSubDef::newProcess(const CString&, void**, uint32_t, uint32_t, CAudioBlockPool*, bool, bool)
{
    return new CModSub;
}

} // namespace zel
