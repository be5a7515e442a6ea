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

namespace {

// The drop-downs of the editor: the opener below the main window (or the settings window), and
// the host-side value whose index the list marks.
struct DropDown {
    const char* name;
    bool inSettings;
    const char* opener;
    const char* param; // the audio parameter whose state is the list's index; null for the scale
};

const DropDown kDropDowns[] = {
    {"mode", false, "panel-modes.mode.object0.button", "plugin.modMain.modDravenholt.mode"},
    {"oversampling", false, "panel-modes.oversampling.object0.button", "plugin.modMain.oversampling"},
    {"bandwidth", false, "panel-modes.bandwidth.object0.button", "plugin.modMain.modDravenholt.param-group-mb.bandwidth"},
    {"channel group", false, "panel-meters.group.object0.button", "plugin.modMain.groupsel"},
    {"scale", true, "row-scale.ui-scale-selector2.button", nullptr},
};

} // namespace

// Every drop-down list opens at least as wide as its opener and right under it, marks the
// current value's row, centres every item, and closes on Escape with the value unchanged; a
// choice made in it is marked when it opens again. At scales 1 and 1.5.
TEST_F(ProductEditorRealUseLists, EveryDropDownListIsAsWideAsItsOpenerMarksTheValueAndClosesOnEscape)
{
    for (const double scale : {1.0, 1.5}) {
        SCOPED_TRACE(::testing::Message() << "scale " << scale);
        if (scale != 1.0) {
            chooseScale(5, 1287);
            if (HasFatalFailure())
                return;
        }
        for (const DropDown& d : kDropDowns) {
            SCOPED_TRACE(d.name);
            pointerAway();
            CWindowRenderer* owner = mainWindow();
            if (d.inSettings) {
                owner = openSettings();
                ASSERT_NE(owner, nullptr);
            }
            CView* opener = viewIn(owner, d.opener);
            ASSERT_NE(opener, nullptr);
            // The scale list: 100 % is its third item, 150 % its sixth.
            const int32_t current = d.param != nullptr ? int32_t(audioValue(d.param)) : (scale == 1.0 ? 2 : 5);
            ASSERT_TRUE(clickIn(owner, d.opener));
            CWindowRenderer* list = nullptr;
            ASSERT_TRUE(serveUntil([&] {
                return (list = popupWindow()) != nullptr && list != owner && listOf(list) != nullptr && list->paintCount > 0;
            })) << "the list did not open";
            serveFor(10);
            CTextView* items = listOf(list);
            // Under its opener, from its left edge, at least as wide.
            const CScreenRect shown = screenRectOf(list);
            const CScreenRect placed = screenRectOf(owner);
            const double* o = opener->area->getClipRect();
            EXPECT_NEAR(shown.x, placed.x + o[0], 1.0);
            EXPECT_GE(shown.x + shown.width, placed.x + o[0] + o[2] - 1.0) << "list " << shown.width << " px under an opener of " << o[2];
            // The current value's row marked, across the list.
            EXPECT_EQ(items->getEditor()->selectedParagraph, current);
            int32_t width = 0, height = 0;
            const std::vector<uint32_t> pixels = serverPixels(list, width, height);
            const double* clip = items->area->getClipRect();
            const double top = clip[1] + items->area->value(CViewArea::InnerBorderTop);
            const auto border = int32_t(std::ceil(6 * scale));
            for (int32_t row = 0; row < items->getEditor()->getParagraphCount(); ++row) {
                SCOPED_TRACE(::testing::Message() << "row " << row);
                const CTextLine* line = lineOf(items, row);
                ASSERT_NE(line, nullptr);
                const auto y = int32_t(top + line->y + line->height / 2);
                ASSERT_LT(y, height);
                auto at = [&](int32_t x) { return pixels[size_t(y) * size_t(width) + size_t(x)] & 0xFFFFFF; };
                const uint32_t ground = at(int32_t(clip[0]) + border + 1);
                EXPECT_EQ(near(ground, kListMarker, 6), row == current) << hex(ground);
                // The item's ink lies centred in the list: as far from its left end as from its
                // right, but for the pixel of spacing that follows each character's advance
                // (scaled) and a pixel of rounding on each side.
                int32_t first = -1, last = -1;
                for (int32_t x = int32_t(clip[0]) + border; x < int32_t(clip[0] + clip[2]) - border; ++x)
                    for (int32_t dy = -3; dy <= 3; ++dy) {
                        const uint32_t p = pixels[size_t(y + dy) * size_t(width) + size_t(x)] & 0xFFFFFF;
                        if (!near(p, ground, 40)) {
                            if (first < 0)
                                first = x;
                            last = x;
                        }
                    }
                ASSERT_GE(first, 0) << "no text in the row";
                const double left = first - clip[0], right = clip[0] + clip[2] - 1 - last;
                const auto characters = double(items->getEditor()->getParagraph(row).text.length());
                EXPECT_LE(std::abs(left - right), std::ceil(characters * scale) + 2.0) << "text from " << left << " px on the left to " << right << " px on the right";
            }
            if (d.param != nullptr && std::string(d.name) == "oversampling") {
                ASSERT_TRUE(screenshot(list, scale == 1.0 ? "editor-real-lists-oversampling-scale1.png" : "editor-real-lists-oversampling-scale1.5.png"));
            } else if (d.param == nullptr) {
                ASSERT_TRUE(screenshot(list, scale == 1.0 ? "editor-real-lists-scale-scale1.png" : "editor-real-lists-scale-scale1.5.png"));
            }
            // Escape closes it and leaves the value.
            ASSERT_TRUE(tapKey(XKB_KEY_Escape));
            EXPECT_TRUE(serveUntil([&] { return popupWindow() == nullptr || popupWindow() == owner; })) << "the list stays open";
            serveFor(10);
            if (d.param != nullptr) {
                EXPECT_EQ(int32_t(audioValue(d.param)), current);
            }
            if (d.inSettings) {
                ASSERT_TRUE(clickIn(owner, "window-title.close"));
                ASSERT_TRUE(serveUntil([&] { return windowOpenedBy(view("window-title.settings")) == nullptr; }));
            }
        }
    }
    // A choice made in a list is its mark at the next opening.
    const char* oversampling = "plugin.modMain.oversampling";
    const int32_t other = int32_t(audioValue(oversampling)) == 3 ? 2 : 3;
    ASSERT_TRUE(choose("panel-modes.oversampling.object0.button", other));
    EXPECT_TRUE(serveUntil([&] { return int32_t(audioValue(oversampling)) == other; }));
    CWindowRenderer* list = openPopup("panel-modes.oversampling.object0.button");
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(serveUntil([&] { return listOf(list) != nullptr; }));
    EXPECT_EQ(listOf(list)->getEditor()->selectedParagraph, other);
    ASSERT_TRUE(tapKey(XKB_KEY_Escape));
    EXPECT_TRUE(serveUntil([&] { return popupWindow() == nullptr; }));
}

namespace {

// A key of a user's row: a key symbol, held with Control or Shift when asked.
struct Key {
    xcb_keysym_t sym;
    xcb_keysym_t modifier; // 0: none
};

// A row of the key table: what the user types into the name box (the typed letters replace the
// whole name, which the box selects as it opens), the keys that follow, then Enter; the name
// the host reads afterwards ("=" for the name it had before).
struct KeyRow {
    const char* name;
    const char* typed;
    std::vector<Key> keys;
    const char* typedAfter;
    const char* hostReads;
};

} // namespace

// The keys the name box takes, through X under the window manager, each row ending with Enter:
// the arrows and Home place the caret, Shift with an arrow selects, Ctrl+Z takes back the last
// word typed and Ctrl+Y brings it again; the host reads the name the keys made. Then Escape closes a
// popup: the scale list opened from the settings window (the settings window stays), the
// settings window, the preset manager.
TEST_F(ProductEditorRealUseLists, TheNameBoxAndThePopupsAnswerTheirKeys)
{
    const KeyRow rows[] = {
        {"Left", "abc", {{XKB_KEY_Left, 0}}, "x", "abxc"},
        {"Right after Left", "abc", {{XKB_KEY_Left, 0}, {XKB_KEY_Left, 0}, {XKB_KEY_Right, 0}}, "x", "abxc"},
        {"Home", "abc", {{XKB_KEY_Home, 0}}, "x", "xabc"},
        {"Home then Right", "abc", {{XKB_KEY_Home, 0}, {XKB_KEY_Right, 0}}, "x", "axbc"},
        {"Up", "abc", {{XKB_KEY_Up, 0}}, "x", "xabc"},
        {"Down after Home", "abc", {{XKB_KEY_Home, 0}, {XKB_KEY_Down, 0}}, "x", "abcx"},
        {"Shift+Left", "abc", {{XKB_KEY_Left, XKB_KEY_Shift_L}, {XKB_KEY_Left, XKB_KEY_Shift_L}}, "x", "ax"},
        {"Ctrl+Z", "abc", {{XKB_KEY_z, XKB_KEY_Control_L}}, "", "="},
        {"Ctrl+Z then Ctrl+Y", "abc", {{XKB_KEY_z, XKB_KEY_Control_L}, {XKB_KEY_y, XKB_KEY_Control_L}}, "", "abc"},
        {"Ctrl+Z takes back the last word", "ab cd", {{XKB_KEY_z, XKB_KEY_Control_L}}, "x", "ab x"},
        {"Ctrl+Z twice takes back both words", "ab cd", {{XKB_KEY_z, XKB_KEY_Control_L}, {XKB_KEY_z, XKB_KEY_Control_L}}, "", "="},
    };
    for (const KeyRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string before = hostProgramName();
        ASSERT_EQ(utf8(titleName()->getAttrString("title")), before);
        CWindowRenderer* box = openNameBox();
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(typeText(row.typed));
        for (const Key& k : row.keys) {
            if (k.modifier != 0) {
                input->keyDown(input->keycodeOf(k.modifier));
                input->sync();
            }
            const bool tapped = input->tap(k.sym);
            if (k.modifier != 0)
                input->keyUp(input->keycodeOf(k.modifier));
            input->sync();
            serveFor(6);
            ASSERT_TRUE(tapped);
        }
        ASSERT_TRUE(typeText(row.typedAfter));
        ASSERT_TRUE(tapKey(XKB_KEY_Return));
        EXPECT_TRUE(serveUntil([&] { return nameBox() == nullptr; })) << "the box stays open";
        const std::string expected = std::string(row.hostReads) == "=" ? before : std::string(row.hostReads);
        EXPECT_TRUE(serveUntil([&] { return hostProgramName() == expected; })) << hostProgramName();
        EXPECT_TRUE(serveUntil([&] { return utf8(titleName()->getAttrString("title")) == expected; }))
            << utf8(titleName()->getAttrString("title"));
    }

    // Escape over two popups, the latest first.
    CWindowRenderer* settings = openSettings();
    ASSERT_NE(settings, nullptr);
    const std::string scale = stored(CAppGlobals::getAppDataLocal(), "ui-scale");
    CWindowRenderer* list = openScaleList(settings);
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(tapKey(XKB_KEY_Escape));
    EXPECT_TRUE(serveUntil([&] { return popupWindow() == settings; })) << "the scale list stays open";
    EXPECT_EQ(windowOpenedBy(view("window-title.settings")), settings) << "the settings window closed with its list";
    EXPECT_EQ(stored(CAppGlobals::getAppDataLocal(), "ui-scale"), scale) << "Escape chose a scale";
    ASSERT_TRUE(tapKey(XKB_KEY_Escape));
    EXPECT_TRUE(serveUntil([&] { return windowOpenedBy(view("window-title.settings")) == nullptr; }))
        << "the settings window stays open";
    ASSERT_TRUE(click("window-title.presets"));
    ASSERT_TRUE(serveUntil([&] { return popupWindow() != nullptr && popupWindow()->paintCount > 0; }));
    serveFor(10);
    ASSERT_TRUE(tapKey(XKB_KEY_Escape));
    EXPECT_TRUE(serveUntil([&] { return popupWindow() == nullptr; })) << "the preset manager stays open";
}

} // namespace zel::test
