// Interposes the allocator and pthread_mutex_lock for the test binary that links this file, so
// tests can prove that a code path calls neither (the audio thread must not).
#include "support/CSystemCallCounter.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZEL_TEST_NO_INTERPOSE 1
#endif

namespace zel::test {

namespace {

// Initial-exec TLS of the executable: reading it never allocates.
thread_local bool armed = false;
thread_local CSystemCallCounts counts;

} // namespace

bool systemCallCounterAvailable() noexcept
{
#ifdef ZEL_TEST_NO_INTERPOSE
    return false;
#else
    return true;
#endif
}

void armSystemCallCounter() noexcept
{
    counts = CSystemCallCounts {};
    armed = true;
}

CSystemCallCounts disarmSystemCallCounter() noexcept
{
    armed = false;
    return counts;
}

#ifndef ZEL_TEST_NO_INTERPOSE
namespace {

using MutexLockFn = int (*)(pthread_mutex_t*);
MutexLockFn realMutexLock = nullptr;

// Resolved before main, while only the start-up thread runs.
__attribute__((constructor)) void resolveMutexLock()
{
    realMutexLock = reinterpret_cast<MutexLockFn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
}

void countAllocation() noexcept
{
    if (armed)
        ++counts.allocations;
}

} // namespace
#endif

} // namespace zel::test

#ifndef ZEL_TEST_NO_INTERPOSE
extern "C" {

void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n)
{
    zel::test::countAllocation();
    return __libc_malloc(n);
}

void* calloc(size_t count, size_t n)
{
    zel::test::countAllocation();
    return __libc_calloc(count, n);
}

void* realloc(void* p, size_t n)
{
    zel::test::countAllocation();
    return __libc_realloc(p, n);
}

void* aligned_alloc(size_t alignment, size_t n)
{
    zel::test::countAllocation();
    return __libc_memalign(alignment, n);
}

void* memalign(size_t alignment, size_t n)
{
    zel::test::countAllocation();
    return __libc_memalign(alignment, n);
}

int posix_memalign(void** out, size_t alignment, size_t n)
{
    zel::test::countAllocation();
    void* p = __libc_memalign(alignment, n);
    if (p == nullptr)
        return 12; // ENOMEM
    *out = p;
    return 0;
}

void free(void* p)
{
    if (p != nullptr && zel::test::armed)
        ++zel::test::counts.frees;
    __libc_free(p);
}

int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    if (zel::test::armed)
        ++zel::test::counts.mutexLocks;
    if (zel::test::realMutexLock == nullptr)
        zel::test::resolveMutexLock();
    return zel::test::realMutexLock(mutex);
}

} // extern "C"
#endif
