#pragma once
// The product's own editor in an instance of this process, opened as a host opens it (the
// headless host's editor side, the view attached into its window, served by its loop) under the
// private Xvfb, with a second connection that makes a user's input through XTest. Skipped
// without a display, and while the product's document has no main window.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamLock.h"
#include "Audio/CAudioPreset.h"
#include "Audio/CAudioPresetBank.h"
#include "CEditorViewKit.h"
#include "Platform/CMainLoop.h"
#include "Platform/CMemorySurface.h"
#include "Platform/CPlatformWindow.h"
#include "Platform/CScreenRect.h"
#include "Platform/CWindowEvent.h"
#include "UI/CUIParam.h"
#include "UI/CUserBanks.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowRenderer.h"
#include "UI/VST/CDocumentEditorRoot.h"
#include "support/CFakeRunLoop.h"
#include "support/CFakeWindowSystem.h"
#include "support/CRecordingConsole.h"
#include "support/CTestDisplay.h"
#include "support/CXTestInput.h"
#include "vsthost/CHostRunLoop.h"
#include "vsthost/CVstEditor.h"

namespace zel::test {


using namespace Steinberg;
using Kind = CHostApplication::CCallKind;

inline std::unique_ptr<CWindowSystem> makeProductEditorFakeSystem()
{
    return std::make_unique<test::CFakeWindowSystem>();
}

class ProductEditorOnDisplay : public EditorViewTest {
protected:
    void SetUp() override
    {
        EditorViewTest::SetUp();
        display = test::CTestDisplay::name();
        if (display == nullptr)
            GTEST_SKIP() << "no X display for the editor";
        displayScope = std::make_unique<CDisplayScope>(display);
        CDocumentEditorRoot::setWindowSystemMaker(nullptr);
        CDocumentEditorRoot::setDocumentName(nullptr);
        CAudioWrapperVST3Editor::setRootBuilder(&CDocumentEditorRoot::build);
        makeWrapper();
        ASSERT_EQ(w->setComponentHandler(&host), kResultTrue);
        std::string error;
        test::CRecordingConsole console;
        if (!shown.open(w, display, "Dravenholt", error)) {
            for (const std::string& line : console.lines())
                if (line.find("The editor's document has no main window.") != std::string::npos)
                    GTEST_SKIP() << "the product's document has no main window yet";
            FAIL() << error << ::testing::PrintToString(console.lines());
        }
        ASSERT_TRUE(serveUntil([&] { return mainWindow() != nullptr && mainWindow()->paintCount > 0; }))
            << (mainWindow() == nullptr ? "no main window" : "the main window never painted") << " host map state "
            << [&] {
                   xcb_connection_t* c = xcb_connect(display, nullptr);
                   xcb_get_window_attributes_reply_t* a =
                       xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, shown.getWindow()), nullptr);
                   const int state = a != nullptr ? a->map_state : -1;
                   std::free(a);
                   xcb_disconnect(c);
                   return state;
               }()
            << ::testing::PrintToString(console.lines());
        user = xcb_connect(display, nullptr);
        ASSERT_EQ(xcb_connection_has_error(user), 0);
        input = std::make_unique<test::CXTestInput>(user);
        host.takeCalls();
    }
    void TearDown() override
    {
        input.reset();
        if (user != nullptr)
            xcb_disconnect(user);
        shown.close();
        displayScope.reset();
        EditorViewTest::TearDown();
    }

    CDocumentEditorRoot* root() const
    {
        auto* view = static_cast<CAudioWrapperVST3Editor*>(shown.getView());
        return view != nullptr ? dynamic_cast<CDocumentEditorRoot*>(view->getRoot()) : nullptr;
    }
    CWindowRenderer* mainWindow() const { return root() != nullptr ? root()->getMainWindow() : nullptr; }
    // A view of the main window by its path below it ("panel-knobs.fx-lo.knob").
    CView* view(const std::string& path) const
    {
        CWindowRenderer* main = mainWindow();
        return main != nullptr ? dynamic_cast<CView*>(main->rootView->findObject(CString(("." + path).c_str()))) : nullptr;
    }
    // The centre of a view on the screen, where the main window really is (a window manager
    // places the host's window; without one it lies at the screen's origin); the editor draws at
    // scale 1.
    bool centreOf(const std::string& path, int16_t& x, int16_t& y) const
    {
        CView* v = view(path);
        if (v == nullptr || v->area == nullptr)
            return false;
        CPlatformWindow* platform = mainWindow()->getPlatformWindow();
        const CScreenRect at = platform != nullptr ? platform->getScreenRect() : CScreenRect{};
        const double* clip = v->area->getClipRect();
        x = int16_t(at.x + clip[0] + clip[2] / 2);
        y = int16_t(at.y + clip[1] + clip[3] / 2);
        return clip[2] > 0 && clip[3] > 0 && x < CTestDisplay::kWidth && y < CTestDisplay::kHeight;
    }
    // Serves the host's loop until done() holds. The limit is wall-clock and generous: beside other
    // test processes (each with its own X server and window manager), or under a sanitizer, the
    // first paint alone can take seconds; nothing waits for it unless it fails.
    bool serveUntil(const std::function<bool()>& done)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < limit) {
            turnHostLoop(5);
            if (done())
                return true;
            usleep(5000);
        }
        return false;
    }
    // Waits, without turning the host's loop, until shown() holds of what the display shows: the
    // server carries out the editor's requests in its own time, after the test's own requests
    // perhaps. The limit is wall-clock and generous; only a failure waits for it.
    bool displayShows(const std::function<bool()>& shown)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            if (shown())
                return true;
            if (std::chrono::steady_clock::now() >= limit)
                return false;
            usleep(2000);
        }
    }
    // Group 0, element 0 of an instance parameter, on the audio side.
    double audioValue(const char* name)
    {
        CAudioParam* param = w->paramCollector->findParam(CString(name));
        if (param == nullptr) {
            ADD_FAILURE() << name;
            return 0.0;
        }
        CAudioParamLock lock;
        lock.acquire(param, nullptr);
        return CAudioParam::readValue(param->getValues(), 0, 0, 0);
    }
    // A vertical drag from the view's centre, dy pixels (up: negative), in small steps, after
    // the pointer has come to rest over it.
    void drag(int16_t x, int16_t y, int dy)
    {
        input->moveTo(x, y);
        input->sync();
        for (int i = 0; i < 10; ++i)
            turnHostLoop(30);
        input->press(1);
        for (int i = 1; i <= 10; ++i) {
            input->moveTo(x, int16_t(y + dy * i / 10));
            input->sync();
            turnHostLoop(30);
        }
        input->release(1);
        input->sync();
    }

    // Serves a headless frame's loop for that many milliseconds of the shared clock, in the 5 ms
    // turns of a host's loop: what the instance hands over on its timers (a bank's programs for
    // the preset lists) comes at their ticks.
    template <class Loop>
    static void advanceWithClock(Loop& loop, int milliseconds)
    {
        for (int i = 0; i < milliseconds / 5; ++i)
            loop.advance(5);
    }

    // The main window painted headless (on the fake window system) at the stored UI scale, as
    // 0xRRGGBB rows; the editor on the display is closed first.
    std::vector<uint32_t> headlessFrame(int32_t& width, int32_t& height)
    {
        std::vector<uint32_t> out;
        shown.close();
        CDocumentEditorRoot::setWindowSystemMaker(&makeProductEditorFakeSystem);
        test::CRecordingFrame frame;
        IPlugView* view = w->createView(Vst::ViewType::kEditor);
        view->setFrame(&frame);
        if (view->attached(reinterpret_cast<void*>(uintptr_t(0x2a00001)), kPlatformTypeX11EmbedWindowID) == kResultOk) {
            advanceWithClock(frame.loop, 100);
            auto* editor = static_cast<CAudioWrapperVST3Editor*>(view);
            auto* root = dynamic_cast<CDocumentEditorRoot*>(editor->getRoot());
            CWindowRenderer* main = root != nullptr ? root->getMainWindow() : nullptr;
            auto* fake = main != nullptr ? dynamic_cast<test::CFakeWindow*>(main->getPlatformWindow()) : nullptr;
            if (fake != nullptr) {
                test::paintWhole(fake);
                if (CMemorySurface* surface = fake->getMemorySurface())
                    out = test::rgbRows(surface, width, height);
            }
            view->removed();
        }
        view->release();
        CDocumentEditorRoot::setWindowSystemMaker(nullptr);
        return out;
    }

    // The host's id of the parameter of that title; -1 when none has it.
    int32_t hostIdOf(const char* title)
    {
        for (int32_t i = 0; i < w->getParameterCount(); ++i) {
            Vst::ParameterInfo info{};
            if (w->getParameterInfo(i, info) != kResultOk)
                continue;
            std::string text;
            for (const Vst::TChar* c = info.title; *c != 0; ++c)
                text += char(*c);
            if (text == title)
                return int32_t(info.id);
        }
        return -1;
    }
    // One turn of the host's loop, ms of the fake clock; in the headless host's loop, a wait of
    // up to ms for its descriptors and timers, the shared clock moved on by the real time passed.
    void turnHostLoop(int ms)
    {
        if (!servesHeadlessLoop) {
            hostLoop.advance(uint64_t(ms));
            return;
        }
        headlessLoop.wait(std::chrono::milliseconds(ms));
        const auto now = CHostRunLoop::Clock::now();
        sharedFakeNs.fetch_add(uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(now - lastTurn).count()));
        lastTurn = now;
        headlessLoop.runDue(now);
    }
    // Before SetUp: the editor is offered the headless host's own run loop (vsthost's), served in
    // real time, in place of the fake.
    void offerHeadlessHostLoop()
    {
        servesHeadlessLoop = true;
        lastTurn = CHostRunLoop::Clock::now();
        shown.setRunLoop(&headlessLoop);
    }

    const char* display = nullptr;
    std::unique_ptr<CDisplayScope> displayScope;
    test::CFakeRunLoop hostLoop;
    CHostRunLoop headlessLoop;
    bool servesHeadlessLoop = false;
    CHostRunLoop::Clock::time_point lastTurn;
    CVstEditor shown{&hostLoop};
    xcb_connection_t* user = nullptr;
    std::unique_ptr<test::CXTestInput> input;
};

} // namespace zel::test

#include "Core/Application/CAppGlobals.h"
#include "Core/CAppData.h"
#include "Core/CByteArray.h"
#include "Platform/CScreenRect.h"
#include "UI/CTextEditor.h"
#include "UI/CTextLine.h"
#include "UI/CTextView.h"
#include "UI/CWindowSharedData.h"

namespace zel::test {

// Edits through the product's editor: the host's calls gathered over loop turns, and clicks.
class ProductEditorEdits : public ProductEditorOnDisplay {
protected:
    // Serves the loop for a number of 5 ms turns, whatever happens.
    void serveFor(int turns)
    {
        for (int i = 0; i < turns; ++i) {
            turnHostLoop(5);
            usleep(5000);
        }
    }
    // The host's calls until one of that kind came (or the wait ran out), then a few turns more.
    std::vector<CHostApplication::CCall> callsUntil(Kind last)
    {
        std::vector<CHostApplication::CCall> calls;
        serveUntil([&] {
            for (const CHostApplication::CCall& c : host.takeCalls())
                calls.push_back(c);
            for (const CHostApplication::CCall& c : calls)
                if (c.kind == last)
                    return true;
            return false;
        });
        serveFor(20);
        for (const CHostApplication::CCall& c : host.takeCalls())
            calls.push_back(c);
        return calls;
    }
    // A left press and release where the pointer is, after it rested there.
    void pressAndRelease()
    {
        serveFor(6);
        input->press(1);
        input->sync();
        serveFor(4);
        input->release(1);
        input->sync();
        serveFor(6);
    }
    // A left click at a point of the screen.
    bool clickAt(int16_t x, int16_t y)
    {
        input->moveTo(x, y);
        input->sync();
        pressAndRelease();
        return true;
    }
    // A left click on the centre of a view of the main window, after the pointer rested there.
    bool click(const std::string& path)
    {
        int16_t x = 0, y = 0;
        if (!centreOf(path, x, y))
            return false;
        return clickAt(x, y);
    }
    // The open popup window of the editor; null when none is open.
    CWindowRenderer* popupWindow() const
    {
        CWindowRenderer* main = mainWindow();
        auto* shared = main != nullptr ? dynamic_cast<CWindowSharedData*>(main->findObject(CString("ui.window-shared-data")))
                                       : nullptr;
        return shared != nullptr ? shared->getPopupWindow() : nullptr;
    }
    // The list of a popup list window; null when it has none.
    static CTextView* listOf(CWindowRenderer* popup)
    {
        auto* list = popup != nullptr && popup->rootView != nullptr
                         ? dynamic_cast<CTextView*>(popup->rootView->findObject(CString(".list")))
                         : nullptr;
        return list != nullptr && list->area != nullptr && popup->getPlatformWindow() != nullptr ? list : nullptr;
    }
    // The sub-list window a popup list opened; null when none is open.
    static CWindowRenderer* subListOf(CWindowRenderer* popup)
    {
        CTextView* list = listOf(popup);
        if (list == nullptr || list->localPopupWindow == nullptr || list->isLocalPopupOpen == 0)
            return nullptr;
        CObject* window = list->findObject(*list->localPopupWindow);
        if (auto* renderer = dynamic_cast<CWindowRenderer*>(window))
            return renderer;
        auto* rootView = dynamic_cast<CView*>(window);
        return rootView != nullptr ? rootView->getWindowRenderer() : nullptr;
    }
    // The first line of a list's item, once the list is laid out (a failure when it has none).
    const CTextLine* lineOf(CTextView* list, int32_t index)
    {
        serveFor(10);
        list->getEditor()->updateLayout();
        for (const CTextLine* l : list->getEditor()->getLines())
            if (int32_t(l->paragraphIndex) == index)
                return l;
        ADD_FAILURE() << "the list has no item " << index;
        return nullptr;
    }
    // Clicks the item of that index of a list in a window, once the pointer hovers it where the
    // list shows hover.
    bool clickItem(CWindowRenderer* window, CTextView* list, int32_t index)
    {
        if (window == nullptr || list == nullptr || list->area == nullptr || window->getPlatformWindow() == nullptr) {
            ADD_FAILURE() << "no list";
            return false;
        }
        const CTextLine* line = lineOf(list, index);
        if (line == nullptr)
            return false;
        const CScreenRect screen = window->getPlatformWindow()->getScreenRect();
        const double* clip = list->area->getClipRect();
        const auto x = int16_t(screen.x + clip[0] + clip[2] / 2);
        const auto y = int16_t(screen.y + clip[1] + line->y + line->height / 2);
        input->moveTo(x, y);
        input->sync();
        // A list without hover is clicked where the item lies.
        if (list->getEditor()->hoverEnabled
            && !serveUntil([&] { return list->getEditor()->hoveredParagraph == index; })) {
            ADD_FAILURE() << "the pointer hovers item " << list->getEditor()->hoveredParagraph << ", not " << index;
            return false;
        }
        pressAndRelease();
        return true;
    }
    bool clickItem(CWindowRenderer* popup, int32_t index) { return clickItem(popup, listOf(popup), index); }
    // A left click on the centre of a view of another window, by its path below the window's
    // root view.
    bool clickIn(CWindowRenderer* window, const std::string& path)
    {
        CView* v = window != nullptr && window->rootView != nullptr
                       ? dynamic_cast<CView*>(window->rootView->findObject(CString(("." + path).c_str())))
                       : nullptr;
        if (v == nullptr || v->area == nullptr || window->getPlatformWindow() == nullptr) {
            ADD_FAILURE() << path << " is not in the window";
            return false;
        }
        const CScreenRect screen = window->getPlatformWindow()->getScreenRect();
        const double* clip = v->area->getClipRect();
        return clickAt(int16_t(screen.x + clip[0] + clip[2] / 2), int16_t(screen.y + clip[1] + clip[3] / 2));
    }
    // Opens the popup list of the opener (a press and release on it); null when none opened.
    CWindowRenderer* openPopup(const std::string& openerPath)
    {
        if (!click(openerPath)) {
            ADD_FAILURE() << "the opener is not on the screen";
            return nullptr;
        }
        if (!serveUntil([&] { return popupWindow() != nullptr; })) {
            ADD_FAILURE() << "no popup opened";
            return nullptr;
        }
        return popupWindow();
    }
    // Opens the opener's popup list and chooses the item of that index in it; when a sub-list
    // index is given, the item opens a sub-list where that item is chosen. False when a list or
    // an item never came, or the popup stayed open.
    bool choose(const std::string& openerPath, int32_t index, int32_t subIndex = -1)
    {
        CWindowRenderer* popup = openPopup(openerPath);
        if (popup == nullptr || !clickItem(popup, index))
            return false;
        if (subIndex >= 0) {
            if (!serveUntil([&] { return subListOf(popup) != nullptr; })) {
                ADD_FAILURE() << "the item opened no sub-list";
                return false;
            }
            if (!clickItem(subListOf(popup), subIndex))
                return false;
        }
        if (!serveUntil([&] { return popupWindow() == nullptr; })) {
            ADD_FAILURE() << "the list stays open";
            return false;
        }
        return true;
    }
};

// The user banks as stored in their file, read again (edits that wait in pending copies are not
// stored yet): each bank's name in brackets, then the names of its presets.
inline std::vector<std::string> storedBanks()
{
    std::vector<std::string> out;
    CAppData* store = CAppGlobals::getAppDataLocal();
    CByteArray bytes;
    bool unreadable = false;
    store->loadData(CString("shared-banks"), bytes, CAudioPresetBank::listContainerId, true, unreadable);
    CPtrArray<CAudioPresetBank> banks;
    CError* e = bytes.getSize() > 0 ? CUserBanks::readList(bytes, banks) : nullptr;
    if (unreadable || e != nullptr) {
        ADD_FAILURE() << "the user banks cannot be read";
        releaseError(e);
        return out;
    }
    for (const CAudioPresetBank* bank : banks) {
        out.push_back("[" + utf8(bank->getName()) + "]");
        for (const CAudioPreset* preset : bank->getPresets())
            out.push_back(utf8(preset->getName()));
    }
    return out;
}

// The window a view opened as its popup (the error window of a preset manager); null while
// none is open.
inline CWindowRenderer* popupOf(CView* opener)
{
    if (opener == nullptr || opener->localPopupWindow == nullptr || opener->isLocalPopupOpen == 0)
        return nullptr;
    CObject* window = opener->findObject(*opener->localPopupWindow);
    if (auto* renderer = dynamic_cast<CWindowRenderer*>(window))
        return renderer;
    auto* rootView = dynamic_cast<CView*>(window);
    return rootView != nullptr ? rootView->getWindowRenderer() : nullptr;
}

// The message an error window shows.
inline std::string messageOf(CWindowRenderer* window)
{
    return window != nullptr && window->rootView != nullptr ? utf8(window->rootView->getAttrString("title-message"))
                                                            : std::string();
}

} // namespace zel::test
