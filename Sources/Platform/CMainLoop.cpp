#include "Platform/CMainLoop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "Platform/CMainLoopHandlers.h"
#include "Platform/CMonotonicClock.h"
#include "Platform/CRunLoop.h"

namespace zel {

namespace {

// Constant-initialised and trivially destructible, so they can be read at any point of the
// library's life, also after the loop is gone.
std::atomic<CMainLoop*> mainLoop{nullptr};
std::atomic<bool> mainLoopGone{false};

// The owner whose scope the calling thread is in, if any.
thread_local const void* scopeOwner = nullptr;

// Host calls of our timers and watches the calling thread is inside, and whether calls were
// posted meanwhile that wait for the outermost of them to end.
thread_local int32_t hostCallDepth = 0;
thread_local bool postsDeferred = false;

// Counts noteActivity calls; poll timers compare it between their ticks.
std::atomic<uint64_t> pollActivity{0};

// The lock of CHostEntry, recursive, with a bounded wait: made on first use and never destroyed,
// since a host may call in while the library's exit-time destructors run. It lives in the
// library's own storage rather than the heap, so that an unloaded library leaves nothing behind. A mutex and a
// condition of its own rather than a timed mutex, whose timed wait the thread sanitizer does
// not follow.
class CHostEntryLock {
public:
    bool lock(const std::chrono::milliseconds* within)
    {
        const std::thread::id self = std::this_thread::get_id();
        std::unique_lock<std::mutex> guard(mutex);
        if (holder == self) {
            ++depth;
            return true;
        }
        auto isFree = [this] { return depth == 0; };
        if (within == nullptr)
            freed.wait(guard, isFree);
        else if (!freed.wait_for(guard, *within, isFree))
            return false;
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

CMainLoop::CHostEntry::CHostEntry() noexcept : held(hostEntryLock().lock(nullptr)) {}

CMainLoop::CHostEntry::CHostEntry(Bounded) noexcept
{
    const std::chrono::milliseconds within(kEntryWaitMs);
    held = hostEntryLock().lock(&within);
}

CMainLoop::CHostEntry::~CHostEntry()
{
    if (held)
        hostEntryLock().unlock();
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

CMainLoop::COwnerScope::COwnerScope(const void* owner) noexcept : previous(scopeOwner)
{
    scopeOwner = owner;
}

CMainLoop::COwnerScope::~COwnerScope()
{
    scopeOwner = previous;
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
// Timers

int32_t CMainLoop::addTimer(uint64_t intervalNs, TimerProc proc, void* user, TimerId& timer)
{
    return addTimer(intervalNs, proc, user, timer, scopeOwner);
}

int32_t CMainLoop::addTimer(uint64_t intervalNs, TimerProc proc, void* user, TimerId& timer, const void* owner)
{
    Lock lock(stateLock);
    Timer t;
    t.intervalNs = std::clamp(intervalNs, kMinIntervalNs, kMaxIntervalNs);
    t.proc = proc;
    t.user = user;
    t.due = now() + t.intervalNs;
    t.owner = owner;
    t.thread = threadOf(owner);
    const TimerId id = nextTimerId++;
    auto it = timers.emplace(id, t).first;
    if (serving != nullptr && it->second.thread == servingThread) {
        if (const int32_t code = moveToHost(id, it->second)) {
            timers.erase(it);
            return code;
        }
    }
    timer = id;
    return 0;
}

int32_t CMainLoop::addPollTimer(uint64_t intervalNs, TimerProc proc, void* user, TimerId& timer)
{
    return addPollTimer(intervalNs, proc, user, timer, scopeOwner);
}

int32_t CMainLoop::addPollTimer(uint64_t intervalNs, TimerProc proc, void* user, TimerId& timer, const void* owner)
{
    Lock lock(stateLock);
    TimerId id = 0;
    if (const int32_t code = addTimer(intervalNs, proc, user, id, owner))
        return code;
    Timer& t = timers[id];
    t.poll = true;
    t.ownIntervalNs = t.intervalNs;
    t.seenActivity = pollActivity.load(std::memory_order_relaxed);
    t.lastPassAt = now();
    timer = id;
    return 0;
}

void CMainLoop::noteActivity() noexcept
{
    // Release: a timer that reads the new count (acquire) finds the work left before it.
    // Acquire: park() raises the flag and then takes the count with a read-modify-write
    // (acq_rel) too, and all read-modify-writes of the count fall in one order. Either park's
    // comes later and reads this count, or this one comes later, reads from park's release
    // and so sees the flag raised. Nothing stronger is needed, and a relaxed increment would
    // let the flag read miss a loop that parked just before.
    pollActivity.fetch_add(1, std::memory_order_acq_rel);
    CMainLoop* loop = mainLoop.load(std::memory_order_acquire);
    if (loop == nullptr || !loop->pollsParked.load(std::memory_order_relaxed) ||
        loop->parkedWakeSent.exchange(true, std::memory_order_acq_rel))
        return;
    // Once per parked spell. An audio thread gets here only when it runs blocks of an instance
    // the host has not activated; the write neither blocks (the descriptor is non-blocking) nor
    // allocates.
    const int fd = loop->activityWakeFd.load(std::memory_order_acquire);
    if (fd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof(one));
    }
}

void CMainLoop::holdPolls()
{
    Lock lock(stateLock);
    ++pollHolds;
    if (pollsParked.load(std::memory_order_relaxed))
        unparkPolls();
}

void CMainLoop::releasePolls()
{
    Lock lock(stateLock);
    if (pollHolds > 0)
        --pollHolds;
}

int32_t CMainLoop::getParkedTimerCount() const
{
    Lock lock(stateLock);
    int32_t count = 0;
    for (const auto& [id, timer] : timers)
        count += timer.parked ? 1 : 0;
    return count;
}

void CMainLoop::park(TimerId id, Timer& timer)
{
    const uint64_t n = now();
    const bool hosted = timer.place != Place::own;
    if (hosted)
        unregisterHostTimer(id, timer);
    timer.place = Place::own;
    timer.parked = true;
    timer.intervalNs = CIdlePacer::idleInterval(timer.ownIntervalNs);
    timer.due = n + timer.intervalNs;
    parkedWakeSent.store(false, std::memory_order_relaxed);
    pollsParked.store(true, std::memory_order_relaxed);
    // Activity noted after the timer looked and before the flag showed found no parked loop.
    // Taken as a read-modify-write, which orders it against noteActivity's (see there).
    if (pollActivity.fetch_add(0, std::memory_order_acq_rel) != timer.seenActivity)
        unparkPolls();
}

void CMainLoop::unparkPolls()
{
    pollsParked.store(false, std::memory_order_relaxed);
    const uint64_t n = now();
    const uint64_t activity = pollActivity.load(std::memory_order_acquire);
    std::vector<TimerId> parked;
    for (const auto& [id, timer] : timers)
        if (timer.parked)
            parked.push_back(id);
    // The host may call into the loop while a timer is registered: each one is looked up again.
    for (TimerId id : parked) {
        auto it = timers.find(id);
        if (it == timers.end() || !it->second.parked)
            continue;
        Timer& timer = it->second;
        timer.parked = false;
        timer.intervalNs = timer.ownIntervalNs;
        timer.due = n + timer.intervalNs;
        timer.seenActivity = activity;
        timer.pace.noteWork();
        timer.lastPassAt = n;
        place(id, timer);
    }
}

void CMainLoop::unparkOnActivity()
{
    if (!pollsParked.load(std::memory_order_relaxed))
        return;
    Lock lock(stateLock);
    const uint64_t activity = pollActivity.load(std::memory_order_acquire);
    for (const auto& [id, timer] : timers) {
        if (timer.parked && timer.seenActivity != activity) {
            unparkPolls();
            return;
        }
    }
}

void CMainLoop::repace(TimerId id, Timer& timer)
{
    const uint64_t n = now();
    const uint64_t activity = pollActivity.load(std::memory_order_acquire);
    const bool quiet = activity == timer.seenActivity;
    if (quiet) {
        timer.pace.noteQuietPass(n > timer.lastPassAt ? n - timer.lastPassAt : 0);
    } else {
        timer.seenActivity = activity;
        timer.pace.noteWork();
    }
    timer.lastPassAt = n;
    if (timer.parked) {
        // Run by pump() while parked: activity brings every parked timer back.
        if (!quiet)
            unparkPolls();
        return;
    }
    if (quiet && pollHolds == 0) {
        park(id, timer);
        return;
    }
    const uint64_t wanted = timer.pace.intervalFor(timer.ownIntervalNs);
    if (wanted == timer.intervalNs)
        return;
    const bool hosted = timer.place != Place::own;
    if (hosted)
        unregisterHostTimer(id, timer);
    timer.intervalNs = wanted;
    timer.due = n + wanted;
    timer.place = Place::own;
    if (hosted)
        moveToHost(id, timer); // a refusal leaves the timer in the own queue
}

void CMainLoop::removeTimer(TimerId timer)
{
    Lock lock(stateLock);
    auto it = timers.find(timer);
    const std::thread::id self = std::this_thread::get_id();
    // A call on another thread may still use the timer's user: it ends first.
    while (it != timers.end() && it->second.callOn != std::thread::id() && it->second.callOn != self) {
        callEnded.wait(lock);
        it = timers.find(timer);
    }
    if (it == timers.end())
        return;
    if (it->second.place != Place::own)
        unregisterHostTimer(timer, it->second);
    releaseHandler(it->second);
    timers.erase(it);
}

int32_t CMainLoop::getTimerCount() const
{
    Lock lock(stateLock);
    return int32_t(timers.size());
}

int32_t CMainLoop::getQueuedTimerCount() const
{
    Lock lock(stateLock);
    int32_t count = 0;
    for (const auto& [id, timer] : timers)
        count += timer.place == Place::own ? 1 : 0;
    return count;
}

void CMainLoop::callTimer(Lock& lock, TimerId id, Timer& timer)
{
    const TimerProc proc = timer.proc;
    void* const user = timer.user;
    timer.callOn = std::this_thread::get_id();
    lock.unlock();
    proc(id, user);
    lock.lock();
    // The call may have removed this timer or others, so the record is looked up again.
    auto it = timers.find(id);
    if (it != timers.end()) {
        it->second.callOn = std::thread::id();
        if (it->second.poll)
            repace(id, it->second);
    }
    callEnded.notify_all();
}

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

int32_t CMainLoop::pump()
{
    int32_t ran = runPosts();
    unparkOnActivity();

    Lock lock(stateLock);
    const std::thread::id self = std::this_thread::get_id();
    const uint64_t n = now();
    std::vector<std::pair<uint64_t, TimerId>> due;
    for (const auto& [id, timer] : timers)
        if (timer.place == Place::own && timer.due <= n && timer.thread == self)
            due.emplace_back(timer.due, id);
    std::sort(due.begin(), due.end());
    for (const auto& [when, id] : due) {
        // An earlier call may have removed the timer, handed it to a host or to another thread,
        // or a pump nested in a call may be running it.
        auto it = timers.find(id);
        if (it == timers.end() || it->second.place != Place::own || it->second.due > n || it->second.thread != self ||
            it->second.callOn != std::thread::id())
            continue;
        Timer& timer = it->second;
        const uint64_t behind = n - timer.due;
        timer.due += (behind / timer.intervalNs + 1) * timer.intervalNs;
        callTimer(lock, id, timer);
        ++ran;
    }
    return ran + pollWatches(lock);
}

// ---------------------------------------------------------------------------------------------
// Descriptor watches

int32_t CMainLoop::addWatch(int fd, WatchProc proc, void* user, WatchId& watch)
{
    if (fd < 0 || proc == nullptr)
        return kNoMainLoop;
    Lock lock(stateLock);
    Watch w;
    w.fd = fd;
    w.proc = proc;
    w.user = user;
    w.owner = scopeOwner;
    w.thread = threadOf(scopeOwner);
    const WatchId id = nextWatchId++;
    auto it = watches.emplace(id, w).first;
    if (serving != nullptr && it->second.thread == servingThread) {
        it->second.handler = new CHostWatch(this, id);
        const int32_t result = serving->addWatch(it->second.handler, fd);
        if (result != 0) {
            it->second.handler->loop.store(nullptr, std::memory_order_release);
            it->second.handler->release();
            watches.erase(it);
            return result;
        }
    }
    watch = id;
    return 0;
}

void CMainLoop::removeWatch(WatchId watch)
{
    Lock lock(stateLock);
    auto it = watches.find(watch);
    const std::thread::id self = std::this_thread::get_id();
    while (it != watches.end() && it->second.callOn != std::thread::id() && it->second.callOn != self) {
        callEnded.wait(lock);
        it = watches.find(watch);
    }
    if (it == watches.end())
        return;
    unregisterHostWatch(it->second);
    watches.erase(it);
}

int32_t CMainLoop::getWatchCount() const
{
    Lock lock(stateLock);
    return int32_t(watches.size());
}

void CMainLoop::unregisterHostWatch(Watch& watch)
{
    if (watch.handler == nullptr)
        return;
    if (serving != nullptr)
        serving->removeWatch(watch.handler);
    watch.handler->loop.store(nullptr, std::memory_order_release);
    watch.handler->release();
    watch.handler = nullptr;
}

void CMainLoop::placeWatch(WatchId id, Watch& watch)
{
    const bool toHost = serving != nullptr && watch.thread == servingThread;
    if (toHost == (watch.handler != nullptr))
        return;
    if (!toHost) {
        unregisterHostWatch(watch);
        return;
    }
    watch.handler = new CHostWatch(this, id);
    if (serving->addWatch(watch.handler, watch.fd) != 0) {
        // Refused: pump() keeps polling it.
        watch.handler->loop.store(nullptr, std::memory_order_release);
        watch.handler->release();
        watch.handler = nullptr;
    }
}

void CMainLoop::callWatch(Lock& lock, WatchId id, Watch& watch)
{
    const WatchProc proc = watch.proc;
    void* const user = watch.user;
    const int fd = watch.fd;
    watch.callOn = std::this_thread::get_id();
    lock.unlock();
    proc(id, fd, user);
    lock.lock();
    auto it = watches.find(id);
    if (it != watches.end())
        it->second.callOn = std::thread::id();
    callEnded.notify_all();
}

void CMainLoop::onHostWatch(WatchId id)
{
    noteCaller();
    Lock lock(stateLock);
    auto it = watches.find(id);
    if (it == watches.end() || it->second.handler == nullptr || it->second.thread != std::this_thread::get_id() ||
        it->second.callOn != std::thread::id())
        return;
    callWatch(lock, id, it->second);
}

int32_t CMainLoop::pollWatches(Lock& lock)
{
    const std::thread::id self = std::this_thread::get_id();
    std::vector<WatchId> ids;
    std::vector<pollfd> fds;
    for (const auto& [id, watch] : watches) {
        if (watch.handler == nullptr && watch.thread == self && watch.callOn == std::thread::id()) {
            ids.push_back(id);
            fds.push_back(pollfd{watch.fd, POLLIN, 0});
        }
    }
    if (fds.empty() || ::poll(fds.data(), nfds_t(fds.size()), 0) <= 0)
        return 0;
    int32_t ran = 0;
    for (size_t i = 0; i < ids.size(); ++i) {
        // A hang-up or error is reported too, so the watcher learns that its descriptor died.
        if (fds[i].revents == 0)
            continue;
        // An earlier call may have removed the watch or handed it elsewhere.
        auto it = watches.find(ids[i]);
        if (it == watches.end() || it->second.handler != nullptr || it->second.thread != self ||
            it->second.callOn != std::thread::id())
            continue;
        callWatch(lock, ids[i], it->second);
        ++ran;
    }
    return ran;
}

// ---------------------------------------------------------------------------------------------
// Posted calls

void CMainLoop::post(std::function<void()> call)
{
    std::lock_guard<std::mutex> guard(postLock);
    posts.push_back(CPost{0, std::move(call)});
    if (hostCallDepth > 0 && wakeRegistered)
        postsDeferred = true;
    else
        wakeLocked();
}

CMainLoop::PostId CMainLoop::postCancelable(std::function<void()> call)
{
    std::lock_guard<std::mutex> guard(postLock);
    const PostId id = ++lastPostId;
    posts.push_back(CPost{id, std::move(call)});
    if (hostCallDepth > 0 && wakeRegistered)
        postsDeferred = true;
    else
        wakeLocked();
    return id;
}

void CMainLoop::enterHostCall() noexcept
{
    ++hostCallDepth;
}

void CMainLoop::leaveHostCall()
{
    if (--hostCallDepth > 0 || !std::exchange(postsDeferred, false))
        return;
    // The host would have woken us for these right after this call: they run now instead, and
    // what they post in turn wakes the host as usual.
    runPosts();
}

bool CMainLoop::cancelPost(PostId id)
{
    if (id == 0)
        return false;
    std::lock_guard<std::mutex> guard(postLock);
    for (auto it = posts.begin(); it != posts.end(); ++it) {
        if (it->id == id) {
            posts.erase(it);
            return true;
        }
    }
    return false;
}

void CMainLoop::wakeLocked()
{
    if (wakeFd >= 0 && wakeRegistered) {
        // A full counter (EAGAIN) is already readable, which is all the host needs to know.
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof(one));
    }
}

int32_t CMainLoop::getPendingPostCount() const
{
    std::lock_guard<std::mutex> guard(postLock);
    return int32_t(posts.size());
}

int32_t CMainLoop::runPosts()
{
    std::deque<CPost> batch;
    {
        std::lock_guard<std::mutex> guard(postLock);
        batch.swap(posts);
    }
    for (CPost& post : batch)
        post.call();
    return int32_t(batch.size());
}

void CMainLoop::onWake()
{
    noteCaller();
    {
        std::lock_guard<std::mutex> guard(postLock);
        // Reset the counter before taking the queue: a post made after this point writes again.
        uint64_t count = 0;
        if (wakeFd >= 0)
            [[maybe_unused]] const ssize_t got = ::read(wakeFd, &count, sizeof(count));
    }
    runPosts();
    // The wake may have come from noteActivity for parked poll timers.
    unparkOnActivity();
}

// ---------------------------------------------------------------------------------------------
// Host run loop

CRunLoop* CMainLoop::getRunLoop() const
{
    Lock lock(stateLock);
    return serving;
}

bool CMainLoop::attachRunLoop(CRunLoop* runLoop)
{
    if (runLoop == nullptr)
        return false;
    Lock lock(stateLock);
    for (Attachment& a : attachments) {
        if (a.runLoop == runLoop) {
            ++a.count;
            return true;
        }
    }
    runLoop->addRef();
    attachments.push_back(Attachment{runLoop, 1, scopeOwner, threadOf(scopeOwner)});
    serve();
    return true;
}

void CMainLoop::detachRunLoop(CRunLoop* runLoop)
{
    Lock lock(stateLock);
    for (size_t i = 0; i < attachments.size(); ++i) {
        if (attachments[i].runLoop != runLoop)
            continue;
        if (--attachments[i].count > 0)
            return;
        attachments.erase(attachments.begin() + ptrdiff_t(i));
        // The old loop is still referenced here: serve() withdraws from it first.
        serve();
        runLoop->release();
        return;
    }
}

void CMainLoop::serve()
{
    CRunLoop* next = attachments.empty() ? nullptr : attachments.front().runLoop;
    const std::thread::id nextThread = attachments.empty() ? std::thread::id() : attachments.front().thread;
    if (next == serving && nextThread == servingThread)
        return;

    // The host is never called under postLock: it may run our handlers from inside its calls.
    if (serving != nullptr) {
        withdrawLanes();
        for (auto& [id, watch] : watches)
            unregisterHostWatch(watch);
        bool watched = false;
        {
            std::lock_guard<std::mutex> guard(postLock);
            watched = std::exchange(wakeRegistered, false);
        }
        if (watched)
            serving->removeWatch(wakeHandler);
    }

    serving = next;
    servingThread = nextThread;
    if (serving == nullptr)
        return;

    for (auto& [id, timer] : timers)
        place(id, timer);
    for (auto& [id, watch] : watches)
        placeWatch(id, watch);

    int fd = -1;
    {
        std::lock_guard<std::mutex> guard(postLock);
        if (wakeFd < 0) {
            wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
            activityWakeFd.store(wakeFd, std::memory_order_release);
        }
        fd = wakeFd;
    }
    if (fd < 0)
        return; // posted calls then wait for pump()
    if (wakeHandler == nullptr)
        wakeHandler = new CWakeHandler(this);
    const bool watched = serving->addWatch(wakeHandler, fd) == 0;
    std::lock_guard<std::mutex> guard(postLock);
    wakeRegistered = watched;
    if (watched && !posts.empty()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof(one));
    }
}

} // namespace zel
