#pragma once

#include <cstddef>
#include <cstdint>

#include "Core/CMemPool.h"

namespace zel::test {

// Takes every free block of the memory pools' classes and gives them back when it goes: for its
// life the lists hold only what is released or made meanwhile, as in a host process where this
// instance is alone, and a class the audio thread draws on must have been stocked for it. No
// other thread may use the pools while it is made or goes.
class CEmptiedMemoryPools {
public:
    // Each class's list is set aside whole and put back whole, touching no block: the lists grow
    // over a long test run, and taking their blocks one by one was a third of its time.
    CEmptiedMemoryPools() noexcept
    {
        for (size_t k = 0; k < kPoolClassCount; ++k)
            taken[k].top = memPoolTable[k].freeList.takeAll(taken[k].count);
    }
    ~CEmptiedMemoryPools()
    {
        for (size_t k = 0; k < kPoolClassCount; ++k) {
            CLockFreeStack& list = memPoolTable[k].freeList;
            CLockFreeStack meanwhile;
            uint64_t count = 0;
            meanwhile.putBackIfEmpty(list.takeAll(count), count);
            list.putBackIfEmpty(taken[k].top, taken[k].count);
            while (void* p = meanwhile.pop())
                list.push(p);
        }
    }
    CEmptiedMemoryPools(const CEmptiedMemoryPools&) = delete;
    CEmptiedMemoryPools& operator=(const CEmptiedMemoryPools&) = delete;

private:
    struct CTaken {
        void* top = nullptr;
        uint64_t count = 0;
    };
    CTaken taken[kPoolClassCount];
};

} // namespace zel::test
