#pragma once

// The handlers the main loop gives the serving run loop, shared by the files of CMainLoop.

#include <atomic>

#include "Platform/CMainLoop.h"
#include "Platform/CRunLoop.h"

namespace zel {

// One of the main loop's handlers in the serving run loop. Our own reference is dropped when it leaves the
// loop (loop null from then on), and a run loop that keeps one longer gets a handler that does
// nothing. Each call waits at most kEntryWaitMs for its host entry, and is skipped without it.
class CMainLoop::CLoopHandler : public CRunLoop::CHandler {
public:
    explicit CLoopHandler(CMainLoop* owner) noexcept : loop(owner) {}

    std::atomic<CMainLoop*> loop; // null once the handler has left the run loop

protected:
    ~CLoopHandler() override = default;

    // Runs call(owner) inside a host entry, unless the handler has left the loop or the entry
    // is not had in time.
    template <class Call>
    void guarded(Call&& call)
    {
        CMainLoop* owner = loop.load(std::memory_order_acquire);
        if (owner == nullptr)
            return;
        const CHostEntry entry(CHostEntry::bounded);
        if (entry.entered())
            call(*owner);
    }

    // One call of a timer lane or a watch: calls posted on this thread meanwhile run as it ends.
    void dispatch(void (CMainLoop::*call)(uint64_t), uint64_t id)
    {
        guarded([this, call, id](CMainLoop& owner) {
            // The call may remove the handler and with it our own reference.
            addRef();
            owner.enterHostCall();
            (owner.*call)(id);
            owner.leaveHostCall();
            release();
        });
    }
};

// The run loop's view of one timer lane; its id is the lane's interval in milliseconds.
class CMainLoop::CHostTimer final : public CLoopHandler {
public:
    CHostTimer(CMainLoop* owner, uint64_t laneMs) noexcept : CLoopHandler(owner), id(laneMs) {}

    void onCall() override { dispatch(&CMainLoop::onHostTimer, id); }

    const uint64_t id;

private:
    ~CHostTimer() override = default;
};

// The run loop's view of one descriptor watch.
class CMainLoop::CHostWatch final : public CLoopHandler {
public:
    CHostWatch(CMainLoop* owner, WatchId watchId) noexcept : CLoopHandler(owner), id(watchId) {}

    void onCall() override { dispatch(&CMainLoop::onHostWatch, id); }

    const WatchId id;

private:
    ~CHostWatch() override = default;
};

// Watches the eventfd that post() writes, so the run loop runs posted calls.
class CMainLoop::CWakeHandler final : public CLoopHandler {
public:
    using CLoopHandler::CLoopHandler;

    void onCall() override
    {
        guarded([](CMainLoop& owner) { owner.onWake(); });
    }

private:
    ~CWakeHandler() override = default;
};

} // namespace zel
