#pragma once

#include <atomic>
#include <cstdint>

namespace zel {

// Debug accounts of the work blocks of one pool set, kept while a ledger is attached to the set
// (tests attach one; the product does not). The pool's own thread counts most of them, but a
// thread that lets go of blocks inside a CHandInScope counts its releases at once: atomic.
struct CAudioBlockLedger {
    std::atomic<int64_t> allocated{0};      // blocks handed out by CAudioBlockPool::alloc
    std::atomic<int64_t> released{0};       // blocks that went back to a free list or were handed in
    std::atomic<int64_t> doubleReleases{0}; // releases of a block that was already free (refused)
    std::atomic<int64_t> heldAtTeardown{-1}; // blocks still held when the set was destroyed; -1 before

    int64_t held() const noexcept { return allocated.load() - released.load(); }
};

} // namespace zel
