#include "Audio/Processes/CModDecimatorDef.h"

#include "Audio/Processes/CModDecimator.h"

namespace zel {

CAudioProcessBase* CModDecimatorDef::newProcess(const CString&, void**, uint32_t, uint32_t, CAudioBlockPool*, bool,
                                                bool)
{
    return new CModDecimator;
}

} // namespace zel
