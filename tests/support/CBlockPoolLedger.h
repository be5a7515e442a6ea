#pragma once

#include <gtest/gtest.h>

#include <sanitizer/asan_interface.h>

#include <cstring>
#include <string>

#include "Audio/CAudioBlockHeader.h"
#include "Audio/CAudioBlockLedger.h"
#include "Audio/CAudioBlockPoolSet.h"

namespace zel::test {

// A block-pool set with a debug ledger attached, as a plug-in instance would own it. Destroying
// it (finish, or the destructor) checks that every block was released exactly once: no block
// still held at teardown, no release of a block that was already free.
class CLedgeredPoolSet {
public:
    CLedgeredPoolSet() : set(new CAudioBlockPoolSet) { set->setLedger(&ledger); }
    CLedgeredPoolSet(const CLedgeredPoolSet&) = delete;
    CLedgeredPoolSet& operator=(const CLedgeredPoolSet&) = delete;
    ~CLedgeredPoolSet()
    {
        if (set != nullptr)
            finish();
    }

    CAudioBlockPoolSet* get() const noexcept { return set; }
    CAudioBlockPool* pool(int32_t index = 0) const { return set->getPool(index); }

    // Destroys the set and checks the ledger.
    void finish()
    {
        delete set;
        set = nullptr;
        EXPECT_EQ(ledger.heldAtTeardown, 0) << "work blocks still held when the pool set was destroyed";
        EXPECT_EQ(ledger.doubleReleases, 0) << "work blocks released after they were free";
    }

    CAudioBlockLedger ledger;

private:
    CAudioBlockPoolSet* set;
};

// The next block of a free list, linked through the first samples of a free block, which an
// address-sanitizer build may poison.
inline const double* linkOfFree(const double* block)
{
    const double* next;
#if defined(__SANITIZE_ADDRESS__)
    const bool poisoned = __asan_address_is_poisoned(block) != 0;
    ASAN_UNPOISON_MEMORY_REGION(block, sizeof(next));
    std::memcpy(&next, block, sizeof(next));
    if (poisoned)
        ASAN_POISON_MEMORY_REGION(block, sizeof(next));
#else
    std::memcpy(&next, block, sizeof(next));
#endif
    return next;
}

// Whether every free list of a pool is sound: each block in it belongs to this pool, is of the
// list's class, is marked free, and the list ends. Only while no thread takes from the pool or
// gives back to it. why tells the first fault.
inline bool poolListsSound(const CAudioBlockPool& pool, std::string& why)
{
    // More blocks than a list of the pool can hold means it runs in a circle.
    constexpr int64_t kMostBlocks = int64_t(1) << 22;
    for (int32_t k = 0; k < CAudioBlockPool::kListCount; ++k) {
        int64_t count = 0;
        for (const double* block = pool.freeLists[k]; block != nullptr; ++count) {
            const CAudioBlockHeader* header = audioBlockHeader(block);
            const std::string at = "list " + std::to_string(k) + ", block " + std::to_string(count);
            if (header->ownerPool != &pool) {
                why = at + ": of another pool";
                return false;
            }
            if (header->sizeClass != k) {
                why = at + ": of class " + std::to_string(header->sizeClass);
                return false;
            }
            if (header->isFree == 0) {
                why = at + ": not marked free (held by someone)";
                return false;
            }
            if (count >= kMostBlocks) {
                why = "list " + std::to_string(k) + " runs in a circle";
                return false;
            }
            block = linkOfFree(block);
        }
    }
    return true;
}

} // namespace zel::test
