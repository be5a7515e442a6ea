#include "Audio/Preparation/CPreparationThread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "Audio/Preparation/CPreparationClient.h"
#include "Platform/CNativeThread.h"

namespace zel {

namespace {

// Whether the state below lives: a write queued as the process exits, after it went, wakes
// nothing.
constinit std::atomic<bool> stateAlive{false};

constinit std::atomic<CPreparationThread::CBeforeWaitHook> beforeWaitHook{nullptr};

struct CPreparationState {
    // Serialises enlist and withdraw, so that the thread is started and joined by one caller at
    // a time. The thread itself never takes it.
    std::mutex lifetime;
    // Guards clients, serving, stopping; the thread sleeps on `changed` under it.
    std::mutex lock;
    std::condition_variable changed;
    std::condition_variable served;
    std::vector<CPreparationClient*> clients;
    // The client whose prepare runs now, outside the lock: a withdrawal waits for it.
    CPreparationClient* serving = nullptr;
    // Whether that client had something to make when its prepare began.
    bool servingMakes = false;
    bool stopping = false;
    // CPause objects alive.
    int32_t pauses = 0;
    CNativeThread thread;
    std::atomic<bool> running{false};
    std::atomic<uint64_t> passes{0};
    std::atomic<uint64_t> prepared{0};
    std::atomic<int32_t> playingIntervalMs{CPreparationThread::kPlayingIntervalMs};
    std::atomic<bool> pointsHoldBusyPace{false};
    std::atomic<int32_t> lookIntervalMs{0};
    // Waits at the busy pace, and those among them within two blocks after something made.
    std::atomic<uint64_t> busyWaits{0};
    std::atomic<uint64_t> busyWaitsAfterMaking{0};
    // The thread's own handle while it runs (0 before): its own writes are noted apart.
    std::atomic<uint64_t> passThread{0};
    // The thread's alone: a write it queued for the blocks in its pass (a host's point written,
    // whose filters hand the blocks a band count's settings, or a gain).
    bool handedByPass = false;
    // Under the lock: set by expectWork, taken by the thread's next pass. Set under the lock
    // the thread holds from its look to its wait, a hint cannot land between the two unseen.
    bool workExpected = false;

    CPreparationState() { stateAlive.store(true, std::memory_order_release); }

    // Set once the module is being finalised: no thread is started again.
    bool closed = false;

    // Ends the thread whoever is still enlisted; a client left is served no more.
    void end()
    {
        stateAlive.store(false, std::memory_order_release);
        std::lock_guard<std::mutex> life(lifetime);
        closed = true;
        if (!running.load(std::memory_order_acquire))
            return;
        {
            std::lock_guard<std::mutex> guard(lock);
            stopping = true;
            changed.notify_all();
        }
        thread.join();
        running.store(false, std::memory_order_release);
    }

    // Where nothing ended it first (a binary that links the framework itself, at its exit).
    ~CPreparationState() { end(); }
};

CPreparationState& state()
{
    static CPreparationState s;
    return s;
}

void runPasses(CPreparationState& s)
{
    using Clock = std::chrono::steady_clock;
    using Ms = std::chrono::milliseconds;
    // A host's blocks come up to some 40 ms apart (2048 frames at 48 kHz), and a look between two
    // of them sees no new block: the playing pace holds for a while after the last.
    constexpr auto kBusyHold = Ms(CPreparationThread::kBusyHoldMs);
    constexpr auto kPlayingHold = Ms(CPreparationThread::kPlayingHoldMs);
    auto lastPlaying = Clock::now() - kPlayingHold;
    // The last pass that set the busy pace.
    auto lastAsked = Clock::now() - kBusyHold;
    // Blocks still to sound at the busy pace: what a pass made (or wrote, or was told of) is
    // taken by the next block, which asks at once for what follows from it (a layout's settings
    // and designs); two, since one may have been under way as the pass ran.
    int32_t blocksToTake = 0;
    // The same counted from the last pass that made something or handed the blocks a setting of
    // its own making (the busy pace's share that went to work made, for a benchmark).
    int32_t blocksAfterMaking = 0;
    std::unique_lock<std::mutex> guard(s.lock);
    while (!s.stopping) {
        bool playing = false;
        bool busy = false;
        bool made = false;
        // Clients may come and go while one is served: the index walks what is there.
        for (size_t i = 0; i < s.clients.size() && !s.stopping; ++i) {
            CPreparationClient* client = s.clients[i];
            if (client->isPreparationUrgent())
                playing = true;
            if (s.pauses != 0 || !client->hasPreparationWork())
                continue;
            const bool makes = client->hasWorkToMake();
            const bool making = makes || s.pointsHoldBusyPace.load(std::memory_order_relaxed);
            s.serving = client;
            s.servingMakes = making;
            guard.unlock();
            const bool done = client->prepare();
            guard.lock();
            s.serving = nullptr;
            s.served.notify_all();
            if (done)
                s.prepared.fetch_add(1, std::memory_order_relaxed);
            // Work not done (the instance was busy) is looked at again soon, and so is a client
            // that had something to make: more may follow. Points written need nothing more.
            if (!done || making)
                busy = true;
            made = made || makes;
        }
        s.passes.fetch_add(1, std::memory_order_release);
        if (s.stopping)
            break;
        const auto now = Clock::now();
        // Something made (a layout, the old one let go), work the instance was too busy for, a
        // write queued for the blocks off the audio thread, or one of the thread's own (a band
        // count's frequencies, from which a block asks a layout): the blocks may ask for more
        // from their next one on. Not a while after it by the clock: a lane's layouts, a second
        // or so apart, would each hold the fast pace for a fifth of a second of blocks that ask
        // nothing. A gain written asks nothing.
        if (busy || s.workExpected || s.handedByPass) {
            lastAsked = now;
            blocksToTake = 2;
        } else if (playing && blocksToTake > 0) {
            --blocksToTake;
        }
        if (made || s.handedByPass)
            blocksAfterMaking = 2;
        else if (playing && blocksAfterMaking > 0)
            --blocksAfterMaking;
        s.workExpected = false;
        s.handedByPass = false;
        if (playing)
            lastPlaying = now;
        if (s.clients.empty()) {
            s.changed.wait(guard);
            continue;
        }
        int32_t intervalMs = CPreparationThread::kRestingIntervalMs;
        // Where no block sounds (nothing takes what was made), for kBusyHold at most.
        if (blocksToTake > 0 && now - lastAsked < kBusyHold) {
            intervalMs = CPreparationThread::kBusyIntervalMs;
            s.busyWaits.fetch_add(1, std::memory_order_relaxed);
            if (blocksAfterMaking > 0)
                s.busyWaitsAfterMaking.fetch_add(1, std::memory_order_relaxed);
        } else if (now - lastPlaying < kPlayingHold) {
            intervalMs = s.playingIntervalMs.load(std::memory_order_relaxed);
        }
        s.lookIntervalMs.store(intervalMs, std::memory_order_relaxed);
        if (CPreparationThread::CBeforeWaitHook hook = beforeWaitHook.load(std::memory_order_acquire))
            hook(intervalMs);
        s.changed.wait_for(guard, Ms(intervalMs));
    }
}

void* threadEntry(void* argument)
{
    CNativeThread::setCurrentName("zel preparation");
    auto& s = *static_cast<CPreparationState*>(argument);
    s.passThread.store(CNativeThread::currentHandle(), std::memory_order_relaxed);
    runPasses(s);
    return nullptr;
}

} // namespace

void CPreparationThread::enlist(CPreparationClient* client)
{
    if (client == nullptr)
        return;
    CPreparationState& s = state();
    std::lock_guard<std::mutex> life(s.lifetime);
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (std::find(s.clients.begin(), s.clients.end(), client) != s.clients.end())
            return;
        s.clients.push_back(client);
        s.changed.notify_all();
    }
    if (s.running.load(std::memory_order_acquire))
        return;
    if (!s.closed) {
        s.stopping = false;
        if (s.thread.start(&threadEntry, &s, false) == CNativeThread::StartResult::started) {
            s.running.store(true, std::memory_order_release);
            return;
        }
    }
    // No thread: the host's main thread serves the client as before.
    std::lock_guard<std::mutex> guard(s.lock);
    s.clients.erase(std::find(s.clients.begin(), s.clients.end(), client));
}

void CPreparationThread::expectWork() noexcept
{
    if (!stateAlive.load(std::memory_order_acquire))
        return;
    CPreparationState& s = state();
    // The thread's own writes (a job's, a host's points' for the editors and the state) are
    // the pass's to weigh: no wake, and a shorter hold.
    if (CNativeThread::currentHandle() == s.passThread.load(std::memory_order_relaxed)) {
        s.handedByPass = true;
        return;
    }
    std::lock_guard<std::mutex> guard(s.lock);
    // Once a look has taken the last hint, a wake each time: a new one only sets the flag.
    if (s.workExpected)
        return;
    s.workExpected = true;
    s.changed.notify_all();
}

void CPreparationThread::withdraw(CPreparationClient* client)
{
    CPreparationState& s = state();
    std::lock_guard<std::mutex> life(s.lifetime);
    bool last = false;
    {
        std::unique_lock<std::mutex> guard(s.lock);
        const auto found = std::find(s.clients.begin(), s.clients.end(), client);
        if (found == s.clients.end())
            return;
        s.clients.erase(found);
        while (s.serving == client)
            s.served.wait(guard);
        last = s.clients.empty() && s.running.load(std::memory_order_acquire);
        if (last) {
            s.stopping = true;
            s.changed.notify_all();
        }
    }
    if (!last)
        return;
    s.thread.join();
    s.running.store(false, std::memory_order_release);
}

void CPreparationThread::endWithModule()
{
    state().end();
}

void CPreparationThread::pause()
{
    CPreparationState& s = state();
    std::unique_lock<std::mutex> guard(s.lock);
    ++s.pauses;
    while (s.serving != nullptr)
        s.served.wait(guard);
}

void CPreparationThread::resume()
{
    CPreparationState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    --s.pauses;
    s.changed.notify_all();
}

uint64_t CPreparationThread::getPassCount() noexcept
{
    return state().passes.load(std::memory_order_acquire);
}

uint64_t CPreparationThread::getPreparedCount() noexcept
{
    return state().prepared.load(std::memory_order_acquire);
}

bool CPreparationThread::hasWaitingWorkToMake()
{
    CPreparationState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.serving != nullptr && s.servingMakes)
        return true;
    for (const CPreparationClient* client : s.clients)
        if (client->hasPreparationWork() && client->hasWorkToMake())
            return true;
    return false;
}

bool CPreparationThread::hasWaitingWork()
{
    CPreparationState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.serving != nullptr)
        return true;
    for (const CPreparationClient* client : s.clients)
        if (client->hasPreparationWork())
            return true;
    return false;
}

void CPreparationThread::setPlayingInterval(int32_t ms) noexcept
{
    state().playingIntervalMs.store(std::max(ms, 1), std::memory_order_relaxed);
}

void CPreparationThread::setPointsHoldBusyPace(bool on) noexcept
{
    state().pointsHoldBusyPace.store(on, std::memory_order_relaxed);
}

void CPreparationThread::setBeforeWaitHook(CBeforeWaitHook hook) noexcept
{
    beforeWaitHook.store(hook, std::memory_order_release);
}

void CPreparationThread::getBusyWaits(uint64_t& all, uint64_t& afterMaking) noexcept
{
    CPreparationState& s = state();
    all = s.busyWaits.load(std::memory_order_relaxed);
    afterMaking = s.busyWaitsAfterMaking.load(std::memory_order_relaxed);
}

int32_t CPreparationThread::getLookInterval() noexcept
{
    return state().lookIntervalMs.load(std::memory_order_relaxed);
}

bool CPreparationThread::isRunning() noexcept
{
    return state().running.load(std::memory_order_acquire);
}

} // namespace zel
