/*
 * Makes a new junction process on each request and ignores the arguments.
 */
#include "Audio/Processes/CModNodeDef.h"

#include "Audio/Processes/CModNode.h"

namespace zel {

CAudioProcessBase* CModNodeDef::newProcess(const CString&, void**, uint32_t, uint32_t, CAudioBlockPool*, bool, bool)
{
    return new CModNode;
}

} // namespace zel
