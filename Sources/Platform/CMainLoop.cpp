// The main loop itself: the process-wide one, host entries, owners and the thread the host
// serves from.

#include "Platform/CMainLoop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "Platform/CMainLoopHandlers.h"
#include "Platform/CMonotonicClock.h"
#include "Platform/CRunLoop.h"
#include "Platform/CThreadMarks.h"

namespace zel {

namespace {

// Constant-initialised and trivially destructible, so they can be read at any point of the
// library's life, also after the loop is gone.
std::atomic<CMainLoop*> mainLoop{nullptr};
std::atomic<bool> mainLoopGone{false};

// The owner whose scope the calling thread is in, if any.
thread_local const void* threadScopeOwner = nullptr;

// The host entries of this thread that waited for another thread's, and the longest wait.
thread_local uint64_t threadEntryWaits = 0;
thread_local uint64_t threadLongestEntryWaitNs = 0;

// The threads that hold their calls into the host back now (CHoldHostCalls, and calls into the
// host running), with the depth of that. Not thread-locals: the module's thread-locals are made
// by the loader at a thread's first access.
CThreadMarks<64> hostCallHolds;

bool holdsHostCalls() noexcept
{
    return hostCallHolds.get() != 0;
}

// A hold that found no free mark is not counted, in or out.
bool enterHold() noexcept
{
    return hostCallHolds.set(hostCallHolds.get() + 1);
}

void leaveHold(bool counted) noexcept
{
    if (counted)
        hostCallHolds.set(hostCallHolds.get() - 1);
}

struct CHostCallHold {
    CHostCallHold() noexcept : counted(enterHold()) {}
    ~CHostCallHold() { leaveHold(counted); }
    const bool counted;
    CHostCallHold(const CHostCallHold&) = delete;
    CHostCallHold& operator=(const CHostCallHold&) = delete;
};

// Makes a call into the host, the thread's calls held back while it runs: the host may hold
// its locks while it calls back in.
void runHostCall(const std::function<void()>& call)
{
    const CHostCallHold hold;
    call();
}

// The lock of CHostEntry, recursive, with a bounded wait: made on first use and never destroyed,
// since a host may call in while the library's exit-time destructors run. It lives in the
// library's own storage rather than the heap, so that an unloaded library leaves nothing behind. A mutex and a
// condition of its own rather than a timed mutex, whose timed wait the thread sanitizer does
// not follow.
class CHostEntryLock {
public:
    // within: null waits as long as it takes; attempt: no wait at all.
    bool lock(const std::chrono::milliseconds* within, bool attempt = false)
    {
        const std::thread::id self = std::this_thread::get_id();
        std::unique_lock<std::mutex> guard(mutex);
        if (holder == self) {
            ++depth;
            return true;
        }
        auto isFree = [this] { return depth == 0; };
        if (!isFree() && attempt)
            return false;
        if (!isFree()) {
            const uint64_t start = CMonotonicClock::nanoseconds();
            bool got = true;
            if (within == nullptr)
                freed.wait(guard, isFree);
            else
                got = freed.wait_for(guard, *within, isFree);
            ++threadEntryWaits;
            threadLongestEntryWaitNs = std::max(threadLongestEntryWaitNs, CMonotonicClock::nanoseconds() - start);
            if (!got)
                return false;
        }
        holder = self;
        depth = 1;
        return true;
    }

    void unlock()
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (--depth > 0)
            return;
        holder = std::thread::id();
        freed.notify_one();
    }

    bool heldBySelf()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return depth > 0 && holder == std::this_thread::get_id();
    }

private:
    std::mutex mutex;
    std::condition_variable freed;
    std::thread::id holder;
    int32_t depth = 0;
};

CHostEntryLock& hostEntryLock()
{
    alignas(CHostEntryLock) static unsigned char storage[sizeof(CHostEntryLock)];
    static CHostEntryLock* lock = new (storage) CHostEntryLock;
    return *lock;
}

// Made on first use and shut down at the library's unload, in reverse order with the other
// exit-time destructors. A static object's destructor is registered for this library alone;
// a plain atexit is not under every runtime (ThreadSanitizer's runs it at process exit, after
// the library is gone).
struct CMainLoopLifetime {
    CMainLoopLifetime() { mainLoop.store(new CMainLoop, std::memory_order_release); }
    ~CMainLoopLifetime() { CMainLoop::shutdownMain(); }
};

} // namespace

CMainLoop* CMainLoop::getMain() noexcept
{
    if (mainLoopGone.load(std::memory_order_acquire))
        return nullptr;
    static const CMainLoopLifetime lifetime;
    (void)lifetime;
    return mainLoop.load(std::memory_order_acquire);
}

void CMainLoop::shutdownMain() noexcept
{
    mainLoopGone.store(true, std::memory_order_release);
    delete mainLoop.exchange(nullptr, std::memory_order_acq_rel);
}

CMainLoop* CMainLoop::processLoop() noexcept
{
    return mainLoop.load(std::memory_order_acquire);
}

CMainLoop::CHostEntry::CHostEntry() noexcept : held(hostEntryLock().lock(nullptr)) {}

CMainLoop::CHostEntry::CHostEntry(Bounded) noexcept
{
    const std::chrono::milliseconds within(kEntryWaitMs);
    held = hostEntryLock().lock(&within);
}

CMainLoop::CHostEntry::CHostEntry(Attempt) noexcept : held(hostEntryLock().lock(nullptr, true)) {}

CMainLoop::CHostEntry::~CHostEntry()
{
    if (!held)
        return;
    hostEntryLock().unlock();
    if (!hostEntryLock().heldBySelf())
        releaseHeldCalls();
}

uint64_t CMainLoop::CHostEntry::getWaitCount() noexcept
{
    return threadEntryWaits;
}

uint64_t CMainLoop::CHostEntry::getLongestWaitNs() noexcept
{
    return threadLongestEntryWaitNs;
}

bool CMainLoop::callHost(std::function<void()> call, const void* owner)
{
    if (!call)
        return true;
    CMainLoop* loop = getMain();
    if (holdsHostCalls() || hostEntryLock().heldBySelf()) {
        // Once the library is going nothing leaves any more.
        if (loop != nullptr)
            loop->holdCall(owner, std::move(call));
        return false;
    }
    // After the calls held before it.
    if (owner != nullptr)
        releaseHeldCalls(owner);
    else
        releaseHeldCalls();
    runHostCall(call);
    return true;
}

CMainLoop::CHoldHostCalls::CHoldHostCalls() noexcept : counted(enterHold()) {}

CMainLoop::CHoldHostCalls::~CHoldHostCalls()
{
    leaveHold(counted);
}

bool CMainLoop::areHostCallsHeld() noexcept
{
    return holdsHostCalls();
}

void CMainLoop::releaseHeldCalls(const void* owner)
{
    releaseHeld(owner);
}

void CMainLoop::releaseHeldCalls()
{
    releaseHeld(nullptr);
}

void CMainLoop::releaseHeld(const void* owner)
{
    if (holdsHostCalls() || hostEntryLock().heldBySelf())
        return;
    CMainLoop* loop = processLoop();
    if (loop == nullptr)
        return;
    // One at a time, each taken under the lock: an instance that goes on another thread
    // meanwhile takes the rest with it.
    std::function<void()> call;
    while (loop->takeHeldCall(owner, call)) {
        runHostCall(call);
        call = nullptr;
    }
}

void CMainLoop::holdCall(const void* owner, std::function<void()> call)
{
    {
        std::lock_guard<std::mutex> guard(heldLock);
        heldCalls.push_back(CHeldCall{owner, std::this_thread::get_id(), std::move(call)});
    }
    // The owner's next main-thread turn may be a poll timer parked for want of work.
    noteActivity();
}

bool CMainLoop::takeHeldCall(const void* owner, std::function<void()>& call)
{
    const std::thread::id self = std::this_thread::get_id();
    {
        // Every entry's end asks: most find nothing, without the state lock.
        std::lock_guard<std::mutex> guard(heldLock);
        if (heldCalls.empty())
            return false;
    }
    // The state lock first, for the owners' threads; never the other way round.
    Lock lock(stateLock);
    std::lock_guard<std::mutex> guard(heldLock);
    for (auto it = heldCalls.begin(); it != heldCalls.end(); ++it) {
        bool leaves;
        if (it->owner == nullptr)
            leaves = it->thread == self;
        else if (it->owner == owner)
            leaves = true;
        else {
            // Another owner's call leaves on that owner's thread (the thread that raised it
            // when the loop does not know the owner).
            auto known = owners.find(it->owner);
            leaves = (known != owners.end() ? known->second : it->thread) == self;
        }
        if (leaves) {
            call = std::move(it->call);
            heldCalls.erase(it);
            return true;
        }
    }
    return false;
}

void CMainLoop::dropHeldCalls(const void* owner) noexcept
{
    CMainLoop* loop = processLoop();
    if (loop == nullptr || owner == nullptr)
        return;
    std::deque<CHeldCall> dropped;
    {
        std::lock_guard<std::mutex> guard(loop->heldLock);
        for (auto it = loop->heldCalls.begin(); it != loop->heldCalls.end();) {
            if (it->owner == owner) {
                dropped.push_back(std::move(*it));
                it = loop->heldCalls.erase(it);
            } else {
                ++it;
            }
        }
    }
    // What the calls keep (the host's handler) is let go of outside the lock.
}

int32_t CMainLoop::getHeldCallCount() noexcept
{
    CMainLoop* loop = processLoop();
    if (loop == nullptr)
        return 0;
    std::lock_guard<std::mutex> guard(loop->heldLock);
    return int32_t(loop->heldCalls.size());
}

int32_t CMainLoop::getHeldCallCount(const void* owner) noexcept
{
    CMainLoop* loop = processLoop();
    if (loop == nullptr)
        return 0;
    std::lock_guard<std::mutex> guard(loop->heldLock);
    return int32_t(std::count_if(loop->heldCalls.begin(), loop->heldCalls.end(),
                                 [owner](const CHeldCall& held) { return held.owner == owner; }));
}

CMainLoop::CMainLoop() = default;

CMainLoop::~CMainLoop()
{
    Lock lock(stateLock);
    CRunLoop* host = serving;
    withdrawLanes();
    for (auto& [id, timer] : timers)
        releaseHandler(timer);
    timers.clear();
    for (auto& [id, watch] : watches)
        unregisterHostWatch(watch);
    watches.clear();
    if (wakeHandler != nullptr) {
        if (host != nullptr && wakeRegistered)
            host->removeWatch(wakeHandler);
        wakeHandler->loop.store(nullptr, std::memory_order_release);
        wakeHandler->release();
        wakeHandler = nullptr;
    }
    serving = nullptr;
    for (Attachment& a : attachments)
        a.runLoop->release();
    attachments.clear();
    std::lock_guard<std::mutex> guard(postLock);
    activityWakeFd.store(-1, std::memory_order_release);
    if (wakeFd >= 0)
        ::close(wakeFd);
    wakeFd = -1;
    posts.clear();
    std::lock_guard<std::mutex> heldGuard(heldLock);
    heldCalls.clear();
}

void CMainLoop::setClock(Clock newClock)
{
    Lock lock(stateLock);
    clock = std::move(newClock);
}

uint64_t CMainLoop::now() const
{
    Lock lock(stateLock);
    return clock ? clock() : CMonotonicClock::nanoseconds();
}

// ---------------------------------------------------------------------------------------------
// Owners

CMainLoop::COwnerScope::COwnerScope(const void* owner) noexcept : previous(threadScopeOwner)
{
    threadScopeOwner = owner;
}

CMainLoop::COwnerScope::~COwnerScope()
{
    threadScopeOwner = previous;
}

const void* CMainLoop::ownerInScope() noexcept
{
    return threadScopeOwner;
}

std::thread::id CMainLoop::threadOf(const void* owner) const
{
    if (owner != nullptr) {
        auto it = owners.find(owner);
        if (it != owners.end())
            return it->second;
    }
    return std::this_thread::get_id();
}

void CMainLoop::setOwnerThread(const void* owner, std::thread::id thread)
{
    if (owner == nullptr)
        return;
    Lock lock(stateLock);
    owners[owner] = thread;
    std::vector<TimerId> moved;
    for (auto& [id, timer] : timers) {
        if (timer.owner == owner && timer.thread != thread) {
            timer.thread = thread;
            moved.push_back(id);
        }
    }
    std::vector<WatchId> movedWatches;
    for (auto& [id, watch] : watches) {
        if (watch.owner == owner && watch.thread != thread) {
            watch.thread = thread;
            movedWatches.push_back(id);
        }
    }
    for (Attachment& a : attachments)
        if (a.owner == owner)
            a.thread = thread;
    // The serving loop may now run for another thread: serve() hands everything over afresh.
    if (!attachments.empty() && attachments.front().thread != servingThread) {
        serve();
        return;
    }
    for (TimerId id : moved) {
        auto it = timers.find(id);
        if (it != timers.end())
            place(id, it->second);
    }
    for (WatchId id : movedWatches) {
        auto it = watches.find(id);
        if (it != watches.end())
            placeWatch(id, it->second);
    }
}

void CMainLoop::forgetOwner(const void* owner)
{
    Lock lock(stateLock);
    owners.erase(owner);
}

// ---------------------------------------------------------------------------------------------
// Following the host's thread

void CMainLoop::addThreadFollower(const void* owner, ThreadFollower proc, void* user)
{
    followers.add(owner, proc, user);
}

void CMainLoop::removeThreadFollower(const void* owner, ThreadFollower proc, void* user)
{
    followers.remove(owner, proc, user);
}

int32_t CMainLoop::getThreadMoveCount() const
{
    Lock lock(stateLock);
    return threadMoves;
}

void CMainLoop::followCaller()
{
    const std::thread::id self = std::this_thread::get_id();
    if (serving == nullptr || self == servingThread) {
        strangerCalls = 0;
        return;
    }
    if (self != strangerThread) {
        strangerThread = self;
        strangerCalls = 0;
    }
    if (++strangerCalls < kFollowAfterCalls)
        return;
    // Never while the old thread is inside a call of ours: the two would run the same editor
    // at once. The next call from the new thread tries again.
    const std::thread::id old = servingThread;
    for (const auto& [id, timer] : timers)
        if (timer.callOn == old)
            return;
    for (const auto& [id, watch] : watches)
        if (watch.callOn == old)
            return;
    strangerCalls = 0;
    ++threadMoves;
    // Everything the loop served for the old thread is the new one's now; the host keeps its
    // registrations, only the thread that may run them changes.
    servingThread = self;
    for (Attachment& a : attachments)
        if (a.thread == old)
            a.thread = self;
    for (auto& [owner, thread] : owners)
        if (thread == old)
            thread = self;
    for (auto& [id, timer] : timers) {
        if (timer.thread == old) {
            timer.thread = self;
            place(id, timer);
        }
    }
    for (auto& [id, watch] : watches) {
        if (watch.thread == old) {
            watch.thread = self;
            placeWatch(id, watch);
        }
    }
}

void CMainLoop::noteCaller()
{
    const std::thread::id self = std::this_thread::get_id();
    std::vector<const void*> here;
    {
        Lock lock(stateLock);
        followCaller();
        for (const auto& [owner, thread] : owners)
            if (thread == self)
                here.push_back(owner);
    }
    // Outside the state lock: a follower may add or move timers of its own.
    followers.tell(here);
}
} // namespace zel
