#pragma once

#include <cstdint>

#include "Core/CPersistentThreadBase.h"

namespace zel {

class CSpinLock;
class CWakeEvent;
class CWorkerThread;

// A worker of the worker pool: runs the jobs it is given and, between pools, waits blocked
// in the process-wide idle list.
class CPersistentThread : public CPersistentThreadBase {
public:
    explicit CPersistentThread(const CString& name);
    // Deletes the successors in the idle list, then stops and joins this thread, then deletes
    // its job.
    ~CPersistentThread() override;

    // Waits for a signal, runs the job, reports to the pool; until a stop is requested.
    CError* run() override;
    // Marks the thread busy under the pool lock and wakes it.
    void startJob() override;

    CPersistentThread* getNextIdle() const noexcept { return nextIdle; }
    CWorkerThread* getJob() const noexcept { return job; }

private:
    friend class CWorkerThreadPool;

    // The rest of the idle list, owned; guarded by the idle-list lock.
    CPersistentThread* nextIdle = nullptr;
    // The pool's lock, wake event and waiting flag, set by addJob while the thread is blocked.
    CSpinLock* poolLock = nullptr;
    // Owned; replaced by addJob, deleted by releaseThreads.
    CWorkerThread* job = nullptr;
    CWakeEvent* poolWake = nullptr;
    uint8_t* poolWaiting = nullptr; // guarded by *poolLock
    uint8_t busy = 0;               // guarded by *poolLock
};

} // namespace zel
