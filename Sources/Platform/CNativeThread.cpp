/*
 * Wraps a joinable pthread together with the attributes it was created with. A successful start
 * sets the started flag and keeps the attributes initialised until join destroys them and clears
 * the flag, after which the object can start again. Creation goes through one process-wide atomic
 * function pointer that setCreateFunction swaps. The static helpers work without an object.
 */
#include "Platform/CNativeThread.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstring>

namespace zel {

namespace {

std::atomic<CNativeThread::CreateFunction> createFunction{&pthread_create};

void setDefaultAttributes(pthread_attr_t* attributes) noexcept
{
    pthread_attr_setdetachstate(attributes, PTHREAD_CREATE_JOINABLE);
}

// Results are not checked: an attribute the system rejects shows up as a creation failure.
void setHighPriorityAttributes(pthread_attr_t* attributes) noexcept
{
    // Without explicit scheduling the new thread would inherit its creator's policy and the
    // settings below would be ignored.
    pthread_attr_setinheritsched(attributes, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(attributes, SCHED_RR);
    sched_param parameters{};
    parameters.sched_priority = sched_get_priority_max(SCHED_RR);
    pthread_attr_setschedparam(attributes, &parameters);
    pthread_attr_setscope(attributes, PTHREAD_SCOPE_SYSTEM);
}

} // namespace

CNativeThread::~CNativeThread()
{
    assert(!started && "a started thread must be joined before its object goes");
}

CNativeThread::StartResult CNativeThread::start(EntryFunction entry, void* argument,
                                                bool highPriority) noexcept
{
    assert(!started);
    if (pthread_attr_init(&attributes) != 0)
        return StartResult::attributesFailed;
    setDefaultAttributes(&attributes);
    if (highPriority)
        setHighPriorityAttributes(&attributes);

    const CreateFunction create = createFunction.load(std::memory_order_acquire);
    pthread_t h{};
    int result = create(&h, &attributes, entry, argument);
    // Only EPERM on a high-priority request is retried; other errors fail at once.
    if (result == EPERM && highPriority) {
        // Real-time scheduling needs a privilege that ordinary users lack: run the thread
        // with the scheduling it would have had without the request.
        pthread_attr_destroy(&attributes);
        if (pthread_attr_init(&attributes) != 0)
            return StartResult::attributesFailed;
        setDefaultAttributes(&attributes);
        result = create(&h, &attributes, entry, argument);
    }
    if (result != 0) {
        pthread_attr_destroy(&attributes);
        return StartResult::createFailed;
    }
    // Stored only after success, so a failed start leaves the previous handle in place.
    handle = h;
    started = true;
    return StartResult::started;
}

void CNativeThread::join() noexcept
{
    assert(started);
    if (!started)
        return;
    pthread_join(handle, nullptr);
    pthread_attr_destroy(&attributes);
    started = false;
}

int32_t CNativeThread::currentSystemId() noexcept
{
    return int32_t(gettid());
}

// The id is looked up within this process only. A failure other than ESRCH does not count as
// ended.
bool CNativeThread::hasEnded(int32_t systemId) noexcept
{
    // Signal 0 is only looked up: the thread is not disturbed.
    return systemId > 0 && syscall(SYS_tgkill, getpid(), systemId, 0) != 0 && errno == ESRCH;
}

void CNativeThread::setCurrentName(const char* utf8) noexcept
{
    char name[kMaxNameBytes + 1];
    size_t length = std::strlen(utf8);
    if (length > size_t(kMaxNameBytes)) {
        // The byte tested is the first one dropped. With 14 ASCII bytes and then a two-byte
        // character, the cut at 15 meets a continuation byte and moves back to 14.
        length = kMaxNameBytes;
        // Back off over continuation bytes so the cut falls before a character's lead byte.
        while (length > 0 && (uint8_t(utf8[length]) & 0xC0) == 0x80)
            --length;
    }
    std::memcpy(name, utf8, length);
    name[length] = 0;
    pthread_setname_np(pthread_self(), name);
}

int32_t CNativeThread::getOnlineProcessorCount() noexcept
{
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 on failure, which becomes 1 here.
    return count < 1 ? 1 : count > INT32_MAX ? INT32_MAX : int32_t(count);
}

CNativeThread::CreateFunction CNativeThread::setCreateFunction(CreateFunction create) noexcept
{
    // Null restores pthread_create, so the stored pointer is never null and start can call it
    // unchecked.
    return createFunction.exchange(create != nullptr ? create : &pthread_create,
                                   std::memory_order_acq_rel);
}

} // namespace zel
