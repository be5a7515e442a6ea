// What the product's editor shows on the display: the meters follow a drum signal through the
// instance, the knobs and texts are drawn in the palette's colours under the global light, the
// run-time windows equal their headless frames, and opening and closing leaves nothing behind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Audio/CVizExchange.h"
#include "CGlobalLightKit.h"
#include "CPlayingEditorKit.h"
#include "CProductEditorKit.h"
#include "UI/CWindowSharedData.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"

namespace zel {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using test::ProductEditorOnDisplay;
using test::underGlobalLight;

class ProductEditorLooks : public test::CPlayingEditor<ProductEditorOnDisplay> {
protected:
    // The display's pixel, once the server has shown what was put.
    uint32_t pixelAt(int32_t x, int32_t y)
    {
        std::vector<uint32_t> pixels;
        int32_t width = 0, height = 0;
        std::string error;
        if (!shown.readPixels(pixels, width, height, error) || x >= width || y >= height) {
            ADD_FAILURE() << error;
            return 0;
        }
        return pixels[size_t(y) * size_t(width) + size_t(x)];
    }

    // Reopens the editor on the display at a UI scale.
    void reopenAt(const char* scale)
    {
        shown.close();
        setUIScale(scale);
        std::string error;
        ASSERT_TRUE(shown.open(w, display, "Dravenholt", error)) << error;
        ASSERT_TRUE(serveUntil([&] { return mainWindow() != nullptr && mainWindow()->paintCount > 0; }));
    }

    // The root view of the newest popup that a view opened.
    static CView* popupOf(CView* opener)
    {
        CView* found = nullptr;
        for (CObject* child : opener->children)
            if (auto* v = dynamic_cast<CView*>(child); v != nullptr && v->getAttrBool("is-root-view"))
                found = v;
        return found;
    }
    static CAttrMap popupParams(const char* tag)
    {
        CAttrMap params;
        params.setText(CString("popup-tag"), CString(tag));
        params.setText(CString("window-alignment"), CString("bottom"));
        return params;
    }

    // The run-time window of that template, opened from the settings button of the main window
    // painted headless (on the fake window system), as 0xRRGGBB rows; the editor on the display is
    // closed first.
    std::vector<uint32_t> headlessPopupFrame(const char* tag, int32_t& width, int32_t& height)
    {
        std::vector<uint32_t> out;
        shown.close();
        fakeSystem = nullptr;
        CDocumentEditorRoot::setWindowSystemMaker(&makeRecordedFakeSystem);
        test::CRecordingFrame frame;
        IPlugView* plugView = w->createView(Vst::ViewType::kEditor);
        plugView->setFrame(&frame);
        if (plugView->attached(reinterpret_cast<void*>(uintptr_t(0x2a00001)), kPlatformTypeX11EmbedWindowID) == kResultOk) {
            advanceWithClock(frame.loop, 100);
            auto* root = dynamic_cast<CDocumentEditorRoot*>(static_cast<CAudioWrapperVST3Editor*>(plugView)->getRoot());
            CWindowRenderer* main = root != nullptr ? root->getMainWindow() : nullptr;
            auto* opener = main != nullptr ? dynamic_cast<CView*>(main->rootView->findObject(CString(".window-title.settings")))
                                           : nullptr;
            if (opener != nullptr && fakeSystem != nullptr) {
                CAttrMap params = popupParams(tag);
                EXPECT_EQ(test::takeErrorMessage(opener->runEvent(CString("popup-toggle"), &params)), "");
                advanceWithClock(frame.loop, 300);
                if (test::CFakeWindow* fake = fakeSystem->last()) {
                    test::paintWhole(fake);
                    if (CMemorySurface* surface = fake->getMemorySurface())
                        out = test::rgbRows(surface, width, height);
                }
            }
            plugView->removed();
        }
        plugView->release();
        CDocumentEditorRoot::setWindowSystemMaker(nullptr);
        fakeSystem = nullptr;
        return out;
    }
    static std::unique_ptr<CWindowSystem> makeRecordedFakeSystem()
    {
        auto made = std::make_unique<test::CFakeWindowSystem>();
        fakeSystem = made.get();
        return made;
    }
    static inline test::CFakeWindowSystem* fakeSystem = nullptr;

    CWindowSharedData* sharedData() const
    {
        return mainWindow() != nullptr ? dynamic_cast<CWindowSharedData*>(mainWindow()->findObject(CString("ui.window-shared-data")))
                                       : nullptr;
    }
    CVizExchange* vizExchange() const
    {
        return mainWindow() != nullptr ? dynamic_cast<CVizExchange*>(mainWindow()->findObject(CString("ui.viz-exchange")))
                                       : nullptr;
    }
    // Serves the loop until the editor's timers have slowed to the idle pace and ride on the
    // instance's slow timer: one host timer left.
    bool serveUntilIdle()
    {
        return serveUntil([&] {
            return sharedData() != nullptr && sharedData()->isIdlePaced() && hostLoop.getTimerCount() == 1;
        });
    }

    // FX Lo's host id and the pixel of its value ring at three o'clock at scale 2, with the colour
    // it shows lit. At scale 2 the 140 x 120 view centres the image's 96 x 108 box at (22, 6); the
    // ring's layer, 128 wide at (-16, -4) from the box, puts the knob's centre on the pixel corner
    // (70, 66) and the ring's 6-pixel line between radii 58 and 64. Pixel (131, 66) lies 61.5 from
    // the centre: fully inside the line, lit for values past the middle.
    struct CRingProbe {
        int32_t id = -1;
        int32_t x = 0, y = 0;
        uint32_t lit = 0;
    };
    void probeFxLoRing(CRingProbe& probe)
    {
        probe.id = hostIdOf("FXLo");
        ASSERT_GE(probe.id, 0);
        CView* knob = view("panel-knobs.fx-lo.knob");
        ASSERT_NE(knob, nullptr);
        const double* clip = knob->area->getClipRect();
        ASSERT_EQ(clip[2], 140.0);
        ASSERT_EQ(clip[3], 120.0);
        probe.x = int32_t(clip[0]) + 131;
        probe.y = int32_t(clip[1]) + 66;
        probe.lit = underGlobalLight(0xa1d147, probe.x, probe.y, 2);
    }

};

// The meters show nothing before the host plays; with drums playing each lights, and after the
// drums (a little silence, then the host's transport stops and no more blocks come) each falls
// back to what it showed before: silence, sent or not, clears every meter once it has lasted the
// meter's release and hold times.
TEST_F(ProductEditorLooks, TheThreeMetersLightWithADrumSignalAndFallBackAfterIt)
{
    const char* const meters[] = {"panel-meters.meter-out", "panel-meters.meter-gr", "panel-meters.meter-diff"};
    for (int i = 0; i < 60; ++i) {
        hostLoop.advance(5);
        usleep(5000);
    }
    std::vector<std::vector<uint32_t>> before;
    for (const char* m : meters)
        before.push_back(pixelsOf(m));
    startProcessing();

    std::vector<bool> lit(std::size(meters), false);
    for (int i = 0; i < 12; ++i) {
        playFor(0.25, true);
        bool all = true;
        for (size_t m = 0; m < std::size(meters); ++m) {
            lit[m] = lit[m] || pixelsOf(meters[m]) != before[m];
            all = all && lit[m];
        }
        if (all)
            break;
    }
    for (size_t m = 0; m < std::size(meters); ++m)
        EXPECT_TRUE(lit[m]) << meters[m] << " shows nothing while drums play";

    playFor(0.5, false);
    std::vector<bool> back(std::size(meters), false);
    serveUntil([&] {
        bool all = true;
        for (size_t m = 0; m < std::size(meters); ++m) {
            back[m] = back[m] || pixelsOf(meters[m]) == before[m];
            all = all && back[m];
        }
        return all;
    });
    for (size_t m = 0; m < std::size(meters); ++m)
        EXPECT_TRUE(back[m]) << meters[m] << " stays lit after the drums";
}

// An open editor over an instance that plays nothing: once painted, nothing changes, so nothing
// is painted (and nothing put to the window) again, nothing is asked of the audio side, and once
// the frame-rate timers have found nothing to do for half a second they slow to the idle pace,
// 100 ms, which rides on the instance's own slow host timer: the host's loop is woken by one
// timer, ten times a second. Counted over 400 turns of the host's loop (two seconds of its
// clock), not timed.
TEST_F(ProductEditorLooks, AnIdleEditorPaintsNothingAndWakesTheHostAtTheIdlePaceOnly)
{
    ASSERT_TRUE(serveUntilIdle());
    const int32_t paints = mainWindow()->paintCount;
    const int timerCalls = hostLoop.timerCalls;
    const int64_t requests = vizExchange()->getRequestCount();
    for (int i = 0; i < 400; ++i)
        hostLoop.advance(5);
    EXPECT_EQ(mainWindow()->paintCount, paints);
    EXPECT_EQ(vizExchange()->getRequestCount(), requests);
    EXPECT_TRUE(sharedData()->isIdlePaced());
    EXPECT_EQ(hostLoop.getTimerCount(), 1);
    EXPECT_EQ(hostLoop.timerCalls - timerCalls, 20);
}

// Drums start while the editor idles: the first block is news to the editor's next idle tick,
// which asks for data and takes up the frame rate again, and the meters light within a few
// frames of that: 300 ms of the host's loop, an idle period and the meters' first windows.
TEST_F(ProductEditorLooks, MetersStartMovingWhenAudioStartsUnderAnIdleEditor)
{
    ASSERT_TRUE(serveUntilIdle());
    const char* const meters[] = {"panel-meters.meter-out", "panel-meters.meter-gr", "panel-meters.meter-diff"};
    std::vector<std::vector<uint32_t>> before;
    for (const char* m : meters)
        before.push_back(pixelsOf(m));
    startProcessing();
    bool lit = false;
    int blocks = 0;
    for (; blocks < 28 && !lit; ++blocks) {
        processBlock(true);
        hostLoop.advance(10);
        usleep(10000);
        for (size_t m = 0; m < std::size(meters) && !lit; ++m)
            lit = pixelsOf(meters[m]) != before[m];
    }
    EXPECT_TRUE(lit) << "no meter moved within " << blocks * 10 << " ms of the loop";
    EXPECT_FALSE(sharedData()->isIdlePaced());
}

// A value the host sets while the editor idles reaches the screen at the frame rate, not at the
// idle pace: the message the instance queues for the editor on the host's thread wakes it at
// once, and the ring is drawn within two frames (50 ms of the loop). The loop turns no more after
// those; what the editor put by then reaches the display in the server's own time.
TEST_F(ProductEditorLooks, AHostValueReachesAnIdleEditorsScreenWithinTwoFrames)
{
    reopenAt("2");
    CRingProbe ring;
    ASSERT_NO_FATAL_FAILURE(probeFxLoRing(ring));
    const int32_t id = ring.id, x = ring.x, y = ring.y;
    const uint32_t lit = ring.lit;
    for (const double value : {1.0, 0.0}) {
        SCOPED_TRACE(value);
        ASSERT_TRUE(serveUntilIdle());
        ASSERT_EQ(w->setParamNormalized(Vst::ParamID(id), value), kResultTrue);
        EXPECT_FALSE(sharedData()->isIdlePaced()) << "the host's call left the editor idle";
        for (int turn = 0; turn < 10; ++turn)
            hostLoop.advance(5);
        uint32_t shown = 0;
        EXPECT_TRUE(displayShows([&] {
            shown = pixelAt(x, y);
            return (shown == lit) == (value > 0.5);
        })) << std::hex << "pixel " << shown << ", lit ring " << lit;
    }
}

// The pointer moving onto a knob while the editor idles: the event comes through the display
// connection's descriptor and is handled when the host's loop finds it readable, before any
// timer fires: the knob is hovered and the editor is back at the frame rate at once.
TEST_F(ProductEditorLooks, PointerInputReachesAnIdleEditorBeforeAnyTick)
{
    input->moveTo(test::CTestDisplay::kWidth - 1, test::CTestDisplay::kHeight - 1);
    input->sync();
    ASSERT_TRUE(serveUntilIdle());
    int16_t x = 0, y = 0;
    ASSERT_TRUE(centreOf("panel-knobs.fx-lo.knob", x, y));
    const CString knob = view("panel-knobs.fx-lo.knob")->getFullName();
    auto hovered = [&] {
        for (const CString* path : sharedData()->hoverChain)
            if (*path == knob)
                return true;
        return false;
    };
    ASSERT_FALSE(hovered());
    const int timerCalls = hostLoop.timerCalls;
    input->moveTo(x, y);
    input->sync();
    // What the host's loop does when the descriptor turns readable; the server may take a
    // moment to send the motion.
    EXPECT_TRUE(test::stepUntil([&] { hostLoop.runEvents(); }, hovered));
    EXPECT_EQ(hostLoop.timerCalls, timerCalls);
    EXPECT_FALSE(sharedData()->isIdlePaced());
}

// At scale 2 the knob's images are drawn as they are stored. The value ring of FX Lo is an arc of
// radius 34 to 38 pixels around the knob's centre, 48 and 38 pixels from the knob view's corner,
// lit from -135 degrees to the value's angle in swatch colour "Custom1" (a1d147, whose shade 255
// is the tone). The pixel right of the centre on the ring (+90 degrees) is fully covered when the
// value is past 90 degrees (above 0.83), then takes the light over it; at 0 it shows the dim track instead.
TEST_F(ProductEditorLooks, HostAutomationRedrawsTheKnobsValueRing)
{
    reopenAt("2");
    CRingProbe ring;
    ASSERT_NO_FATAL_FAILURE(probeFxLoRing(ring));
    const int32_t id = ring.id, x = ring.x, y = ring.y;
    const uint32_t lit = ring.lit;

    struct Step {
        double value;
        bool lit;
    };
    for (const Step& step : {Step{1.0, true}, Step{0.0, false}, Step{0.9, true}}) {
        SCOPED_TRACE(step.value);
        ASSERT_EQ(w->setParamNormalized(Vst::ParamID(id), step.value), kResultTrue);
        uint32_t shown = 0;
        const bool reached = serveUntil([&] {
            shown = pixelAt(x, y);
            return (shown == lit) == step.lit;
        });
        EXPECT_TRUE(reached) << std::hex << "pixel " << shown << ", lit ring " << lit;
    }
}

// Texts are drawn in their palette colours: a glyph's fully covered pixels take shade 255 of the
// text colour ("KnobText" dbded3 for the readouts, "Label", an alias of "PanelText" d8ded3, for the
// labels; the A/B button's letters, which take their colour group's own colour, the current
// state's "A" in "Selection" a0cbf8 and "B" in "ButtonAB", an alias of "PanelText"), then the
// light over them. A text in a missing colour would show the palette's grey.
TEST_F(ProductEditorLooks, ReadoutsAndLabelsShowTheirTextColoursUnderTheLight)
{
    reopenAt("2");
    struct Text {
        const char* path;
        uint32_t color;
    };
    const Text texts[] = {
        {"panel-knobs.fx-lo.readout", 0xdbded3},  {"panel-knobs.trim.readout", 0xdbded3},
        {"panel-knobs.fx-lo.label", 0xd8ded3},    {"panel-knobs.out-gain.label", 0xd8ded3},
        {"panel-modes.mode-label", 0xd8ded3},     {"panel-meters.group-label", 0xd8ded3},
        {"window-title.ab.labels.a", 0xa0cbf8},   {"window-title.ab.labels.b", 0xd8ded3},
    };
    std::vector<uint32_t> pixels;
    int32_t width = 0, height = 0;
    std::string error;
    ASSERT_TRUE(serveUntil([&] { return mainWindow()->paintCount > 1; }));
    for (const Text& t : texts) {
        SCOPED_TRACE(t.path);
        CView* v = view(t.path);
        ASSERT_NE(v, nullptr);
        const double* clip = v->area->getClipRect();
        int matching = 0;
        serveUntil([&] {
            matching = 0;
            if (!shown.readPixels(pixels, width, height, error))
                return true;
            for (int32_t y = int32_t(clip[1]); y < int32_t(clip[1] + clip[3]); ++y)
                for (int32_t x = int32_t(clip[0]); x < int32_t(clip[0] + clip[2]); ++x)
                    matching += pixels[size_t(y) * size_t(width) + size_t(x)] == underGlobalLight(t.color, x, y, 2);
            return matching >= 8;
        });
        EXPECT_GE(matching, 8) << "glyph pixels in the text colour";
    }
}

// The settings, preset manager and what's-new windows on the display, opened from the main
// window's settings button, equal their headless frames; their screenshots stay in the build
// folder.
TEST_F(ProductEditorLooks, TheRunTimeWindowsEqualTheirHeadlessFrames)
{
    const struct {
        const char* tag;
        const char* file;
    } windows[] = {
        {"ui:win-settings", "editor-settings.png"},
        {"ui:win-preset-manager", "editor-preset-manager.png"},
        {"ui:win-whatsnew", "editor-whats-new.png"},
    };
    // The pointer away from every window, so that nothing is hovered.
    input->moveTo(test::CTestDisplay::kWidth - 1, test::CTestDisplay::kHeight - 1);
    input->sync();
    for (const auto& window : windows) {
        SCOPED_TRACE(window.tag);
        int32_t frameWidth = 0, frameHeight = 0;
        const std::vector<uint32_t> frame = headlessPopupFrame(window.tag, frameWidth, frameHeight);
        ASSERT_GT(frameWidth, 0);
        ASSERT_GT(frameHeight, 0);

        std::string error;
        ASSERT_TRUE(shown.open(w, display, "Dravenholt", error)) << error;
        ASSERT_TRUE(serveUntil([&] { return mainWindow() != nullptr && mainWindow()->paintCount > 0; }));
        CView* opener = view("window-title.settings");
        ASSERT_NE(opener, nullptr);
        CAttrMap params = popupParams(window.tag);
        ASSERT_EQ(test::takeErrorMessage(opener->runEvent(CString("popup-toggle"), &params)), "");
        CWindowRenderer* popup = nullptr;
        ASSERT_TRUE(serveUntil([&] {
            CView* root = popupOf(opener);
            popup = root != nullptr ? dynamic_cast<CWindowRenderer*>(root->findObject(CString(".window-renderer"))) : nullptr;
            return popup != nullptr && popup->getPlatformWindow() != nullptr && popup->paintCount > 0;
        }));
        const CWindowFrame placed = popup->getPlatformWindow()->getFrame();
        EXPECT_EQ(placed.width, frameWidth);
        EXPECT_EQ(placed.height, frameHeight);
        std::vector<uint32_t> pixels;
        int32_t width = 0, height = 0;
        const uint32_t id = uint32_t(popup->getPlatformWindow()->getNativeId());
        serveUntil([&] {
            return shown.readWindowPixels(id, placed.width, placed.height, pixels, width, height, error) && pixels == frame;
        });
        EXPECT_TRUE(CVstEditor::writePng(std::string(ZEL_BUILD_DIR) + "/" + window.file, pixels, width, height, error))
            << error;
        ASSERT_EQ(width, frameWidth);
        ASSERT_EQ(height, frameHeight);
        size_t differing = 0;
        for (size_t i = 0; i < pixels.size(); ++i)
            differing += pixels[i] != frame[i];
        EXPECT_EQ(differing, 0u);
    }
}

// Fifty opens and closes of the product's editor, painted every tenth time, leave nothing on the
// server (windows), in the host's loop (timers, watched descriptors, references) or in the
// process's main loop (posted calls, timers beyond the instance's own).
TEST_F(ProductEditorLooks, OpenAndClose50TimesLeavesNothingBehind)
{
    shown.close();
    const int32_t instanceTimers = CMainLoop::getMain()->getTimerCount();
    EXPECT_EQ(CMainLoop::getMain()->getPendingPostCount(), 0);
    test::expectOpensAndClosesLeaveNothing(
        50, shown, hostLoop, instanceTimers,
        [&] {
            std::string error;
            ASSERT_TRUE(shown.open(w, display, "Dravenholt", error)) << error;
        },
        [&](auto painted) { return serveUntil(painted); },
        [&] { return mainWindow() != nullptr && mainWindow()->paintCount > 0; });
}

} // namespace
} // namespace zel
