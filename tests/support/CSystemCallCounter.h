#pragma once

#include <cstdint>

namespace zel::test {

// Counts of system allocator, memory-mapping, mutex and wait calls made by one thread while its
// counter was armed.
struct CSystemCallCounts {
    int64_t allocations = 0; // malloc, calloc, realloc, aligned forms (operator new included)
    int64_t frees = 0;
    int64_t mutexLocks = 0; // pthread_mutex_lock
    // mmap, munmap, mremap, madvise, mprotect, brk, sbrk and raw syscall() other than futex, called by our
    // code (the allocator's own calls are behind the allocations counted above).
    int64_t systemCalls = 0;
    // Condition and semaphore waits, and raw futex calls.
    int64_t waits = 0;

    CSystemCallCounts& operator+=(const CSystemCallCounts& other) noexcept
    {
        allocations += other.allocations;
        frees += other.frees;
        mutexLocks += other.mutexLocks;
        systemCalls += other.systemCalls;
        waits += other.waits;
        return *this;
    }
    int64_t total() const noexcept { return allocations + frees + mutexLocks + systemCalls + waits; }
};

// malloc, free, pthread_mutex_lock, the memory-mapping calls and the waits are interposed in a
// test binary that links the zel_test_syscount library; each call made by a thread whose counter
// is armed is counted for that thread. Sanitizer builds bring their own allocator, so the counter is unavailable there
// and tests that need it skip.
bool systemCallCounterAvailable() noexcept;

// Starts counting on the calling thread from zero.
void armSystemCallCounter() noexcept;
// Stops counting on the calling thread and returns what was counted since arming.
CSystemCallCounts disarmSystemCallCounter() noexcept;

// Counts the calls of one scope on the calling thread:
//   { CSystemCallScope scope; process(...); EXPECT_EQ(scope.take().allocations, 0); }
class CSystemCallScope {
public:
    CSystemCallScope() noexcept { armSystemCallCounter(); }
    ~CSystemCallScope()
    {
        if (!taken)
            disarmSystemCallCounter();
    }
    CSystemCallCounts take() noexcept
    {
        taken = true;
        return disarmSystemCallCounter();
    }

private:
    bool taken = false;
};

} // namespace zel::test
