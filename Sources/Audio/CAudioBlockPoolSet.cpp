/*
 * Keeps audio block pools by index, makes each on its first request, and runs kernels over shared
 * blocks. The ledger pointer and the census flag are kept here too, so that a pool made later
 * starts with both. Census and reserve calls reach only pools that already exist.
 */
#include "Audio/CAudioBlockPoolSet.h"

#include "dsp/kernels/CDCDAWInvocation.h"

namespace zel {

CAudioBlockPoolSet::~CAudioBlockPoolSet()
{
    // Workspaces and invocation records first, then the pools, last index first.
    releaseKernelMembers();
    // Read once the kernel members have let go, since held() is allocated minus released: 10 and 8
    // leave 2.
    if (ledger != nullptr)
        ledger->heldAtTeardown = ledger->held();
    for (int32_t i = pools.getCount() - 1; i >= 0; --i) {
        delete pools[i];
        pools[i] = nullptr;
    }
}

CAudioBlockPool* CAudioBlockPoolSet::getPool(int32_t index)
{
    if (index < 0)
        return nullptr;
    // With one slot, index 3 grows the list to four; slots 1 and 2 stay null until asked for,
    // hence the null checks in the loops below.
    if (pools.getCount() <= index) {
        const int32_t oldCount = pools.getCount();
        if (pools.getCapacity() <= index)
            pools.setCapacity(growCapacity(pools.getCapacity(), index + 1));
        pools.setCount(index + 1);
        for (int32_t i = oldCount; i <= index; ++i)
            pools[i] = nullptr;
    }
    if (pools[index] == nullptr) {
        pools[index] = new CAudioBlockPool;
        pools[index]->ledger = ledger;
        if (isCensusRunning)
            pools[index]->beginCensus();
    }
    return pools[index];
}

void CAudioBlockPoolSet::setLedger(CAudioBlockLedger* newLedger) noexcept
{
    ledger = newLedger;
    for (CAudioBlockPool* pool : pools)
        if (pool != nullptr)
            pool->ledger = newLedger;
}

void CAudioBlockPoolSet::runKernel(const CDCDAWKernel* kernel, int32_t count, double scalar,
                                   double* const* blocks) noexcept
{
    CDCDAWInvocation* inv = takeInvocation();
    inv->kernel = kernel;
    inv->count = count;
    inv->scalar = scalar;
    const uint32_t held = kernel->blockCount <= 5 ? kernel->blockCount : 5;
    for (uint32_t i = 0; i < held; ++i) {
        inv->blocks[i] = blocks[i];
        inv->data[i] = blocks[i];
        // The record's own reference keeps a block out of the free list if another holder lets go
        // during the run.
        addSharedBlockRef(blocks[i]);
    }
    kernel->run(inv);
    if (inv->flagPair != nullptr) {
        *inv->flagPair[0] = 1;
        *inv->flagPair[1] = 1;
        inv->flagPair = nullptr;
    }
    for (uint32_t i = 0; i < held; ++i) {
        // May be the last reference, which returns the block to its pool, so the record's pointers
        // are cleared.
        releaseSharedBlock(inv->blocks[i]);
        inv->blocks[i] = nullptr;
        inv->data[i] = nullptr;
    }
    returnInvocation(inv);
}

void CAudioBlockPoolSet::beginCensus() noexcept
{
    isCensusRunning = 1;
    for (CAudioBlockPool* pool : pools)
        if (pool != nullptr)
            pool->beginCensus();
}

void CAudioBlockPoolSet::endCensus() noexcept
{
    isCensusRunning = 0;
    for (CAudioBlockPool* pool : pools)
        if (pool != nullptr)
            pool->endCensus();
}

// Works from the peaks of the last census, which endCensus leaves in place; a scale below 1 does
// nothing.
void CAudioBlockPoolSet::reserveScaled(int32_t scale) noexcept
{
    for (CAudioBlockPool* pool : pools)
        if (pool != nullptr)
            pool->reserveScaled(scale);
}

} // namespace zel
