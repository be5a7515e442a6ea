/*
 * Checks that update timers of one interval share a group with a single platform timer, that a
 * group fires its members in order, and that timers, groups or their host may be destroyed in the
 * middle of a pass. Time is the fixture's nowNs: advanceMs() moves it and pumps the main loop, due
 * groups fire, and the listener's hook writes each sender's name to ticks before it calls onTick.
 * SetUp must create the host before the first timer is given a rate, because groups are filed as
 * its children. The last tests cover interval timers, which have no platform timer here and follow
 * a window's "render" events instead.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "Core/CAttrMap.h"
#include "Platform/CMainLoop.h"
#include "UI/CIntervalTimer.h"
#include "UI/CStdEventBridge.h"
#include "UI/CUpdateTimer.h"
#include "UI/CUpdateTimerGroup.h"
#include "UI/CWindowSharedData.h"
#include "EditorServiceCreators.h"
#include "support/CObjectTestKit.h"
#include "support/CRecordingConsole.h"
#include "support/ErrorLines.h"

namespace zel {
namespace {

using test::CProbeObject;

// Nanoseconds in a millisecond; the loop's clock counts in nanoseconds, the timers in
// milliseconds.
constexpr uint64_t kMs = 1000000;

// An editor: root "ui" (its event bridge), "ui.window-shared-data" (a plain object in the
// timers' host's place) and a listener that logs which timer ticked. The main loop runs on the
// test's clock and is pumped by hand.
class UpdateTimerTest : public test::ObjectTreeTest {
protected:
    // The order matters: the clock is replaced and leftover calls are drained before the platform
    // timers are counted, so the count is a clean baseline for the group checks.
    void SetUp() override
    {
        test::registerEditorServiceCreators();
        ObjectTreeTest::SetUp();
        loop = CMainLoop::getMain();
        loop->setClock([this] { return nowNs; });
        while (loop->pump() > 0) {
        }
        loopTimersBefore = loop->getTimerCount();
        ASSERT_EQ(root->createChild(ui, CString("ui:ui-event-bridge"), CString("ui"), false), nullptr);
        host = windowData(ui);
        ASSERT_EQ(ui->createChild(listener, CString("test:probe"), CString("listener"), false), nullptr);
        listener->hook = [this](CProbeObject*, CAttrMap* params) {
            std::string sender = test::utf8(params->getText("sender"));
            // Keeps what follows the last dot, so "ui.first" is logged as "first". Without a dot,
            // rfind gives npos, npos + 1 wraps to 0 and the whole name stays.
            ticks.push_back(sender.substr(sender.rfind('.') + 1));
            if (onTick)
                onTick(ticks.back());
        };
    }

    // The tree goes first, so that the count shows whether its groups took their platform timers
    // with them. The clock is then reset because its lambda captures this fixture, while the main
    // loop lives on into the next test.
    void TearDown() override
    {
        if (root != nullptr) {
            root->destroy();
            root = nullptr;
        }
        EXPECT_EQ(loop->getTimerCount(), loopTimersBefore) << "a platform timer outlived its group";
        loop->setClock({});
        ObjectTreeTest::TearDown();
    }

    // A timer under ui with the listener on its "tick"; fps or interval as the document sets it.
    CUpdateTimer* makeTimer(const char* name, const char* attr, const char* value, int32_t order = 0)
    {
        // Order and rate are both in the map before the timer is created, so it starts out with
        // them and needs no later setAttr.
        CAttrMap attrs;
        attrs.setInt("order-asc", order);
        attrs.setText(attr, value);
        CUpdateTimer* t = nullptr;
        CError* e = ui->createChild(t, CString("ui:update-timer"), CString(name), false, &attrs);
        EXPECT_EQ(e, nullptr) << test::takeErrorMessage(e);
        listener->listenObject(t->getFullName(), CString("tick"), CString("hook"));
        return t;
    }

    static CObject* windowData(CObject* editor)
    {
        CWindowSharedData* made = nullptr;
        EXPECT_EQ(editor->createChild(made, CString("ui:window-shared-data"), CString("window-shared-data"), false),
                  nullptr);
        return made;
    }

    // Reads the host's children afresh at each call, so the pointers hold only until a group goes.
    // It must not be called once a test has set host to null.
    std::vector<CUpdateTimerGroup*> groups() const
    {
        std::vector<CUpdateTimerGroup*> out;
        for (CObject* c : host->children)
            if (auto* g = dynamic_cast<CUpdateTimerGroup*>(c))
                out.push_back(g);
        return out;
    }

    // Moves the clock on in steps of 1 ms, pumping the timers and the calls they post.
    void advanceMs(int32_t ms)
    {
        // Small steps let each timer come due at its own millisecond, where one jump would make
        // several due together. Pumping until nothing is left also runs calls that a tick posted,
        // within the same millisecond.
        for (int32_t i = 0; i < ms; ++i) {
            nowNs += kMs;
            while (loop->pump() > 0) {
            }
        }
    }

    static CError* setAttr(CObject* o, const char* name, const char* value)
    {
        return o->setAttr(CString(name), CString(value), true);
    }

    CMainLoop* loop = nullptr;
    uint64_t nowNs = 1000 * kMs;
    // Platform timers that existed before the test; expected counts are given relative to it.
    int32_t loopTimersBefore = 0;
    CStdEventBridge* ui = nullptr;
    CObject* host = nullptr;
    CProbeObject* listener = nullptr;
    std::vector<std::string> ticks;
    // Optional action of a test, run inside the tick after the name is logged; it may destroy
    // timers, groups or the host.
    std::function<void(const std::string&)> onTick;
};

TEST_F(UpdateTimerTest, RatesBecomeMilliseconds)
{
    // A rate becomes 1000 / fps: 30 gives 33, and 5000 gives 0.2, raised to the minimum of 1.
    // Zero, negative or unreadable rates give 1000000 ms. Intervals are seconds: 0.0015 is 1.5 ms
    // and rounds to 2, 0.0004 and -1 end at 1, and 1e300 is capped at INT32_MAX instead of
    // overflowing.
    const struct {
        const char* attr;
        const char* value;
        int32_t ms;
    } cases[] = {
        {"fps", "40", 25},        {"fps", "30", 33},         {"fps", "0", 1000000}, {"fps", "slow", 1000000},
        {"fps", "5000", 1},       {"fps", "-3", 1000000},    {"interval", "0.0004", 1},
        {"interval", "0.0015", 2}, {"interval", "0.2", 200}, {"interval", "-1", 1},
        {"interval", "1e300", INT32_MAX},
    };
    // One timer goes through all the cases, so each change of milliseconds also moves it to
    // another group.
    CUpdateTimer* t = makeTimer("t", "fps", "40");
    for (const auto& c : cases) {
        ASSERT_EQ(setAttr(t, c.attr, c.value), nullptr) << c.attr << " " << c.value;
        EXPECT_EQ(t->getIntervalMs(), c.ms) << c.attr << " " << c.value;
        ASSERT_NE(t->getGroup(), nullptr);
        EXPECT_EQ(t->getGroup()->getIntervalMs(), c.ms);
        EXPECT_EQ(groups().size(), 1u) << "the emptied group goes";
    }
}

TEST_F(UpdateTimerTest, ARateChangeMovesTheTimerAndTheEmptiedGroupGoes)
{
    CUpdateTimer* a = makeTimer("a", "fps", "40");
    CUpdateTimer* b = makeTimer("b", "fps", "40");
    ASSERT_EQ(groups().size(), 1u);
    CUpdateTimerGroup* g25 = a->getGroup();
    EXPECT_EQ(g25->getIntervalMs(), 25);
    EXPECT_EQ(g25->getTimerCount(), 2);

    // The same milliseconds again: nothing moves.
    ASSERT_EQ(setAttr(a, "fps", "40.2"), nullptr);
    // 1000 / 40.2 is about 24.9, which rounds to 25, so the timer keeps its group; cutting off the
    // fraction would have moved it to 24.
    EXPECT_EQ(a->getGroup(), g25);

    ASSERT_EQ(setAttr(a, "fps", "30"), nullptr);
    EXPECT_EQ(a->getGroup()->getIntervalMs(), 33);
    EXPECT_EQ(groups().size(), 2u);
    ASSERT_EQ(setAttr(b, "fps", "30"), nullptr);
    ASSERT_EQ(groups().size(), 1u) << "the 25 ms group went with its last member";
    EXPECT_EQ(groups()[0]->getTimerCount(), 2);
    // Two groups came and one went, so a single platform timer is left above the baseline.
    EXPECT_EQ(loop->getTimerCount(), loopTimersBefore + 1);
}

TEST_F(UpdateTimerTest, OnePlatformTimerPerDistinctInterval)
{
    for (const char* name : {"a", "b", "c", "d", "e"})
        makeTimer(name, "fps", "40");
    makeTimer("f", "fps", "10");
    // 0.1 s and 10 fps are both 100 ms, so this timer joins the group of "f": seven timers, two
    // groups.
    makeTimer("g", "interval", "0.1");
    EXPECT_EQ(groups().size(), 2u);
    EXPECT_EQ(loop->getTimerCount(), loopTimersBefore + 2);

    // A second editor has groups of its own.
    auto* root2 = new CObject;
    // A root with its own context makes a separate tree, yet it uses the same main loop, which is
    // why its platform timer shows in the shared count.
    root2->initRoot(new CObjectContext);
    CStdEventBridge* ui2 = nullptr;
    ASSERT_EQ(root2->createChild(ui2, CString("ui:ui-event-bridge"), CString("ui"), false), nullptr);
    CObject* host2 = windowData(ui2);
    CUpdateTimer* other = nullptr;
    CAttrMap attrs;
    attrs.setText("fps", "40");
    ASSERT_EQ(ui2->createChild(other, CString("ui:update-timer"), CString("t"), false, &attrs), nullptr);
    EXPECT_EQ(other->getGroup()->parent, host2);
    EXPECT_EQ(loop->getTimerCount(), loopTimersBefore + 3);
    root2->destroy();
    EXPECT_EQ(loop->getTimerCount(), loopTimersBefore + 2);
}

TEST_F(UpdateTimerTest, MembersFireInAscendingOrderEqualOrdersInFilingOrder)
{
    makeTimer("render", "fps", "40", 1000);
    makeTimer("first", "fps", "40", 0);
    makeTimer("second", "fps", "40", 0);
    // 20 fps is 50 ms, a group of its own. Order only ranks members within a group: at 50 ms
    // "slow" comes after "render" although its order is 0 and that of "render" is 1000.
    makeTimer("slow", "fps", "20", 0);
    advanceMs(25);
    EXPECT_EQ(ticks, (std::vector<std::string>{"first", "second", "render"}));
    ticks.clear();
    advanceMs(25);
    EXPECT_EQ(ticks, (std::vector<std::string>{"first", "second", "render", "slow"}));
}

TEST_F(UpdateTimerTest, ATimerDestroyedDuringAPassDoesNotFire)
{
    makeTimer("a", "fps", "40", 0);
    CUpdateTimer* b = makeTimer("b", "fps", "40", 1);
    makeTimer("c", "fps", "40", 2);
    onTick = [&](const std::string& name) {
        // The null check keeps a later tick of "a" from destroying the timer twice.
        if (name == "a" && b != nullptr) {
            b->destroy();
            b = nullptr;
        }
    };
    advanceMs(25);
    // "c" still fires: removing a member in mid-pass must neither skip nor repeat those after it.
    EXPECT_EQ(ticks, (std::vector<std::string>{"a", "c"}));
    ASSERT_EQ(groups().size(), 1u);
    EXPECT_EQ(groups()[0]->getTimerCount(), 2);
}

TEST_F(UpdateTimerTest, AGroupEmptiedOrTornDownByItsOwnPassGoesSafely)
{
    CUpdateTimer* a = makeTimer("a", "fps", "40", 0);
    CUpdateTimer* b = makeTimer("b", "fps", "40", 1);
    // Every member destroyed by the first tick: the group goes after its pass, with its
    // platform timer.
    onTick = [&](const std::string&) {
        // "a" is destroyed from within its own tick, so the group has to survive losing the member
        // it is just firing.
        if (a != nullptr) {
            a->destroy();
            b->destroy();
            a = b = nullptr;
        }
    };
    advanceMs(25);
    EXPECT_EQ(ticks, (std::vector<std::string>{"a"}));
    EXPECT_TRUE(groups().empty());
    EXPECT_EQ(loop->getTimerCount(), loopTimersBefore);

    // The host with every group destroyed by a tick, as closing the editor from a tick does.
    makeTimer("c", "fps", "40", 0);
    makeTimer("d", "fps", "40", 1);
    ticks.clear();
    onTick = [&](const std::string&) {
        if (host != nullptr) {
            // The timers are children of ui, not of the host, so "c" and "d" outlive their group
            // here and go with the root in TearDown. "d" still must not fire, as the pass ends
            // with the group.
            host->destroy();
            host = nullptr;
        }
    };
    advanceMs(25);
    EXPECT_EQ(ticks, (std::vector<std::string>{"c"}));
    EXPECT_EQ(loop->getTimerCount(), loopTimersBefore);
}

TEST_F(UpdateTimerTest, AFailingTickEndsThePassAndIsReturned)
{
    CUpdateTimer* a = makeTimer("a", "fps", "40", 0);
    makeTimer("b", "fps", "40", 1);
    CProbeObject* failer = nullptr;
    ASSERT_EQ(ui->createChild(failer, CString("test:probe"), CString("failer"), false), nullptr);
    // Listens after the fixture's listener does, so "a" is logged before the refusal; "b" is never
    // reached.
    failer->listenObject(a->getFullName(), CString("tick"), CString("fail"));
    CUpdateTimerGroup* g = a->getGroup();
    // The group is called directly instead of through the loop, so that the error comes back to
    // the test.
    const std::string message = test::takeErrorMessage(g->onSystemTimerTick());
    EXPECT_EQ(message, "Event refused.");
    EXPECT_EQ(ticks, (std::vector<std::string>{"a"}));
    // The firing mark must be cleared on the error path as well.
    EXPECT_FALSE(g->isFiring());
}

TEST_F(UpdateTimerTest, WithoutTheHostATimerReportsItAndStaysUnfiled)
{
    host->destroy();
    host = nullptr;
    CUpdateTimer* t = nullptr;
    // Created without a rate, the timer has no need of the host yet, so creation succeeds and the
    // error comes from the first setAttr.
    ASSERT_EQ(ui->createChild(t, CString("ui:update-timer"), CString("t"), false), nullptr);
    const std::vector<std::string> lines = test::takeErrorLines(setAttr(t, "fps", "40"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Unable to find object 'ui.window-shared-data' ('ui.window-shared-data') at ui.t.");
    EXPECT_EQ(t->getGroup(), nullptr);
}

// The window's renders at 40 frames per second; an interval timer of 0.3 s rides on them.
TEST_F(UpdateTimerTest, IntervalTimerTicksAtTheFirstRenderAfterItsInterval)
{
    CProbeObject* window = nullptr;
    ASSERT_EQ(ui->createChild(window, CString("test:probe"), CString("window"), false), nullptr);
    CAttrMap attrs;
    attrs.setText("interval", "0.3");
    CIntervalTimer* t = nullptr;
    ASSERT_EQ(ui->createChild(t, CString("ui:interval-timer"), CString("every"), false, &attrs), nullptr);
    EXPECT_DOUBLE_EQ(t->interval, 0.3);
    // Ties the timer to the window's renders; the probe stands in for the window.
    t->listenToWindow(window);
    listener->listenObject(t->getFullName(), CString("tick"), CString("hook"));

    std::vector<int32_t> tickFrames;
    for (int32_t frame = 1; frame <= 40; ++frame) {
        // The clock moves before the render, so frame k comes 25 * k ms after the start: frame 12
        // is at 300 ms. The loop is not pumped, which shows that the render event alone drives the
        // tick.
        nowNs += 25 * kMs;
        const size_t before = ticks.size();
        ASSERT_EQ(window->sendEvent(CString("render"), false), nullptr);
        if (ticks.size() > before)
            tickFrames.push_back(frame);
    }
    // 0.3 s is exactly 12 frames of 25 ms.
    EXPECT_EQ(tickFrames, (std::vector<int32_t>{12, 24, 36}));

    // Not a number: 0, so every render ticks.
    ASSERT_EQ(setAttr(t, "interval", "soon"), nullptr);
    EXPECT_EQ(t->interval, 0.0);
}

TEST_F(UpdateTimerTest, IntervalTimerWithoutAViewStaysSilent)
{
    // Set up before the timer, so that a message printed during its creation would be recorded.
    test::CRecordingConsole console;
    CIntervalTimer* t = nullptr;
    ASSERT_EQ(ui->createChild(t, CString("ui:interval-timer"), CString("every"), false), nullptr);
    EXPECT_TRUE(console.lines().empty());
    // With nothing listened to, no event can reach the timer to make it tick.
    EXPECT_TRUE(t->listens.isEmpty());
}

} // namespace
} // namespace zel
