// Interposes the allocator and pthread_mutex_lock for the test binary that links this file, so
// tests can prove that a code path calls neither (the audio thread must not).
#include "support/CSystemCallCounter.h"

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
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

// The next definition of a symbol, looked up once.
template <typename Fn>
Fn next(Fn& slot, const char* name) noexcept
{
    if (slot == nullptr)
        slot = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
    return slot;
}

using MmapFn = void* (*)(void*, size_t, int, int, int, off_t);
using MunmapFn = int (*)(void*, size_t);
using MremapFn = void* (*)(void*, size_t, size_t, int, ...);
using MadviseFn = int (*)(void*, size_t, int);
using MprotectFn = int (*)(void*, size_t, int);
using BrkFn = int (*)(void*);
using SbrkFn = void* (*)(intptr_t);
using CondWaitFn = int (*)(pthread_cond_t*, pthread_mutex_t*);
using CondTimedWaitFn = int (*)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
using SemWaitFn = int (*)(sem_t*);
using SemTimedWaitFn = int (*)(sem_t*, const struct timespec*);
using SyscallFn = long (*)(long, ...);
MmapFn realMmap = nullptr;
MmapFn realMmap64 = nullptr;
MunmapFn realMunmap = nullptr;
MremapFn realMremap = nullptr;
MadviseFn realMadvise = nullptr;
MprotectFn realMprotect = nullptr;
BrkFn realBrk = nullptr;
SbrkFn realSbrk = nullptr;
CondWaitFn realCondWait = nullptr;
CondTimedWaitFn realCondTimedWait = nullptr;
SemWaitFn realSemWait = nullptr;
SemTimedWaitFn realSemTimedWait = nullptr;
SyscallFn realSyscall = nullptr;

// Resolved before main, while only the start-up thread runs.
__attribute__((constructor)) void resolveMutexLock()
{
    realMutexLock = reinterpret_cast<MutexLockFn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    next(realMmap, "mmap");
    next(realMmap64, "mmap64");
    next(realMunmap, "munmap");
    next(realMremap, "mremap");
    next(realMadvise, "madvise");
    next(realMprotect, "mprotect");
    next(realBrk, "brk");
    next(realSbrk, "sbrk");
    next(realCondWait, "pthread_cond_wait");
    next(realCondTimedWait, "pthread_cond_timedwait");
    next(realSemWait, "sem_wait");
    next(realSemTimedWait, "sem_timedwait");
    next(realSyscall, "syscall");
}

void countAllocation() noexcept
{
    if (armed)
        ++counts.allocations;
}

void countSystemCall() noexcept
{
    if (armed)
        ++counts.systemCalls;
}

void countWait() noexcept
{
    if (armed)
        ++counts.waits;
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

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset)
{
    zel::test::countSystemCall();
    return zel::test::next(zel::test::realMmap, "mmap")(address, length, protection, flags, fd, offset);
}

void* mmap64(void* address, size_t length, int protection, int flags, int fd, off_t offset)
{
    zel::test::countSystemCall();
    return zel::test::next(zel::test::realMmap64, "mmap64")(address, length, protection, flags, fd, offset);
}

int munmap(void* address, size_t length)
{
    zel::test::countSystemCall();
    return zel::test::next(zel::test::realMunmap, "munmap")(address, length);
}

void* mremap(void* address, size_t oldLength, size_t newLength, int flags, ...)
{
    zel::test::countSystemCall();
    void* newAddress = nullptr;
    if ((flags & MREMAP_FIXED) != 0) {
        va_list arguments;
        va_start(arguments, flags);
        newAddress = va_arg(arguments, void*);
        va_end(arguments);
    }
    return zel::test::next(zel::test::realMremap, "mremap")(address, oldLength, newLength, flags, newAddress);
}

int madvise(void* address, size_t length, int advice)
{
    zel::test::countSystemCall();
    return zel::test::next(zel::test::realMadvise, "madvise")(address, length, advice);
}

int mprotect(void* address, size_t length, int protection)
{
    zel::test::countSystemCall();
    return zel::test::next(zel::test::realMprotect, "mprotect")(address, length, protection);
}

int brk(void* end)
{
    zel::test::countSystemCall();
    return zel::test::next(zel::test::realBrk, "brk")(end);
}

void* sbrk(intptr_t increment)
{
    zel::test::countSystemCall();
    return zel::test::next(zel::test::realSbrk, "sbrk")(increment);
}

int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* mutex)
{
    zel::test::countWait();
    return zel::test::next(zel::test::realCondWait, "pthread_cond_wait")(condition, mutex);
}

int pthread_cond_timedwait(pthread_cond_t* condition, pthread_mutex_t* mutex, const struct timespec* until)
{
    zel::test::countWait();
    return zel::test::next(zel::test::realCondTimedWait, "pthread_cond_timedwait")(condition, mutex, until);
}

int sem_wait(sem_t* semaphore)
{
    zel::test::countWait();
    return zel::test::next(zel::test::realSemWait, "sem_wait")(semaphore);
}

int sem_timedwait(sem_t* semaphore, const struct timespec* until)
{
    zel::test::countWait();
    return zel::test::next(zel::test::realSemTimedWait, "sem_timedwait")(semaphore, until);
}

// Six argument words cover every system call.
long syscall(long number, ...)
{
    if (number == SYS_futex)
        zel::test::countWait();
    else
        zel::test::countSystemCall();
    va_list arguments;
    va_start(arguments, number);
    long a[6];
    for (long& word : a)
        word = va_arg(arguments, long);
    va_end(arguments);
    return zel::test::next(zel::test::realSyscall, "syscall")(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

} // extern "C"
#endif
