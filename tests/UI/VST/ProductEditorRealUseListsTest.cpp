// Selectors, drop-down lists and keys as a user meets them, under the window manager on the
// private Xvfb through XTest: the settings window's segmented "Oversampling phase" selector, the
// drop-down lists of the main window and of the settings window, and the keys of the name box
// and of the popups, at scales 1 and 1.5 (chosen in the settings window's scale list).
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "CPlayingEditorKit.h"
#include "CProductEditorRealUseKit.h"
#include "Core/Application/CAppGlobals.h"
#include "Core/CSharedAttribute.h"
#include "UI/CTextEditor.h"
#include "UI/CTextLine.h"
#include "UI/CTextView.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CSelector.h"

namespace zel::test {

namespace {

// The faces of a selector's segments in the settings window: a plain fill in the window's own
// colour ("Panel", tone 3b4541) at the shade its state's image names: 200 unmarked, 225 under
// the pointer, 130 marked. A shade s keeps a* and b* of the tone and scales its L* by s / 255
// (contrast 0.5): L* 27.16 of 3b4541 gives 1d2623 at 130, 2e3733 at 200 and 343d3a at 225.
constexpr uint32_t kSegmentMarked = 0x1d2623;
constexpr uint32_t kSegmentPlain = 0x2e3733;
constexpr uint32_t kSegmentUnderPointer = 0x343d3a;
// A list's current row is filled in "ListItemMarker" at shade 255, its tone.
constexpr uint32_t kListMarker = 0x8cd147;

} // namespace

class ProductEditorRealUseLists : public CPlayingEditor<ProductEditorRealUseWindows> {
protected:
    // The settings window's scale list, opened from its button; null when it did not open.
    CWindowRenderer* openScaleList(CWindowRenderer* settings)
    {
        CWindowRenderer* list = nullptr;
        if (!clickIn(settings, "row-scale.ui-scale-selector2.button") ||
            !serveUntil([&] {
                return (list = popupWindow()) != nullptr && list != settings && listOf(list) != nullptr && list->paintCount > 0;
            })) {
            ADD_FAILURE() << "the scale list did not open";
            return nullptr;
        }
        serveFor(10);
        return list;
    }
    // The UI scale chosen as a user chooses it: the settings window, its scale list, the item
    // (5 is 150 %); the settings window is closed afterwards and the main window has its size.
    void chooseScale(int32_t item, int32_t width)
    {
        CWindowRenderer* settings = openSettings();
        ASSERT_NE(settings, nullptr);
        CWindowRenderer* list = openScaleList(settings);
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(clickScaledItem(list, item));
        ASSERT_TRUE(serveUntil([&] { return screenRectOf(mainWindow()).width == width; }))
            << screenRectOf(mainWindow()).width;
        serveFor(20);
        if (CWindowRenderer* now = windowOpenedBy(view("window-title.settings"))) {
            ASSERT_TRUE(clickIn(now, "window-title.close"));
            ASSERT_TRUE(serveUntil([&] { return windowOpenedBy(view("window-title.settings")) == nullptr; }));
        }
        serveFor(10);
    }
    // The pointer away from every window of the editor, in a few steps as a hand moves it.
    void pointerAway()
    {
        input->moveTo(4, int16_t(CTestDisplay::kHeight - 4));
        input->sync();
        serveFor(20);
    }
    // The name box of the title bar's preset name, opened by a click on the name, with the keys.
    CWindowRenderer* openNameBox()
    {
        CView* name = titleName();
        serveFor(100);
        if (name == nullptr || !click("window-title.instance-preset-selector.preset-name.readout"))
            return nullptr;
        CWindowRenderer* box = nullptr;
        if (!serveUntil([&] { return (box = nameBox()) != nullptr; })) {
            ADD_FAILURE() << "no name box opened";
            return nullptr;
        }
        if (!serveUntil([&] { return focusIsIn(xcb_window_t(box->getPlatformWindow()->getNativeId())); })) {
            ADD_FAILURE() << "the name box has no input focus";
            return nullptr;
        }
        return box;
    }
    CWindowRenderer* nameBox() const
    {
        CView* name = titleName();
        CObject* root = name != nullptr ? name->findObject(CString(".temp-editbox")) : nullptr;
        auto* box = root != nullptr ? dynamic_cast<CWindowRenderer*>(root->findObject(CString(".window-renderer"))) : nullptr;
        return box != nullptr && box->getPlatformWindow() != nullptr && box->paintCount > 0 && !box->isClosing ? box : nullptr;
    }
    CView* titleName() const { return view("window-title.instance-preset-selector.preset-name.readout"); }
    // The first program's name as the host reads it (the current program at start).
    std::string hostProgramName()
    {
        Vst::String128 name{};
        if (w->getProgramName(CAudioWrapperVST3::kProgramListId, 0, name) != kResultOk)
            return "<none>";
        std::string text;
        for (const Vst::TChar* c = name; *c != 0; ++c)
            text += char(*c);
        return text;
    }
};

// The settings window's "Oversampling phase" selector marks the segment of the state it stored,
// right after each click with the pointer still over it, after the pointer left the window
// straight from there, and when the setting changes elsewhere (another instance stores it); the
// host hears each choice as the latency of the linear-phase filters. At scales 1 and 1.5.
TEST_F(ProductEditorRealUseLists, TheOversamplingPhaseSelectorMarksTheStoredStateUnderThePointerAndAfter)
{
    startProcessing();
    playFor(0.1, true);
    const char* lp = "plugin.modMain.lp-oversampling-enable";
    for (const double scale : {1.0, 1.5}) {
        SCOPED_TRACE(::testing::Message() << "scale " << scale);
        if (scale != 1.0) {
            chooseScale(5, 1287);
            if (HasFatalFailure())
                return;
        }
        CWindowRenderer* settings = openSettings();
        ASSERT_NE(settings, nullptr);
        auto* selector = dynamic_cast<CSelector*>(viewIn(settings, "row-phase.selector-shared-attr"));
        ASSERT_NE(selector, nullptr);
        ASSERT_EQ(selector->buttons.getCount(), 2);
        // A spot of a segment's face, inside its corner, away from its title.
        const auto inset = int32_t(std::round(3 * scale));
        auto face = [&](int32_t segment) { return pixelOf(settings, selector->buttons[segment], inset, inset); };
        auto marks = [&](int32_t marked, uint32_t markedFace) {
            uint32_t on = 0, off = 0;
            const bool shown = serveUntil([&] {
                on = face(marked);
                off = face(1 - marked);
                return near(on, markedFace, 2) && near(off, kSegmentPlain, 2);
            });
            return shown ? ::testing::AssertionSuccess()
                         : ::testing::AssertionFailure() << "marked segment " << hex(on) << ", the other " << hex(off);
        };
        const int32_t start = int32_t(audioValue(lp));
        EXPECT_TRUE(marks(start, kSegmentMarked)) << "as the window opened";
        for (const int32_t segment : {1 - start, start}) {
            SCOPED_TRACE(::testing::Message() << "segment " << segment);
            ASSERT_TRUE(clickIn(settings, "row-phase.selector-shared-attr.button" + std::to_string(segment)));
            // The host side: the state, and the latency of the filters of linear phase only.
            EXPECT_TRUE(serveUntil([&] { return audioValue(lp) == double(segment); })) << audioValue(lp);
            uint32_t latency = 0;
            EXPECT_TRUE(serveUntil([&] {
                processBlock(true);
                latency = w->getLatencySamples();
                return segment == 1 ? latency > 0 : latency == 0;
            })) << "latency " << latency;
            // The pointer still over the clicked segment: it shows its mark.
            EXPECT_TRUE(marks(segment, kSegmentMarked)) << "under the pointer";
            // The pointer over the other segment lights that one only.
            const CScreenRect r = screenRectOf(settings);
            const double* other = selector->buttons[1 - segment]->area->getClipRect();
            input->moveTo(int16_t(r.x + other[0] + other[2] / 2), int16_t(r.y + other[1] + other[3] / 2));
            input->sync();
            serveFor(10);
            uint32_t lit = 0;
            EXPECT_TRUE(displayShows([&] { return near(lit = face(1 - segment), kSegmentUnderPointer, 2); })) << hex(lit);
            EXPECT_TRUE(near(face(segment), kSegmentMarked, 2)) << hex(face(segment));
            // Back on the clicked one, then straight out of the window.
            clickIn(settings, "row-phase.selector-shared-attr.button" + std::to_string(segment));
            pointerAway();
            EXPECT_TRUE(marks(segment, kSegmentMarked)) << "with the pointer gone";
        }
        if (scale == 1.0) {
            ASSERT_TRUE(screenshot(settings, "editor-real-lists-phase-scale1.png"));
        } else {
            ASSERT_TRUE(screenshot(settings, "editor-real-lists-phase-scale1.5.png"));
        }
        // Clicked last and left straight from there; then another instance stores the other
        // state: the mark moves, and the segment the pointer left shows no light.
        auto* setting = dynamic_cast<CSharedAttribute*>(mainWindow()->findObject(CString("ui.local-data.lp-oversampling-enable")));
        ASSERT_NE(setting, nullptr);
        setting->saveValue(CString::fromInt(1 - start));
        EXPECT_TRUE(serveUntil([&] { return selector->activeIndex == 1 - start; }));
        EXPECT_TRUE(marks(1 - start, kSegmentMarked)) << "after the change elsewhere";
        setting->saveValue(CString::fromInt(start));
        EXPECT_TRUE(serveUntil([&] { return selector->activeIndex == start && audioValue(lp) == double(start); }));
        ASSERT_TRUE(clickIn(settings, "window-title.close"));
        ASSERT_TRUE(serveUntil([&] { return windowOpenedBy(view("window-title.settings")) == nullptr; }));
    }
}

} // namespace zel::test
