/*
 * Exercises thread creation, naming and identity, then the wake event and the recursive mutex.
 * Tests that start a CNativeThread hand probeEntry a Probe, which the new thread fills and the
 * test reads after join. Where the scheduling request or a failure matters, a CThreadCreateHook is
 * set up before start; it records the creation attempts with their attributes and results, and its
 * refusing modes make them fail. Other tests use std::thread as a plain second thread.
 */
#include "Platform/CNativeThread.h"
#include "Platform/CRecursiveMutex.h"
#include "Platform/CWakeEvent.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "support/CThreadCreateHook.h"

namespace zel {
namespace {

using test::CThreadCreateHook;

// Written by probeEntry on the new thread, so it must outlive that thread. A restart overwrites
// handle and policy, while runs adds up: two starts with one probe give 2.
struct Probe {
    std::atomic<int> runs{0};
    std::atomic<uint64_t> handle{0};
    std::atomic<int> policy{-1};
};

void* probeEntry(void* argument)
{
    Probe* probe = static_cast<Probe*>(argument);
    probe->handle = CNativeThread::currentHandle();
    probe->policy = test::currentThreadPolicy();
    probe->runs.fetch_add(1);
    return nullptr;
}

TEST(NativeThread, RunsTheEntryOnANewThreadAndJoins)
{
    Probe probe;
    CNativeThread thread;
    ASSERT_EQ(thread.start(&probeEntry, &probe, false), CNativeThread::StartResult::started);
    EXPECT_TRUE(thread.isStarted());
    thread.join();
    EXPECT_FALSE(thread.isStarted());
    EXPECT_EQ(probe.runs.load(), 1);
    // The handle stays readable after join, although isStarted is false by then.
    EXPECT_EQ(probe.handle.load(), thread.getHandle());
    EXPECT_NE(thread.getHandle(), CNativeThread::currentHandle());

    // A joined thread may be started again.
    ASSERT_EQ(thread.start(&probeEntry, &probe, false), CNativeThread::StartResult::started);
    thread.join();
    EXPECT_EQ(probe.runs.load(), 2);
}

// A thread's system id tells it from the threads started after it ended, whose handle the library
// may give again: it has ended once joined, and one that runs (this one) has not; a forked child
// has none of its parent's threads but the one that forked.
TEST(NativeThread, ASystemIdTellsWhetherItsThreadHasEnded)
{
    int32_t first = 0, second = 0;
    uint64_t firstHandle = 0, secondHandle = 0;
    std::thread([&] {
        first = CNativeThread::currentSystemId();
        firstHandle = CNativeThread::currentHandle();
    }).join();
    std::atomic<bool> stop{false};
    std::atomic<bool> running{false};
    std::thread later([&] {
        second = CNativeThread::currentSystemId();
        secondHandle = CNativeThread::currentHandle();
        // Stored after second and secondHandle are written, so once the main thread reads true it
        // may read both without a race.
        running.store(true);
        while (!stop.load())
            std::this_thread::yield();
    });
    while (!running.load())
        std::this_thread::yield();
    EXPECT_NE(first, second) << "handles " << firstHandle << " and " << secondHandle;
    EXPECT_TRUE(CNativeThread::hasEnded(first));
    EXPECT_FALSE(CNativeThread::hasEnded(second));
    EXPECT_FALSE(CNativeThread::hasEnded(CNativeThread::currentSystemId()));
    // The child leaves by _exit, so it neither flushes stdio buffers copied from the parent nor
    // goes on to the remaining tests. Its status is 0 only if second counts as ended there and its
    // own id does not.
    const pid_t child = fork();
    if (child == 0)
        _exit(CNativeThread::hasEnded(second) && !CNativeThread::hasEnded(CNativeThread::currentSystemId()) ? 0 : 1);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the parent's thread ran in the child";
    // The thread must keep running through all the checks above, the child's included; without
    // this store the join would never return.
    stop.store(true);
    later.join();
    EXPECT_TRUE(CNativeThread::hasEnded(second));
}

TEST(NativeThread, AsksForRoundRobinAtTheHighestPriorityOnlyWhenHighPriority)
{
    struct Case {
        bool highPriority;
        int inheritSched;
        int policy;
        int priority;
    };
    const Case cases[] = {
        {false, PTHREAD_INHERIT_SCHED, SCHED_OTHER, 0},
        {true, PTHREAD_EXPLICIT_SCHED, SCHED_RR, sched_get_priority_max(SCHED_RR)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.highPriority);
        // A new hook for each case, so that attempts[0] is this case's first request.
        CThreadCreateHook hook;
        Probe probe;
        CNativeThread thread;
        ASSERT_EQ(thread.start(&probeEntry, &probe, c.highPriority), CNativeThread::StartResult::started);
        thread.join();
        // The first attempt is the request; a refused one is followed by the fallback.
        const auto attempts = hook.attempts();
        ASSERT_GE(attempts.size(), 1u);
        EXPECT_EQ(attempts[0].inheritSched, c.inheritSched);
        EXPECT_EQ(attempts[0].policy, c.policy);
        EXPECT_EQ(attempts[0].priority, c.priority);
        EXPECT_EQ(attempts[0].detachState, PTHREAD_CREATE_JOINABLE);
        if (c.highPriority)
            EXPECT_EQ(attempts[0].scope, PTHREAD_SCOPE_SYSTEM);
        else
            EXPECT_EQ(attempts.size(), 1u);
    }
}

TEST(NativeThread, FallsBackToDefaultSchedulingWhenRealtimeIsRefused)
{
    CThreadCreateHook hook(CThreadCreateHook::Mode::refuseRealtime);
    Probe probe;
    CNativeThread thread;
    ASSERT_EQ(thread.start(&probeEntry, &probe, true), CNativeThread::StartResult::started);
    thread.join();
    EXPECT_EQ(probe.runs.load(), 1);
    // The fallback inherits its creator's scheduling, so this also relies on the test program
    // itself running under SCHED_OTHER.
    EXPECT_EQ(probe.policy.load(), SCHED_OTHER);

    const auto attempts = hook.attempts();
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_EQ(attempts[0].result, EPERM);
    EXPECT_EQ(attempts[1].inheritSched, PTHREAD_INHERIT_SCHED);
    EXPECT_EQ(attempts[1].detachState, PTHREAD_CREATE_JOINABLE);
    EXPECT_EQ(attempts[1].result, 0);
}

TEST(NativeThread, HighPriorityStartsWhateverTheSystemAllows)
{
    // No hook: as an ordinary user the system refuses real-time scheduling and the thread
    // runs at default scheduling; with the privilege it runs round robin.
    Probe probe;
    CNativeThread thread;
    ASSERT_EQ(thread.start(&probeEntry, &probe, true), CNativeThread::StartResult::started);
    thread.join();
    EXPECT_EQ(probe.runs.load(), 1);
    EXPECT_TRUE(probe.policy.load() == SCHED_RR || probe.policy.load() == SCHED_OTHER);
}

TEST(NativeThread, OtherCreationFailuresAreNotRetried)
{
    for (bool highPriority : {false, true}) {
        CThreadCreateHook hook(CThreadCreateHook::Mode::refuseAll);
        Probe probe;
        CNativeThread thread;
        EXPECT_EQ(thread.start(&probeEntry, &probe, highPriority), CNativeThread::StartResult::createFailed);
        EXPECT_FALSE(thread.isStarted());
        // One attempt even at high priority: the second try is kept for a refused real-time
        // request, and other failures are reported at once.
        EXPECT_EQ(hook.attempts().size(), 1u);
        EXPECT_EQ(probe.runs.load(), 0);
    }
}

TEST(NativeThread, NamesAreCutToFifteenBytesBetweenCharacters)
{
    struct Case {
        const char* name;
        const char* shown;
    };
    // Linux keeps 15 bytes of a thread name plus a null. After 14 bytes the two-byte character
    // would straddle the limit, so 14 remain; after 13 it ends exactly at byte 15 and only the x
    // is lost.
    const Case cases[] = {
        {"worker-thread", "worker-thread"},
        {"", ""},
        {"exactly-15-char", "exactly-15-char"},
        {"a-name-that-is-far-too-long", "a-name-that-is-"},
        // Bytes 15 and 16 are one character: the cut falls before it.
        {"fourteen-bytes\xC3\xA9x", "fourteen-bytes"},
        {"thirteen-byte\xC3\xA9x", "thirteen-byte\xC3\xA9"},
    };
    for (const Case& c : cases) {
        std::string shown;
        // A thread begins with its creator's name, so the empty case passes only if the name is
        // really cleared. Using a new thread also leaves the test program's own name alone.
        std::thread([&] {
            CNativeThread::setCurrentName(c.name);
            shown = test::currentThreadSystemName();
        }).join();
        EXPECT_EQ(shown, c.shown) << c.name;
    }
}

TEST(NativeThread, ProcessorCountIsTheOnlineCount)
{
    EXPECT_EQ(CNativeThread::getOnlineProcessorCount(), int32_t(sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_GE(CNativeThread::getOnlineProcessorCount(), 1);
}

TEST(WakeEvent, SignalsGivenBeforeTheWaitWakeItOnce)
{
    CWakeEvent event;
    // Signals don't add up: two of them leave one pending wake, which the wait consumes, so the
    // event is unsignalled afterwards.
    event.signal();
    event.signal();
    event.wait(); // returns at once
    EXPECT_FALSE(event.isSignalled());

    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        event.wait();
        woke = true;
    });
    // This may run before or after the waiter blocks; it must wake the waiter in both orders, or
    // the join would hang.
    event.signal();
    waiter.join();
    EXPECT_TRUE(woke.load());
}

TEST(RecursiveMutex, ReentersOnOneThreadAndExcludesOthers)
{
    // constinit makes the build fail if the mutex can't be initialised at compile time, so a
    // static one is usable before any dynamic initialisation has run.
    static constinit CRecursiveMutex mutex;
    mutex.lock();
    mutex.lock();
    bool otherGotIt = true;
    // Tried from a second thread because the owner would simply enter again.
    std::thread([&] { otherGotIt = mutex.tryLock(); }).join();
    EXPECT_FALSE(otherGotIt);
    mutex.unlock();
    std::thread([&] { otherGotIt = mutex.tryLock(); }).join();
    EXPECT_FALSE(otherGotIt); // still held once
    mutex.unlock();
    std::thread([&] {
        // The thread that gets the lock must also release it, since ownership belongs to the
        // thread and the static mutex outlives it.
        otherGotIt = mutex.tryLock();
        if (otherGotIt)
            mutex.unlock();
    }).join();
    EXPECT_TRUE(otherGotIt);
}

} // namespace
} // namespace zel
