/*
 * Lends threads from one process-wide idle list to pools and collects the errors of their jobs.
 * addJob pops an idle thread or starts a new one, points it at this pool's lock, wake event and
 * waiting flag, and hands it the job; starting the job is left to the caller. waitForAll
 * alternates between scanning the lent threads under the pool lock and sleeping on the wake event.
 * The destructor goes through releaseThreads, which waits that way before it deletes jobs.
 */
#include "Core/CWorkerThreadPool.h"

#include "Core/CError.h"
#include "Core/CPersistentThread.h"
#include "Core/CWorkerThread.h"
#include "Platform/CRecursiveMutex.h"

namespace zel {

namespace {

constexpr const char* kWorkerThreadName = "worker-thread";

// The idle threads, each owning the rest of the list. Never held together with a pool lock.
constinit CRecursiveMutex idleListLock;
constinit CPersistentThread* idleList = nullptr;

} // namespace

CWorkerThreadPool::~CWorkerThreadPool()
{
    releaseThreads();
}

CError* CWorkerThreadPool::addJob(CWorkerThread* job)
{
    idleListLock.lock();
    CPersistentThread* thread = idleList;
    if (thread != nullptr) {
        // The link to the next thread means ownership, so it is cut here; a lent thread that kept
        // it would take the rest of the idle list with it when deleted.
        idleList = thread->nextIdle;
        thread->nextIdle = nullptr;
    } else {
        thread = new CPersistentThread(CString(kWorkerThreadName));
        if (CError* error = thread->runThread(false)) {
            idleListLock.unlock();
            delete thread;
            return ZEL_PASS_ERROR(error);
        }
    }
    idleListLock.unlock();

    // The thread is blocked in waitForSignal: the signal of startJob publishes these fields.
    job->thread = thread;
    thread->poolLock = &lock;
    thread->poolWake = &wake;
    thread->poolWaiting = &waiting;
    delete thread->job;
    thread->job = job;
    threads.add(thread);
    return nullptr;
}

CError* CWorkerThreadPool::waitForAll(bool returnFirstError)
{
    // Errors are printed after the pool lock is released: workers spin on that lock.
    CArray<CError*> toPrint;
    for (;;) {
        int32_t busyCount = 0;
        CError* first = nullptr;
        lock.lock();
        for (CPersistentThread* thread : threads) {
            if (thread->busy != 0) {
                ++busyCount;
                continue;
            }
            CWorkerThread* job = thread->job;
            if (job == nullptr || job->error == nullptr)
                continue;
            CError* error = job->error;
            // Taken out of the job, so a later pass of the loop cannot report it twice.
            job->error = nullptr;
            if (returnFirstError) {
                first = error;
                break;
            }
            toPrint.add(error);
        }
        const bool done = first != nullptr || busyCount == 0;
        // Set in the same locked section as the scan, so a worker that clears its busy flag
        // afterwards finds the request to wake this thread already there.
        if (first == nullptr)
            waiting = done ? 0 : 1;
        lock.unlock();

        for (CError* error : toPrint) {
            printErrors(error);
            releaseError(error);
        }
        toPrint.clear();

        if (first != nullptr)
            return ZEL_PASS_ERROR(first);
        if (done)
            return nullptr;
        wake.wait();
    }
}

void CWorkerThreadPool::releaseThreads()
{
    waitForAll(false);
    for (CPersistentThread* thread : threads) {
        delete thread->job;
        thread->job = nullptr;
        // These point into this pool, which may be gone before the thread is lent again.
        thread->poolLock = nullptr;
        thread->poolWake = nullptr;
        thread->poolWaiting = nullptr;
        // Pushed at the head: returning threads A and B to a list holding C gives B, A, C.
        idleListLock.lock();
        thread->nextIdle = idleList;
        idleList = thread;
        idleListLock.unlock();
    }
    threads.clear();
}

void CWorkerThreadPool::deleteIdleList()
{
    idleListLock.lock();
    CPersistentThread* first = idleList;
    idleList = nullptr;
    delete first;
    idleListLock.unlock();
}

void CWorkerThreadPool::releaseIdleListLock() noexcept
{
    idleListLock.destroy();
}

int32_t CWorkerThreadPool::getIdleCount()
{
    idleListLock.lock();
    int32_t count = 0;
    for (CPersistentThread* thread = idleList; thread != nullptr; thread = thread->nextIdle)
        ++count;
    idleListLock.unlock();
    return count;
}

CPersistentThread* CWorkerThreadPool::getFirstIdle()
{
    idleListLock.lock();
    CPersistentThread* first = idleList;
    idleListLock.unlock();
    return first;
}

} // namespace zel
