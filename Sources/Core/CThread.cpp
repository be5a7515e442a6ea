#include "Core/CThread.h"

#include "Core/CByteArray.h"
#include "Core/CError.h"
#include "Core/CTreeMap.h"
#include "Platform/CSpinLock.h"

namespace zel {

namespace {

// Constant-initialised so that threads may be named before or during the start-up;
// the map is emptied by releaseThreadNames, so nothing is left for the empty destructor.
struct CThreadNames {
    CSpinLock lock; // guards map; held only for one map operation
    union {
        CTreeMap<uint64_t, CString> map;
    };

    constexpr CThreadNames() noexcept : map() {}
    ~CThreadNames() {}
};

constinit CThreadNames threadNames;

} // namespace

CThread::CThread() = default;

CThread::CThread(const CString& threadName) : name(threadName) {}

CThread::~CThread()
{
    stop();
}

CError* CThread::runThread(bool highPriority)
{
    if (running != 0)
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CThread_runThread_AlreadyRunning Thread is already running.");

    running = 1;
    stopRequested.store(0, std::memory_order_release);
    // The stop signal of an earlier run that ended on its own was never consumed; it must not
    // wake the new run.
    wake.reset();

    switch (thread.start(&threadEntry, this, highPriority)) {
    case CNativeThread::StartResult::started:
        break;
    case CNativeThread::StartResult::attributesFailed:
        running = 0;
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CThread_runThread_createThreadAttrsError Error creating thread attributes.");
    case CNativeThread::StartResult::createFailed:
        running = 0;
        return ZEL_ADD_ERROR(nullptr, CString::emptyString,
                             "@zelstr_CThread_runThread_createThreadError Error creating thread.");
    }

    if (!name.isEmpty())
        setThreadName(thread.getHandle(), name);
    return nullptr;
}

void CThread::stop()
{
    if (running == 0)
        return;
    stopRequested.store(1, std::memory_order_release);
    signal();
    // Before the join: once joined, the system may hand the same handle to a thread that
    // someone else is starting and naming at this moment.
    if (!name.isEmpty())
        removeThreadName(thread.getHandle());
    thread.join();
    running = 0;
}

bool CThread::waitForSignal()
{
    wake.wait();
    return !isStopRequested();
}

void CThread::signal()
{
    wake.signal();
}

void* CThread::threadEntry(void* object)
{
    CThread* self = static_cast<CThread*>(object);
    if (!self->name.isEmpty()) {
        const CByteArray utf8 = self->name.toUtf8();
        CNativeThread::setCurrentName(reinterpret_cast<const char*>(utf8.getData()));
    }
    CError* error = self->run();
    if (error != nullptr)
        reportFatalError(error);
    return nullptr;
}

void CThread::setThreadName(uint64_t handle, const CString& threadName)
{
    threadNames.lock.lock();
    threadNames.map.findOrInsert(handle)->value = threadName;
    threadNames.lock.unlock();
}

void CThread::removeThreadName(uint64_t handle)
{
    threadNames.lock.lock();
    threadNames.map.removeKey(handle);
    threadNames.lock.unlock();
}

CString CThread::getThreadName(uint64_t handle)
{
    threadNames.lock.lock();
    const auto* node = threadNames.map.find(handle);
    CString result = node != nullptr ? node->value : CString::emptyString;
    threadNames.lock.unlock();
    return result;
}

void CThread::releaseThreadNames() noexcept
{
    threadNames.lock.lock();
    threadNames.map.clear();
    threadNames.lock.unlock();
}

} // namespace zel
