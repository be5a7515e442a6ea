/*
 * Creates a bare CModResampler for its definition, using none of the arguments it is given.
 */
#include "Audio/Processes/CModResamplerDef.h"

#include "Audio/Processes/CModResampler.h"

namespace zel {

CAudioProcessBase* CModResamplerDef::newProcess(const CString&, void**, uint32_t, uint32_t, CAudioBlockPool*, bool,
                                                bool)
{
    return new CModResampler;
}

} // namespace zel
