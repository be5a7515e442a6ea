// The main loop's host-timer lanes: one host registration per interval that no registered
// one divides, shared by the timers of that interval and ridden by those of its multiples.

#include <algorithm>

#include "Platform/CMainLoop.h"
#include "Platform/CMainLoopHandlers.h"
#include "Platform/CRunLoop.h"

namespace zel {

uint64_t CMainLoop::hostMilliseconds(uint64_t ns) noexcept
{
    const uint64_t ms = (ns + 500000) / 1000000;
    return ms != 0 ? ms : 1;
}

int32_t CMainLoop::moveToHost(TimerId id, Timer& timer)
{
    const uint64_t periodMs = hostMilliseconds(timer.intervalNs);
    // The slowest registered interval that divides this one serves it (lanes are ordered by
    // interval, so the last match is the slowest).
    uint64_t laneMs = 0;
    for (const auto& [ms, lane] : lanes)
        if (ms <= periodMs && periodMs % ms == 0 && !lane.members.empty())
            laneMs = ms;
    const bool isNew = laneMs == 0;
    if (isNew) {
        laneMs = periodMs;
        const uint64_t n = now();
        const uint64_t rest = timer.due > n ? timer.due - n : 0;
        // The host counts a period from registration, so a timer in mid-period is first
        // registered for the rest of it and re-registered for the full interval at that tick.
        const uint64_t firstMs = hostMilliseconds(rest);
        Lane& lane = lanes[periodMs];
        lane.aligning = firstMs != periodMs;
        lane.handler = new CHostTimer(this, periodMs);
        const int32_t result = serving->addTimer(lane.handler, lane.aligning ? firstMs : periodMs);
        if (result != 0) {
            dropLane(periodMs);
            timer.place = Place::own;
            return result;
        }
    }
    // The host may have called into the loop while registering: the lane is looked up again.
    auto lane = lanes.find(laneMs);
    if (lane == lanes.end()) {
        timer.place = Place::own;
        return 0;
    }
    lane->second.members.push_back(id);
    timer.place = Place::host;
    timer.laneMs = laneMs;
    if (isNew)
        gatherRiders(laneMs);
    return 0;
}

void CMainLoop::gatherRiders(uint64_t periodMs)
{
    std::vector<uint64_t> slower;
    for (const auto& [ms, lane] : lanes)
        if (ms > periodMs && ms % periodMs == 0)
            slower.push_back(ms);
    for (uint64_t ms : slower) {
        auto it = lanes.find(ms);
        if (it == lanes.end())
            continue;
        const std::vector<TimerId> riders = std::move(it->second.members);
        it->second.members.clear();
        if (serving != nullptr && it->second.handler != nullptr)
            serving->removeTimer(it->second.handler);
        dropLane(ms);
        // Their due times stay: each keeps its phase on the faster lane's ticks.
        auto lane = lanes.find(periodMs);
        for (TimerId r : riders) {
            auto t = timers.find(r);
            if (t == timers.end())
                continue;
            if (lane == lanes.end()) {
                moveToOwnQueue(t->second);
                continue;
            }
            t->second.laneMs = periodMs;
            lane->second.members.push_back(r);
        }
    }
}

void CMainLoop::moveToOwnQueue(Timer& timer)
{
    releaseHandler(timer);
    timer.place = Place::own;
}

void CMainLoop::dropLane(uint64_t periodMs)
{
    auto it = lanes.find(periodMs);
    if (it == lanes.end())
        return;
    CHostTimer* handler = it->second.handler;
    lanes.erase(it);
    if (handler == nullptr)
        return;
    handler->loop.store(nullptr, std::memory_order_release);
    handler->release();
}

void CMainLoop::unregisterHostTimer(TimerId id, Timer& timer)
{
    auto it = lanes.find(timer.laneMs);
    if (it == lanes.end())
        return;
    std::vector<TimerId>& members = it->second.members;
    members.erase(std::remove(members.begin(), members.end(), id), members.end());
    const uint64_t periodMs = it->first;
    for (TimerId m : members) {
        auto t = timers.find(m);
        if (t != timers.end() && hostMilliseconds(t->second.intervalNs) == periodMs)
            return;
    }
    // No timer of the lane's own interval is left: riders alone would wake the host at a pace
    // none of them asked for.
    const std::vector<TimerId> riders = std::move(members);
    members.clear();
    if (serving != nullptr && it->second.handler != nullptr)
        serving->removeTimer(it->second.handler);
    dropLane(periodMs);
    for (TimerId r : riders) {
        auto t = timers.find(r);
        if (t == timers.end() || t->second.place != Place::host)
            continue;
        t->second.place = Place::own;
        if (serving != nullptr)
            moveToHost(r, t->second); // a refusal leaves the timer in the own queue
    }
}

void CMainLoop::withdrawLanes()
{
    while (!lanes.empty()) {
        auto it = lanes.begin();
        const uint64_t periodMs = it->first;
        const std::vector<TimerId> members = std::move(it->second.members);
        it->second.members.clear();
        if (serving != nullptr && it->second.handler != nullptr)
            serving->removeTimer(it->second.handler);
        dropLane(periodMs);
        for (TimerId m : members) {
            auto t = timers.find(m);
            if (t != timers.end())
                moveToOwnQueue(t->second);
        }
    }
}

void CMainLoop::place(TimerId id, Timer& timer)
{
    const bool toHost = serving != nullptr && timer.thread == servingThread && !timer.parked;
    if (toHost == (timer.place != Place::own))
        return;
    if (toHost) {
        moveToHost(id, timer); // a refusal leaves the timer in the own queue
    } else {
        unregisterHostTimer(id, timer);
        moveToOwnQueue(timer);
    }
}

void CMainLoop::releaseHandler(Timer& timer)
{
    if (timer.handler == nullptr)
        return;
    timer.handler->loop.store(nullptr, std::memory_order_release);
    timer.handler->release();
    timer.handler = nullptr;
}

void CMainLoop::onHostTimer(uint64_t periodMs)
{
    noteCaller();
    Lock lock(stateLock);
    auto lane = lanes.find(periodMs);
    if (lane == lanes.end() || serving == nullptr)
        return;
    // Handlers may add and remove timers (and so change or end the lane) while it fires.
    const std::vector<TimerId> members = lane->second.members;
    if (lane->second.aligning) {
        CHostTimer* handler = lane->second.handler;
        serving->removeTimer(handler);
        lane = lanes.find(periodMs);
        if (lane != lanes.end() && serving->addTimer(handler, periodMs) == 0) {
            lane = lanes.find(periodMs);
            if (lane != lanes.end())
                lane->second.aligning = false;
        } else {
            // Refused: its timers go back to the own queue and this tick is their last here.
            for (TimerId id : members) {
                auto it = timers.find(id);
                if (it != timers.end() && it->second.place == Place::host)
                    moveToOwnQueue(it->second);
            }
            dropLane(periodMs);
        }
    }
    const uint64_t n = now();
    // A member that joined in mid-period, or rides at a multiple of the lane's interval, waits
    // for the tick that comes within half a period of its due time; the first member of the
    // lane's own interval set the registration's phase and fires at every tick.
    const uint64_t slack = periodMs * 500000;
    const std::thread::id self = std::this_thread::get_id();
    bool phaseSeen = false;
    for (size_t i = 0; i < members.size(); ++i) {
        auto it = timers.find(members[i]);
        if (it == timers.end() || it->second.place != Place::host || it->second.laneMs != periodMs)
            continue;
        Timer& timer = it->second;
        const bool setsPhase = !phaseSeen && hostMilliseconds(timer.intervalNs) == periodMs;
        phaseSeen = phaseSeen || setsPhase;
        // A timer that belongs to another thread is never run here; nested calls wait too.
        if (timer.thread != self || timer.callOn != std::thread::id())
            continue;
        if (!setsPhase && timer.due > n + slack)
            continue;
        timer.due = n + timer.intervalNs;
        callTimer(lock, members[i], timer);
    }
}

} // namespace zel
