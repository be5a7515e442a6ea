#pragma once

#include <gtest/gtest.h>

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

} // namespace zel::test
