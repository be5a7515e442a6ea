#pragma once

#include <cstdint>

namespace zel {

// Debug accounts of the work blocks of one pool set, kept while a ledger is attached to the set
// (tests attach one; the product does not). Plain counters: the pools are used by one thread.
struct CAudioBlockLedger {
    int64_t allocated = 0;      // blocks handed out by CAudioBlockPool::alloc
    int64_t released = 0;       // blocks that went back to a free list
    int64_t doubleReleases = 0; // releases of a block that was already free (refused)
    int64_t heldAtTeardown = -1; // blocks still held when the set was destroyed; -1 before

    int64_t held() const noexcept { return allocated - released; }
};

} // namespace zel
