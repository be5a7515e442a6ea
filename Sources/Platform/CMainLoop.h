#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/CIdlePacer.h"
#include "Platform/CThreadFollowers.h"

namespace zel {

class CRunLoop;

// The host's main event loop as the framework sees it: repeating timers, and calls posted from
// any thread to run on the main thread.
//
// Until a host run loop is attached (no editor open, or a host that offers none), timers and
// posted calls wait in a queue of our own, which the plug-in's main-thread entry points (and
// tests) drain with pump(). While a run loop is attached, every timer is registered with it and
// posted calls wake it through an eventfd. Editors attach the run loop of their frame when their
// view is attached and detach it when the view goes; the timers move over with their phase, so
// a hand-over neither loses nor doubles a tick. The host sees one timer per interval, whatever
// the number of timers (and instances) of that interval: a timer that joins an interval already
// registered fires at that registration's ticks, the first of them at least half an interval
// short of one interval after it was added, so a session wakes the host once per period. A timer
// whose interval is a whole multiple of a registered one rides on that registration and fires
// at every n-th of its ticks (the phase kept within half of its period), so that a slow timer
// never wakes the host between the ticks of a faster one: the host sees only the intervals no
// other divides. A registration left with riders only goes, and its riders find their own.
//
// Descriptor watches sit beside the timers: a watch calls its proc on the main thread whenever
// its descriptor is readable, from the serving run loop (registered there as an event handler)
// or from pump(), which polls the watches of its thread without waiting. They belong to threads
// and owners as timers do and move with them on a hand-over.
//
// Any thread may call in. Several threads can each be the main thread of the plug-in instances
// they drive (hosts that run instances on more than one thread, tests): every timer belongs to
// one thread and runs only there, from pump() on that thread or from a host run loop attached
// on it. A timer belongs to the thread of its owner when it is added inside an owner's scope
// (an instance, which may hand itself to another thread later), else to the thread that adds
// it. The state lock is never held across a timer's call, and removeTimer waits for a call of
// the timer that runs on another thread, so the timer's user may go right after it.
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

    // --- Owners ---

    // While alive, timers and run loops added on this thread belong to owner (not null) and
    // follow it to whatever thread setOwnerThread names. Scopes nest.
    class COwnerScope {
    public:
        explicit COwnerScope(const void* owner) noexcept;
        ~COwnerScope();
        COwnerScope(const COwnerScope&) = delete;
        COwnerScope& operator=(const COwnerScope&) = delete;

    private:
        const void* previous;
    };

    // Hands owner's timers and run loops, present and future, to thread.
    void setOwnerThread(const void* owner, std::thread::id thread);

    // --- One entry at a time ---
    //
    // The editor's side of the process runs on one thread at a time: every entry from the host
    // (the view's and the controller's calls, and the run loop's calls of our timers,
    // descriptors and wake) holds a CHostEntry for its whole length, so that another thread's
    // entry waits until it ends, and a thread move (below) happens only between entries, never
    // inside one (an editor being built in the view's attached()). Recursive: an entry made
    // inside another on the same thread just nests.
    class CHostEntry {
    public:
        // Waits as long as another thread's entry lasts.
        CHostEntry() noexcept;
        // The run loop's calls wait at most kEntryWaitMs: a host that holds a lock of its own
        // while it calls us may be waited for by the entry that runs, and a call skipped is
        // made again (a descriptor stays readable) or is a tick that comes again.
        enum Bounded { bounded };
        explicit CHostEntry(Bounded) noexcept;
        // Enters only when no other thread's entry is in progress, without waiting: for work
        // on the editor's side that a later turn of the loop does as well (a pump of the own
        // queue from a controller call), so that such a call never waits for a paint.
        enum Attempt { attempt };
        explicit CHostEntry(Attempt) noexcept;
        ~CHostEntry();
        CHostEntry(const CHostEntry&) = delete;
        CHostEntry& operator=(const CHostEntry&) = delete;
        bool entered() const noexcept { return held; }

        // The calling thread's entries so far that found another thread's entry in progress
        // and waited for it (or gave up after kEntryWaitMs), and the longest of those waits in
        // nanoseconds.
        static uint64_t getWaitCount() noexcept;
        static uint64_t getLongestWaitNs() noexcept;

    private:
        bool held = false;
    };
    static constexpr int32_t kEntryWaitMs = 50;

    // --- Calls into the host ---
    //
    // A call into the host (an edit, a restart, a program-list change, a resize) never runs
    // while the calling thread holds a host entry: the host may take a lock of its own there
    // that its other thread holds while it waits for the entry. Made inside an entry, the call
    // waits until the thread leaves its outermost entry and then runs there, after the calls
    // queued before it; made outside one, it runs at once (and the answer is true). A queued
    // call that needs the editor's state again takes an entry of its own.
    //
    // Some of a host's calls into the library come while the host holds locks of its own that a
    // call back into it takes again: a state it loads under its processing lock, a value it reads
    // while it answers a notification of ours. While a CHoldHostCalls lives on a thread, and
    // while a call into the host runs on it (whatever the host calls in meanwhile), the calls
    // into the host that thread makes are held back, in order, as are those it makes inside a
    // host entry. A held call belongs to its owner (an instance), whichever thread raised it: it
    // leaves at the owner's next main-thread turn (releaseHeldCalls(owner)), or as an outermost
    // host entry ends on the owner's thread (the raising thread for an owner the loop does not
    // know, and for calls without an owner), outside both. An owner that goes drops its held
    // calls, from every thread.
    static bool callHost(std::function<void()> call, const void* owner = nullptr);

    class CHoldHostCalls {
    public:
        CHoldHostCalls() noexcept;
        ~CHoldHostCalls();
        CHoldHostCalls(const CHoldHostCalls&) = delete;
        CHoldHostCalls& operator=(const CHoldHostCalls&) = delete;

    private:
        bool counted;
    };
    // Whether the calling thread holds its calls into the host back now.
    static bool areHostCallsHeld() noexcept;
    // The owner's turn on its main thread: its held calls leave now, oldest first, with those
    // the calling thread raised without an owner, unless the thread holds them still (or is
    // inside a host entry, whose end lets them out).
    static void releaseHeldCalls(const void* owner);
    // The calling thread's turn: the held calls of the owners whose thread it is, and those it
    // raised without an owner.
    static void releaseHeldCalls();
    // Forgets owner's held calls, whichever thread raised them.
    static void dropHeldCalls(const void* owner) noexcept;
    // Held calls of every owner, or of one.
    static int32_t getHeldCallCount() noexcept;
    static int32_t getHeldCallCount(const void* owner) noexcept;

    // --- Following the host's thread ---
    //
    // Hosts differ in the thread that serves their run loop: some call the timers and
    // descriptor handlers from a background thread of their own, not the one that attached the
    // view. When the serving loop calls in kFollowAfterCalls times in a row from one other
    // thread, that thread becomes the serving thread: the attachments, owners, timers and
    // watches of the old one move to it. The followers of an owner (CThreadFollowers) are told
    // on the owner's thread, at the first call of the serving loop there after it changed for
    // them (a follower added on another thread hears of it as well), outside the state lock,
    // to move what they keep of the thread themselves. A removal waits for a running call.
    static constexpr int32_t kFollowAfterCalls = 3;
    using ThreadFollower = CThreadFollowers::Proc;
    void addThreadFollower(const void* owner, ThreadFollower proc, void* user);
    void removeThreadFollower(const void* owner, ThreadFollower proc, void* user);
    // The times the serving thread moved so far.
    int32_t getThreadMoveCount() const;
    // Forgets owner's thread; its timers stay where they are.
    void forgetOwner(const void* owner);

    // --- Timers ---

    // Installs a repeating timer: the first call one interval after now, then every interval.
    // Returns 0 and sets timer, or the host's refusal code (timer unchanged, nothing installed).
    int32_t addTimer(uint64_t intervalNs, TimerProc proc, void* user, TimerId& timer);
    // The same for a given owner (null: the calling thread's, ignoring any scope).
    int32_t addTimer(uint64_t intervalNs, TimerProc proc, void* user, TimerId& timer, const void* owner);
    // A timer that polls for work other threads leave (values an audio thread changed): it keeps
    // its interval while the process is active and slows to kPollIdleIntervalNs after
    // kPollIdleAfterNs without any activity (noteActivity), so that idle instances share one
    // slow host timer, or ride on an open editor's render timer. The first tick after activity
    // returns it to its interval, so work left after a quiet spell waits at most one idle
    // period. The owner as addTimer's.
    //
    // While nothing holds the poll timers (holdPolls: no instance is active, so no audio block
    // can leave work), a poll timer whose tick found no activity since the one before is parked:
    // it leaves the host, so that idle instances wake the host not at all, and waits in the own
    // queue, which the main-thread entry points still pump. It comes back at its own interval
    // with a hold, or with the next activity: noteActivity on any thread then wakes the serving
    // loop through the descriptor that posts use (once per parked spell, without a lock), and
    // pump() notices it too.
    int32_t addPollTimer(uint64_t intervalNs, TimerProc proc, void* user, TimerId& timer);
    int32_t addPollTimer(uint64_t intervalNs, TimerProc proc, void* user, TimerId& timer, const void* owner);
    static constexpr uint64_t kPollIdleIntervalNs = CIdlePacer::kIdleIntervalNs;
    // The pace of the timers that collect what audio threads leave for the main thread: the
    // interval of an editor's default frame rate (40 a second), so that an open editor's render
    // timer carries them and a playing session with an editor wakes the host once per frame.
    static constexpr uint64_t kHandOverIntervalNs = 25000000;
    static constexpr uint64_t kPollIdleAfterNs = CIdlePacer::kIdleAfterNs;
    // Any thread, lock-free (an audio thread at each block): work for poll timers may be waiting.
    static void noteActivity() noexcept;
    // Counted, main thread: while any hold lasts, poll timers stay with the host as described
    // above; the first hold brings parked ones back at once. After the last release they park
    // at their next tick that finds nothing new, so what the last blocks left is still taken.
    void holdPolls();
    void releasePolls();
    // Poll timers parked now (tests).
    int32_t getParkedTimerCount() const;
    // Removes a timer; unknown ids (already removed) are ignored. Safe inside its own call; a
    // call of it running on another thread is waited for.
    void removeTimer(TimerId timer);
    int32_t getTimerCount() const;
    // Timers the own queue serves (the others are the host's).
    int32_t getQueuedTimerCount() const;

    // --- Descriptor watches ---

    using WatchId = uint64_t;
    // Called on the main thread while the descriptor is readable (level-triggered: a proc that
    // leaves data unread is called again).
    using WatchProc = void (*)(WatchId watch, int fd, void* user);

    // Watches fd (which stays the caller's to close, after removeWatch). Returns 0 and sets
    // watch, or the host's refusal code, or kNoMainLoop for a negative descriptor.
    int32_t addWatch(int fd, WatchProc proc, void* user, WatchId& watch);
    // Unknown ids are ignored. Safe inside its own call; a call of it running on another thread
    // is waited for.
    void removeWatch(WatchId watch);
    int32_t getWatchCount() const;

    // --- Posted calls ---

    // What a posted call is for. Work (what a render, a state or the host's answers may need)
    // runs at every pass, the pass a host's call into the instance makes included, since some
    // hosts never turn their run loop. A view's own calls (its input, paints and events) run
    // at the run loop's turns: a host's call leaves them there whenever a serving run loop
    // watches the wake, so that a value the host sets never waits for a paint.
    enum class Purpose : uint8_t { work, view };

    // Any thread. The call runs once, on the main thread, after the calls posted before it (a
    // view's call left for the run loop's turn may run after work posted later; a view's calls
    // keep their order among themselves). Posted from inside a host's call of one of our timers
    // or watches, it runs as that call ends (the host is not asked to wake for it).
    void post(std::function<void()> call, Purpose purpose = Purpose::work);
    // The same, with an id for cancelPost (never 0).
    using PostId = uint64_t;
    PostId postCancelable(std::function<void()> call, Purpose purpose = Purpose::work);
    // Drops the call when it has not run yet (an object that goes takes its posts with it);
    // false when it ran, is running or the id is unknown. Any thread.
    bool cancelPost(PostId id);
    int32_t getPendingPostCount() const;
    // Posted calls waiting that are work, not a view's.
    int32_t getPendingWorkCount() const;

    // --- The own queue ---

    // One pass: runs the calls posted before the pass, then every own-queue timer of the
    // calling thread that is due, earliest first, each at most once (missed ticks are not made
    // up; the phase is kept), then the own-queue watches of the calling thread whose
    // descriptors are readable, each once.
    // Returns the number of calls made.
    int32_t pump();
    // The pass a host's call into the instance makes on its main thread: as pump(), but while
    // a serving run loop watches the wake, a view's posted calls wait for its turn.
    int32_t pumpForHostCall();

    // --- Host run loop ---

    // Attaches a host run loop (counted: the same loop may be attached by several editors).
    // The first attached loop serves the posted calls and the timers of the thread it was
    // attached on (or of the owner in scope); false for null.
    bool attachRunLoop(CRunLoop* runLoop);
    // Ends one attachment. When the serving loop goes, its timers move to the next attached loop,
    // or back to the own queue.
    void detachRunLoop(CRunLoop* runLoop);
    // The run loop that serves now, or null.
    CRunLoop* getRunLoop() const;

    // Replaces the clock (tests drive a hand-pumped loop with a clock of their own); an empty
    // function restores the monotonic clock.
    void setClock(Clock newClock);
    uint64_t now() const;

private:
    class CLoopHandler;
    class CHostTimer;
    class CHostWatch;
    class CWakeHandler;

    enum class Place : uint8_t {
        own,  // in the own queue, due at `due`
        host, // fired by the host lane of its interval
    };

    // One host registration, shared by the host-served timers of one interval in milliseconds
    // and by the riders whose intervals are multiples of it.
    struct Lane {
        CHostTimer* handler = nullptr; // its id is the lane's interval in milliseconds
        bool aligning = false;         // registered for the rest of the first member's period only
        std::vector<TimerId> members;  // in the order they joined; the first own one sets the phase
    };

    struct Timer {
        uint64_t intervalNs = 0;
        TimerProc proc = nullptr;
        void* user = nullptr;
        // The time of the next tick; kept while the host serves, so the phase survives moves.
        uint64_t due = 0;
        Place place = Place::own;
        uint64_t laneMs = 0; // the lane it is filed in while the host serves it
        CHostTimer* handler = nullptr;
        const void* owner = nullptr;
        std::thread::id thread;   // the only thread that calls proc
        std::thread::id callOn;   // the thread inside proc now, if any
        // Poll timers (addPollTimer): their own interval, the activity count they saw last, their
        // pace and the time of their last pass.
        bool poll = false;
        uint64_t ownIntervalNs = 0;
        uint64_t seenActivity = 0;
        CIdlePacer pace;
        uint64_t lastPassAt = 0;
        bool parked = false; // off the host until a hold or activity brings it back
    };

    struct Watch {
        int fd = -1;
        WatchProc proc = nullptr;
        void* user = nullptr;
        CHostWatch* handler = nullptr; // set while the serving loop watches the descriptor
        const void* owner = nullptr;
        std::thread::id thread;
        std::thread::id callOn;
    };

    struct Attachment {
        CRunLoop* runLoop;
        int32_t count;
        const void* owner;
        std::thread::id thread;
    };

    using Lock = std::unique_lock<std::recursive_mutex>;

    // The process-wide loop as it is, without making it: lock-free, for noteActivity.
    static CMainLoop* processLoop() noexcept;
    // The owner whose scope the calling thread is in, if any.
    static const void* ownerInScope() noexcept;
    static uint64_t hostMilliseconds(uint64_t ns) noexcept;

    // Files a timer in the serving loop's lane of its interval, registering the lane from the
    // timer's current phase when it is the first; 0 or the host's code.
    int32_t moveToHost(TimerId id, Timer& timer);
    void moveToOwnQueue(Timer& timer);
    // Takes a timer out of its lane; the lane's registration goes with its last own member,
    // and the riders left are filed again.
    void unregisterHostTimer(TimerId id, Timer& timer);
    // Withdraws every lane from the serving loop; their timers go to the own queue.
    void withdrawLanes();
    // A new lane takes over the lanes whose intervals are multiples of its own.
    void gatherRiders(uint64_t periodMs);
    void releaseHandler(Timer& timer);
    void dropLane(uint64_t periodMs);
    // A lane's tick: its members that are due, in the order they joined.
    void onHostTimer(uint64_t periodMs);
    void onWake();
    // Around each call the host makes into a timer or watch of ours: calls posted inside it on
    // its thread run when it ends, without a round through the wake descriptor.
    void enterHostCall() noexcept;
    void leaveHostCall();
    // Tells the host's loop that posts wait; postLock held.
    void wakeLocked();
    // Hands the posts and the serving thread's timers to the first attached loop, everything
    // to the own queue when there is none.
    void serve();
    // Puts one timer where its thread says: the serving loop, or the own queue.
    void place(TimerId id, Timer& timer);
    std::thread::id threadOf(const void* owner) const;
    // Counts a call of the serving loop made on the calling thread, and makes it the serving
    // thread after kFollowAfterCalls in a row (stateLock held).
    void followCaller();
    // Counts the call and tells the followers of the owners whose thread it is.
    void noteCaller();
    // Hands one watch to the serving loop or takes it back, as its thread says.
    void placeWatch(WatchId id, Watch& watch);
    void unregisterHostWatch(Watch& watch);
    void onHostWatch(WatchId id);
    void callWatch(Lock& lock, WatchId id, Watch& watch);
    int32_t pollWatches(Lock& lock);
    // Calls a timer's proc with the state lock released, marked as running meanwhile.
    void callTimer(Lock& lock, TimerId id, Timer& timer);
    // A poll timer's pace after a call: its own interval while active, the idle one otherwise;
    // parked when nothing holds the poll timers and the call found nothing new.
    void repace(TimerId id, Timer& timer);
    void park(TimerId id, Timer& timer);
    // Every parked poll timer back at its own interval, with the host when its thread is served.
    void unparkPolls();
    // Unparks when activity came since the timers parked.
    void unparkOnActivity();
    // A held call is kept until its turn; the oldest one that leaves on the calling thread now,
    // for owner's turn (null: the thread's turn), is taken out.
    struct CHeldCall {
        const void* owner;
        std::thread::id thread; // the thread that raised it
        std::function<void()> call;
    };
    void holdCall(const void* owner, std::function<void()> call);
    bool takeHeldCall(const void* owner, std::function<void()>& call);
    static void releaseHeld(const void* owner);
    // Runs the calls posted so far; calls they post wait for the next round. With leaveViews,
    // a view's calls stay queued (ahead of later posts) when a serving run loop will run them.
    int32_t runPosts(bool leaveViews = false);
    // The pass of pump(), its posts run as runPosts(leaveViews) runs them.
    int32_t pumpPass(bool leaveViews);

    // Guards everything below up to postLock. Recursive: a host may call our handlers from
    // inside the registrations made under it.
    mutable std::recursive_mutex stateLock;
    // Signalled whenever a timer's call ends, for removals that wait for one.
    std::condition_variable_any callEnded;
    Clock clock;
    std::map<TimerId, Timer> timers;
    TimerId nextTimerId = 1;
    std::map<uint64_t, Lane> lanes; // by interval in milliseconds
    std::map<WatchId, Watch> watches;
    WatchId nextWatchId = 1;
    std::map<const void*, std::thread::id> owners;
    std::vector<Attachment> attachments; // the first serves
    CRunLoop* serving = nullptr;
    std::thread::id servingThread;
    CThreadFollowers followers;
    // Calls of the serving loop in a row from a thread other than the serving one.
    std::thread::id strangerThread;
    int32_t strangerCalls = 0;
    int32_t threadMoves = 0;
    CWakeHandler* wakeHandler = nullptr;
    int32_t pollHolds = 0;
    // Read by noteActivity on any thread: whether poll timers are parked, whether the wake for
    // this parked spell went out, and the descriptor it writes (never closed before the loop goes).
    std::atomic<bool> pollsParked{false};
    std::atomic<bool> parkedWakeSent{false};
    std::atomic<int> activityWakeFd{-1};

    // Guards posts and wakeFd: post() runs on any thread, and the descriptor may only be written
    // while it is open.
    mutable std::mutex postLock;
    struct CPost {
        PostId id = 0; // 0: not cancelable
        std::function<void()> call;
        Purpose purpose = Purpose::work;
    };
    std::deque<CPost> posts;
    PostId lastPostId = 0;
    int wakeFd = -1;
    bool wakeRegistered = false; // posts write wakeFd only while the host watches it

    // Guards the held calls; taken after stateLock where both are.
    std::mutex heldLock;
    std::deque<CHeldCall> heldCalls; // oldest first
};

} // namespace zel
