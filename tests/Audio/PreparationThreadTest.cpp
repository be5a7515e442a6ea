// The plug-in's preparation thread on clients of the test's own: it finds work without being woken,
// retries a client that was busy, holds still while paused, lets a withdrawal return only once it
// no longer serves that client, and ends with the last one; points alone leave its pace as it is,
// and a hint of work wakes it wherever it is between its look and its wait. Waits are on
// conditions with generous limits, never on the clock.
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Audio/Preparation/CPreparationClient.h"
#include "Audio/Preparation/CPreparationThread.h"
#include "support/CPreparationTurn.h"

namespace zel {
namespace {

// Work is waiting while `waiting` is set, something to make while `making` is too (else values to
// write alone); prepare takes it (unless busy) and counts.
class CFakeClient : public CPreparationClient {
public:
    bool hasPreparationWork() const noexcept override { return waiting.load(); }
    bool hasWorkToMake() const noexcept override { return making.load(); }
    bool isPreparationUrgent() const noexcept override { return true; }
    bool prepare() override
    {
        entered.store(true);
        while (blockInPrepare.load())
            std::this_thread::yield();
        if (busy.load())
            return false;
        waiting.store(false);
        ++served;
        return true;
    }

    std::atomic<bool> waiting{false};
    std::atomic<bool> making{true};
    std::atomic<bool> busy{false};
    std::atomic<bool> blockInPrepare{false};
    std::atomic<bool> entered{false};
    std::atomic<int> served{0};
};

using test::eventually;

// Passes made since `from` (the thread looked at every client at least `n` - 1 times whole).
bool passesAfter(uint64_t from, uint64_t n)
{
    return eventually([&] { return CPreparationThread::getPassCount() >= from + n; });
}

TEST(PreparationThread, FindsWorkWithoutAWakeRetriesABusyClientAndEndsWithTheLast)
{
    CFakeClient a, b;
    CPreparationThread::enlist(&a);
    CPreparationThread::enlist(&a); // twice changes nothing
    CPreparationThread::enlist(&b);
    ASSERT_TRUE(CPreparationThread::isRunning());
    // Work posted with nothing but a flag, as the audio thread posts it.
    a.waiting.store(true);
    ASSERT_TRUE(eventually([&] { return a.served.load() == 1; }));
    EXPECT_EQ(b.served.load(), 0);
    // A busy client keeps its work and is looked at again.
    b.busy.store(true);
    b.waiting.store(true);
    const uint64_t from = CPreparationThread::getPassCount();
    ASSERT_TRUE(passesAfter(from, 3));
    EXPECT_EQ(b.served.load(), 0);
    EXPECT_TRUE(b.waiting.load());
    b.busy.store(false);
    ASSERT_TRUE(eventually([&] { return b.served.load() == 1; }));
    CPreparationThread::withdraw(&a);
    EXPECT_TRUE(CPreparationThread::isRunning());
    CPreparationThread::withdraw(&b);
    EXPECT_FALSE(CPreparationThread::isRunning());
    // A withdrawn client is never served again, and a new one starts the thread anew.
    a.waiting.store(true);
    CFakeClient c;
    c.waiting.store(true);
    CPreparationThread::enlist(&c);
    ASSERT_TRUE(eventually([&] { return c.served.load() == 1; }));
    EXPECT_EQ(a.served.load(), 1);
    CPreparationThread::withdraw(&c);
    EXPECT_FALSE(CPreparationThread::isRunning());
}

TEST(PreparationThread, AWithdrawalWaitsForTheServingAndAPauseHoldsTheThread)
{
    // Another client stays enlisted: the withdrawal of the last one would wait for the thread's
    // end anyway.
    CFakeClient a, other;
    CPreparationThread::enlist(&a);
    CPreparationThread::enlist(&other);
    a.blockInPrepare.store(true);
    a.waiting.store(true);
    ASSERT_TRUE(eventually([&] { return a.entered.load(); }));
    std::atomic<bool> withdrawing{false};
    std::atomic<bool> withdrawn{false};
    std::thread main([&] {
        withdrawing.store(true);
        CPreparationThread::withdraw(&a);
        withdrawn.store(true);
    });
    // The withdrawal is still waiting while prepare runs: a withdrawal that returned at once
    // would be seen here within the limit, however busy the machine, and one that waits is
    // seen waiting at its end.
    ASSERT_TRUE(eventually([&] { return withdrawing.load(); }));
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (!withdrawn.load() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    EXPECT_FALSE(withdrawn.load()) << "the withdrawal returned while the thread served its client";
    a.blockInPrepare.store(false);
    main.join();
    EXPECT_TRUE(withdrawn.load());
    EXPECT_EQ(a.served.load(), 1);
    CPreparationThread::withdraw(&other);
    EXPECT_FALSE(CPreparationThread::isRunning());

    CFakeClient b;
    CPreparationThread::enlist(&b);
    {
        const CPreparationThread::CPause pause;
        b.waiting.store(true);
        const uint64_t from = CPreparationThread::getPassCount();
        ASSERT_TRUE(passesAfter(from, 3));
        EXPECT_EQ(b.served.load(), 0);
    }
    ASSERT_TRUE(eventually([&] { return b.served.load() == 1; }));
    CPreparationThread::withdraw(&b);
}

// A host that forks while the thread makes something (a band layout on a busy machine, a second
// or more) is not held up: fork returns while the prepare still runs, and the child, which ends
// with _exit as POSIX lets it, ends. The prepare goes on in the parent and ends as before. (Held
// in its fork until the thread had finished the prepare, the host waited, here until the limit let
// the prepare go.)
TEST(PreparationThread, AForkWaitsForNoPrepareUnderWay)
{
    CFakeClient a;
    CPreparationThread::enlist(&a);
    a.blockInPrepare.store(true);
    a.waiting.store(true);
    ASSERT_TRUE(eventually([&] { return a.entered.load(); }));
    std::atomic<bool> forked{false};
    std::thread letGo([&] {
        eventually([&] { return forked.load(); });
        a.blockInPrepare.store(false);
    });
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    const bool returnedWhilePreparing = a.blockInPrepare.load();
    forked.store(true);
    letGo.join();
    EXPECT_TRUE(returnedWhilePreparing) << "the fork waited for the prepare under way";
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(eventually([&] { return a.served.load() == 1; }));
    CPreparationThread::withdraw(&a);
    EXPECT_FALSE(CPreparationThread::isRunning());
}

// A client whose work is values to write alone (a host's points, an Output gain lane) is served
// at the pace the thread has, which stays the playing one however often points come; something to
// make puts the thread on its busy pace until blocks have taken it (here a block sounds before
// every pass): whether any wait came at the busy pace from the serving pass to two passes on.
TEST(PreparationThread, PointsAloneLeaveThePlayingPaceAndSomethingToMakeTakesTheBusyOne)
{
    CFakeClient client;
    client.making.store(false);
    CPreparationThread::enlist(&client);
    // Whatever an earlier hint or work left has run out.
    ASSERT_TRUE(eventually([] { return CPreparationThread::getLookInterval() == CPreparationThread::kPlayingIntervalMs; }));
    auto busyWaits = [] {
        uint64_t all = 0, afterMaking = 0;
        CPreparationThread::getBusyWaits(all, afterMaking);
        return all;
    };
    auto serveOnce = [&](bool making) {
        const int served = client.served.load();
        const uint64_t before = busyWaits();
        client.making.store(making);
        client.waiting.store(true);
        EXPECT_TRUE(eventually([&] { return client.served.load() == served + 1; }));
        EXPECT_TRUE(passesAfter(CPreparationThread::getPassCount(), 2));
        return busyWaits() > before;
    };
    for (int point = 0; point < 6; ++point) {
        EXPECT_FALSE(serveOnce(false)) << "point " << point;
        EXPECT_EQ(CPreparationThread::getLookInterval(), CPreparationThread::kPlayingIntervalMs) << "point " << point;
    }
    EXPECT_TRUE(serveOnce(true));
    CPreparationThread::withdraw(&client);
}

// Whether the thread of that id sleeps in the kernel (a lock's wait).
bool isSleeping(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t end = line.rfind(')');
    return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S';
}

constexpr int32_t kHourMs = 3600 * 1000;
std::atomic<bool> atWait{false};
std::atomic<bool> holdAtWait{false};

// Holds the thread before a wait of an hour.
void holdBeforeLongWait(int32_t intervalMs)
{
    if (intervalMs != kHourMs)
        return;
    atWait.store(true);
    while (holdAtWait.load())
        std::this_thread::yield();
}

// A hint given while the thread is between its look and its wait (here held there, its wait an
// hour long) wakes it: the hint's flag is set under the lock the thread holds until it waits, so
// that it is either seen by the look or wakes the wait. Set without that lock, the hint landed
// in the gap and woke nobody: the thread slept its whole interval.
TEST(PreparationThread, AHintBetweenTheLookAndTheWaitWakesTheThread)
{
    CFakeClient client;
    CPreparationThread::enlist(&client);
    holdAtWait.store(true);
    atWait.store(false);
    CPreparationThread::setBeforeWaitHook(&holdBeforeLongWait);
    CPreparationThread::setPlayingInterval(kHourMs);
    ASSERT_TRUE(eventually([] { return atWait.load(); }));
    // The hint comes from another thread while the thread is held at its wait; the hold ends once
    // the hint was given, or is waiting for the lock.
    std::atomic<pid_t> hinter{0};
    std::atomic<bool> hinted{false};
    std::thread hint([&] {
        hinter.store(pid_t(syscall(SYS_gettid)));
        CPreparationThread::expectWork();
        hinted.store(true);
    });
    EXPECT_TRUE(eventually([&] { return hinted.load() || (hinter.load() != 0 && isSleeping(hinter.load())); }));
    CPreparationThread::setBeforeWaitHook(nullptr);
    const uint64_t from = CPreparationThread::getPassCount();
    holdAtWait.store(false);
    hint.join();
    EXPECT_TRUE(passesAfter(from, 1)) << "the hint woke nobody: the thread sleeps its hour";
    CPreparationThread::setPlayingInterval(CPreparationThread::kPlayingIntervalMs);
    CPreparationThread::withdraw(&client);
}

} // namespace
} // namespace zel
