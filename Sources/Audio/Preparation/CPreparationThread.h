#pragma once

#include <cstdint>

namespace zel {

class CPreparationClient;

// The plug-in's own thread that makes what the audio threads of its instances ask for (band
// layouts, the memory of a new oversampled section, filter designs) and frees what they let go,
// so that nothing waits for a call on the host's main thread: a host may make none for as long as
// it exports, or plays a session whose editor was never opened.
//
// The audio thread never wakes it: a wake is a system call. The thread looks at every enlisted
// client itself: every kPlayingIntervalMs while one plays sound (or did within kPlayingHoldMs),
// every kRestingIntervalMs otherwise, and every kBusyIntervalMs from a look that found something
// to make or free (a layout, a section's memory, filter designs, the old layout to let go), or
// that followed a write for the blocks queued off the audio thread (expectWork), until two blocks
// have sounded since (at most kBusyHoldMs where none sound): the block that takes what was made
// asks at once for what follows from it (the new layout's settings), and nothing holds the fast
// pace through blocks that ask nothing (a crossfade, a lane's points between two layouts). What
// a block asks later (the old layout to let go as its crossfade ends) is found by the next look
// at the pace of the sound. A host's points, which leave only values to write for the editors
// and the state, are written at the pace the thread has: an automation lane that moves what needs
// nothing made (an output gain, a band count's points that keep the count) costs no faster look.
// Where writing them hands the blocks a setting of the thread's own making (a band count's
// frequencies, from which a block asks a layout), the thread looks every kBusyIntervalMs until
// two blocks have sounded, as after something made. With no client enlisted it sleeps until one is, and with none left at all it ends
// (a module unloaded after its last instance leaves no thread behind). A client is enlisted while
// its host keeps processing on: an instance switched off costs no wake. Process-wide: one thread
// serves every instance.
//
// A host's fork waits for none of it: a process forked while the thread runs has no copy of it,
// and leaves what it copied of the thread's state as it is (CProcess::getForkGeneration).
class CPreparationThread {
public:
    static constexpr int32_t kBusyIntervalMs = 2;
    static constexpr int32_t kBusyHoldMs = 200;
    static constexpr int32_t kPlayingIntervalMs = 25;
    static constexpr int32_t kPlayingHoldMs = 200;
    static constexpr int32_t kRestingIntervalMs = 100;

    // Main thread: the client is served from now on (the thread starts with the first).
    // Enlisting one twice changes nothing.
    static void enlist(CPreparationClient* client);
    // Any thread but a real-time audio thread (it takes the thread's lock, and may make a system
    // call; an offline block, which has no deadline, may): a change was just handed to the
    // blocks (a write queued for the audio thread: a state, a program, an editor's setting), and
    // their next block may ask for work: the thread looks at the busy pace from now on rather
    // than from its next look. The wake the audio thread cannot make.
    static void expectWork() noexcept;
    // Main thread: the client is served no more. Returns once the thread is not serving it; the
    // last client's withdrawal ends the thread.
    static void withdraw(CPreparationClient* client);
    // The module's finalisation, before any of its static objects goes: the thread ends even
    // where a host left an instance alive (and serves it no more), and none starts again.
    static void endWithModule();

    // While one lives, the thread serves no client (it still makes its passes): for a test that
    // watches what the host's main thread alone makes, and the objects it leaves for that
    // thread. Returns once no client is being served.
    class CPause {
    public:
        CPause() { pause(); }
        ~CPause() { resume(); }
        CPause(const CPause&) = delete;
        CPause& operator=(const CPause&) = delete;
    };
    // The same without a scope (a test host that holds the thread while each block runs, so that
    // what it makes lands between two blocks, as a real-time host's pace mostly has it).
    static void pause();
    static void resume();

    // The passes the thread has made over its clients, and the calls of prepare among them that
    // did something, in the life of the process (tests wait on them, never on time).
    static uint64_t getPassCount() noexcept;
    static uint64_t getPreparedCount() noexcept;
    static bool isRunning() noexcept;
    // The interval of the looks while sound plays and nothing is asked (kPlayingIntervalMs
    // unless set): a benchmark sets kBusyIntervalMs to weigh the pace of a thread that looked
    // as often whenever sound played against this one's.
    static void setPlayingInterval(int32_t ms) noexcept;
    // Whether a host's points hold the busy pace as what is made does (false unless set): a
    // benchmark sets it to weigh the pace of a thread that took every point that changed a value
    // for work to make against this one's.
    static void setPointsHoldBusyPace(bool on) noexcept;
    // The thread's waits at its busy pace in the life of the process, and those among them that
    // came within two blocks after a pass that made something (a layout, a section's memory,
    // designs, the old layout let go) or handed the blocks a setting of its own making: a
    // benchmark weighs what share of the fast pace went to work made.
    static void getBusyWaits(uint64_t& all, uint64_t& afterMaking) noexcept;
    // The interval of the thread's wait after its last pass, in ms (0 before its first): tests
    // read which pace a pass left it at.
    static int32_t getLookInterval() noexcept;
    // Tests: called on the thread under its lock once a pass has taken the hints and chosen
    // the interval of its wait, just before the wait, so that a test can hold it in that gap.
    // Null (the default) calls nothing.
    using CBeforeWaitHook = void (*)(int32_t intervalMs);
    static void setBeforeWaitHook(CBeforeWaitHook hook) noexcept;
    // Whether an enlisted client has work waiting (a host that renders faster than real time
    // waits for it in tests).
    static bool hasWaitingWork();
    // The same for something to make or free (CPreparationClient::hasWorkToMake), being made
    // included: what holds the busy pace.
    static bool hasWaitingWorkToMake();
};

} // namespace zel
