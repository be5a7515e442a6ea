/*
 * Checks the life of a CThread: starting, signalling, stopping, restarting, naming and the
 * fallback when the system refuses a start. Small subclasses supply a run body that waits in
 * waitForSignal and records what it saw, and the tests spin on their atomics to know how far the
 * body has come. Signals merge while nobody waits, and stop ends the wait with false, so a body
 * can tell a signal from a stop. CThreadCreateHook stands between runThread and the system to make
 * a start fail on demand.
 */
#include "Core/CThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "Core/CError.h"
#include "support/CRecordingConsole.h"
#include "support/CThreadCreateHook.h"
#include "support/ErrorLines.h"

namespace zel {
namespace {

using test::CThreadCreateHook;

// A thread that passes a gate, then counts its wake-ups until it is stopped.
class CWakeCounter : public CThread {
public:
    using CThread::CThread;
    // The body uses members of this class, so it must be stopped here; by the time the base
    // destructor runs they are already destroyed.
    ~CWakeCounter() override { stop(); }

    CError* run() override
    {
        while (!gateOpen.load())
            std::this_thread::yield();
        // Both values are plain members. They are written before the first wake-up is counted, so
        // a test may read them once awaitWakeups has seen that count.
        systemName = test::currentThreadSystemName();
        policy = test::currentThreadPolicy();
        while (waitForSignal())
            wakeups.fetch_add(1);
        // Reached only when waitForSignal gives false, that is by stop and not by a signal.
        stoppedCleanly = true;
        return nullptr;
    }

    // Spins until n wake-ups were counted.
    void awaitWakeups(int n) const
    {
        while (wakeups.load() < n)
            std::this_thread::yield();
    }

    std::atomic<bool> gateOpen{true};
    std::atomic<int> wakeups{0};
    std::atomic<bool> stoppedCleanly{false};
    std::string systemName; // written by the thread before its first wait
    int policy = -1;
};

TEST(Thread, StartingARunningThreadFailsAndLeavesItRunning)
{
    CWakeCounter thread;
    ASSERT_EQ(thread.runThread(false), nullptr);
    const uint64_t handle = thread.getHandle();

    const auto lines = test::takeErrorLines(thread.runThread(false));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Thread is already running.");
    EXPECT_NE(lines[1].find("Sources/Core/CThread"), std::string::npos) << lines[1];

    EXPECT_TRUE(thread.isRunning());
    // The refused second start must not replace the handle, or the first thread could no longer be
    // joined.
    EXPECT_EQ(thread.getHandle(), handle);
    thread.signal();
    thread.awaitWakeups(1);
    thread.stop();
    EXPECT_TRUE(thread.stoppedCleanly.load());
    EXPECT_FALSE(thread.isRunning());
}

TEST(Thread, StopWithoutARunningThreadDoesNothing)
{
    CWakeCounter thread;
    thread.stop(); // never started
    EXPECT_FALSE(thread.isRunning());
    ASSERT_EQ(thread.runThread(false), nullptr);
    thread.stop();
    thread.stop();
    EXPECT_FALSE(thread.isRunning());
    // The stop may come before the body reaches its first wait; it still ends the thread and is
    // not counted as a wake-up.
    EXPECT_EQ(thread.wakeups.load(), 0);

    // A stopped thread starts again.
    ASSERT_EQ(thread.runThread(false), nullptr);
    thread.signal();
    thread.awaitWakeups(1);
    thread.stop();
    EXPECT_EQ(thread.wakeups.load(), 1);
}

TEST(Thread, SignalsGivenBeforeTheWaitWakeItOnce)
{
    CWakeCounter thread;
    // Closed before the start, so both signals below are certain to come before the first wait.
    thread.gateOpen = false;
    ASSERT_EQ(thread.runThread(false), nullptr);
    thread.signal();
    thread.signal();
    thread.gateOpen = true;
    thread.awaitWakeups(1);
    // The second wait must block until a third signal. (Sleeping only gives a wrongly woken
    // thread the chance to show it.)
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Two signals without a waiter count as one; a counting semaphore would give 2 here.
    EXPECT_EQ(thread.wakeups.load(), 1);
    thread.signal();
    thread.awaitWakeups(2);
    thread.stop();
    EXPECT_EQ(thread.wakeups.load(), 2);
}

TEST(Thread, ANamedThreadIsInTheNameMapExactlyWhileItRuns)
{
    CWakeCounter named(CString("mixer-thread"));
    CWakeCounter unnamed;
    ASSERT_EQ(named.runThread(false), nullptr);
    ASSERT_EQ(unnamed.runThread(false), nullptr);

    EXPECT_TRUE(CThread::getThreadName(named.getHandle()) == "mixer-thread");
    EXPECT_TRUE(CThread::getThreadName(unnamed.getHandle()).isEmpty());

    // The system sees the name too; the thread sets it before running its body.
    named.signal();
    named.awaitWakeups(1);
    EXPECT_EQ(named.systemName, "mixer-thread");

    // Read while the thread runs, so that the lookup after stop uses the key the name was stored
    // under.
    const uint64_t handle = named.getHandle();
    named.stop();
    EXPECT_TRUE(CThread::getThreadName(handle).isEmpty());
}

TEST(Thread, NameMapOperations)
{
    // No thread has to stand behind a handle: the map only uses it as a key.
    const uint64_t handle = 0x1234'5678'9ABC'DEF0ull;
    EXPECT_TRUE(CThread::getThreadName(handle).isEmpty()); // unknown handle
    CThread::removeThreadName(handle);                    // absent: no error

    CThread::setThreadName(handle, CString("first"));
    CThread::setThreadName(handle, CString("second"));
    EXPECT_TRUE(CThread::getThreadName(handle) == "second");
    CThread::setThreadName(handle + 1, CString("other"));

    CThread::removeThreadName(handle);
    EXPECT_TRUE(CThread::getThreadName(handle).isEmpty());
    EXPECT_TRUE(CThread::getThreadName(handle + 1) == "other");

    // Empties the whole map, including the name that the single removal above left in place.
    CThread::releaseThreadNames();
    EXPECT_TRUE(CThread::getThreadName(handle + 1).isEmpty());
}

TEST(Thread, AFailedStartLeavesTheThreadStartable)
{
    CThreadCreateHook hook(CThreadCreateHook::Mode::refuseAll);
    CWakeCounter thread(CString("refused"));

    const auto lines = test::takeErrorLines(thread.runThread(false));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Error creating thread.");
    EXPECT_NE(lines[1].find("Sources/Core/CThread"), std::string::npos) << lines[1];
    // The failed start must not leave the object marked as running, or the next runThread would be
    // refused.
    EXPECT_FALSE(thread.isRunning());

    hook.setMode(CThreadCreateHook::Mode::pass);
    ASSERT_EQ(thread.runThread(false), nullptr);
    // The name given at construction outlives the failed start and is registered by the one that
    // succeeds.
    EXPECT_TRUE(CThread::getThreadName(thread.getHandle()) == "refused");
    thread.stop();
}

TEST(Thread, HighPriorityFallsBackToDefaultSchedulingWhenRefused)
{
    CThreadCreateHook hook(CThreadCreateHook::Mode::refuseRealtime);
    CWakeCounter thread;
    ASSERT_EQ(thread.runThread(true), nullptr);
    thread.signal();
    thread.awaitWakeups(1);
    // The body stored its own policy before its first wait, so it is safe to read after one
    // wake-up.
    EXPECT_EQ(thread.policy, SCHED_OTHER);
    thread.stop();

    const auto attempts = hook.attempts();
    // One call to runThread makes two attempts: round robin, refused with EPERM, then default
    // scheduling, which succeeds. The caller sees no error.
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_EQ(attempts[0].policy, SCHED_RR);
    EXPECT_EQ(attempts[0].result, EPERM);
    EXPECT_EQ(attempts[1].result, 0);
}

// Fails on its own at once.
class CFailingThread : public CThread {
public:
    CError* run() override
    {
        // The word that begins with @ is not part of the output; the console shows only the text
        // after it.
        return ZEL_ADD_ERROR(nullptr, CString::emptyString, "@zelstr_Test_failingBody The body failed.");
    }
};

TEST(Thread, AnErrorOfTheBodyIsPrinted)
{
    test::CRecordingConsole console;
    {
        CFailingThread thread;
        ASSERT_EQ(thread.runThread(false), nullptr);
        // Joins the thread, so its error has been printed before the console lines are read.
        thread.stop();
        // A body that ended on its own still counts as running until joined.
        EXPECT_FALSE(thread.isRunning());
    }
    const auto lines = console.lines();
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(lines[0], "The body failed.");
}

// The first run ends on its own; the second waits for one signal and records what woke it.
class CRestartProbe : public CThread {
public:
    ~CRestartProbe() override { stop(); }

    CError* run() override
    {
        // fetch_add returns the old value, so only the first run sees 0 and ends at once.
        if (runs.fetch_add(1) == 0)
            return nullptr;
        wokeBySignal = waitForSignal() ? 1 : 0;
        return nullptr;
    }

    std::atomic<int> runs{0};
    // 1 after a signal, 0 after a stop, and -1 as long as no wait has ended.
    std::atomic<int> wokeBySignal{-1};
};

TEST(Thread, ARestartIsNotWokenByTheStopOfTheRunBefore)
{
    CRestartProbe thread;
    ASSERT_EQ(thread.runThread(false), nullptr);
    while (thread.runs.load() < 1)
        std::this_thread::yield();
    thread.stop(); // its signal finds nobody waiting
    ASSERT_EQ(thread.runThread(false), nullptr);
    // The second run must have begun before it is stopped. Had the signal of the first stop been
    // kept, its wait would return true and record 1.
    while (thread.runs.load() < 2)
        std::this_thread::yield();
    thread.stop();
    EXPECT_EQ(thread.wokeBySignal.load(), 0); // the stop of this run, not a stale signal
}

// Tells through a flag outside itself that its body has ended.
class CStopWitness : public CThread {
public:
    // The flag lives in the test, since the thread object itself is gone when the result is read.
    explicit CStopWitness(std::atomic<bool>& ended) : CThread(CString("short-lived")), ended(ended) {}
    ~CStopWitness() override { stop(); }

    CError* run() override
    {
        // Signals alone do not end this body, so the flag can only be set after a stop.
        while (waitForSignal()) {
        }
        ended = true;
        return nullptr;
    }

    std::atomic<bool>& ended;
};

TEST(Thread, DeletingARunningThreadStopsAndJoinsIt)
{
    std::atomic<bool> ended{false};
    CStopWitness* thread = new CStopWitness(ended);
    ASSERT_EQ(thread->runThread(false), nullptr);
    const uint64_t handle = thread->getHandle();
    delete thread;
    // Holds right after the delete only if the destructor waited for the body to end, not merely
    // asked it to.
    EXPECT_TRUE(ended.load());
    EXPECT_TRUE(CThread::getThreadName(handle).isEmpty());
}

} // namespace
} // namespace zel
