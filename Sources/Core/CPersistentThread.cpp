#include "Core/CPersistentThread.h"

#include "Core/CWorkerThread.h"
#include "Platform/CSpinLock.h"
#include "Platform/CWakeEvent.h"

namespace zel {

CPersistentThread::CPersistentThread(const CString& name) : CPersistentThreadBase(name) {}

CPersistentThread::~CPersistentThread()
{
    // Deleting the successors one by one keeps the stack flat however long the list is.
    CPersistentThread* rest = nextIdle;
    nextIdle = nullptr;
    while (rest != nullptr) {
        CPersistentThread* following = rest->nextIdle;
        rest->nextIdle = nullptr;
        delete rest;
        rest = following;
    }
    // run reads this object's fields: the thread must end before they do.
    stop();
    delete job;
    job = nullptr;
}

CError* CPersistentThread::run()
{
    while (waitForSignal()) {
        if (job != nullptr)
            job->error = job->run();
        if (poolLock == nullptr)
            continue;
        poolLock->lock();
        busy = 0;
        if (*poolWaiting != 0) {
            *poolWaiting = 0;
            poolWake->signal();
        }
        poolLock->unlock();
    }
    return nullptr;
}

void CPersistentThread::startJob()
{
    poolLock->lock();
    busy = 1;
    poolLock->unlock();
    signal();
}

} // namespace zel
