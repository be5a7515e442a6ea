#include "Core/CTimerQueued.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Platform/CMainLoop.h"
#include "support/CObjectTestKit.h"
#include "support/CTestEventBridge.h"
#include "tests/support/CFakeRunLoop.h"
#include "tests/support/ErrorLines.h"

namespace zel {
namespace {

using test::CFakePlatformRunLoop;
using test::CProbeObject;
using test::CTestEventBridge;

constexpr uint64_t kMs = 1000000;

void registerTimerCreator()
{
    static const bool done = [] {
        static const CCreatorTableRow table[] = {
            {"core:timer", &createObjectOf<CTimerQueued>, &CTimerQueued::declareAttributes},
            {"", nullptr, nullptr},
        };
        test::registerCreatorTable(table);
        return true;
    }();
    (void)done;
}

// root / ui (bridge holder, pumped bridge) / listener (probe) and the timers under test.
// The process-wide main loop runs on the test's clock, pumped by hand together with the bridge.
class TimerTest : public test::ObjectTreeTest {
protected:
    void SetUp() override
    {
        ObjectTreeTest::SetUp();
        registerTimerCreator();
        loop = CMainLoop::getMain();
        ASSERT_NE(loop, nullptr);
        loop->setClock([this] { return host.getNowNs(); });
        CObject* child = nullptr;
        ASSERT_EQ(root->addChild(child, "test:bridge-handler", "ui", false), nullptr);
        ui = static_cast<CObjectEventBridgeHandler*>(child);
        bridge.attach(ui);
        listener = probe(ui, "listener");
    }

    void TearDown() override
    {
        root->destroy();
        root = nullptr;
        bridge.attach(nullptr);
        EXPECT_EQ(loop->getTimerCount(), 0) << "every timer left the main loop with its object";
        while (loop->getRunLoop() == &host)
            loop->detachRunLoop(&host);
        loop->setClock({});
        ObjectTreeTest::TearDown();
    }

    CTimerQueued* makeTimer(const char* attr = nullptr, const char* value = nullptr, const char* name = "timer")
    {
        CAttrMap attrs;
        if (attr != nullptr)
            attrs.setText(attr, value);
        CTimerQueued* timer = nullptr;
        CError* e = ui->createChild(timer, "core:timer", name, false, nullptr, &attrs);
        EXPECT_EQ(e, nullptr) << test::takeErrorMessage(e);
        if (timer != nullptr)
            listener->listenObject(timer->getFullName(), "tick", "ping");
        return timer;
    }

    // 1 ms steps: the host's loop, the plug-in's drain of the own queue, then the bridge.
    // Records the time of each tick the listener receives.
    void step(uint64_t ms)
    {
        for (uint64_t i = 0; i < ms; ++i) {
            host.advance(1);
            loop->pump();
            const int before = listener->pings;
            bridge.pump();
            for (int k = before; k < listener->pings; ++k)
                ticks.push_back(host.getNowMs());
        }
    }

    // The steps (ms) in which a timer of intervalNs installed at fromMs ticks, up to toMs.
    static std::vector<uint64_t> every(uint64_t intervalNs, uint64_t fromMs, uint64_t toMs)
    {
        std::vector<uint64_t> v;
        for (uint64_t k = 1;; ++k) {
            const uint64_t t = (fromMs * kMs + k * intervalNs + kMs - 1) / kMs;
            if (t > toMs)
                return v;
            v.push_back(t);
        }
    }

    CFakePlatformRunLoop host; // its clock is the loop's, attached or not
    CMainLoop* loop = nullptr;
    CTestEventBridge bridge{CTestEventBridge::Mode::Pumped};
    CObjectEventBridgeHandler* ui = nullptr;
    CProbeObject* listener = nullptr;
    std::vector<uint64_t> ticks; // ms
};

TEST_F(TimerTest, RatesAndIntervalsGiveThePartsIntervals)
{
    struct Case {
        const char* attr;
        const char* value;
        double interval;
    };
    const Case cases[] = {
        {"fps", "60", 1.0 / 60},   {"fps", "5000", 0.001},   {"fps", "1000", 0.001},
        {"fps", "0", 1000.0},      {"fps", "-2", 1000.0},    {"fps", "0.0005", 1000.0},
        {"fps", "fast", 1000.0},   {"fps", "", 1000.0},      {"interval", "0", 0.001},
        {"interval", "-1", 0.001}, {"interval", "2.5", 2.5}, {"interval", "slow", 0.001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.attr) + "=" + c.value);
        CTimerQueued* timer = makeTimer(c.attr, c.value);
        ASSERT_NE(timer, nullptr);
        EXPECT_EQ(timer->getInterval(), c.interval);
        EXPECT_TRUE(timer->isInstalled());
        timer->destroy();
    }
}

TEST_F(TimerTest, TicksReachListenersThroughTheBridgeOneIntervalApart)
{
    makeTimer("fps", "60");
    step(16);
    EXPECT_TRUE(ticks.empty()) << "the first tick comes one interval after installation";
    host.advance(1);
    loop->pump();
    EXPECT_EQ(listener->pings, 0) << "a tick is always posted, also to a listener on this thread";
    EXPECT_EQ(bridge.getPendingCount(), 1);
    bridge.pump();
    EXPECT_EQ(listener->pings, 1);
    ticks.push_back(17);
    step(1001 - 17);
    // 1/60 s is kept to the nanosecond: the 60th tick is due 20 ns after 1 s.
    EXPECT_EQ(ticks.size(), 60u);
    EXPECT_EQ(ticks, every(16666667, 0, 1001));

    CTimerQueued* slow = makeTimer("interval", "0.25", "slow");
    ticks.clear();
    listener->pings = 0;
    step(1000);
    // Both timers feed the one listener: 60 + 4 ticks in the second second.
    EXPECT_EQ(ticks.size(), 64u);
    slow->destroy();
}

TEST_F(TimerTest, TimerWithoutRateNeverTicks)
{
    CTimerQueued* timer = makeTimer();
    EXPECT_EQ(timer->getInterval(), 0.0);
    EXPECT_FALSE(timer->isInstalled());
    EXPECT_EQ(loop->getTimerCount(), 0);
    step(2000);
    EXPECT_TRUE(ticks.empty());
}

TEST_F(TimerTest, OnlyAChangedIntervalReinstalls)
{
    CTimerQueued* timer = makeTimer("fps", "30"); // 33.3 ms from 0
    step(20);
    // Same rate, the same interval as a number, and one within the tolerance: the phase runs on.
    ASSERT_EQ(timer->setAttr("fps", "30", true), nullptr);
    ASSERT_EQ(timer->setAttrDouble("interval", 1.0 / 30, true), nullptr);
    ASSERT_EQ(timer->setAttrDouble("interval", std::nextafter(1.0 / 30, 1.0), true), nullptr);
    ASSERT_EQ(timer->setAttr("is-high-precision", "true", true), nullptr);
    ASSERT_EQ(timer->setAttr("is-high-precision", "nonsense", true), nullptr);
    EXPECT_EQ(timer->getInterval(), 1.0 / 30);
    step(50);
    EXPECT_EQ(ticks, (std::vector<uint64_t>{34, 67}));

    // A different rate restarts the phase from the change.
    ASSERT_EQ(timer->setAttr("fps", "25", true), nullptr);
    step(100);
    EXPECT_EQ(ticks, (std::vector<uint64_t>{34, 67, 110, 150}));
}

TEST_F(TimerTest, NoTickAfterDeinit)
{
    CTimerQueued* timer = makeTimer("fps", "100");
    CTimerQueued* other = makeTimer("interval", "0.01", "other");
    step(25);
    EXPECT_EQ(ticks, (std::vector<uint64_t>{10, 10, 20, 20}));
    timer->destroy();
    EXPECT_EQ(loop->getTimerCount(), 1);
    step(20);
    EXPECT_EQ(ticks, (std::vector<uint64_t>{10, 10, 20, 20, 30, 40}));

    // deinit alone (as the tree's destroy runs it first) already stops the timer.
    other->deinit();
    EXPECT_FALSE(other->isInstalled());
    EXPECT_EQ(loop->getTimerCount(), 0);
    step(50);
    EXPECT_EQ(ticks.size(), 6u);
}

TEST_F(TimerTest, DeletedWithoutDeinitLeavesNoTimerBehind)
{
    auto* loose = new CTimerQueued;
    CAttrValue rate;
    rate.setInt(50);
    ASSERT_EQ(loose->setFps(&rate), nullptr);
    EXPECT_EQ(loop->getTimerCount(), 1);
    delete loose;
    EXPECT_EQ(loop->getTimerCount(), 0);
    step(100); // would call the deleted object
}

TEST_F(TimerTest, RefusedTimerGivesTheCreationErrorAndKeepsTheInterval)
{
    CTimerQueued* timer = makeTimer();
    ASSERT_TRUE(loop->attachRunLoop(&host));
    host.refuseTimers = true;

    std::vector<std::string> lines = test::takeErrorLines(timer->setAttr("fps", "60", true));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Timer creation error " + std::to_string(int(Steinberg::kResultFalse)) + ".");
    // initTimer, setFps (both with the timer's name), then the schema line.
    EXPECT_EQ(lines[1].rfind("Sources/Core/CTimerQueued( ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(" ) // ui.timer"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2].rfind("Sources/Core/CTimerQueued( ", 0), 0u) << lines[2];
    EXPECT_NE(lines[2].find(" ) // ui.timer"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3].rfind("Sources/Core/CTimerQueued( ", 0), 0u) << lines[3];
    EXPECT_EQ(timer->getInterval(), 1.0 / 60);
    EXPECT_FALSE(timer->isInstalled());
    EXPECT_EQ(loop->getTimerCount(), 0);

    const int calls = host.registerCalls;
    EXPECT_EQ(timer->setAttr("fps", "60", true), nullptr) << "the same value does nothing";
    EXPECT_EQ(host.registerCalls, calls);
    EXPECT_EQ(test::takeErrorMessage(timer->setAttr("interval", "0.5", true)),
              "Timer creation error " + std::to_string(int(Steinberg::kResultFalse)) + ".");
    EXPECT_EQ(host.registerCalls, calls + 1);

    host.refuseTimers = false;
    EXPECT_EQ(timer->setAttr("fps", "10", true), nullptr);
    EXPECT_TRUE(timer->isInstalled());
    step(100);
    EXPECT_EQ(ticks, every(100 * kMs, 0, 100));
}

TEST_F(TimerTest, TicksContinueAcrossTheEditorsRunLoop)
{
    makeTimer("fps", "100");
    step(35);
    ASSERT_TRUE(loop->attachRunLoop(&host)); // an editor opens
    EXPECT_EQ(host.getTimerCount(), 1);
    step(30);
    loop->detachRunLoop(&host); // and closes
    EXPECT_EQ(host.getTimerCount(), 0);
    step(30);
    EXPECT_EQ(ticks, every(10 * kMs, 0, 95));
    EXPECT_EQ(host.timerCalls, 3);

    // Removed while the host serves: the host's registration goes with it.
    ASSERT_TRUE(loop->attachRunLoop(&host));
    CTimerQueued* timer = static_cast<CTimerQueued*>(ui->findChild("timer"));
    ASSERT_NE(timer, nullptr);
    timer->destroy();
    EXPECT_EQ(host.getTimerCount(), 0);
    loop->detachRunLoop(&host);
    EXPECT_EQ(host.refs, 0u);
}

} // namespace
} // namespace zel
