// The product's own editor document in an instance of this process, opened as a host opens it
// (the headless host's editor side, the view attached into its window, served by its loop) under
// the private Xvfb, and driven by scripted input through XTest: controls change their audio
// parameters and the host hears the edits. The display is 640 x 480, so only controls in that
// part of the 858 x 192 main window are reached. Skipped without a display, and while the
// product's document has no main window.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamLock.h"
#include "CEditorViewKit.h"
#include "Platform/CMainLoop.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowRenderer.h"
#include "UI/VST/CDocumentEditorRoot.h"
#include "support/CFakeRunLoop.h"
#include "support/CRecordingConsole.h"
#include "support/CTestDisplay.h"
#include "support/CXTestInput.h"
#include "vsthost/CVstEditor.h"

namespace zel {
namespace {

using namespace Steinberg;
using Kind = CHostApplication::CCallKind;

class ProductEditorOnDisplay : public test::EditorViewTest {
protected:
    void SetUp() override
    {
        EditorViewTest::SetUp();
        display = test::CTestDisplay::name();
        if (display == nullptr)
            GTEST_SKIP() << "no X display for the editor";
        const char* old = std::getenv("DISPLAY");
        hadDisplay = old != nullptr;
        savedDisplay = hadDisplay ? old : "";
        setenv("DISPLAY", display, 1);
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
        ASSERT_TRUE(serveUntil([&] { return mainWindow() != nullptr && mainWindow()->paintCount > 0; }));
        user = xcb_connect(display, nullptr);
        ASSERT_EQ(xcb_connection_has_error(user), 0);
        input = std::make_unique<test::CXTestInput>(user);
        // The value ring a hovered knob shows lies over the knob and would take its presses.
        CObject* settings = mainWindow()->findObject(CString("ui.global-settings"));
        ASSERT_NE(settings, nullptr);
        ASSERT_EQ(settings->setAttrInt(CString("show-knob-labels"), 0, true), nullptr);
        host.takeCalls();
    }
    void TearDown() override
    {
        input.reset();
        if (user != nullptr)
            xcb_disconnect(user);
        shown.close();
        if (display != nullptr) {
            if (hadDisplay)
                setenv("DISPLAY", savedDisplay.c_str(), 1);
            else
                unsetenv("DISPLAY");
        }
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
    // The centre of a view on the screen: the host's window lies at the screen's origin and the
    // editor draws at scale 1.
    bool centreOf(const std::string& path, int16_t& x, int16_t& y) const
    {
        CView* v = view(path);
        if (v == nullptr || v->area == nullptr)
            return false;
        const double* clip = v->area->getClipRect();
        x = int16_t(clip[0] + clip[2] / 2);
        y = int16_t(clip[1] + clip[3] / 2);
        return clip[2] > 0 && clip[3] > 0 && x < 640 && y < 480;
    }
    bool serveUntil(const std::function<bool()>& done)
    {
        for (int i = 0; i < 600; ++i) {
            hostLoop.advance(5);
            if (done())
                return true;
            usleep(5000);
        }
        return false;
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
            hostLoop.advance(30);
        input->press(1);
        for (int i = 1; i <= 10; ++i) {
            input->moveTo(x, int16_t(y + dy * i / 10));
            input->sync();
            hostLoop.advance(30);
        }
        input->release(1);
        input->sync();
    }

    const char* display = nullptr;
    bool hadDisplay = false;
    std::string savedDisplay;
    test::CFakeRunLoop hostLoop;
    CVstEditor shown{&hostLoop};
    xcb_connection_t* user = nullptr;
    std::unique_ptr<test::CXTestInput> input;
};

TEST_F(ProductEditorOnDisplay, KnobsDraggedUpChangeTheirParametersAndTheHostHearsTheEdits)
{
    struct Knob {
        const char* path;
        const char* param;
    };
    const Knob knobs[] = {
        {"panel-knobs.fx-lo.knob", "plugin.modMain.modDravenholt.fx-lo"},
        {"panel-knobs.fx-hi.knob", "plugin.modMain.modDravenholt.fx-hi"},
        {"panel-knobs.snap-time.knob", "plugin.modMain.modDravenholt.snap-time"},
        {"panel-knobs.body-time.knob", "plugin.modMain.modDravenholt.body-time"},
        {"panel-knobs.band-count.knob", "plugin.modMain.modDravenholt.param-group-mb.band-count"},
    };
    for (const Knob& k : knobs) {
        SCOPED_TRACE(k.path);
        int16_t x = 0, y = 0;
        if (!centreOf(k.path, x, y)) {
            ADD_FAILURE() << "the main window has no such control on the screen";
            continue;
        }
        const double before = audioValue(k.param);
        drag(x, y, -40);
        EXPECT_TRUE(serveUntil([&] { return audioValue(k.param) > before; })) << "still " << before;
        std::vector<CHostApplication::CCall> calls;
        EXPECT_TRUE(serveUntil([&] {
            for (const CHostApplication::CCall& c : host.takeCalls())
                calls.push_back(c);
            return calls.size() >= 2;
        }));
        int begins = 0, performs = 0;
        for (const CHostApplication::CCall& c : calls) {
            begins += c.kind == Kind::BeginEdit ? 1 : 0;
            performs += c.kind == Kind::PerformEdit ? 1 : 0;
        }
        EXPECT_EQ(begins, 1);
        EXPECT_GE(performs, 1);
    }
}

} // namespace
} // namespace zel

