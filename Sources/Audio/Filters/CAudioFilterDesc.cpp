/*
 * Owns the filter stages of a description and frees them last to first; the destructor and
 * truncateStages share one deletion routine that tolerates empty slots.
 */
#include "Audio/Filters/CAudioFilterDesc.h"

#include "Audio/CAudioBlockPool.h"

namespace zel {

void destroyFilterStages(CAudioFilterStage** stages, int32_t count, int32_t first) noexcept
{
    for (int32_t i = count - 1; i >= first; --i) {
        CAudioFilterStage* stage = stages[i];
        if (stage == nullptr)
            continue;
        stages[i] = nullptr;
        releaseSharedBlockRef(&stage->firBlock);
        delete stage;
    }
}

CAudioFilterDesc::~CAudioFilterDesc()
{
    destroyFilterStages(stages.data(), stages.getCount(), 0);
}

CAudioFilterStage* CAudioFilterDesc::appendStage()
{
    CAudioFilterStage* stage = new CAudioFilterStage;
    stages.add(stage);
    return stage;
}

void CAudioFilterDesc::truncateStages(int32_t first) noexcept
{
    if (first < 0)
        first = 0;
    if (first >= stages.getCount())
        return;
    // The old count is still needed here, so the count shrinks only afterwards: with 5 stages and
    // first = 2, positions 4, 3 and 2 are freed.
    destroyFilterStages(stages.data(), stages.getCount(), first);
    stages.setCount(first);
}

} // namespace zel
