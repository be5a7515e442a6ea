/*
 * Checks how listener calls travel through an editor root's event bridge: post() queues a
 * parameter set, and the call runs later, when the editor's thread pumps the main loop. Probe
 * objects record what ran and on which thread, and the tests compare that with what was posted.
 * Several tests remove the bridge or the listener between post and pump, others bring in further
 * threads. The main loop and the id counter are shared by the whole process, so setup drains
 * leftover calls first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Core/CAttrMap.h"
#include "Core/CMemPool.h"
#include "Core/CPersistentThread.h"
#include "Core/CWorkerThread.h"
#include "Core/CWorkerThreadPool.h"
#include "Platform/CMainLoop.h"
#include "UI/CStdEventBridge.h"
#include "UI/CUIEventBridge.h"
#include "EditorServiceCreators.h"
#include "support/CObjectTestKit.h"
#include "support/CRecordingConsole.h"

namespace zel {
namespace {

using test::CProbeObject;

// The pools count their live blocks unless they hand every request to the system allocator
// (the thread sanitizer build), where the leak checker watches instead.
#if ZEL_SYSTEM_ALLOC
constexpr bool kPoolsCount = false;
#else
constexpr bool kPoolsCount = true;
#endif

// Runs the main loop's posted calls on this thread until nothing is left.
void pumpAll()
{
    // A call that runs may post another, so one pump is not enough; the loop ends at the first
    // pump that reports zero.
    while (CMainLoop::getMain()->pump() > 0) {
    }
}

// An editor root "ui" with a listener below it, on the test's thread.
class EventBridgeTest : public test::ObjectTreeTest {
protected:
    void SetUp() override
    {
        test::registerEditorServiceCreators();
        ObjectTreeTest::SetUp();
        pumpAll(); // nothing from an earlier test
        ui = makeRoot("ui");
        listener = makeListener(ui, "listener");
    }

    CStdEventBridge* makeRoot(const char* name)
    {
        CStdEventBridge* r = nullptr;
        // EXPECT_EQ, because the bare return inside ASSERT_EQ does not compile in a function that
        // returns a pointer.
        EXPECT_EQ(root->createChild(r, CString("ui:ui-event-bridge"), CString(name), false), nullptr);
        return r;
    }

    CProbeObject* makeListener(CObject* parent, const char* name)
    {
        CProbeObject* p = nullptr;
        EXPECT_EQ(parent->createChild(p, CString("test:probe"), CString(name), false), nullptr);
        // The full name is read when the call runs and includes the root, which tells
        // "ui.listener" from "ui2.listener".
        p->hook = [this](CProbeObject* self, CAttrMap* params) {
            runs.emplace_back(test::utf8(self->getFullName()), params->getInt("seq"));
            runThreads.push_back(std::this_thread::get_id());
        };
        return p;
    }

    // The parameter set a listener call carries.
    static CAttrMap callOf(CObject* target, const char* proc, int32_t seq)
    {
        CAttrMap p;
        p.setText("sender", "test");
        p.setText("listener", target->getFullName());
        // A later object can have the same path, so the id ties the call to this one object.
        p.setInt("listener-id", int32_t(target->objectId));
        p.setText("listener-proc", proc);
        p.setInt("seq", seq);
        return p;
    }

    CStdEventBridge* ui = nullptr;
    CProbeObject* listener = nullptr;
    // Path and "seq" of each recorded call in order of delivery; runThreads grows in step, so
    // equal indexes describe the same call.
    std::vector<std::pair<std::string, int32_t>> runs;
    std::vector<std::thread::id> runThreads;
};

// Ids are process-wide: ctest runs every test in a process of its own, where this is the first
// post; run together with other tests it has nothing to check.
TEST_F(EventBridgeTest, FirstIdIsOneAndTwoBridgesNeverShareAnId)
{
    if (CUIEventBridge::peekNextId() != 1)
        GTEST_SKIP() << "an earlier test in this process posted already";
    CStdEventBridge* other = makeRoot("ui2");
    CProbeObject* otherListener = makeListener(other, "listener");

    CAttrMap a = callOf(listener, "hook", 1);
    CAttrMap b = callOf(otherListener, "hook", 2);
    ASSERT_EQ(ui->getUIEventBridge()->post(a), nullptr);
    EXPECT_EQ(CUIEventBridge::peekNextId(), 2u);
    // The post to the second bridge moves the same counter on from 2 to 3, so the calls hold ids 1
    // and 2, while each bridge counts just its own pending call.
    ASSERT_EQ(other->getUIEventBridge()->post(b), nullptr);
    EXPECT_EQ(CUIEventBridge::peekNextId(), 3u);
    EXPECT_EQ(ui->getUIEventBridge()->getPendingCount(), 1);
    EXPECT_EQ(other->getUIEventBridge()->getPendingCount(), 1);

    pumpAll();
    EXPECT_EQ(runs, (std::vector<std::pair<std::string, int32_t>>{{"ui.listener", 1}, {"ui2.listener", 2}}));
    EXPECT_EQ(ui->getUIEventBridge()->getPendingCount(), 0);
}

TEST_F(EventBridgeTest, ListenerCallsFromTheTreeRunLaterThroughTheRoot)
{
    CAttrMap params;
    params.setInt("seq", 7);
    // Only the payload is filled in here; the object the method is called on and the procedure
    // name address the call.
    listener->postListenerEvent(CString("sender"), CString("hook"), &params);
    EXPECT_TRUE(runs.empty()); // never at once
    pumpAll();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].second, 7);
    EXPECT_EQ(runThreads[0], std::this_thread::get_id());
}

TEST_F(EventBridgeTest, PostAfterDeinitSucceedsAndRunsNothing)
{
    ui->deinit();
    CAttrMap call = callOf(listener, "hook", 1);
    // A null result means no error, although the call is dropped: neither the bridge nor the main
    // loop gains an entry.
    EXPECT_EQ(ui->getUIEventBridge()->post(call), nullptr);
    EXPECT_EQ(ui->getUIEventBridge()->getPendingCount(), 0);
    EXPECT_EQ(CMainLoop::getMain()->getPendingPostCount(), 0);
    pumpAll();
    EXPECT_TRUE(runs.empty());
}

TEST_F(EventBridgeTest, DeliveryQueuedBeforeTheBridgeWentRunsNothing)
{
    // Discarded, then destroyed: the queued deliveries must not touch the freed bridge (the
    // address sanitizer build sees it if they do) and the parameter sets are freed.
    const uint64_t before = countLivePoolBlocks();
    for (int32_t i = 0; i < 3; ++i) {
        CAttrMap call = callOf(listener, "hook", i);
        ASSERT_EQ(ui->getUIEventBridge()->post(call), nullptr);
    }
    // Each post queues a delivery of its own, so three are still waiting when the root is
    // destroyed.
    EXPECT_EQ(CMainLoop::getMain()->getPendingPostCount(), 3);
    ui->destroy();
    pumpAll();
    EXPECT_TRUE(runs.empty());
    if (kPoolsCount) {
        // The first count included the old root and listener, which are gone by now, so the result
        // may be lower; only a higher one points to blocks left behind.
        EXPECT_LE(countLivePoolBlocks(), before);
    }

    // A new editor root may take the old one's address, with a listener at the same path: the
    // old ids still find nothing.
    ui = makeRoot("ui");
    listener = makeListener(ui, "listener");
    CAttrMap call = callOf(listener, "hook", 9);
    ASSERT_EQ(ui->getUIEventBridge()->post(call), nullptr);
    // The call with "seq" 9 is still queued while its root and listener are replaced by namesakes.
    ui->destroy();
    ui = makeRoot("ui");
    makeListener(ui, "listener");
    pumpAll();
    EXPECT_TRUE(runs.empty());
}

TEST_F(EventBridgeTest, DeliveryForADestroyedListenerRunsNothingAndFreesItsParameters)
{
    // Built before the first count, so that the rise measured below comes from the post alone.
    CAttrMap call = callOf(listener, "hook", 1);
    const uint64_t before = countLivePoolBlocks();
    ASSERT_EQ(ui->getUIEventBridge()->post(call), nullptr);
    if (kPoolsCount) {
        EXPECT_GT(countLivePoolBlocks(), before);
    }
    listener->destroy();
    // A new object under the same path does not receive the old listener's call.
    CProbeObject* again = makeListener(ui, "listener");
    ASSERT_EQ(test::utf8(again->getFullName()), "ui.listener");
    // Counted after the replacement exists, so the drop checked below comes from pumping and not
    // from destroying the old listener.
    const uint64_t withNew = countLivePoolBlocks();
    pumpAll();
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(ui->getUIEventBridge()->getPendingCount(), 0);
    if (kPoolsCount) {
        EXPECT_LT(countLivePoolBlocks(), withNew);
    }
}

// A job that returns at once without an error, leaving its worker thread idle.
class CNoWork : public CWorkerThread {
public:
    CError* run() override { return nullptr; }
};

TEST_F(EventBridgeTest, ClosingAnEditorStopsTheIdleWorkerThreads)
{
    {
        CWorkerThreadPool pool;
        for (int32_t i = 0; i < 2; ++i) {
            auto* job = new CNoWork;
            ASSERT_EQ(pool.addJob(job), nullptr);
            pool.getThread(i)->startJob();
        }
        ASSERT_EQ(pool.waitForAll(true), nullptr);
    }
    // At least two, not exactly two, since the count is static and earlier tests in the process
    // may have left idle threads.
    EXPECT_GE(CWorkerThreadPool::getIdleCount(), 2);
    ui->destroy();
    ui = nullptr;
    // Nothing is pumped or awaited in between, so the idle threads must be gone from the count
    // when destroy() returns.
    EXPECT_EQ(CWorkerThreadPool::getIdleCount(), 0);
}

TEST_F(EventBridgeTest, ErrorOfADeliveredCallIsPrinted)
{
    test::CRecordingConsole console;
    CAttrMap call = callOf(listener, "fail", 1);
    // The post itself succeeds; the error arises on delivery, when the poster can no longer
    // receive it, so it goes to the console.
    ASSERT_EQ(ui->getUIEventBridge()->post(call), nullptr);
    pumpAll();
    bool found = false;
    for (const std::string& line : console.lines())
        found = found || line.find("Event refused.") != std::string::npos;
    EXPECT_TRUE(found);
}

TEST_F(EventBridgeTest, AnotherThreadPumpingTheLoopLeavesTheCallForTheEditorsThread)
{
    CAttrMap call = callOf(listener, "hook", 1);
    ASSERT_EQ(ui->getUIEventBridge()->post(call), nullptr);
    // This pump must leave the delivery queued, so the pending count stays 1 until this thread
    // pumps. Joining first means the checks read the results after the other thread has ended.
    std::thread other([] { CMainLoop::getMain()->pump(); });
    other.join();
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(ui->getUIEventBridge()->getPendingCount(), 1);
    pumpAll();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runThreads[0], std::this_thread::get_id());
}

TEST_F(EventBridgeTest, EightThreadsPostingRunEachCallOnceInOrderOnTheEditorsThread)
{
    constexpr int32_t threadCount = 8;
    constexpr int32_t postsEach = 1000;
    // One list per posting thread, because order is checked within a thread and not between
    // threads.
    std::vector<std::vector<int32_t>> seen(threadCount);
    bool wrongThread = false;
    const std::thread::id self = std::this_thread::get_id();
    // Replaces the recording hook, so runs stays empty here. The captured variables have no lock:
    // the hook is expected on the thread that also reads them.
    listener->hook = [&](CProbeObject*, CAttrMap* params) {
        wrongThread = wrongThread || std::this_thread::get_id() != self;
        seen[size_t(params->getInt("t"))].push_back(params->getInt("seq"));
    };
    // The listener's name and id are read once here, on the editor's thread; each poster then
    // changes its own copy.
    const CAttrMap base = callOf(listener, "hook", 0);
    CUIEventBridge* bridge = ui->getUIEventBridge();

    std::atomic<int32_t> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> posters;
    for (int32_t t = 0; t < threadCount; ++t) {
        posters.emplace_back([&, t] {
            CAttrMap call(base);
            call.setInt("t", t);
            ready.fetch_add(1);
            while (!go.load())
                std::this_thread::yield();
            for (int32_t i = 0; i < postsEach; ++i) {
                // The same set is reused for each post, so a bridge that kept a reference instead
                // of its own copy would deliver wrong numbers.
                call.setInt("seq", i);
                EXPECT_EQ(bridge->post(call), nullptr);
            }
        });
    }
    // Holds the posters back until all eight are running, so that their posts overlap.
    while (ready.load() < threadCount)
        std::this_thread::yield();
    go.store(true);

    // The editor's thread keeps pumping while the others post.
    int32_t total = 0;
    // Bounds the wait for the 8 * 1000 = 8000 calls: if some are lost, the size check below fails
    // instead of the loop running forever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (total < threadCount * postsEach && std::chrono::steady_clock::now() < deadline) {
        CMainLoop::getMain()->pump();
        total = 0;
        for (const auto& s : seen)
            total += int32_t(s.size());
    }
    // Needed after a timeout too, as destroying a joinable std::thread ends the process. The pump
    // that follows picks up late posts.
    for (std::thread& p : posters)
        p.join();
    pumpAll();

    EXPECT_FALSE(wrongThread);
    for (int32_t t = 0; t < threadCount; ++t) {
        // The size is asserted first so that the indexes below stay in range; a call that ran
        // twice or not at all shows up here.
        ASSERT_EQ(int32_t(seen[size_t(t)].size()), postsEach) << "thread " << t;
        for (int32_t i = 0; i < postsEach; ++i)
            ASSERT_EQ(seen[size_t(t)][size_t(i)], i) << "thread " << t;
    }
    EXPECT_EQ(bridge->getPendingCount(), 0);
}

} // namespace
} // namespace zel
