#pragma once

#include <cstring>

#include "Core/CMemPool.h"

namespace zel::test {

// Takes every free block of the memory pools' classes and gives them back when it goes: for its
// life the lists hold only what is released or made meanwhile, as in a host process where this
// instance is alone, and a class the audio thread draws on must have been stocked for it. No
// other thread may use the pools while it is made or goes.
class CEmptiedMemoryPools {
public:
    CEmptiedMemoryPools() noexcept
    {
        for (size_t k = 0; k < kPoolClassCount; ++k) {
            while (void* p = memPoolTable[k].popFree()) {
                std::memcpy(p, &taken, sizeof(void*));
                taken = p;
            }
        }
    }
    ~CEmptiedMemoryPools()
    {
        while (taken != nullptr) {
            void* next = nullptr;
            std::memcpy(&next, taken, sizeof(void*));
            freePoolBlock(taken);
            taken = next;
        }
    }
    CEmptiedMemoryPools(const CEmptiedMemoryPools&) = delete;
    CEmptiedMemoryPools& operator=(const CEmptiedMemoryPools&) = delete;

private:
    void* taken = nullptr;
};

} // namespace zel::test
