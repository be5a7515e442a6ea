#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace Steinberg::Linux {
class IRunLoop;
}

namespace zel {

// The host's main event loop as the framework sees it: repeating timers, and calls posted from
// any thread to run on the main thread.
//
// Until a host run loop is attached (no editor open, or a host that offers none), timers and
// posted calls wait in a queue of our own, which the plug-in's main-thread entry points (and
// tests) drain with pump(). While a run loop is attached, every timer is registered with it and
// posted calls wake it through an eventfd. Editors attach the run loop of their frame when their
// view is attached and detach it when the view goes; the timers move over with their phase, so
// a hand-over neither loses nor doubles a tick.
//
// Everything but post() belongs to the main thread.
class CMainLoop {
public:
    using TimerId = uint64_t;
    // Called on the main thread each time the timer fires.
    using TimerProc = void (*)(TimerId timer, void* user);
    // The time base of the own queue and of the phase of host timers, in nanoseconds.
    using Clock = std::function<uint64_t()>;

    // Intervals are kept between one millisecond (the host's resolution) and about 31 years.
    static constexpr uint64_t kMinIntervalNs = 1000000;
    static constexpr uint64_t kMaxIntervalNs = 1000000000000000000ull;
    // addTimer's result when no loop can take timers any more (after shutdown).
    static constexpr int32_t kNoMainLoop = -1;

    CMainLoop();
    // Posted calls that never ran are dropped; host registrations are withdrawn.
    ~CMainLoop();
    CMainLoop(const CMainLoop&) = delete;
    CMainLoop& operator=(const CMainLoop&) = delete;

    // The process-wide loop, made on first use; null once shutdownMain has run (the library is
    // being unloaded), so that late removals are harmless.
    static CMainLoop* getMain() noexcept;
    // Destroys the process-wide loop now; also runs by itself at exit or unload.
    static void shutdownMain() noexcept;

    // --- Timers ---

    // Installs a repeating timer: the first call one interval after now, then every interval.
    // Returns 0 and sets timer, or the host's refusal code (timer unchanged, nothing installed).
    int32_t addTimer(uint64_t intervalNs, TimerProc proc, void* user, TimerId& timer);
    // Removes a timer; unknown ids (already removed) are ignored. Safe inside its own call.
    void removeTimer(TimerId timer);
    int32_t getTimerCount() const noexcept { return int32_t(timers.size()); }
    // Timers the own queue serves (the others are the host's).
    int32_t getQueuedTimerCount() const noexcept;

    // --- Posted calls ---

    // Any thread. The call runs once, on the main thread, after the calls posted before it.
    void post(std::function<void()> call);
    int32_t getPendingPostCount() const;

    // --- The own queue ---

    // One pass: runs the calls posted before the pass, then every own-queue timer that is due,
    // earliest first, each at most once (missed ticks are not made up; the phase is kept).
    // Returns the number of calls made.
    int32_t pump();

    // --- Host run loop ---

    // Attaches a host run loop (counted: the same loop may be attached by several editors).
    // The first attached loop serves the timers and posted calls; false for null.
    bool attachRunLoop(Steinberg::Linux::IRunLoop* runLoop);
    // Ends one attachment. When the serving loop goes, its timers move to the next attached loop,
    // or back to the own queue.
    void detachRunLoop(Steinberg::Linux::IRunLoop* runLoop);
    // The run loop that serves now, or null.
    Steinberg::Linux::IRunLoop* getRunLoop() const noexcept;

    // Replaces the clock (tests drive a hand-pumped loop with a clock of their own); an empty
    // function restores the monotonic clock.
    void setClock(Clock newClock);
    uint64_t now() const;

private:
    class CHostTimer;
    class CWakeHandler;
    friend class CHostTimer;
    friend class CWakeHandler;

    enum class Place : uint8_t {
        own,          // in the own queue, due at `due`
        hostAligning, // registered with the host for the rest of the current period only
        host,         // registered with the host for the full interval
    };

    struct Timer {
        uint64_t intervalNs = 0;
        TimerProc proc = nullptr;
        void* user = nullptr;
        // The time of the next tick; kept while the host serves, so the phase survives moves.
        uint64_t due = 0;
        Place place = Place::own;
        CHostTimer* handler = nullptr;
    };

    struct Attachment {
        Steinberg::Linux::IRunLoop* runLoop;
        int32_t count;
    };

    static uint64_t hostMilliseconds(uint64_t ns) noexcept;

    // Registers a timer with the serving loop from its current phase; 0 or the host's code.
    int32_t moveToHost(TimerId id, Timer& timer);
    void moveToOwnQueue(Timer& timer);
    void unregisterHostTimer(Timer& timer);
    void releaseHandler(Timer& timer);
    void onHostTimer(TimerId id);
    void onWake();
    // Hands everything to the first attached loop, or to the own queue when there is none.
    void serve();
    // Runs the calls posted so far; calls they post wait for the next round.
    int32_t runPosts();

    Clock clock;
    std::map<TimerId, Timer> timers;
    TimerId nextTimerId = 1;
    std::vector<Attachment> attachments; // the first serves
    Steinberg::Linux::IRunLoop* serving = nullptr;
    CWakeHandler* wakeHandler = nullptr;

    // Guards posts and wakeFd: post() runs on any thread, and the descriptor may only be written
    // while it is open.
    mutable std::mutex postLock;
    std::deque<std::function<void()>> posts;
    int wakeFd = -1;
    bool wakeRegistered = false; // posts write wakeFd only while the host watches it
};

} // namespace zel
