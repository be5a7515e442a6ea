#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Platform/CSpinLock.h"
#include "Platform/CWakeEvent.h"

namespace zel {

class CError;
class CPersistentThread;
class CWorkerThread;

// Runs a batch of jobs in parallel on worker threads lent from the process-wide idle list:
// construct, addJob per job, startJob on every thread in order, waitForAll(true), destroy.
// The destruction waits for every job and returns the threads to the idle list, where they
// stay blocked until the idle list is deleted.
class CWorkerThreadPool {
public:
    CWorkerThreadPool() = default;
    CWorkerThreadPool(const CWorkerThreadPool&) = delete;
    CWorkerThreadPool& operator=(const CWorkerThreadPool&) = delete;
    ~CWorkerThreadPool();

    // Lends a thread (the most recently released idle one, or a new "worker-thread") and gives
    // it the job. On success the pool owns the job; on failure it stays the caller's.
    CError* addJob(CWorkerThread* job);
    // Waits until no thread of the pool is busy. With returnFirstError the first error found
    // in array order is returned at once, even while others still run; without it every error
    // found is printed and released.
    CError* waitForAll(bool returnFirstError);
    // Waits (printing any errors left), deletes the jobs and returns the threads to the idle
    // list, the first thread first, so the last one is reused first.
    void releaseThreads();

    int32_t getThreadCount() const noexcept { return threads.getCount(); }
    CPersistentThread* getThread(int32_t i) const noexcept { return threads[i]; }

    // Stops and joins every idle thread and empties the list. The list and its lock are
    // constant-initialised; at unload the start-up calls this, then releaseIdleListLock.
    static void deleteIdleList();
    static void releaseIdleListLock() noexcept;

    static int32_t getIdleCount();
    // The head of the idle list; its successors follow through getNextIdle. Only meaningful
    // while no pool lends or returns threads.
    static CPersistentThread* getFirstIdle();

private:
    // Guards every lent thread's busy flag, the waiting flag and the jobs' error fields.
    CSpinLock lock;
    // Lent, not owned: they go back to the idle list.
    CArray<CPersistentThread*> threads;
    CWakeEvent wake;
    uint8_t waiting = 0; // guarded by lock
};

} // namespace zel
