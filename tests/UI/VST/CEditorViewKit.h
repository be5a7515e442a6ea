#pragma once

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamLock.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/VST/CAudioWrapperVST3.h"
#include "Core/AppDataString.h"
#include "Core/Application/CAppGlobals.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Platform/CMainLoop.h"
#include "Platform/CMemorySurface.h"
#include "Platform/CWindowEvent.h"
#include "UI/VST/CAudioWrapperVST3Editor.h"
#include "pluginterfaces/gui/iplugview.h"
#include "support/CAppStoresScope.h"
#include "support/CFakeWindow.h"
#include "support/CFakeRunLoop.h"
#include "support/CObjectTestKit.h"
#include "support/CTestAudioWrapper.h"
#include "vsthost/CHostApplication.h"
#include "vsthost/CVstEditor.h"

namespace zel::test {

// The host's frame: offers a run loop and, unless refusing, answers resizeView with onSize as
// hosts do.
class CRecordingFrame : public Steinberg::IPlugFrame {
public:
    Steinberg::tresult PLUGIN_API resizeView(Steinberg::IPlugView* view, Steinberg::ViewRect* newSize) override
    {
        asked.push_back(*newSize);
        if (refuse)
            return Steinberg::kResultFalse;
        return view->onSize(newSize);
    }
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override
    {
        QUERY_INTERFACE(iid, obj, Steinberg::FUnknown::iid, Steinberg::IPlugFrame)
        QUERY_INTERFACE(iid, obj, Steinberg::IPlugFrame::iid, Steinberg::IPlugFrame)
        if (offerLoop && Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::Linux::IRunLoop_iid))
            return loop.queryInterface(iid, obj);
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    CFakeRunLoop loop;
    bool offerLoop = true;
    bool refuse = false;
    std::vector<Steinberg::ViewRect> asked;
};

// One instance of the product's VST3 face made in this process, with the editor hook set as the
// module's start-up sets it, and the plain root: a test that wants the editor's document sets its
// builder. Project attributes and "ui-scale" are chosen before makeWrapper. The main loop runs on
// the fake host loops' shared clock: its timers come due as the test advances a host loop.
class EditorViewTest : public AudioWrapperTest {
protected:
    void SetUp() override
    {
        clockScope = std::make_unique<CSharedClockScope>();
        AudioWrapperTest::SetUp();
        project = shared->findObject(CString("shared::project"));
        ASSERT_NE(project, nullptr);
        CAudioWrapperVST3::setEditorViewHook(&CAudioWrapperVST3Editor::create);
        CAudioWrapperVST3Editor::setRootBuilder(nullptr);
    }

    void TearDown() override
    {
        if (w != nullptr) {
            w->terminate();
            w->release();
        }
        CAudioWrapperVST3::setEditorViewHook(nullptr);
        CAudioWrapperVST3Editor::setRootBuilder(nullptr);
        AudioWrapperTest::TearDown();
        clockScope.reset();
    }

    void setProject(const char* name, const char* value)
    {
        ASSERT_EQ(project->setAttr(CString(name), CString(value), true), nullptr) << name;
    }
    static void setUIScale(const char* text)
    {
        saveAppDataString(CAppGlobals::getAppDataLocal(), CString("ui-scale"), CString(text), 0);
    }
    static std::string getUIScaleText()
    {
        return utf8(loadAppDataString(CAppGlobals::getAppDataLocal(), CString("ui-scale"), CString("")));
    }

    void makeWrapper()
    {
        w = new CAudioWrapperVST3;
        ASSERT_EQ(w->initialize(static_cast<Steinberg::Vst::IHostApplication*>(&host)), Steinberg::kResultOk);
        sizeParam = w->paramCollector->findParam(CString("plugin.modMain.main-window-size"));
        ASSERT_NE(sizeParam, nullptr);
    }

    // "main-window-size" in unscaled units, as the editor's own size change writes it.
    void setWindowSize(double width, double height)
    {
        CAudioParamLock lock;
        lock.acquire(sizeParam, nullptr);
        const double size[2] = {width, height};
        sizeParam->applyUpdate(CAudioParam::recordOf(sizeParam->getValues(), 0, 0, 2, false, this, size), &lock,
                               CAudioParamUpdateContext{});
    }
    std::pair<double, double> getWindowSize()
    {
        CAudioParamLock lock;
        lock.acquire(sizeParam, nullptr);
        return {CAudioParam::readValue(sizeParam->getValues(), 0, 0, 0),
                CAudioParam::readValue(sizeParam->getValues(), 0, 1, 0)};
    }

    // The view's size as the host reads it.
    static std::pair<int, int> sizeOf(Steinberg::IPlugView* view)
    {
        Steinberg::ViewRect rect;
        EXPECT_EQ(view->getSize(&rect), Steinberg::kResultTrue);
        return {rect.getWidth(), rect.getHeight()};
    }

    std::unique_ptr<CSharedClockScope> clockScope;
    CAppStoresScope stores;
    CHostApplication host;
    CObject* project = nullptr;
    CAudioWrapperVST3* w = nullptr;
    CAudioParam* sizeParam = nullptr;
};

// Takes step() until done() holds, with a short sleep between tries, for waits on the X server
// and on other processes, which take their own time: the limit is wall-clock and generous (a
// loaded machine, a sanitizer), and only a failure waits for it. False when it passed.
template <class Step, class Done>
bool stepUntil(Step step, Done done, int seconds = 30)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        step();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= limit)
            return false;
        usleep(1000);
    }
}

// Paints the whole of a window on the fake window system, as its window system asks for it.
inline bool paintWhole(CFakeWindow* fake)
{
    CWindowEvent paint("paint");
    paint.setNumber("x", 0);
    paint.setNumber("y", 0);
    paint.setNumber("width", fake->getFrame().width);
    paint.setNumber("height", fake->getFrame().height);
    return fake->send(paint);
}

// A memory surface's pixels as 0xRRGGBB rows, as the display shows them.
inline std::vector<uint32_t> rgbRows(CMemorySurface* surface, int32_t& width, int32_t& height)
{
    std::vector<uint32_t> out;
    width = surface->getWidth();
    height = surface->getHeight();
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t p = surface->getPixel(x, y);
            out.push_back((p & 0xFF) << 16 | (p & 0xFF00) | (p >> 16 & 0xFF));
        }
    return out;
}

// After the host removed an editor view: nothing of it is left in the host's loop, and the main
// loop keeps only the instance's own timers.
inline void expectLoopsLeftNothing(const CFakeRunLoop& hostLoop, int32_t instanceTimers)
{
    EXPECT_EQ(hostLoop.getTimerCount(), 0);
    EXPECT_EQ(hostLoop.getWatchCount(), 0);
    EXPECT_EQ(hostLoop.refs, 0u);
    EXPECT_EQ(CMainLoop::getMain()->getRunLoop(), nullptr);
    EXPECT_EQ(CMainLoop::getMain()->getPendingPostCount(), 0);
    EXPECT_EQ(CMainLoop::getMain()->getTimerCount(), instanceTimers);
}

// The same for a view on the display, whose windows must also be gone from the server.
inline void expectEditorLeftNothing(CVstEditor& shown, const CFakeRunLoop& hostLoop, int32_t instanceTimers)
{
    shown.sync();
    EXPECT_TRUE(shown.getChildWindows().empty()) << "a window of the editor is still on the server";
    expectLoopsLeftNothing(hostLoop, instanceTimers);
}

// `times` opens and closes of an editor on the display, each leaving nothing behind; every tenth
// open is served until `painted` holds (`serve` serves the loops until its predicate does).
template <class Open, class Serve, class Painted>
void expectOpensAndClosesLeaveNothing(int times, CVstEditor& shown, const CFakeRunLoop& hostLoop,
                                      int32_t instanceTimers, Open open, Serve serve, Painted painted)
{
    for (int i = 0; i < times; ++i) {
        SCOPED_TRACE(i);
        open();
        if (::testing::Test::HasFatalFailure())
            return;
        if (i % 10 == 0) {
            ASSERT_TRUE(serve(painted));
        }
        EXPECT_EQ(shown.getChildWindows().size(), 1u);
        ASSERT_EQ(shown.getView()->removed(), Steinberg::kResultOk);
        expectEditorLeftNothing(shown, hostLoop, instanceTimers);
        shown.close();
        if (::testing::Test::HasFailure())
            return;
    }
}

} // namespace zel::test
