/*
 * Fills a set of channel names at construction and deletes it when the last reference goes.
 */
#include "Audio/CAudioChannelNames.h"

namespace zel {

CAudioChannelNames::CAudioChannelNames(const CPtrArray<CString>& mainNames, const CPtrArray<CString>& sidechainNames,
                                       bool fromHost)
    : fromHost(fromHost)
{
    for (int32_t i = 0; i < mainNames.getCount(); ++i)
        main.add(*mainNames[i]);
    for (int32_t i = 0; i < sidechainNames.getCount(); ++i)
        sidechain.add(*sidechainNames[i]);
}

void CAudioChannelNames::release() noexcept
{
    // fetch_sub answers the count before the decrement, so 1 means this was the last holder.
    if (references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

} // namespace zel
