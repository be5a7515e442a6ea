#include "Audio/CAudioLink.h"

#include "Audio/CAudioBlockPool.h"
#include "Audio/CAudioSlotDelay.h"

namespace zel {

CAudioLink::CAudioLink(uint32_t source, int32_t* counter) noexcept : sourcePort(source), changeCounter(counter) {}

CAudioLink::~CAudioLink()
{
    truncateDelays(0);
    // Blocks a source wrote that no target consumed would otherwise never return to their pool.
    for (CAudioChannel& slot : format.slots)
        releaseSharedBlockRef(&slot.data);
}

void CAudioLink::truncateDelays(int32_t n) noexcept
{
    for (int32_t i = delays.getCount() - 1; i >= n; --i)
        delete delays[i];
    if (n < delays.getCount())
        delays.setCount(n);
}

} // namespace zel
