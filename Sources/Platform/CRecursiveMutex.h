#pragma once

#include <pthread.h>

namespace zel {

// A recursive mutex that is constant-initialised and has no destructor of its own, so a
// process-wide one is usable from any static initialiser and is torn down only where the
// unload order says (destroy). Nothing may use it after destroy.
class CRecursiveMutex {
public:
    constexpr CRecursiveMutex() noexcept : mutex(PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP) {}
    CRecursiveMutex(const CRecursiveMutex&) = delete;
    CRecursiveMutex& operator=(const CRecursiveMutex&) = delete;

    void lock() noexcept { pthread_mutex_lock(&mutex); }
    bool tryLock() noexcept { return pthread_mutex_trylock(&mutex) == 0; }
    void unlock() noexcept { pthread_mutex_unlock(&mutex); }

    void destroy() noexcept { pthread_mutex_destroy(&mutex); }

private:
    pthread_mutex_t mutex;
};

} // namespace zel
