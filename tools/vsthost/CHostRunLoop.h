#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "pluginterfaces/gui/iplugview.h"

namespace zel {

// The run loop the headless host offers plug-ins on Linux (with its host context, as a desktop
// host offers its UI loop): repeating timers and watched descriptors, served by runDue() from
// the host's main thread, as a real host serves them from its event loop, or from a thread of
// the host's own (CLoopThread), as some hosts serve it from their engine thread while their main
// thread calls the view. Like a host it keeps a reference to every registered handler and holds
// one more while calling it, and it tolerates handlers that unregister themselves or others from
// inside their call. Any thread registers; one thread at a time serves, holding no lock of the
// loop's while it calls a handler.
class CHostRunLoop : public Steinberg::Linux::IRunLoop {
public:
    using Clock = std::chrono::steady_clock;

    CHostRunLoop() = default;
    CHostRunLoop(const CHostRunLoop&) = delete;
    CHostRunLoop& operator=(const CHostRunLoop&) = delete;
    // Drops the references to handlers a plug-in left registered.
    virtual ~CHostRunLoop();

    // --- IRunLoop ---
    Steinberg::tresult PLUGIN_API registerEventHandler(Steinberg::Linux::IEventHandler* handler,
                                                       Steinberg::Linux::FileDescriptor fd) override;
    Steinberg::tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler* handler) override;
    Steinberg::tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                                Steinberg::Linux::TimerInterval milliseconds) override;
    Steinberg::tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override;

    // --- FUnknown: owned by the host, so reference counting is a no-op. ---
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    // One turn of the loop at now: every timer that is due runs once (missed periods are not
    // made up), then the handler of every descriptor that is readable, hung up or in error.
    // Returns the number of calls.
    int runDue(Clock::time_point now = Clock::now());

    // Sleeps until a watched descriptor (or extraFd, when not negative) is readable, hung up or
    // in error, or the next timer is due, at most max. True when a descriptor is.
    bool wait(Clock::duration max, int extraFd = -1);

    int getTimerCount() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return int(timers.size());
    }
    int getWatchCount() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return int(watches.size());
    }
    int64_t getTimerCalls() const noexcept { return timerCalls.load(); }
    // Calls of timers and descriptor handlers so far.
    int64_t getCalls() const noexcept { return calls.load(); }
    // The periods of the registered timers, in milliseconds.
    std::vector<int64_t> getTimerPeriodsMs() const
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<int64_t> periods;
        for (const CTimer& t : timers)
            periods.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(t.period).count());
        return periods;
    }

private:
    struct CTimer {
        Steinberg::Linux::ITimerHandler* handler;
        Clock::duration period;
        Clock::time_point due;
    };
    struct CWatch {
        Steinberg::Linux::IEventHandler* handler;
        int fd;
    };

    mutable std::mutex lock; // guards the two lists
    std::vector<CTimer> timers;
    std::vector<CWatch> watches;
    std::atomic<int64_t> timerCalls{0};
    std::atomic<int64_t> calls{0};
};

} // namespace zel
