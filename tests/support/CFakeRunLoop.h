#pragma once

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "Platform/CMainLoop.h"
#include "Platform/CRunLoop.h"
#include "pluginterfaces/gui/iplugview.h"

namespace zel::test {

// The fake loops' shared clock (CFakeLoopCore::getSharedNs), in nanoseconds.
inline std::atomic<uint64_t> sharedFakeNs{0};

// How a fake loop calls a handler of each kind (fd: the descriptor found readable).
inline void callFake(Steinberg::Linux::ITimerHandler* handler, int)
{
    handler->onTimer();
}
inline void callFake(Steinberg::Linux::IEventHandler* handler, int fd)
{
    handler->onFDIsSet(fd);
}
inline void callFake(CRunLoop::CHandler* handler, int)
{
    handler->onCall();
}

// A run loop for tests, on a clock of its own that only advance() moves, with the registrations
// of TimerHandler and WatchHandler objects: the engine of the fake host loop (CFakeRunLoop) and
// of the fake of the main loop's own run-loop interface (CFakePlatformRunLoop). Timers fire when the clock passes their
// due time (first one period after registration, then every period); registered descriptors
// are polled after each timer and at the end of advance(). Like a host it keeps a reference to
// every registered handler and holds one more while calling it. Main-thread only, as a host's
// run loop is.
//
// Every advance of any fake loop also moves the tests' shared clock (getSharedNs) by as much,
// step by step as its timers fire: the clock a CSharedClockScope gives the process's main loop,
// so that the main loop finds its timers due exactly when a fake host loop fires them.
template <class TimerHandler, class WatchHandler>
class CFakeLoopCore {
public:
    CFakeLoopCore() = default;
    CFakeLoopCore(const CFakeLoopCore&) = delete;
    CFakeLoopCore& operator=(const CFakeLoopCore&) = delete;

    // Moves the clock on by ms, firing every timer whose time comes, in time order (ties in
    // registration order), then runs the handlers of readable descriptors.
    void advance(uint64_t ms)
    {
        const uint64_t target = nowMs + ms;
        for (;;) {
            auto next = std::min_element(timerList.begin(), timerList.end(), [](const Timer& a, const Timer& b) {
                return a.due != b.due ? a.due < b.due : a.serial < b.serial;
            });
            if (next == timerList.end() || next->due > target)
                break;
            moveTo(next->due);
            next->due += next->period;
            TimerHandler* handler = next->handler;
            handler->addRef();
            callFake(handler, -1);
            handler->release();
            ++timerCalls;
            runEvents();
        }
        moveTo(target);
        runEvents();
    }

    // The shared clock: the sum of every fake loop's advances, in nanoseconds. Any thread.
    static uint64_t getSharedNs() noexcept { return sharedFakeNs.load(std::memory_order_acquire); }

    // Calls the handler of every readable registered descriptor once.
    int runEvents()
    {
        int ran = 0;
        std::vector<Watch> ready;
        for (const Watch& w : watchList) {
            pollfd p{w.fd, POLLIN, 0};
            if (::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0)
                ready.push_back(w);
        }
        for (Watch& w : ready) {
            if (findWatch(w.handler) == watchList.end())
                continue;
            w.handler->addRef();
            callFake(w.handler, w.fd);
            w.handler->release();
            ++ran;
        }
        return ran;
    }

    uint64_t getNowMs() const { return nowMs; }
    uint64_t getNowNs() const { return nowMs * 1000000; }
    int getTimerCount() const { return int(timerList.size()); }
    int getWatchCount() const { return int(watchList.size()); }
    // The period of the registered timer of handler, 0 when it has none.
    uint64_t getPeriod(TimerHandler* handler) const
    {
        auto it = std::find_if(timerList.begin(), timerList.end(), [&](const Timer& t) { return t.handler == handler; });
        return it != timerList.end() ? it->period : 0;
    }

    // References held by others (a stack object starts at 0).
    uint32_t refs = 0;
    // While set, timer registrations answer refusal.
    bool refuseTimers = false;
    int32_t refusal = Steinberg::kResultFalse;
    int registerCalls = 0;
    int unregisterCalls = 0;
    int timerCalls = 0;
    std::vector<uint64_t> registeredPeriods;

protected:
    ~CFakeLoopCore()
    {
        for (Timer& t : timerList)
            t.handler->release();
        for (Watch& w : watchList)
            w.handler->release();
    }

    int32_t fileWatch(WatchHandler* handler, int fd)
    {
        if (handler == nullptr || findWatch(handler) != watchList.end())
            return Steinberg::kInvalidArgument;
        handler->addRef();
        watchList.push_back(Watch{handler, fd});
        return Steinberg::kResultOk;
    }

    int32_t dropWatch(WatchHandler* handler)
    {
        auto it = findWatch(handler);
        if (it == watchList.end())
            return Steinberg::kInvalidArgument;
        watchList.erase(it);
        handler->release();
        return Steinberg::kResultOk;
    }

    int32_t fileTimer(TimerHandler* handler, uint64_t milliseconds)
    {
        ++registerCalls;
        if (refuseTimers)
            return refusal;
        if (handler == nullptr || milliseconds == 0 || findTimer(handler) != timerList.end())
            return Steinberg::kInvalidArgument;
        handler->addRef();
        timerList.push_back(Timer{handler, milliseconds, nowMs + milliseconds, nextSerial++});
        registeredPeriods.push_back(milliseconds);
        return Steinberg::kResultOk;
    }

    int32_t dropTimer(TimerHandler* handler)
    {
        ++unregisterCalls;
        auto it = findTimer(handler);
        if (it == timerList.end())
            return Steinberg::kInvalidArgument;
        timerList.erase(it);
        handler->release();
        return Steinberg::kResultOk;
    }

private:
    struct Timer {
        TimerHandler* handler;
        uint64_t period;
        uint64_t due;
        uint64_t serial;
    };
    struct Watch {
        WatchHandler* handler;
        int fd;
    };

    void moveTo(uint64_t ms)
    {
        sharedFakeNs.fetch_add((ms - nowMs) * 1000000, std::memory_order_acq_rel);
        nowMs = ms;
    }

    typename std::vector<Timer>::iterator findTimer(TimerHandler* h)
    {
        return std::find_if(timerList.begin(), timerList.end(), [&](const Timer& t) { return t.handler == h; });
    }
    typename std::vector<Watch>::iterator findWatch(WatchHandler* h)
    {
        return std::find_if(watchList.begin(), watchList.end(), [&](const Watch& w) { return w.handler == h; });
    }

    std::vector<Timer> timerList;
    std::vector<Watch> watchList;
    uint64_t nowMs = 0;
    uint64_t nextSerial = 0;
};

// A host's run loop as the plug-in sees it (Steinberg's IRunLoop), offered to the plug-in through
// the host context or the view's frame.
class CFakeRunLoop : public Steinberg::Linux::IRunLoop,
                     public CFakeLoopCore<Steinberg::Linux::ITimerHandler, Steinberg::Linux::IEventHandler> {
public:
    using ITimerHandler = Steinberg::Linux::ITimerHandler;
    using IEventHandler = Steinberg::Linux::IEventHandler;

    CFakeRunLoop() = default;
    virtual ~CFakeRunLoop() = default;

    // --- IRunLoop ---

    Steinberg::tresult PLUGIN_API registerEventHandler(IEventHandler* handler,
                                                       Steinberg::Linux::FileDescriptor fd) override
    {
        return fileWatch(handler, fd);
    }
    Steinberg::tresult PLUGIN_API unregisterEventHandler(IEventHandler* handler) override { return dropWatch(handler); }
    Steinberg::tresult PLUGIN_API registerTimer(ITimerHandler* handler,
                                                Steinberg::Linux::TimerInterval milliseconds) override
    {
        return fileTimer(handler, milliseconds);
    }
    Steinberg::tresult PLUGIN_API unregisterTimer(ITimerHandler* handler) override { return dropTimer(handler); }

    // --- FUnknown: a stack object whose references are only counted ---

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override
    {
        using Steinberg::FUnknownPrivate::iidEqual;
        if (iidEqual(iid, Steinberg::FUnknown_iid) || iidEqual(iid, Steinberg::Linux::IRunLoop_iid)) {
            addRef();
            *obj = this;
            return Steinberg::kResultOk;
        }
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return ++refs; }
    Steinberg::uint32 PLUGIN_API release() override { return --refs; }
};

// A run loop that serves the main loop directly (CRunLoop), for tests of the main loop and of
// what runs on it without a plug-in between. A stack object whose references are only counted.
class CFakePlatformRunLoop : public CRunLoop, public CFakeLoopCore<CRunLoop::CHandler, CRunLoop::CHandler> {
public:
    CFakePlatformRunLoop() = default;
    ~CFakePlatformRunLoop() = default;

    void addRef() noexcept override { ++refs; }
    void release() noexcept override { --refs; }
    int32_t addTimer(CHandler* handler, uint64_t intervalMs) override { return fileTimer(handler, intervalMs); }
    void removeTimer(CHandler* handler) override { dropTimer(handler); }
    int32_t addWatch(CHandler* handler, int fd) override { return fileWatch(handler, fd); }
    void removeWatch(CHandler* handler) override { dropWatch(handler); }
};

// While alive, the process's main loop reads the fake loops' shared clock, carried on from the
// time it had when the scope began (the timers it holds keep their due times): what falls due
// there depends on how far the fixture advanced its fake host loops, never on how much real
// time passed. The main loop's own clock comes back when the scope ends.
class CSharedClockScope {
public:
    CSharedClockScope() : loop(CMainLoop::getMain())
    {
        if (loop == nullptr)
            return;
        const uint64_t base = loop->now();
        const uint64_t start = CFakeRunLoop::getSharedNs();
        loop->setClock([base, start] { return base + (CFakeRunLoop::getSharedNs() - start); });
    }
    ~CSharedClockScope()
    {
        if (loop != nullptr && CMainLoop::getMain() == loop)
            loop->setClock({});
    }
    CSharedClockScope(const CSharedClockScope&) = delete;
    CSharedClockScope& operator=(const CSharedClockScope&) = delete;

private:
    CMainLoop* loop;
};

} // namespace zel::test
