#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "Platform/CSpinLock.h"

namespace zel {

// A spin lock its holder may take again. For tables that the processing thread looks up
// while the main thread builds them: every critical section must be short, and nothing
// under it may wait for the processing thread. The owner is the thread's pthread id, which
// needs no thread-local storage (a module's first use of that can allocate).
class CRecursiveSpinLock {
public:
    CRecursiveSpinLock() noexcept = default;
    CRecursiveSpinLock(const CRecursiveSpinLock&) = delete;
    CRecursiveSpinLock& operator=(const CRecursiveSpinLock&) = delete;

    bool try_lock() noexcept
    {
        const pthread_t self = pthread_self();
        if (owner.load(std::memory_order_relaxed) == self) {
            ++depth;
            return true;
        }
        pthread_t expected = kNoOwner;
        if (owner.load(std::memory_order_relaxed) != kNoOwner
            || !owner.compare_exchange_strong(expected, self, std::memory_order_acquire))
            return false;
        depth = 1;
        return true;
    }

    void lock() noexcept
    {
        while (!try_lock())
            CSpinLock::pause();
    }

    void unlock() noexcept
    {
        if (--depth == 0)
            owner.store(kNoOwner, std::memory_order_release);
    }

private:
    // glibc never hands out 0 as a thread id.
    static constexpr pthread_t kNoOwner = 0;
    std::atomic<pthread_t> owner{kNoOwner};
    // Written only by the owner.
    uint32_t depth = 0;
};

} // namespace zel
