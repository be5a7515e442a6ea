#include "Platform/CMainLoop.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/CFakeRunLoop.h"
#include "tests/support/CWorkerThread.h"

namespace zel {
namespace {

using test::CFakePlatformRunLoop;

constexpr uint64_t kMs = 1000000;

// A timer that records the clock at each of its calls and may run a hook.
struct Recorder {
    explicit Recorder(CMainLoop& l) : loop(&l) {}
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    CMainLoop* loop;
    std::vector<uint64_t> ticks; // ns
    std::function<void()> hook;
    CMainLoop::TimerId id = 0;

    static void proc(CMainLoop::TimerId, void* user)
    {
        auto* self = static_cast<Recorder*>(user);
        self->ticks.push_back(self->loop->now());
        if (self->hook)
            self->hook();
    }

    void install(uint64_t intervalNs)
    {
        ASSERT_EQ(loop->addTimer(intervalNs, &Recorder::proc, this, id), 0);
    }
};

// A loop pumped by hand on a clock of the test's own.
class MainLoopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        loop.setClock([this] { return nowNs; });
    }

    // Moves the clock on in 1 ms steps, pumping after each.
    void step(uint64_t ms)
    {
        for (uint64_t i = 0; i < ms; ++i) {
            nowNs += kMs;
            loop.pump();
        }
    }

    uint64_t nowNs = 0;
    CMainLoop loop;
};

TEST_F(MainLoopTest, OwnQueueTicksOneIntervalAfterInstallationThenEveryInterval)
{
    struct Case {
        uint64_t intervalNs;
        size_t ticksInOneSecond;
    };
    const Case cases[] = {
        {1 * kMs, 1000},
        {10 * kMs, 100},
        {1000000000 / 60, 60}, // 16.666666 ms, kept to the nanosecond in the own queue
        {250 * kMs, 4},
        {0, 1000}, // raised to the 1 ms minimum
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.intervalNs);
        nowNs = 0;
        Recorder r(loop);
        r.install(c.intervalNs);
        step(1000);
        ASSERT_EQ(r.ticks.size(), c.ticksInOneSecond);
        const uint64_t interval = std::max(c.intervalNs, CMainLoop::kMinIntervalNs);
        for (size_t k = 0; k < r.ticks.size(); ++k) {
            // The first pump at or after each due time (the clock moves in whole ms).
            const uint64_t due = (k + 1) * interval;
            EXPECT_EQ(r.ticks[k], (due + kMs - 1) / kMs * kMs) << "tick " << k;
        }
        loop.removeTimer(r.id);
    }
    EXPECT_EQ(loop.getTimerCount(), 0);
}

TEST_F(MainLoopTest, LatePumpTicksOnceAndKeepsThePhase)
{
    Recorder r(loop);
    r.install(10 * kMs);
    nowNs = 35 * kMs;
    EXPECT_EQ(loop.pump(), 1);
    nowNs = 39 * kMs;
    EXPECT_EQ(loop.pump(), 0);
    nowNs = 40 * kMs;
    EXPECT_EQ(loop.pump(), 1);
    EXPECT_EQ(r.ticks, (std::vector<uint64_t>{35 * kMs, 40 * kMs}));
}

TEST_F(MainLoopTest, TimersChangedFromInsideTicks)
{
    Recorder a(loop);
    a.install(10 * kMs);
    Recorder b(loop);
    b.install(10 * kMs);
    Recorder c(loop);
    // a runs first (same due time, installed first): it removes b and itself and installs c.
    a.hook = [&] {
        loop.removeTimer(b.id);
        loop.removeTimer(a.id);
        c.install(5 * kMs);
    };
    step(10);
    EXPECT_EQ(a.ticks.size(), 1u);
    EXPECT_TRUE(b.ticks.empty());
    EXPECT_TRUE(c.ticks.empty()) << "a timer made during a pass is due one interval later";
    step(20);
    EXPECT_EQ(a.ticks.size(), 1u);
    EXPECT_EQ(c.ticks, (std::vector<uint64_t>{15 * kMs, 20 * kMs, 25 * kMs, 30 * kMs}));
    loop.removeTimer(c.id);
    loop.removeTimer(c.id); // unknown ids are ignored
    EXPECT_EQ(loop.getTimerCount(), 0);
}

TEST_F(MainLoopTest, PostsRunOnceInOrderOnThePumpingThread)
{
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    std::vector<std::vector<int>> seen(kThreads);
    const std::thread::id mainThread = std::this_thread::get_id();
    int wrongThread = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                loop.post([&, t, i] {
                    wrongThread += std::this_thread::get_id() != mainThread ? 1 : 0;
                    seen[t].push_back(i);
                });
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(loop.getPendingPostCount(), kThreads * kEach);
    EXPECT_EQ(loop.pump(), kThreads * kEach);
    EXPECT_EQ(loop.pump(), 0);
    EXPECT_EQ(wrongThread, 0);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), size_t(kEach));
        for (int i = 0; i < kEach; ++i)
            ASSERT_EQ(seen[t][i], i);
    }

    // A call posted by a call waits for the next pass, so a pass always ends.
    std::vector<int> order;
    loop.post([&] {
        order.push_back(1);
        loop.post([&] { order.push_back(3); });
    });
    loop.post([&] { order.push_back(2); });
    EXPECT_EQ(loop.pump(), 2);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(loop.pump(), 1);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// A hand-pumped loop whose clock is the fake host's, so both count the same time.
class MainLoopHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        loop.setClock([this] { return host.getNowNs(); });
    }

    void TearDown() override
    {
        EXPECT_EQ(host.refs, 0u) << "every reference to the host loop is given back";
    }

    // The host's loop and the plug-in's entry points both run in each 1 ms step.
    void step(CFakePlatformRunLoop& h, uint64_t ms)
    {
        for (uint64_t i = 0; i < ms; ++i) {
            // The host's clock is the loop's: it moves first.
            host.advance(1);
            if (&h != &host)
                h.advance(1);
            loop.pump();
        }
    }
    void step(uint64_t ms) { step(host, ms); }

    static std::vector<uint64_t> everyTenMs(uint64_t upToMs)
    {
        std::vector<uint64_t> v;
        for (uint64_t t = 10; t <= upToMs; t += 10)
            v.push_back(t * kMs);
        return v;
    }

    CFakePlatformRunLoop host;
    CMainLoop loop;
};

TEST_F(MainLoopHostTest, HandOverBothWaysKeepsEveryTickOnce)
{
    Recorder r(loop);
    r.install(10 * kMs);
    step(35); // own queue: 10, 20, 30

    ASSERT_TRUE(loop.attachRunLoop(&host));
    EXPECT_EQ(loop.getRunLoop(), &host);
    EXPECT_EQ(host.refs, 1u);
    EXPECT_EQ(loop.getQueuedTimerCount(), 0);
    ASSERT_EQ(host.getTimerCount(), 1);
    step(30); // host: 40 (the rest of the period), then 50, 60 on the full interval
    EXPECT_EQ(host.registeredPeriods, (std::vector<uint64_t>{5, 10}));
    EXPECT_EQ(host.timerCalls, 3);

    loop.detachRunLoop(&host);
    EXPECT_EQ(loop.getRunLoop(), nullptr);
    EXPECT_EQ(host.getTimerCount(), 0);
    EXPECT_EQ(host.getWatchCount(), 0);
    EXPECT_EQ(loop.getQueuedTimerCount(), 1);
    step(30); // own queue again: 70, 80, 90

    EXPECT_EQ(r.ticks, everyTenMs(90));
    EXPECT_EQ(host.timerCalls, 3);
    loop.removeTimer(r.id);
}

TEST_F(MainLoopHostTest, TimersAddedAndRemovedWhileAttachedUseTheHost)
{
    ASSERT_TRUE(loop.attachRunLoop(&host));
    Recorder r(loop);
    r.install(10 * kMs);
    EXPECT_EQ(host.registeredPeriods, (std::vector<uint64_t>{10}));
    Recorder sixty(loop);
    sixty.install(1000000000 / 60);
    EXPECT_EQ(host.registeredPeriods.back(), 17u) << "the host counts whole milliseconds";
    loop.removeTimer(sixty.id);

    // A timer that removes itself from inside the host's call.
    r.hook = [&] {
        if (r.ticks.size() == 3)
            loop.removeTimer(r.id);
    };
    step(100);
    EXPECT_EQ(r.ticks, everyTenMs(30));
    EXPECT_EQ(host.getTimerCount(), 0);
    EXPECT_EQ(loop.getTimerCount(), 0);
    loop.detachRunLoop(&host);
}

TEST_F(MainLoopHostTest, PostedCallsWakeTheHostAndNeverRunTwice)
{
    std::vector<int> ran;
    loop.post([&] { ran.push_back(1); }); // waits in the own queue until a loop is known
    ASSERT_TRUE(loop.attachRunLoop(&host));
    EXPECT_EQ(host.getWatchCount(), 1);
    EXPECT_EQ(host.runEvents(), 1);
    EXPECT_EQ(ran, (std::vector<int>{1}));

    std::thread poster([&] { loop.post([&] { ran.push_back(2); }); });
    poster.join();
    EXPECT_EQ(host.runEvents(), 1);
    EXPECT_EQ(loop.pump(), 0);
    EXPECT_EQ(host.runEvents(), 0) << "the wake-up was consumed";

    // Drained by an entry point first: the host's wake-up then finds nothing.
    loop.post([&] { ran.push_back(3); });
    EXPECT_EQ(loop.pump(), 1);
    host.runEvents();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));

    loop.detachRunLoop(&host);
    loop.post([&] { ran.push_back(4); });
    EXPECT_EQ(host.runEvents(), 0);
    EXPECT_EQ(loop.pump(), 1);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
}

// A host's call into the instance runs the posted work, and leaves a view's calls (its paints,
// its input) to the serving loop's turn, in their order, woken for them; with no loop watching
// the wake, nobody else would run them, and the call does.
TEST_F(MainLoopHostTest, AHostCallLeavesAViewsPostsToTheServingLoop)
{
    using Purpose = CMainLoop::Purpose;
    std::vector<std::string> ran;
    auto postBoth = [&](const std::string& tag) {
        loop.post([&ran, tag] { ran.push_back("view " + tag); }, Purpose::view);
        loop.post([&ran, tag] { ran.push_back("work " + tag); });
    };
    ASSERT_TRUE(loop.attachRunLoop(&host));
    postBoth("a");
    postBoth("b");
    EXPECT_EQ(loop.getPendingWorkCount(), 2);
    EXPECT_EQ(loop.pumpForHostCall(), 2);
    EXPECT_EQ(ran, (std::vector<std::string>{"work a", "work b"}));
    EXPECT_EQ(loop.getPendingWorkCount(), 0);
    EXPECT_EQ(loop.getPendingPostCount(), 2);
    // Posted after the call: behind the views left, which the host's turn runs first.
    loop.post([&ran] { ran.push_back("view c"); }, Purpose::view);
    EXPECT_GE(host.runEvents(), 1);
    EXPECT_EQ(ran, (std::vector<std::string>{"work a", "work b", "view a", "view b", "view c"}));
    EXPECT_EQ(host.runEvents(), 0) << "nothing left to wake for";

    loop.detachRunLoop(&host);
    ran.clear();
    postBoth("d");
    EXPECT_EQ(loop.pumpForHostCall(), 2) << "no loop serves: the call runs the view's posts too";
    EXPECT_EQ(ran, (std::vector<std::string>{"view d", "work d"}));
}

TEST_F(MainLoopHostTest, SecondLoopTakesOverWhenTheServingOneGoes)
{
    CFakePlatformRunLoop other;
    Recorder r(loop);
    r.install(10 * kMs);
    ASSERT_TRUE(loop.attachRunLoop(&host));
    ASSERT_TRUE(loop.attachRunLoop(&other));
    ASSERT_TRUE(loop.attachRunLoop(&host)); // a second editor on the same host loop
    EXPECT_EQ(host.refs, 1u);
    EXPECT_EQ(other.refs, 1u);
    EXPECT_EQ(other.getTimerCount(), 0) << "only the first attached loop serves";
    step(host, 25);

    loop.detachRunLoop(&host);
    EXPECT_EQ(loop.getRunLoop(), &host) << "still attached once";
    loop.detachRunLoop(&host);
    EXPECT_EQ(loop.getRunLoop(), &other);
    EXPECT_EQ(host.getTimerCount(), 0);
    EXPECT_EQ(host.getWatchCount(), 0);
    EXPECT_EQ(other.getTimerCount(), 1);
    EXPECT_EQ(other.getWatchCount(), 1);
    step(other, 20); // other's clock runs with the host's here

    loop.detachRunLoop(&other);
    loop.detachRunLoop(&other); // no longer attached: ignored
    EXPECT_EQ(other.refs, 0u);
    EXPECT_EQ(other.getTimerCount(), 0);
    step(10);
    EXPECT_EQ(r.ticks, everyTenMs(50));
    loop.removeTimer(r.id);
}

TEST_F(MainLoopHostTest, RefusedTimersStayInTheOwnQueue)
{
    Recorder r(loop);
    r.install(10 * kMs);
    host.refuseTimers = true;
    ASSERT_TRUE(loop.attachRunLoop(&host));
    EXPECT_EQ(loop.getQueuedTimerCount(), 1);

    CMainLoop::TimerId refused = 0;
    EXPECT_EQ(loop.addTimer(10 * kMs, &Recorder::proc, &r, refused), int32_t(Steinberg::kResultFalse));
    EXPECT_EQ(refused, 0u);
    EXPECT_EQ(loop.getTimerCount(), 1);

    step(20);
    EXPECT_EQ(r.ticks, everyTenMs(20));
    loop.detachRunLoop(&host);
    loop.removeTimer(r.id);
}

TEST_F(MainLoopHostTest, TimersOfOneIntervalShareOneHostTimer)
{
    ASSERT_TRUE(loop.attachRunLoop(&host));
    Recorder first(loop);
    first.install(10 * kMs);
    step(4);
    // Joins in mid-period: fires with the first one, never before one interval has nearly
    // passed (within half an interval), and every interval after that.
    Recorder second(loop);
    second.install(10 * kMs);
    Recorder other(loop);
    other.install(25 * kMs);
    EXPECT_EQ(host.getTimerCount(), 2) << "one host timer per interval";
    step(46);
    EXPECT_EQ(first.ticks, everyTenMs(50));
    EXPECT_EQ(second.ticks, (std::vector<uint64_t>{10 * kMs, 20 * kMs, 30 * kMs, 40 * kMs, 50 * kMs}));
    EXPECT_EQ(other.ticks.size(), 1u);

    // The registration stays while a member is left and goes with the last.
    loop.removeTimer(first.id);
    EXPECT_EQ(host.getTimerCount(), 2);
    step(10);
    EXPECT_EQ(second.ticks.back(), 60 * kMs);
    loop.removeTimer(second.id);
    loop.removeTimer(other.id);
    EXPECT_EQ(host.getTimerCount(), 0);
    loop.detachRunLoop(&host);
}

// What a session with an editor holds: a render rate, slower timers at its multiples and one
// that no faster interval divides.
TEST_F(MainLoopHostTest, MultiplesRideOnTheFasterHostTimerAndGetTheirOwnBack)
{
    ASSERT_TRUE(loop.attachRunLoop(&host));
    Recorder slow(loop); // registered first, at its own interval
    slow.install(50 * kMs);
    step(5);
    Recorder render(loop);
    render.install(25 * kMs);
    Recorder slower(loop);
    slower.install(100 * kMs);
    Recorder odd(loop);
    odd.install(30 * kMs);
    ASSERT_EQ(host.getTimerCount(), 2) << "25 ms carries 50 and 100 ms; 30 ms has its own";
    EXPECT_EQ(host.registeredPeriods.back(), 30u);
    const int hostCalls = host.timerCalls;
    step(295);
    // Every interval holds. The ones added with the 25 ms timer tick an interval after they
    // were added; the one that was there first moves to the faster timer's phase (within half
    // of its period) and keeps its interval from then on.
    EXPECT_EQ(render.ticks.size(), 11u);
    EXPECT_EQ(render.ticks.front(), 30 * kMs);
    EXPECT_EQ(slow.ticks, (std::vector<uint64_t>{55 * kMs, 105 * kMs, 155 * kMs, 205 * kMs, 255 * kMs}));
    EXPECT_EQ(slower.ticks, (std::vector<uint64_t>{105 * kMs, 205 * kMs}));
    EXPECT_EQ(odd.ticks.size(), 9u);
    // The host was woken by the 25 and the 30 ms timers only.
    EXPECT_EQ(host.timerCalls - hostCalls, 11 + 9);

    // Without a timer of its own interval the faster registration goes; its riders get host
    // timers of their own back and keep their phase.
    loop.removeTimer(render.id);
    ASSERT_EQ(host.getTimerCount(), 2) << "50 ms now carries 100 ms";
    step(100);
    EXPECT_EQ(slow.ticks.back(), 355 * kMs);
    EXPECT_EQ(slower.ticks.back(), 305 * kMs);
    loop.removeTimer(slow.id);
    ASSERT_EQ(host.getTimerCount(), 2);
    step(100);
    EXPECT_EQ(slower.ticks.back(), 405 * kMs);
    loop.removeTimer(slower.id);
    loop.removeTimer(odd.id);
    EXPECT_EQ(host.getTimerCount(), 0);
    loop.detachRunLoop(&host);
}

// Calls a timer posts while the host runs it (the editor's ticks go through its event bridge)
// run as the host's call ends, after the calls posted before them, each once; what they post
// in turn wakes the host as usual.
TEST_F(MainLoopHostTest, CallsPostedInsideAHostCallRunWhenItEnds)
{
    ASSERT_TRUE(loop.attachRunLoop(&host));
    std::vector<int> order;
    Recorder r(loop);
    r.hook = [&] {
        order.push_back(1);
        loop.post([&] {
            order.push_back(2);
            loop.post([&] { order.push_back(3); });
        });
        EXPECT_EQ(order.back(), 1) << "never inside the timer's own call";
    };
    r.install(10 * kMs);
    loop.post([&] { order.push_back(0); }); // the host runs its timers first, then wakes us
    host.advance(10);
    EXPECT_EQ(order, (std::vector<int>{1, 0, 2, 3}));
    EXPECT_EQ(loop.getPendingPostCount(), 0);
    host.advance(10);
    EXPECT_EQ(order, (std::vector<int>{1, 0, 2, 3, 1, 2, 3}));
    EXPECT_EQ(host.runEvents(), 0) << "nothing left for the wake descriptor";
    loop.removeTimer(r.id);
    loop.detachRunLoop(&host);
}

TEST_F(MainLoopHostTest, PollTimersSlowDownWhenIdleAndReturnOnActivity)
{
    loop.holdPolls(); // an active instance
    ASSERT_TRUE(loop.attachRunLoop(&host));
    Recorder idle(loop);
    ASSERT_EQ(loop.addPollTimer(10 * kMs, &Recorder::proc, &idle, idle.id), 0);
    Recorder slow(loop); // the idle pace's own timers share its host timer
    slow.install(CMainLoop::kPollIdleIntervalNs);
    step(1000);
    // Ten-millisecond ticks for half a second, then the idle pace.
    const size_t fast = size_t(CMainLoop::kPollIdleAfterNs / (10 * kMs));
    ASSERT_GE(idle.ticks.size(), fast);
    ASSERT_LE(idle.ticks.size(), fast + 12);
    EXPECT_EQ(host.getTimerCount(), 1) << "idle poll timers ride on the slowest interval";
    const size_t before = idle.ticks.size();
    CMainLoop::noteActivity();
    step(100);
    // The next idle tick sees the activity; from then on every 10 ms, and the idle pace's
    // own timer rides on the faster host timer.
    EXPECT_GE(idle.ticks.size(), before + 6);
    EXPECT_EQ(host.getTimerCount(), 1);
    loop.removeTimer(idle.id);
    EXPECT_EQ(host.getTimerCount(), 1);
    loop.removeTimer(slow.id);
    EXPECT_EQ(host.getTimerCount(), 0);
    loop.detachRunLoop(&host);
    loop.releasePolls();
}

// Without a hold nothing can come from an audio block: a poll timer whose tick found nothing new
// leaves the host and waits in the own queue, which the entry points still pump. A hold or
// activity brings it back with the host at its own interval; after the last release it parks
// again at its first quiet tick.
TEST_F(MainLoopHostTest, PollTimersLeaveTheHostWhileNothingHoldsThem)
{
    ASSERT_TRUE(loop.attachRunLoop(&host));
    Recorder poll(loop);
    ASSERT_EQ(loop.addPollTimer(25 * kMs, &Recorder::proc, &poll, poll.id), 0);
    EXPECT_EQ(host.getTimerCount(), 1);
    host.advance(25); // the first tick still runs: what came before the timer is taken
    ASSERT_EQ(poll.ticks.size(), 1u);
    EXPECT_EQ(host.getTimerCount(), 0);
    EXPECT_EQ(loop.getParkedTimerCount(), 1);
    host.advance(1000);
    EXPECT_EQ(host.timerCalls, 1) << "the host is never woken for it";
    EXPECT_EQ(loop.pump(), 1) << "an entry point still runs it when due";

    // Activity: the next pump brings it back, it ticks once more and parks again.
    CMainLoop::noteActivity();
    loop.pump();
    EXPECT_EQ(loop.getParkedTimerCount(), 0);
    ASSERT_EQ(host.getTimerCount(), 1);
    EXPECT_EQ(host.registeredPeriods.back(), 25u);
    const size_t ticks = poll.ticks.size();
    host.advance(25);
    EXPECT_EQ(poll.ticks.size(), ticks + 1);
    EXPECT_EQ(host.getTimerCount(), 0);

    // A posted call while parked still wakes the host.
    bool posted = false;
    loop.post([&] { posted = true; });
    EXPECT_EQ(host.runEvents(), 1);
    EXPECT_TRUE(posted);

    // Held: back at once, and kept through quiet spells at the idle pace.
    loop.holdPolls();
    loop.holdPolls();
    EXPECT_EQ(host.getTimerCount(), 1);
    host.advance(2000);
    EXPECT_EQ(host.getTimerCount(), 1);
    EXPECT_EQ(loop.getParkedTimerCount(), 0);
    loop.releasePolls();
    host.advance(300);
    EXPECT_EQ(host.getTimerCount(), 1) << "one hold is left";
    loop.releasePolls();
    host.advance(CMainLoop::kPollIdleIntervalNs / kMs);
    EXPECT_EQ(host.getTimerCount(), 0);
    EXPECT_EQ(loop.getParkedTimerCount(), 1);

    // Other timers are not touched: a plain timer keeps its host registration throughout.
    Recorder plain(loop);
    plain.install(40 * kMs);
    host.advance(400);
    EXPECT_EQ(plain.ticks.size(), 10u);
    EXPECT_EQ(host.getTimerCount(), 1);
    loop.removeTimer(plain.id);
    loop.removeTimer(poll.id);
    EXPECT_EQ(loop.getTimerCount(), 0);
    loop.detachRunLoop(&host);
}

// The process-wide loop is woken through the host for activity noted on any thread while its
// poll timers are parked, once per parked spell, without a pump.
TEST(MainLoopWake, ActivityOnAnotherThreadWakesTheHostForParkedPollTimers)
{
    CMainLoop* loop = CMainLoop::getMain();
    ASSERT_NE(loop, nullptr);
    CFakePlatformRunLoop host;
    loop->setClock([&] { return host.getNowNs(); });
    ASSERT_TRUE(loop->attachRunLoop(&host));
    Recorder poll(*loop);
    ASSERT_EQ(loop->addPollTimer(25 * kMs, &Recorder::proc, &poll, poll.id), 0);
    host.advance(25);
    ASSERT_EQ(loop->getParkedTimerCount(), 1);
    ASSERT_EQ(host.getTimerCount(), 0);
    EXPECT_EQ(host.runEvents(), 0);

    std::thread audio([] {
        for (int i = 0; i < 3; ++i)
            CMainLoop::noteActivity();
    });
    audio.join();
    EXPECT_EQ(host.runEvents(), 1);
    EXPECT_EQ(host.runEvents(), 0) << "one wake for the spell";
    EXPECT_EQ(loop->getParkedTimerCount(), 0);
    EXPECT_EQ(host.getTimerCount(), 1);
    host.advance(25);
    EXPECT_EQ(poll.ticks.size(), 2u);

    loop->removeTimer(poll.id);
    loop->detachRunLoop(&host);
    loop->setClock({});
    EXPECT_EQ(host.refs, 0u);
}

// Activity noted on another thread as a poll timer parks is never lost, whenever it comes: before
// the timer looks, between its look and the parked flag, or after the flag; once the host's loop
// has turned, the timer is back with the host. The activity is noted from inside the clock at its
// k-th read after the tick's call: the loop reads it as the call ends and as the timer parks.
TEST(MainLoopWake, ActivityNotedAsAPollTimerParksIsNeverLost)
{
    CMainLoop* loop = CMainLoop::getMain();
    ASSERT_NE(loop, nullptr);
    CFakePlatformRunLoop host;
    int readsLeft = 0; // reads of the clock until the activity is noted; 0: not armed
    bool noted = false;
    loop->setClock([&] {
        if (readsLeft > 0 && --readsLeft == 0) {
            CMainLoop::noteActivity();
            noted = true;
        }
        return host.getNowNs();
    });
    ASSERT_TRUE(loop->attachRunLoop(&host));
    for (int reads = 1; reads <= 4; ++reads) {
        SCOPED_TRACE(::testing::Message() << "activity at read " << reads);
        Recorder poll(*loop);
        poll.hook = [&] { readsLeft = poll.ticks.size() == 1 ? reads : 0; };
        noted = false;
        ASSERT_EQ(loop->addPollTimer(25 * kMs, &Recorder::proc, &poll, poll.id), 0);
        host.advance(25);
        ASSERT_EQ(poll.ticks.size(), 1u);
        readsLeft = 0;
        if (noted) {
            EXPECT_EQ(loop->getParkedTimerCount(), 0) << "the timer stays parked though activity came";
            EXPECT_EQ(host.getTimerCount(), 1);
        }
        loop->removeTimer(poll.id);
        host.runEvents();
        if (!noted)
            break;
    }
    loop->detachRunLoop(&host);
    loop->setClock({});
    EXPECT_EQ(host.refs, 0u);
}

TEST_F(MainLoopHostTest, RefusedRealignmentFallsBackToTheOwnQueue)
{
    Recorder r(loop);
    r.install(10 * kMs);
    step(4);
    ASSERT_TRUE(loop.attachRunLoop(&host)); // 6 ms left in the period
    host.refuseTimers = true;                // the full-interval registration will fail
    step(26);
    EXPECT_EQ(host.getTimerCount(), 0);
    EXPECT_EQ(loop.getQueuedTimerCount(), 1);
    EXPECT_EQ(r.ticks, everyTenMs(30));
    loop.detachRunLoop(&host);
    loop.removeTimer(r.id);
}

TEST_F(MainLoopHostTest, DestroyingTheLoopWithdrawsEverything)
{
    {
        CMainLoop temporary;
        temporary.setClock([this] { return host.getNowNs(); });
        Recorder r(temporary);
        r.install(10 * kMs);
        temporary.post([] {});
        ASSERT_TRUE(temporary.attachRunLoop(&host));
        EXPECT_EQ(host.getTimerCount(), 1);
    }
    EXPECT_EQ(host.getTimerCount(), 0);
    EXPECT_EQ(host.getWatchCount(), 0);
    host.advance(100); // nothing left to call
    EXPECT_EQ(host.timerCalls, 0);
}

// A pipe whose read end is watched; each call counts and, unless told to leave it, drains.
struct WatchedPipe {
    explicit WatchedPipe(CMainLoop& l) : loop(&l) { EXPECT_EQ(::pipe(fds), 0); }
    ~WatchedPipe()
    {
        loop->removeWatch(id);
        ::close(fds[0]);
        ::close(fds[1]);
    }
    WatchedPipe(const WatchedPipe&) = delete;
    WatchedPipe& operator=(const WatchedPipe&) = delete;

    static void proc(CMainLoop::WatchId, int fd, void* user)
    {
        auto* self = static_cast<WatchedPipe*>(user);
        ++self->calls;
        if (self->drain) {
            char buffer[16];
            [[maybe_unused]] const ssize_t got = ::read(fd, buffer, sizeof buffer);
        }
        if (self->hook)
            self->hook();
    }
    void install() { ASSERT_EQ(loop->addWatch(fds[0], &WatchedPipe::proc, this, id), 0); }
    void poke() { ASSERT_EQ(::write(fds[1], "x", 1), 1); }

    CMainLoop* loop;
    int fds[2] = {-1, -1};
    CMainLoop::WatchId id = 0;
    int calls = 0;
    bool drain = true;
    std::function<void()> hook;
};

TEST_F(MainLoopTest, ACanceledPostNeverRunsAndOnlyWaitingPostsCancel)
{
    std::vector<int> ran;
    const CMainLoop::PostId first = loop.postCancelable([&] { ran.push_back(1); });
    const CMainLoop::PostId second = loop.postCancelable([&] { ran.push_back(2); });
    loop.post([&] { ran.push_back(3); });
    EXPECT_NE(first, 0u);
    EXPECT_NE(first, second);
    EXPECT_TRUE(loop.cancelPost(second));
    EXPECT_FALSE(loop.cancelPost(second));
    EXPECT_FALSE(loop.cancelPost(0));
    EXPECT_EQ(loop.getPendingPostCount(), 2);
    EXPECT_EQ(loop.pump(), 2);
    EXPECT_EQ(ran, (std::vector<int>{1, 3}));
    EXPECT_FALSE(loop.cancelPost(first)) << "it ran already";
}

TEST_F(MainLoopTest, WatchesRunFromThePumpWhileTheirDescriptorIsReadable)
{
    WatchedPipe p(loop);
    p.install();
    EXPECT_EQ(loop.getWatchCount(), 1);
    loop.pump();
    EXPECT_EQ(p.calls, 0) << "nothing to read";
    p.poke();
    EXPECT_EQ(loop.pump(), 1);
    loop.pump();
    EXPECT_EQ(p.calls, 1) << "drained by its call";
    // Level-triggered: data left unread calls again on the next pass.
    p.drain = false;
    p.poke();
    loop.pump();
    loop.pump();
    EXPECT_EQ(p.calls, 3);
    // A watch may remove itself inside its call, and is not called again.
    p.hook = [&p] { p.loop->removeWatch(p.id); };
    loop.pump();
    loop.pump();
    EXPECT_EQ(p.calls, 4);
    EXPECT_EQ(loop.getWatchCount(), 0);

    CMainLoop::WatchId unused = 0;
    EXPECT_EQ(loop.addWatch(-1, &WatchedPipe::proc, &p, unused), CMainLoop::kNoMainLoop);
    EXPECT_EQ(loop.getWatchCount(), 0);
}

TEST_F(MainLoopTest, WatchesFollowTheirOwnerToItsThread)
{
    const int owner = 0;
    WatchedPipe p(loop);
    {
        CMainLoop::COwnerScope scope(&owner);
        p.install();
    }
    std::thread::id elsewhere;
    std::thread([&elsewhere] { elsewhere = std::this_thread::get_id(); }).join();
    loop.setOwnerThread(&owner, elsewhere);
    p.poke();
    loop.pump();
    EXPECT_EQ(p.calls, 0) << "the owner runs on another thread now";
    loop.setOwnerThread(&owner, std::this_thread::get_id());
    loop.pump();
    EXPECT_EQ(p.calls, 1);
    loop.forgetOwner(&owner);
}

TEST_F(MainLoopHostTest, WatchesMoveToTheHostAndBackWithTheRunLoop)
{
    WatchedPipe before(loop);
    before.install();
    ASSERT_TRUE(loop.attachRunLoop(&host));
    // The wake descriptor of posted calls and the watch.
    EXPECT_EQ(host.getWatchCount(), 2);
    WatchedPipe during(loop);
    during.install();
    EXPECT_EQ(host.getWatchCount(), 3);

    before.poke();
    during.poke();
    loop.pump();
    EXPECT_EQ(before.calls + during.calls, 0) << "the host serves them now, not the pump";
    host.runEvents();
    EXPECT_EQ(before.calls, 1);
    EXPECT_EQ(during.calls, 1);

    loop.removeWatch(during.id);
    EXPECT_EQ(host.getWatchCount(), 2);
    loop.detachRunLoop(&host);
    EXPECT_EQ(host.getWatchCount(), 0);
    before.poke();
    host.runEvents();
    EXPECT_EQ(before.calls, 1);
    loop.pump();
    EXPECT_EQ(before.calls, 2) << "back in the own queue";
}

// Ending the process-wide loop ends it for every later test of the process: in a child.
// Calls into the host made while the thread holds them back (a host's call that may hold its
// locks), or while a call into the host runs (whatever the host calls in meanwhile), wait; they
// leave in the order made, at the thread's next release outside both, or as an outermost host
// entry ends there. An owner's held calls go with it.
TEST(MainLoopHeldCalls, CallsMadeWhileHeldLeaveInOrderAtTheNextTurnOutside)
{
    std::vector<std::string> made;
    auto call = [&made](std::string what) { return [&made, what] { made.push_back(what); }; };
    {
        const CMainLoop::CHoldHostCalls hold;
        EXPECT_TRUE(CMainLoop::areHostCallsHeld());
        EXPECT_FALSE(CMainLoop::callHost(call("restart")));
        EXPECT_FALSE(CMainLoop::callHost(call("gone"), &made));
        CMainLoop::dropHeldCalls(&made);
        {
            const CMainLoop::CHostEntry entry;
            EXPECT_FALSE(CMainLoop::callHost(call("list")));
        }
        CMainLoop::releaseHeldCalls();
        EXPECT_TRUE(made.empty()) << "a call left while held";
        EXPECT_EQ(CMainLoop::getHeldCallCount(), 2);
    }
    EXPECT_FALSE(CMainLoop::areHostCallsHeld());
    EXPECT_TRUE(made.empty()) << "the hold's end is no turn";
    // A call made outside leaves after the held ones.
    EXPECT_TRUE(CMainLoop::callHost(call("edit")));
    EXPECT_EQ(made, (std::vector<std::string>{"restart", "list", "edit"}));

    // Inside a call into the host, what the host calls in holds its calls back; they leave as
    // the entry that made the outer call ends.
    made.clear();
    {
        const CMainLoop::CHostEntry entry;
        CMainLoop::callHost([&] {
            made.push_back("outer");
            EXPECT_TRUE(CMainLoop::areHostCallsHeld());
            EXPECT_FALSE(CMainLoop::callHost(call("inner")));
            EXPECT_EQ(made.size(), 1u) << "called back inside the host's call";
        });
        EXPECT_TRUE(made.empty()) << "left inside the entry";
    }
    EXPECT_EQ(made, (std::vector<std::string>{"outer", "inner"}));
    EXPECT_EQ(CMainLoop::getHeldCallCount(), 0);
}

// A held call belongs to its owner, whichever thread raised it: it leaves at the owner's turn on
// another thread, or as an entry ends on the thread the loop knows as the owner's, never at a
// turn of the thread that raised it; dropping the owner's calls drops those of every thread.
TEST(MainLoopHeldCalls, AnOwnersHeldCallsLeaveAtItsTurnWhicheverThreadRaisedThem)
{
    CMainLoop* loop = CMainLoop::getMain();
    ASSERT_NE(loop, nullptr);
    const int owner = 0;
    const int gone = 0;
    std::vector<std::string> made;
    std::mutex madeMutex;
    auto call = [&](std::string what) {
        return [&, what] {
            std::lock_guard<std::mutex> guard(madeMutex);
            made.push_back(what);
        };
    };
    test::CWorkerThread raiser;
    raiser.run([&] {
        const CMainLoop::CHoldHostCalls hold;
        EXPECT_FALSE(CMainLoop::callHost(call("restart"), &owner));
        EXPECT_FALSE(CMainLoop::callHost(call("edit of one that goes"), &gone));
        EXPECT_FALSE(CMainLoop::callHost(call("raiser's own"))); // no owner: the raiser's
    });
    EXPECT_EQ(CMainLoop::getHeldCallCount(&owner), 1);
    EXPECT_EQ(CMainLoop::getHeldCallCount(&gone), 1);
    CMainLoop::dropHeldCalls(&gone);
    EXPECT_EQ(CMainLoop::getHeldCallCount(&gone), 0);

    // The owner's thread is this one: an entry's end here lets its calls out, not the calls
    // without an owner that another thread raised.
    loop->setOwnerThread(&owner, std::this_thread::get_id());
    { const CMainLoop::CHostEntry entry; }
    EXPECT_EQ(made, std::vector<std::string>{"restart"});
    EXPECT_EQ(CMainLoop::getHeldCallCount(), 1);

    // Raised here for an owner whose thread is another: this thread's turn keeps it; the
    // owner's turn (whichever thread the owner names as its main thread) lets it out.
    made.clear();
    std::thread::id elsewhere;
    std::thread([&elsewhere] { elsewhere = std::this_thread::get_id(); }).join();
    loop->setOwnerThread(&owner, elsewhere);
    {
        const CMainLoop::CHoldHostCalls hold;
        EXPECT_FALSE(CMainLoop::callHost(call("list"), &owner));
    }
    { const CMainLoop::CHostEntry entry; }
    CMainLoop::releaseHeldCalls();
    EXPECT_TRUE(made.empty());
    std::thread([&owner] { CMainLoop::releaseHeldCalls(&owner); }).join();
    EXPECT_EQ(made, std::vector<std::string>{"list"});
    loop->forgetOwner(&owner);

    // The call without an owner waited for its own thread's turn.
    EXPECT_EQ(CMainLoop::getHeldCallCount(), 1);
    made.clear();
    raiser.run([] { CMainLoop::releaseHeldCalls(); });
    EXPECT_EQ(made, std::vector<std::string>{"raiser's own"});
    EXPECT_EQ(CMainLoop::getHeldCallCount(), 0);
}

TEST(MainLoopDeathTest, ProcessWideLoopEndsAtShutdown)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            CMainLoop* main = CMainLoop::getMain();
            bool ok = main != nullptr && CMainLoop::getMain() == main;
            CMainLoop::shutdownMain();
            ok = ok && CMainLoop::getMain() == nullptr;
            CMainLoop::shutdownMain();
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace zel
