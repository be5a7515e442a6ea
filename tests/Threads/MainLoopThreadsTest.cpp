// The process-wide main loop as hosts use it when they drive instances from more than one
// thread: each thread adds, pumps and removes its own timers, an instance hands its timers to
// another thread, and a timer is removed while its call runs elsewhere.

#include "Platform/CMainLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/CFakeRunLoop.h"

namespace zel {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kMs = 1000000;

// A timer that counts its calls and notes any call made on another thread than the expected one.
struct CThreadRecorder {
    std::atomic<std::thread::id> expected{std::this_thread::get_id()};
    std::atomic<int> calls{0};
    std::atomic<int> foreignCalls{0};
    CMainLoop::TimerId id = 0;

    static void proc(CMainLoop::TimerId, void* user)
    {
        auto* self = static_cast<CThreadRecorder*>(user);
        self->calls.fetch_add(1);
        if (std::this_thread::get_id() != self->expected.load())
            self->foreignCalls.fetch_add(1);
    }
};

// A thread that runs the calls given to it, one at a time, and answers when each is done.
class CCallThread {
public:
    CCallThread() : thread([this] { loop(); }) {}
    ~CCallThread()
    {
        run([this] { stopping = true; });
        thread.join();
    }
    CCallThread(const CCallThread&) = delete;
    CCallThread& operator=(const CCallThread&) = delete;

    std::thread::id id() const { return thread.get_id(); }

    void run(std::function<void()> call)
    {
        std::unique_lock<std::mutex> lock(mutex);
        next = std::move(call);
        changed.notify_all();
        changed.wait(lock, [this] { return !next; });
    }

private:
    void loop()
    {
        while (!stopping) {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [this] { return bool(next); });
            next();
            next = nullptr;
            changed.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> next;
    bool stopping = false;
    std::thread thread;
};

// A loop pumped by hand on a clock of the test's own, which any thread may read.
class MainLoopThreadsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        loop.setClock([this] { return nowNs.load(); });
    }

    std::atomic<uint64_t> nowNs{0};
    CMainLoop loop;
};

TEST_F(MainLoopThreadsTest, TimersRunOnlyOnTheThreadThatAddedThem)
{
    CCallThread other;
    CThreadRecorder mine, theirs;
    theirs.expected = other.id();
    ASSERT_EQ(loop.addTimer(10 * kMs, &CThreadRecorder::proc, &mine, mine.id), 0);
    other.run([&] { ASSERT_EQ(loop.addTimer(10 * kMs, &CThreadRecorder::proc, &theirs, theirs.id), 0); });

    nowNs = 10 * kMs;
    EXPECT_EQ(loop.pump(), 1);
    EXPECT_EQ(mine.calls, 1);
    EXPECT_EQ(theirs.calls, 0) << "another thread's timer waits for that thread";
    other.run([&] { EXPECT_EQ(loop.pump(), 1); });
    EXPECT_EQ(theirs.calls, 1);
    EXPECT_EQ(mine.foreignCalls + theirs.foreignCalls, 0);

    // Either thread may remove either timer.
    loop.removeTimer(theirs.id);
    other.run([&] { loop.removeTimer(mine.id); });
    EXPECT_EQ(loop.getTimerCount(), 0);
}

TEST_F(MainLoopThreadsTest, AnOwnersTimersFollowItToAnotherThread)
{
    const int instance = 0;
    CCallThread uiThread;
    CThreadRecorder byScope, byName, unowned;
    {
        const CMainLoop::COwnerScope scope(&instance);
        ASSERT_EQ(loop.addTimer(10 * kMs, &CThreadRecorder::proc, &byScope, byScope.id), 0);
        // Outside the owner's scope again: the calling thread's own.
        ASSERT_EQ(loop.addTimer(10 * kMs, &CThreadRecorder::proc, &unowned, unowned.id, nullptr), 0);
    }
    loop.setOwnerThread(&instance, uiThread.id());
    // Added on this thread, but for the owner: it runs where the owner is.
    ASSERT_EQ(loop.addTimer(10 * kMs, &CThreadRecorder::proc, &byName, byName.id, &instance), 0);
    byScope.expected = uiThread.id();
    byName.expected = uiThread.id();

    nowNs = 10 * kMs;
    EXPECT_EQ(loop.pump(), 1);
    EXPECT_EQ(unowned.calls, 1);
    uiThread.run([&] { EXPECT_EQ(loop.pump(), 2); });
    EXPECT_EQ(byScope.calls, 1);
    EXPECT_EQ(byName.calls, 1);

    // Back to this thread.
    loop.setOwnerThread(&instance, std::this_thread::get_id());
    byScope.expected = std::this_thread::get_id();
    byName.expected = std::this_thread::get_id();
    nowNs = 20 * kMs;
    uiThread.run([&] { EXPECT_EQ(loop.pump(), 0); });
    EXPECT_EQ(loop.pump(), 3);
    EXPECT_EQ(byScope.foreignCalls + byName.foreignCalls + unowned.foreignCalls, 0);

    loop.forgetOwner(&instance);
    for (CMainLoop::TimerId id : {byScope.id, byName.id, unowned.id})
        loop.removeTimer(id);
}

TEST_F(MainLoopThreadsTest, RemovalWaitsForACallRunningOnAnotherThread)
{
    struct CSlowTimer {
        std::atomic<bool> entered{false};
        std::atomic<bool> release{false};
        std::atomic<bool> finished{false};
        CMainLoop::TimerId id = 0;
        static void proc(CMainLoop::TimerId, void* user)
        {
            auto* self = static_cast<CSlowTimer*>(user);
            self->entered = true;
            while (!self->release)
                std::this_thread::yield();
            self->finished = true;
        }
    };
    auto slow = std::make_unique<CSlowTimer>();
    std::thread owner([&] {
        ASSERT_EQ(loop.addTimer(10 * kMs, &CSlowTimer::proc, slow.get(), slow->id), 0);
        nowNs = 10 * kMs;
        loop.pump();
    });
    while (!slow->entered)
        std::this_thread::yield();

    std::atomic<bool> removed{false};
    std::thread remover([&] {
        loop.removeTimer(slow->id);
        removed = true;
        // What a destructor does right after the removal.
        EXPECT_TRUE(slow->finished) << "the call ended before the removal returned";
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(removed) << "the removal returned while the call still ran";
    slow->release = true;
    remover.join();
    owner.join();
    EXPECT_TRUE(removed);
    EXPECT_EQ(loop.getTimerCount(), 0);
}

TEST_F(MainLoopThreadsTest, AHostLoopServesOnlyTheThreadItWasAttachedOn)
{
    test::CFakePlatformRunLoop host;
    loop.setClock([&host] { return host.getNowNs(); });
    CCallThread other;
    CThreadRecorder mine, theirs;
    theirs.expected = other.id();
    ASSERT_TRUE(loop.attachRunLoop(&host));
    ASSERT_EQ(loop.addTimer(10 * kMs, &CThreadRecorder::proc, &mine, mine.id), 0);
    other.run([&] { ASSERT_EQ(loop.addTimer(10 * kMs, &CThreadRecorder::proc, &theirs, theirs.id), 0); });
    EXPECT_EQ(host.getTimerCount(), 1);
    EXPECT_EQ(loop.getQueuedTimerCount(), 1);

    host.advance(10);
    EXPECT_EQ(mine.calls, 1);
    EXPECT_EQ(theirs.calls, 0);
    other.run([&] { loop.pump(); });
    EXPECT_EQ(theirs.calls, 1);
    EXPECT_EQ(mine.foreignCalls + theirs.foreignCalls, 0);

    loop.removeTimer(mine.id);
    loop.removeTimer(theirs.id);
    loop.detachRunLoop(&host);
    EXPECT_EQ(host.refs, 0u);
}

// A host that serves its run loop from a thread of its own, not the one that attached it: after
// a few calls from that thread it is the serving thread. The timers of the attaching thread and
// of its owners run there from then on, the owners' followers are told once, on that thread, and
// a post that waits is run, not queued again. Served from the first thread again, they come back.
TEST_F(MainLoopThreadsTest, AHostLoopServedFromAnotherThreadBecomesItsThread)
{
    test::CFakePlatformRunLoop host;
    loop.setClock([&host] { return host.getNowNs(); });
    const int instance = 0;
    loop.setOwnerThread(&instance, std::this_thread::get_id());
    struct Follower {
        int calls = 0;
        std::thread::id thread;
        static void proc(void* user)
        {
            auto* f = static_cast<Follower*>(user);
            ++f->calls;
            f->thread = std::this_thread::get_id();
        }
    } follower;
    loop.addThreadFollower(&instance, &Follower::proc, &follower);
    CCallThread server;
    CThreadRecorder owned, unowned;
    {
        const CMainLoop::COwnerScope scope(&instance);
        ASSERT_TRUE(loop.attachRunLoop(&host));
        ASSERT_EQ(loop.addTimer(10 * kMs, &CThreadRecorder::proc, &owned, owned.id), 0);
    }
    ASSERT_EQ(loop.addTimer(10 * kMs, &CThreadRecorder::proc, &unowned, unowned.id, nullptr), 0);
    // Timers of one interval share a host timer.
    EXPECT_EQ(host.getTimerCount(), 1);

    owned.expected = server.id();
    unowned.expected = server.id();
    server.run([&] {
        for (int i = 0; i < CMainLoop::kFollowAfterCalls; ++i)
            host.advance(10);
    });
    EXPECT_EQ(loop.getThreadMoveCount(), 1);
    EXPECT_EQ(follower.calls, 1);
    EXPECT_EQ(follower.thread, server.id());
    int ran = 0;
    loop.post([&ran] { ++ran; });
    const int ownedBefore = owned.calls, unownedBefore = unowned.calls;
    server.run([&] { host.advance(10); });
    EXPECT_EQ(owned.calls, ownedBefore + 1);
    EXPECT_EQ(unowned.calls, unownedBefore + 1);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(owned.foreignCalls + unowned.foreignCalls, 0);

    // Back on this thread.
    owned.expected = std::this_thread::get_id();
    unowned.expected = std::this_thread::get_id();
    for (int i = 0; i < CMainLoop::kFollowAfterCalls; ++i)
        host.advance(10);
    EXPECT_EQ(loop.getThreadMoveCount(), 2);
    EXPECT_EQ(follower.calls, 2);
    const int ownedBack = owned.calls;
    host.advance(10);
    EXPECT_EQ(owned.calls, ownedBack + 1);
    EXPECT_EQ(owned.foreignCalls + unowned.foreignCalls, 0);

    loop.removeThreadFollower(&instance, &Follower::proc, &follower);
    loop.removeTimer(owned.id);
    loop.removeTimer(unowned.id);
    loop.detachRunLoop(&host);
    loop.forgetOwner(&instance);
    EXPECT_EQ(host.refs, 0u);
}

// The host's main thread is inside one of its calls (a view being attached, its editor built)
// while the host's engine thread serves the loop: the engine's calls wait for it, and however
// many of them come meanwhile, the serving thread moves only after the call has ended. A
// follower added during the call hears of the loop's thread at the first call made there.
TEST_F(MainLoopThreadsTest, TheServingThreadMovesOnlyBetweenHostEntries)
{
    test::CFakePlatformRunLoop host;
    loop.setClock([&host] { return host.getNowNs(); });
    const int instance = 0;
    loop.setOwnerThread(&instance, std::this_thread::get_id());
    CThreadRecorder owned;
    {
        const CMainLoop::COwnerScope scope(&instance);
        ASSERT_TRUE(loop.attachRunLoop(&host));
        ASSERT_EQ(loop.addTimer(10 * kMs, &CThreadRecorder::proc, &owned, owned.id), 0);
    }
    struct Follower {
        std::atomic<int> calls{0};
        std::atomic<std::thread::id> thread;
        static void proc(void* user)
        {
            auto* f = static_cast<Follower*>(user);
            ++f->calls;
            f->thread = std::this_thread::get_id();
        }
    } follower;
    CCallThread engine;
    {
        const CMainLoop::CHostEntry attaching;
        loop.addThreadFollower(&instance, &Follower::proc, &follower);
        engine.run([&] {
            for (int i = 0; i < 2 * CMainLoop::kFollowAfterCalls; ++i)
                host.advance(10);
        });
        EXPECT_EQ(loop.getThreadMoveCount(), 0) << "the loop moved while the host's call was running";
        EXPECT_EQ(owned.calls, 0) << "a timer ran inside the host's call on another thread";
        EXPECT_EQ(follower.calls, 0);
    }
    owned.expected = engine.id();
    engine.run([&] {
        for (int i = 0; i < CMainLoop::kFollowAfterCalls; ++i)
            host.advance(10);
    });
    EXPECT_EQ(loop.getThreadMoveCount(), 1);
    EXPECT_EQ(follower.calls, 1);
    EXPECT_EQ(follower.thread.load(), engine.id());
    EXPECT_EQ(owned.foreignCalls, 0);

    // A follower added on this thread after the move (a view attached again) hears of the
    // engine's thread at its next call, once.
    Follower later;
    loop.addThreadFollower(&instance, &Follower::proc, &later);
    engine.run([&] {
        host.advance(10);
        host.advance(10);
    });
    EXPECT_EQ(later.calls, 1);
    EXPECT_EQ(later.thread.load(), engine.id());
    EXPECT_EQ(follower.calls, 1);

    loop.removeThreadFollower(&instance, &Follower::proc, &later);
    loop.removeThreadFollower(&instance, &Follower::proc, &follower);
    loop.removeTimer(owned.id);
    loop.detachRunLoop(&host);
    loop.forgetOwner(&instance);
}

// A follower removed (its editor closed, its instance destroyed) while the loop calls it on
// another thread: the removal returns only after the call, never leaving it to run on freed
// memory.
TEST_F(MainLoopThreadsTest, AFollowersRemovalWaitsForItsRunningCall)
{
    test::CFakePlatformRunLoop host;
    loop.setClock([&host] { return host.getNowNs(); });
    const int instance = 0;
    loop.setOwnerThread(&instance, std::this_thread::get_id());
    struct CSlowFollower {
        std::atomic<bool> entered{false};
        std::atomic<bool> release{false};
        std::atomic<bool> finished{false};
        static void proc(void* user)
        {
            auto* self = static_cast<CSlowFollower*>(user);
            self->entered = true;
            while (!self->release)
                std::this_thread::yield();
            self->finished = true;
        }
    };
    auto slow = std::make_unique<CSlowFollower>();
    loop.addThreadFollower(&instance, &CSlowFollower::proc, slow.get());
    CThreadRecorder owned;
    {
        const CMainLoop::COwnerScope scope(&instance);
        ASSERT_TRUE(loop.attachRunLoop(&host));
        ASSERT_EQ(loop.addTimer(10 * kMs, &CThreadRecorder::proc, &owned, owned.id), 0);
    }
    std::thread engine([&] {
        for (int i = 0; i < CMainLoop::kFollowAfterCalls; ++i)
            host.advance(10);
    });
    while (!slow->entered)
        std::this_thread::yield();

    std::atomic<bool> removed{false};
    std::thread remover([&] {
        loop.removeThreadFollower(&instance, &CSlowFollower::proc, slow.get());
        removed = true;
        EXPECT_TRUE(slow->finished) << "the removal returned before the call ended";
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(removed) << "the removal returned while the call still ran";
    slow->release = true;
    remover.join();
    engine.join();
    EXPECT_TRUE(removed);

    loop.removeTimer(owned.id);
    loop.detachRunLoop(&host);
    loop.forgetOwner(&instance);
}

// Several threads at once add, pump, post and remove timers on the process-wide loop's kind of
// object, with the real clock; owners move between them. Under the sanitizers this finds state
// touched without order, and every call is checked to run on its own thread.
TEST(MainLoopThreadsStress, ManyThreadsAddPumpPostAndRemoveAtOnce)
{
    CMainLoop loop;
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::atomic<int> foreign{0};
    std::atomic<int> posted{0};
    std::atomic<int> ranPosts{0};
    const int owners[kThreads] = {};
    auto work = [&](int t) {
        std::vector<std::unique_ptr<CThreadRecorder>> mine;
        for (int round = 0; round < kRounds; ++round) {
            auto r = std::make_unique<CThreadRecorder>();
            const CMainLoop::COwnerScope scope(&owners[t]);
            if (round == 0)
                loop.setOwnerThread(&owners[t], std::this_thread::get_id());
            ASSERT_EQ(loop.addTimer(CMainLoop::kMinIntervalNs, &CThreadRecorder::proc, r.get(), r->id), 0);
            mine.push_back(std::move(r));
            if (round % 7 == 0) {
                ++posted;
                loop.post([&ranPosts] { ++ranPosts; });
            }
            loop.pump();
            if (mine.size() > 8) {
                loop.removeTimer(mine.front()->id);
                foreign += mine.front()->foreignCalls;
                mine.erase(mine.begin());
            }
        }
        for (auto& r : mine) {
            loop.removeTimer(r->id);
            foreign += r->foreignCalls;
        }
        loop.forgetOwner(&owners[t]);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(work, t);
    for (std::thread& t : threads)
        t.join();
    loop.pump();
    EXPECT_EQ(foreign, 0);
    EXPECT_EQ(ranPosts, posted);
    EXPECT_EQ(loop.getTimerCount(), 0);
}

} // namespace
} // namespace zel
