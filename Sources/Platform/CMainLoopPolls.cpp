// The main loop's poll timers: their pace, parking while nothing holds them, and the activity
// that brings them back.

#include <atomic>
#include <mutex>
#include <vector>

#include <unistd.h>

#include "Platform/CMainLoop.h"

namespace zel {

namespace {

// Counts noteActivity calls; poll timers compare it between their ticks.
std::atomic<uint64_t> pollActivity{0};

} // namespace

int32_t CMainLoop::addPollTimer(uint64_t intervalNs, TimerProc proc, void* user, TimerId& timer)
{
    return addPollTimer(intervalNs, proc, user, timer, ownerInScope());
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
    CMainLoop* loop = processLoop();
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
} // namespace zel
