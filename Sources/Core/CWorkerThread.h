#pragma once

#include "Core/CCheckedObject.h"

namespace zel {

class CError;
class CPersistentThread;

// A job for the worker pool: a subclass adds its work item and does the work in run, on a
// worker thread. The pool owns a job from a successful addJob on.
class CWorkerThread : public CCheckedObject {
public:
    CWorkerThread() = default;
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;
    // Releases nothing: an error left here belongs to whoever takes it (the pool's waitForAll).
    virtual ~CWorkerThread() = default;

    virtual CError* run() = 0;

    // The thread that runs this job, set by addJob.
    CPersistentThread* getThread() const noexcept { return thread; }

private:
    friend class CPersistentThread;
    friend class CWorkerThreadPool;

    // The result of the last run, written by the worker before it clears its busy flag under
    // the pool lock and read by the pool only for threads it sees idle under that lock.
    CError* error = nullptr;
    CPersistentThread* thread = nullptr;
};

} // namespace zel
