/*
 * Checks that an interval timer in a view tree ticks on its window's renders, and that one without
 * a window reports this and stays idle. The fixture registers the timer type and makes the main
 * loop read its time from nowNs. The ticking test moves that clock and renders frame by frame,
 * while a probe object listening for "tick" counts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CAttrMap.h"
#include "Platform/CMainLoop.h"
#include "UI/CIntervalTimer.h"
#include "support/CViewTreeKit.h"

namespace zel {
namespace {

constexpr uint64_t kMs = 1000000;

// Interval timers inside a view tree: they find their window through the root view's "window"
// and ride on its renders. The main loop's clock, which the timers read, is the test's.
class IntervalTimerViewTest : public test::ViewTreeTest {
protected:
    void SetUp() override
    {
        ViewTreeTest::SetUp();
        // The static initializer runs once per process although SetUp runs for each test, so the
        // type is registered a single time. The table is static too and stays valid afterwards.
        static const bool registered = [] {
            static const CCreatorTableRow table[] = {
                {"ui:interval-timer", &createObjectOf<CIntervalTimer>, &CIntervalTimer::declareAttributes},
                {"", nullptr, nullptr},
            };
            test::registerCreatorTable(table);
            return true;
        }();
        (void)registered;
        CMainLoop::getMain()->setClock([this] { return nowNs; });
    }

    void TearDown() override
    {
        // The clock lambda holds this fixture's address, so it has to go before the fixture does.
        CMainLoop::getMain()->setClock({});
        ViewTreeTest::TearDown();
    }

    static test::CViewNode timerNode(const char* interval)
    {
        return {"ui:interval-timer", "every", {{"interval", interval}}, {}};
    }

    uint64_t nowNs = 5000 * kMs;
};

TEST_F(IntervalTimerViewTest, ATimerBelowAViewTicksOnItsWindowsRenders)
{
    CView* top = makeRoot({{"ui:view", "panel", {}, {timerNode("0.3")}}});
    ASSERT_NE(top, nullptr);
    CObject* timer = top->findObject(".panel.every");
    ASSERT_NE(timer, nullptr);
    int32_t ticks = 0;
    std::vector<int32_t> tickFrames;
    test::CProbeObject* counter = probe(root, "counter");
    counter->hook = [&](test::CProbeObject*, CAttrMap*) { ++ticks; };
    counter->listenObject(timer->getFullName(), CString("tick"), CString("hook"));

    // 40 frames per second for a second: 0.3 s is exactly twelve frames.
    for (int32_t frame = 1; frame <= 40; ++frame) {
        // The clock moves before the render, so frame 12 already sees 12 x 25 = 300 ms. A fourth
        // tick would need frame 48, beyond the 40 drawn here.
        nowNs += 25 * kMs;
        const int32_t before = ticks;
        renderAt(double(frame) * 0.025);
        if (ticks > before)
            tickFrames.push_back(frame);
    }
    EXPECT_EQ(tickFrames, (std::vector<int32_t>{12, 24, 36}));
    EXPECT_TRUE(console.lines().empty());
}

TEST_F(IntervalTimerViewTest, AViewWithoutAWindowIsReportedAndTheTimerNeverTicks)
{
    CView* top = make(root, {"ui:view", "main", {{"is-root-view", "true"}}, {timerNode("0")}});
    ASSERT_NE(top, nullptr);
    bool found = false;
    for (const std::string& line : console.lines())
        found = found || line.find("No parent CView for the interval timer! // main.every") != std::string::npos;
    EXPECT_TRUE(found);
    // A timer that listens to nothing cannot be reached by a render, so no frames are needed to
    // show that it is idle.
    EXPECT_TRUE(top->findObject(".every")->listens.isEmpty());
}

} // namespace
} // namespace zel
