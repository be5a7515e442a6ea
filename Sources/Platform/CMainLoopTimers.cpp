// The main loop's timers, and the own queue's pass.

#include <algorithm>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/CMainLoop.h"

namespace zel {

int32_t CMainLoop::addTimer(uint64_t intervalNs, TimerProc proc, void* user, TimerId& timer)
{
    return addTimer(intervalNs, proc, user, timer, ownerInScope());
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

int32_t CMainLoop::pump()
{
    return pumpPass(false);
}

int32_t CMainLoop::pumpForHostCall()
{
    return pumpPass(true);
}

int32_t CMainLoop::pumpPass(bool leaveViews)
{
    int32_t ran = runPosts(leaveViews);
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
} // namespace zel
