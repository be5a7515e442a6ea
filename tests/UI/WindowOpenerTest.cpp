/*
 * Checks how windows are opened on request and closed by agreement, with time moved by hand. An
 * open request goes through the shared window data to the opener, which either makes the view
 * during the call or keeps the request and polls with a timer until the awaited view is gone or
 * the timeout has passed. Closing gathers views in a numbered queue; they get pre-close-window in
 * turn and answer the closer with the same queue id. The outcome depends on the order of those
 * answers, so the tests install hooks that confirm, deny or stay silent.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WindowTestKit.h"

namespace zel {
namespace {

using Log = std::vector<std::string>;

// Opening views through the opener and closing windows through the closer, on the test clock.
class WindowOpenerTest : public test::WindowTest {
protected:
    void SetUp() override
    {
        // The base fixture has to be set up first, because the lines below already use its
        // objects.
        WindowTest::SetUp();
        // The window template of the requests: a recording view made by its own tag.
        ui->templates.findOrInsert(CString("test:recording-view"))->value = nullptr;
        // A wrong type gives null here just like a missing object, and a failed assertion in SetUp
        // keeps the test body from running.
        opener = dynamic_cast<CWindowOpener*>(ui->findObject(CString(".window-shared-data.window-opener")));
        closer = dynamic_cast<CWindowCloser*>(ui->findObject(CString(".window-shared-data.window-closer")));
        ASSERT_NE(opener, nullptr);
        ASSERT_NE(closer, nullptr);
    }

    // Opener view, template and view name are the same in every call, so a second call meets the
    // request of the first. The parameters die when this returns, yet a view opened half a second
    // later shows the hint; the opener must therefore keep their contents and not the pointer.
    CError* request(const char* hint, const char* waitFor)
    {
        CAttrMap params;
        params.setText(CString("hint"), CString(hint));
        return windowData->openWindow(CString("ui.w.button"), CString("test:recording-view"), CString("list"),
                                      &params, CString(waitFor), false);
    }

    // Answers pre-close-window as the view's hook does it: now, or not at all.
    static void answer(CView* view, const char* how)
    {
        auto* v = dynamic_cast<test::CRecordingView*>(view);
        ASSERT_NE(v, nullptr);
        // The hook outlives this call, so it captures its own copy of the text.
        const std::string mode = how;
        v->hook = [mode](test::CRecordingView* self, const std::string& event, CAttrMap* params) -> CError* {
            // Other events pass through without effect. With "later" the view accepts the event
            // but sends no answer, which leaves the queue waiting.
            if (event != "pre-close-window" || mode == "later")
                return nullptr;
            CAttrMap reply;
            // The answer must carry the id from the event, since the closer can hold several
            // queues at once.
            reply.setInt(CString("queue-id"), params->getInt(CString("queue-id")));
            reply.setText(CString("window"), self->getFullName());
            CObject* closer = self->findObject(params->getText(CString("window-closer")));
            // The answer reaches the closer while it is still sending the event, so the closer has
            // to cope with its queue changing in the middle of a run. Every mode but "confirm"
            // that gets this far is a refusal.
            return closer->runEvent(CString(mode == "confirm" ? "confirm-close-window" : "deny-close-window"), &reply);
        };
    }

    // Sends an answer from outside the event, for a view that stayed silent or a queue that is
    // already finished.
    static CError* reply(CWindowCloser* closer, const char* event, int32_t queue, const char* window)
    {
        CAttrMap params;
        params.setInt(CString("queue-id"), queue);
        params.setText(CString("window"), CString(window));
        return closer->runEvent(CString(event), &params);
    }

    CWindowOpener* opener = nullptr;
    CWindowCloser* closer = nullptr;
};

TEST_F(WindowOpenerTest, ARequestWaitingForAClosingPopupOpensOnTheFirstTickAfterItWentWithTheLaterParameters)
{
    ASSERT_NE(open(windowNode("w", 200, 100, {}, {box("button", 0, 0, 50, 20), box("closing", 60, 0, 50, 20)})), nullptr);
    ASSERT_EQ(test::takeErrorLines(request("first", "ui.w.closing")), Log{});
    advanceMs(100);
    // The second request replaces the parameters of the first but does not restart the timer. With
    // the first at 0 ms, the ticks fall at 200, 400 and 600 ms, whatever is asked at 100 ms.
    ASSERT_EQ(test::takeErrorLines(request("second", "ui.w.closing")), Log{});
    ASSERT_EQ(opener->requests.getCount(), 1) << "one request per opener view and template";
    ASSERT_NE(opener->updateTimer, nullptr);
    EXPECT_EQ(opener->updateTimer->getIntervalMs(), 200);
    advanceMs(400);
    EXPECT_EQ(viewAt("w.button.list"), nullptr) << "still waiting";

    viewAt("w.closing")->destroy();
    // Drops what was logged so far, so that the later check sees just the events of the opening.
    takeLog();
    // The timer was made with the first request, 500 ms ago: its next tick is 100 ms away.
    advanceMs(99);
    EXPECT_EQ(viewAt("w.button.list"), nullptr);
    advanceMs(1);
    CView* list = viewAt("w.button.list");
    ASSERT_NE(list, nullptr) << "opened on the first tick after the popup went";
    EXPECT_EQ(test::utf8(list->getAttrString("hint")), "second");
    EXPECT_EQ(takeLog(), (Log{"popup-created w.button is-local-popup=0 window-tag=test:recording-view"}));
    EXPECT_TRUE(opener->requests.isEmpty());
    EXPECT_EQ(opener->updateTimer, nullptr) << "no request left, no timer";
    // The timer has to leave the object tree too; a cleared pointer alone would not show that.
    EXPECT_EQ(ui->findObject(CString(".window-shared-data.window-opener.update-timer")), nullptr);
}

TEST_F(WindowOpenerTest, ARequestStillWaitingAfterItsTimeoutIsDroppedUnopened)
{
    ASSERT_NE(open(windowNode("w", 200, 100, {}, {box("button", 0, 0, 50, 20), box("closing", 60, 0, 50, 20)})), nullptr);
    ASSERT_EQ(test::takeErrorLines(request("only", "ui.w.closing")), Log{});
    // The tick at 5000 ms finds the request exactly at its timeout and keeps it. The next one, at
    // 5200 ms, is the first to find it older and drops it.
    advanceMs(5000);
    EXPECT_EQ(opener->requests.getCount(), 1) << "5 s are not more than the timeout";
    advanceMs(200);
    EXPECT_TRUE(opener->requests.isEmpty());
    EXPECT_EQ(opener->updateTimer, nullptr);
    // The awaited view goes only after the request was dropped, and two tick lengths pass to show
    // that nothing opens late.
    viewAt("w.closing")->destroy();
    advanceMs(400);
    EXPECT_EQ(viewAt("w.button.list"), nullptr);
}

TEST_F(WindowOpenerTest, AWindowThatCannotBeMadeIsReportedOnceAndForgotten)
{
    ASSERT_NE(open(windowNode("w", 200, 100, {}, {box("button", 0, 0, 50, 20)})), nullptr);
    // Nothing is waited for, so the view is tried within the call and the error comes back from
    // it. The request must not remain, or the timer would try and report it again.
    const std::vector<std::string> lines = test::takeErrorLines(windowData->openWindow(
        CString("ui.w.button"), CString("no-such-template"), CString("list"), nullptr, CString(), false));
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("Run-time template 'no-such-template' does not exist."), std::string::npos) << lines[0];
    EXPECT_TRUE(opener->requests.isEmpty());
    EXPECT_EQ(opener->updateTimer, nullptr);
}

TEST_F(WindowOpenerTest, WithoutAnOpenerOrCloserTheLookUpsErrorIsReturned)
{
    CWindowRenderer* w = open(windowNode("w", 200, 100, {}, {box("button", 0, 0, 50, 20)}));
    ASSERT_NE(w, nullptr);
    opener->destroy();
    closer->destroy();
    std::vector<std::string> lines = test::takeErrorLines(
        windowData->openWindow(CString("ui.w.button"), CString("test:recording-view"), CString("x"), nullptr, CString(), false));
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("Unable to find object '.window-opener'"), std::string::npos) << lines[0];
    // Without a closer the error must come before anything is done to the window.
    lines = test::takeErrorLines(windowData->closeWindow(w));
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("Unable to find object '.window-closer'"), std::string::npos) << lines[0];
    EXPECT_NE(fakeOf(w), nullptr) << "the window stays";
}

TEST_F(WindowOpenerTest, ClosingAWindowWhoseViewsConfirmAtOnceClosesItOnceWithTheModalWindowsAskedFirst)
{
    CWindowRenderer* main = open(windowNode("main", 400, 300));
    CWindowRenderer* helper = open(windowNode("helper", 50, 50), viewAt("main"));
    CWindowRenderer* modal = open(windowNode("modal", 80, 60, {{"is-modal-window", "true"}}), viewAt("main"));
    ASSERT_NE(modal, nullptr);
    // All three answer within the event, so the whole close runs inside the one close-window call.
    for (const char* v : {"main", "main.helper", "main.modal"})
        answer(viewAt(v), "confirm");
    ASSERT_EQ(platform.getWindowCount(), 3);
    takeLog();
    ASSERT_EQ(test::takeErrorLines(main->runEvent(CString("close-window"))), Log{});
    // Inner windows are asked before their owner, and the modal one before the helper although it
    // was opened later. The shared id 1 shows that they all stand in one queue.
    EXPECT_EQ(takeLog(), (Log{"pre-close-window main.modal queue-id=1", "pre-close-window main.helper queue-id=1",
                              "pre-close-window main queue-id=1"}));
    EXPECT_EQ(main->isClosing, 1);
    EXPECT_EQ(helper->isClosing, 0) << "only the target performs the close";
    EXPECT_EQ(fakeOf(main), nullptr);
    EXPECT_EQ(closer->queues.getCount(), 0);
    // A late answer for the finished queue does nothing.
    EXPECT_EQ(test::takeErrorLines(reply(closer, "confirm-close-window", 1, "ui.main")), Log{});
    // The platform window is gone at once, but the root view is removed only when the bridge is
    // pumped. From here on the test looks views up by path and leaves the renderer pointers alone.
    pump();
    EXPECT_EQ(viewAt("main"), nullptr) << "the root view went through the event bridge";
    EXPECT_EQ(platform.getWindowCount(), 0);
    EXPECT_EQ(windowData->windows.getCount(), 0);
}

TEST_F(WindowOpenerTest, ARefusalBeforeAnEarlierAnswerLeavesTheQueuePendingForGood)
{
    CWindowRenderer* main = open(windowNode("main", 400, 300, {}, {box("a", 0, 0, 10, 10), box("b", 20, 0, 10, 10)}));
    ASSERT_NE(main, nullptr);
    answer(viewAt("main.a"), "later");
    answer(viewAt("main.b"), "deny");
    // This queue is never filled; it shows that ids start at 1 and that a second queue for the
    // same window gets the next one.
    const int32_t first = closer->createQueue(main->getFullName());
    const int32_t q = closer->createQueue(main->getFullName());
    EXPECT_EQ(first, 1);
    EXPECT_EQ(q, 2);
    // The order matters: a has to stand before b, so that b refuses while a is still open.
    closer->addToQueue(q, CString("ui.main.a"));
    closer->addToQueue(q, CString("ui.main.b"));
    ASSERT_EQ(test::takeErrorLines(closer->performCloseQueue(q)), Log{});
    EXPECT_TRUE(closer->hasQueue(q)) << "a has not answered yet";
    EXPECT_FALSE(closer->isDenied(q));
    // The late confirmation of a does not make the closer go back to b's refusal, so the queue is
    // neither carried out nor cancelled.
    ASSERT_EQ(test::takeErrorLines(reply(closer, "confirm-close-window", q, "ui.main.a")), Log{});
    EXPECT_TRUE(closer->hasQueue(q)) << "b's refusal stays unconfirmed";
    EXPECT_EQ(main->isClosing, 0);
    EXPECT_NE(fakeOf(main), nullptr);

    // Once every earlier window has answered, a refusal cancels the queue at once.
    const int32_t r = closer->createQueue(main->getFullName());
    EXPECT_EQ(r, 3);
    answer(viewAt("main.a"), "confirm");
    closer->addToQueue(r, CString("ui.main.a"));
    closer->addToQueue(r, CString("ui.main.b"));
    // Now a confirms before b is asked, so the refusal finds no open answer ahead of it and
    // removes the queue.
    ASSERT_EQ(test::takeErrorLines(closer->performCloseQueue(r)), Log{});
    EXPECT_FALSE(closer->hasQueue(r));
    EXPECT_EQ(main->isClosing, 0);
}

} // namespace
} // namespace zel
