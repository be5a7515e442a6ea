#pragma once

#include <cstdint>

namespace zel::test {

// Counts of system allocator and mutex calls made by one thread while its counter was armed.
struct CSystemCallCounts {
    int64_t allocations = 0; // malloc, calloc, realloc, aligned forms (operator new included)
    int64_t frees = 0;
    int64_t mutexLocks = 0; // pthread_mutex_lock

    CSystemCallCounts& operator+=(const CSystemCallCounts& other) noexcept
    {
        allocations += other.allocations;
        frees += other.frees;
        mutexLocks += other.mutexLocks;
        return *this;
    }
};

// malloc, free and pthread_mutex_lock are interposed in a test binary that links the
// zel_test_syscount library; each call made by a thread whose counter is armed is counted for
// that thread. Sanitizer builds bring their own allocator, so the counter is unavailable there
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
