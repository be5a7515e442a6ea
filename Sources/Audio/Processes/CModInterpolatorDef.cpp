/*
 * Makes a new interpolator process on each request and ignores the arguments, none of which it
 * needs.
 */
#include "Audio/Processes/CModInterpolatorDef.h"

#include "Audio/Processes/CModInterpolator.h"

namespace zel {

CAudioProcessBase* CModInterpolatorDef::newProcess(const CString&, void**, uint32_t, uint32_t, CAudioBlockPool*, bool,
                                                   bool)
{
    return new CModInterpolator;
}

} // namespace zel
