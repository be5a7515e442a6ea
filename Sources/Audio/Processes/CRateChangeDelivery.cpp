#include "Audio/Processes/CRateChangeDelivery.h"

#include "Audio/CAudioBlockPool.h"
#include "Audio/CAudioLink.h"
#include "Audio/CAudioProcessBase.h"

namespace zel {

void deliverRateChangeBlock(CAudioProcessBase* process, int32_t code, double* block, uint32_t frames) noexcept
{
    const int32_t links = process->outLinkCount;
    if (links <= 0) {
        releaseSharedBlock(block);
        return;
    }
    // One reference for each link; the first is the one alloc gave.
    for (int32_t i = 1; i < links; ++i)
        addSharedBlockRef(block);
    for (int32_t i = 0; i < links; ++i) {
        CAudioLink* link = process->outLinkLinks[i];
        CAudioChannel* slot = link != nullptr && code >= 0 && code < CAudioPortFormat::kMaxSlots
                                  ? link->format.slotByCode[code]
                                  : nullptr;
        if (slot == nullptr) {
            // A link whose format lacks the channel cannot hold the block.
            releaseSharedBlock(block);
            continue;
        }
        slot->data = block;
        link->frameCount = frames;
    }
}

} // namespace zel
