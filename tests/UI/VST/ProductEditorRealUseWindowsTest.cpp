// The editor's own windows as a user works them in a host, under the window manager on the
// private Xvfb through XTest: the settings window's switches and scale, the colour editor,
// renaming by typing in the preset manager, and the keys of a preset manager beside another
// host's.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "CProductEditorRealUseKit.h"
#include "Core/AppDataString.h"
#include "Core/Application/CAppGlobals.h"
#include "UI/CPresetManager.h"
#include "UI/CTextEditor.h"
#include "UI/CTextLine.h"
#include "UI/CViewAreaScale.h"
#include "UI/CTextView.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CButton.h"
#include "support/CAppStoresScope.h"
#include "support/CChildProcess.h"
#include "support/CScratchFolder.h"
#include "support/CTestDisplay.h"

namespace zel::test {

namespace {

// The switches of the settings window: the view below "checkboxes", the shared setting it shows
// and stores, and whether the user can change it in this product.
struct Switch {
    const char* view;
    const char* item;
    bool enabled;
};

const Switch kSwitches[] = {
    {"radial-knob-mode", "radial-knob-mode", true},
    {"is-curve-drag-adds-points", "is-curve-drag-adds-points", false},
    {"is-eq-auto-click", "is-eq-auto-click", true},
    {"show-preset-selector", "show-preset-selector", true},
    {"show-knob-labels", "show-knob-labels", true},
    {"show-virtual-keyboard", "show-virtual-keyboard", true},
    {"is-mouse-wheel-on-lists", "is-mouse-wheel-on-lists", true},
    {"tablet-mode", "tablet-mode", false},
    {"ui-shadows", "ui-shadows", true},
    {"ui-textures", "ui-textures", true},
    {"ui-spotlight", "ui-spotlight", true},
    {"window-positions", "is-window-position-stored", true},
};

// A check box drawn on: filled in the action colour (tone 51d147 of the document, shade 255 is
// the tone itself); off: a dark well (the button colour at shade 30 of 255).
constexpr uint32_t kActionTone = 0x51d147;

// The folder of the signals between the test below and the other host it starts.
constexpr const char* kKeysBesideVariable = "ZEL_REAL_USE_KEYS_BESIDE";

} // namespace

// Every switch of the settings window shows the stored setting in its box, and a click on the
// box, or on its label, stores the other value and shows it; the switches this product keeps
// disabled change nothing.
TEST_F(ProductEditorRealUseWindows, EverySettingsSwitchShowsItsSettingAndAClickStoresTheOther)
{
    CWindowRenderer* settings = openSettings();
    ASSERT_NE(settings, nullptr);
    // The pointer at rest in the window, away from the switches (over the meter times' caption).
    auto restPointer = [&] {
        const CScreenRect r = screenRectOf(settings);
        input->moveTo(int16_t(r.x + 300), int16_t(r.y + r.height - 60));
        input->sync();
        serveFor(10);
    };
    // On: the fill in the action colour; off: the dark well.
    auto showsOn = [&](CButton* box, bool on) {
        const uint32_t p = pixelOf(settings, box, 12, 12);
        if (on)
            return near(p, kActionTone, 8) ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << hex(p);
        return channel(p, 0) + channel(p, 1) + channel(p, 2) < 3 * 0x40 ? ::testing::AssertionSuccess()
                                                                       : ::testing::AssertionFailure() << hex(p);
    };
    for (const Switch& s : kSwitches) {
        SCOPED_TRACE(s.view);
        const std::string base = std::string("checkboxes.") + s.view;
        auto* box = dynamic_cast<CButton*>(viewIn(settings, base + ".button"));
        ASSERT_NE(box, nullptr);
        const std::string object = std::string("ui.global-data.") + s.item;
        for (const char* where : {".button", ".label"}) {
            SCOPED_TRACE(where);
            const bool before = shared(object.c_str(), s.item) == "true";
            restPointer();
            EXPECT_EQ(box->getAttrBool("is-active"), before) << "the box does not show the setting";
            if (s.enabled) {
                EXPECT_TRUE(showsOn(box, before));
            }
            ASSERT_TRUE(clickIn(settings, base + where));
            if (!s.enabled) {
                serveFor(20);
                EXPECT_EQ(shared(object.c_str(), s.item) == "true", before) << "a disabled switch changed";
                EXPECT_EQ(box->getAttrBool("is-active"), before);
                continue;
            }
            const char* expected = before ? "false" : "true";
            EXPECT_TRUE(serveUntil([&] { return shared(object.c_str(), s.item) == expected; }))
                << shared(object.c_str(), s.item);
            EXPECT_EQ(stored(CAppGlobals::getAppDataGlobal(), s.item), expected);
            EXPECT_TRUE(serveUntil([&] { return box->getAttrBool("is-active") != before; }));
            // Still under the pointer (the hover look), then with the pointer away.
            serveFor(10);
            EXPECT_TRUE(showsOn(box, !before)) << "under the pointer";
            restPointer();
            EXPECT_TRUE(showsOn(box, !before));
        }
    }
    ASSERT_TRUE(screenshot(settings, "editor-real-settings-window.png"));
}

} // namespace zel::test

namespace zel::test {

namespace {

constexpr uint32_t kPanelTone = 0x3b4541;

} // namespace

// The UI scale chosen in the settings window's drop-down: the choice is stored, the editor is
// drawn at that scale and the host is asked to make its window that size (858 x 192 at scale 1),
// the drop-down shows the scale, and every panel is drawn in the new size.
class ProductEditorRealUseScale : public ProductEditorRealUseWindows {
protected:
    void choose(int32_t item, const char* title, double scale, int32_t width, int32_t height, const char* shot)
    {
        CWindowRenderer* settings = openSettings();
        ASSERT_NE(settings, nullptr);
        CView* button = viewIn(settings, "row-scale.ui-scale-selector2.button");
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(utf8(button->getAttrString("title")), "100%");
        ASSERT_TRUE(clickIn(settings, "row-scale.ui-scale-selector2.button"));
        CWindowRenderer* list = nullptr;
        ASSERT_TRUE(serveUntil([&] { return (list = popupWindow()) != nullptr && list != settings && listOf(list) != nullptr; }))
            << "the scale list did not open";
        serveFor(10);
        ASSERT_TRUE(screenshot(list, "editor-real-scale-list.png"));
        ASSERT_TRUE(clickScaledItem(list, item));
        EXPECT_TRUE(serveUntil([&] { return std::atof(stored(CAppGlobals::getAppDataLocal(), "ui-scale").c_str()) == scale; }))
            << stored(CAppGlobals::getAppDataLocal(), "ui-scale");
        // The editor's window and the host's window both at the new size, as the server has them.
        EXPECT_TRUE(serveUntil([&] {
            const CScreenRect main = screenRectOf(mainWindow());
            const CScreenRect host = serverRect(shown.getWindow());
            return main.width == width && main.height == height && host.width == width && host.height == height;
        })) << "editor " << screenRectOf(mainWindow()).width << "x" << screenRectOf(mainWindow()).height << ", host "
            << serverRect(shown.getWindow()).width << "x" << serverRect(shown.getWindow()).height;
        serveFor(20);
        if (CWindowRenderer* now = windowOpenedBy(view("window-title.settings"))) {
            CView* shownButton = viewIn(now, "row-scale.ui-scale-selector2.button");
            ASSERT_NE(shownButton, nullptr);
            EXPECT_EQ(utf8(shownButton->getAttrString("title")), title);
            // The settings window grows with the scale, over the right-hand panels of a host
            // window that stayed where it was, and moved inside the screen where it would hang
            // off. The server keeps no pixels under it; closing it with its close button exposes
            // them, and the editor draws them at the new size.
            ASSERT_TRUE(clickIn(now, "window-title.close"));
            ASSERT_TRUE(serveUntil([&] { return windowOpenedBy(view("window-title.settings")) == nullptr; }))
                << "the settings window did not close";
        }
        input->moveTo(0, 0);
        input->sync();
        serveFor(20);
        // The panels right of the knobs, in the new size: their fill in the document's "Panel"
        // colour (tone 3b4541, shade 255 is the tone) at the left margin of each, half way down,
        // where no control lies. The global light adds no more than 3 levels this far right of
        // its centre; a part never drawn would be black.
        for (const char* panel : {"panel-modes", "panel-meters"}) {
            SCOPED_TRACE(panel);
            CView* v = view(panel);
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(v->area->getClipRect()[3], std::round(150.0 * scale));
            const uint32_t p = pixelOf(mainWindow(), v, int32_t(std::round(3.0 * scale)), int32_t(std::round(75.0 * scale)));
            EXPECT_TRUE(near(p, kPanelTone, 4)) << hex(p);
        }
        ASSERT_TRUE(screenshot(mainWindow(), shot));
    }
};

// The scale list's hover band: shade 255 of the document's "HoveredParagraph", its tone d147bf,
// across the hovered row; the current scale's row is marked in "ListItemMarker" (8cd147) instead.
constexpr uint32_t kHoverTone = 0xd147bf;
constexpr uint32_t kMarkerTone = 0x8cd147;

// Lists opened one after another from the same settings window each show the hover band on the
// row under the pointer, and one opened after the scale changed (its rows 1.5 times as tall)
// hovers and takes the row under the pointer, not one further down.
TEST_F(ProductEditorRealUseScale, EveryListOpenedFromTheSettingsWindowHoversTheRowUnderThePointer)
{
    CWindowRenderer* settings = openSettings();
    ASSERT_NE(settings, nullptr);
    auto openList = [&]() -> CWindowRenderer* {
        CWindowRenderer* list = nullptr;
        if (!clickIn(settings, "row-scale.ui-scale-selector2.button") ||
            !serveUntil([&] { return (list = popupWindow()) != nullptr && list != settings && listOf(list) != nullptr && list->paintCount > 0; })) {
            ADD_FAILURE() << "the scale list did not open";
            return nullptr;
        }
        serveFor(10);
        return list;
    };
    // The pointer over a row, left of its centred text; the colour at the row's left margin.
    double scale = 1.0;
    auto hoverRow = [&](CWindowRenderer* list, int32_t index) {
        CTextView* l = listOf(list);
        const CTextLine* line = lineOf(l, index);
        if (line == nullptr)
            return false;
        const double* clip = l->area->getClipRect();
        const CScreenRect r = screenRectOf(list);
        for (const int d : {6, 3, 0}) {
            input->moveTo(int16_t(r.x + clip[0] + std::ceil(6 * scale) + 3 + d), int16_t(r.y + clip[1] + line->y + line->height / 2));
            input->sync();
            serveFor(4);
        }
        return serveUntil([&] { return l->getEditor()->hoveredParagraph == index; });
    };
    // Just inside the list's inner border (6 units), left of the centred text.
    auto rowColour = [&](CWindowRenderer* list, int32_t index) {
        CTextView* l = listOf(list);
        const CTextLine* line = lineOf(l, index);
        return line != nullptr ? pixelOf(list, l, int32_t(std::ceil(6 * scale)) + 1, int32_t(line->y + line->height / 2)) : 0u;
    };
    auto closeByPressOnTheFace = [&] {
        const CScreenRect r = screenRectOf(settings);
        input->moveTo(int16_t(r.x + 30), int16_t(r.y + r.height - 40));
        input->sync();
        serveFor(6);
        pressAndRelease();
        // The settings window, a popup itself, is the open popup again.
        return serveUntil([&] { return popupWindow() == nullptr || popupWindow() == settings; });
    };
    for (const int32_t row : {4, 5}) {
        SCOPED_TRACE(::testing::Message() << "list opened for row " << row);
        CWindowRenderer* list = openList();
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(hoverRow(list, row)) << "hovers " << listOf(list)->getEditor()->hoveredParagraph;
        uint32_t p = 0;
        EXPECT_TRUE(serveUntil([&] { return near(p = rowColour(list, row), kHoverTone, 6); })) << hex(p);
        EXPECT_TRUE(near(rowColour(list, 2), kMarkerTone, 6)) << "the current scale's mark " << hex(rowColour(list, 2));
        EXPECT_FALSE(near(rowColour(list, row == 4 ? 5 : 4), kHoverTone, 60)) << "a band on a row not hovered";
        ASSERT_TRUE(closeByPressOnTheFace()) << "the list stayed open";
    }
    // 150 %, then the list again from the settings window at its new size: 100 % back.
    CWindowRenderer* list = openList();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(clickScaledItem(list, 5));
    ASSERT_TRUE(serveUntil([&] { return screenRectOf(mainWindow()).width == 1287; }));
    serveFor(20);
    ASSERT_TRUE(serveUntil([&] { return (settings = windowOpenedBy(view("window-title.settings"))) != nullptr; }));
    scale = 1.5;
    list = openList();
    ASSERT_NE(list, nullptr);
    const CTextLine* line = lineOf(listOf(list), 2);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->height, 24) << "rows of 16 units at 150 %";
    // The current row (150 %) keeps its mark under the pointer.
    for (const int32_t row : {1, 2, 3, 5, 6}) {
        SCOPED_TRACE(::testing::Message() << "row " << row << " at 150 %");
        EXPECT_TRUE(hoverRow(list, row)) << "hovers " << listOf(list)->getEditor()->hoveredParagraph;
        uint32_t p = 0;
        EXPECT_TRUE(serveUntil([&] { return near(p = rowColour(list, row), row == 5 ? kMarkerTone : kHoverTone, 6); }))
            << hex(p);
    }
    ASSERT_TRUE(clickScaledItem(list, 2));
    EXPECT_TRUE(serveUntil([&] { return std::atof(stored(CAppGlobals::getAppDataLocal(), "ui-scale").c_str()) == 1.0; }))
        << stored(CAppGlobals::getAppDataLocal(), "ui-scale");
    EXPECT_TRUE(serveUntil([&] { return screenRectOf(mainWindow()).width == 858 && screenRectOf(mainWindow()).height == 192; }));
}

// After the scale changes in place the settings window, which grows with it, is put back inside
// the work area when its new size would hang off it (work area with panels at the bottom and the
// left; the host's window low enough that the settings window below its title bar would reach
// past the bottom at 150 %, and where the host's window itself grows without being moved); at
// 100 % again it stays inside.
TEST_F(ProductEditorRealUseScale, TheSettingsWindowStaysInsideTheWorkAreaWhenTheScaleChanges)
{
    addPanel(CTestWindowManager::Edge::bottom, 40);
    addPanel(CTestWindowManager::Edge::left, 30);
    const CScreenRect work = workArea();
    ASSERT_TRUE(moveHostFrameTo(int32_t(work.x) + 200, int32_t(work.y) + 380));
    CWindowRenderer* settings = openSettings();
    ASSERT_NE(settings, nullptr);
    const CScreenRect before = screenRectOf(settings);
    ASSERT_TRUE(inside(before, work));
    ASSERT_GT(before.y + before.height * 1.5, work.y + work.height) << "it would not hang off the work area";
    for (const auto& [item, scale] : {std::pair{5, 1.5}, std::pair{2, 1.0}}) {
        SCOPED_TRACE(::testing::Message() << "scale " << scale);
        ASSERT_TRUE(clickIn(settings, "row-scale.ui-scale-selector2.button"));
        CWindowRenderer* list = nullptr;
        ASSERT_TRUE(serveUntil([&] { return (list = popupWindow()) != nullptr && list != settings && listOf(list) != nullptr; }));
        serveFor(10);
        EXPECT_TRUE(inside(screenRectOf(list), work));
        ASSERT_TRUE(clickScaledItem(list, item));
        // 460 x 512 at 100 %: 690 x 768 at 150 %.
        const CScreenRect expected{0, 0, std::round(before.width * scale), std::round(before.height * scale)};
        CScreenRect now;
        EXPECT_TRUE(serveUntil([&] {
            settings = windowOpenedBy(view("window-title.settings"));
            now = screenRectOf(settings);
            return now.width == expected.width && now.height == expected.height && inside(now, work);
        })) << int(now.width) << "x" << int(now.height) << "+" << int(now.x) << "+" << int(now.y);
        serveFor(10);
        now = screenRectOf(settings);
        EXPECT_TRUE(inside(now, work)) << int(now.width) << "x" << int(now.height) << "+" << int(now.x) << "+" << int(now.y);
        if (scale == 1.5) {
            ASSERT_TRUE(screenshot(settings, "editor-real-settings-scale1.5.png"));
        }
    }
}

TEST_F(ProductEditorRealUseScale, Choosing150PercentResizesTheEditorInItsHost)
{
    choose(5, "150%", 1.5, 1287, 288, "editor-real-main-scale1.5.png");
}

TEST_F(ProductEditorRealUseScale, Choosing175PercentResizesTheEditorInItsHost)
{
    choose(6, "175%", 1.75, 1502, 336, "editor-real-main-scale1.75.png");
}

} // namespace zel::test

namespace zel::test {

// "Edit" in the settings window opens the colour editor; a colour chosen in its list and typed
// as six hexadecimal digits shows at once where the editor draws it: the windows' faces, filled
// in shade 255 of "Panel", that is its tone (3b4541 in the document, then 3366cc).
TEST_F(ProductEditorRealUseWindows, TheColourEditorOpensFromTheSettingsAndAChangedColourShows)
{
    CWindowRenderer* settings = openSettings();
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(clickIn(settings, "row-colors.edit"));
    CWindowRenderer* editor = nullptr;
    ASSERT_TRUE(serveUntil([&] { return (editor = windowTitled("UI colors")) != nullptr; }))
        << "the colour editor did not open";
    serveFor(20);
    // A spot of the face below the colour lists, right of the bank list.
    CView* face = viewIn(editor, "background");
    ASSERT_NE(face, nullptr);
    const CScreenRect rect = screenRectOf(editor);
    const int32_t spotX = int32_t(rect.width) - 12, spotY = int32_t(rect.height) - 12;
    input->moveTo(0, 0);
    input->sync();
    serveFor(10);
    const uint32_t before = pixelOf(editor, face, spotX, spotY);
    EXPECT_EQ(hex(before), "3b4541");

    auto* list = dynamic_cast<CTextView*>(viewIn(editor, "color-picker.list"));
    ASSERT_NE(list, nullptr);
    const int32_t item = colorItem(list, "Panel");
    ASSERT_GE(item, 0) << "no Panel in the colour list";
    ASSERT_TRUE(clickListItem(editor, list, item));
    CView* hex6 = viewIn(editor, "color-picker.group-tone.hex");
    ASSERT_NE(hex6, nullptr);
    ASSERT_TRUE(serveUntil([&] { return utf8(hex6->getAttrString("title")) == "3b4541"; }))
        << utf8(hex6->getAttrString("title")) << ", selected " << list->getEditor()->selectedParagraph;
    ASSERT_TRUE(screenshot(editor, "editor-real-colour-editor.png"));

    // A click selects the six digits, the typed ones replace them, Enter takes them.
    ASSERT_TRUE(clickIn(editor, "color-picker.group-tone.hex"));
    ASSERT_TRUE(serveUntil([&] { return focusIsIn(xcb_window_t(editor->getPlatformWindow()->getNativeId())); }))
        << "the colour editor has no input focus";
    ASSERT_TRUE(typeText("3366cc"));
    ASSERT_TRUE(tapKey(XKB_KEY_Return));
    CObject* color = mainWindow()->findObject(CString("ui.palette.Panel"));
    ASSERT_NE(color, nullptr);
    EXPECT_TRUE(serveUntil([&] { return utf8(color->getAttrString("tone")) == "3366cc"; }))
        << utf8(color->getAttrString("tone")) << ", the field shows " << utf8(hex6->getAttrString("title"));
    input->moveTo(0, 0);
    input->sync();
    serveFor(20);
    EXPECT_EQ(hex(pixelOf(editor, face, spotX, spotY)), "3366cc");
    // The settings window's face too.
    CView* settingsFace = viewIn(settings, "background");
    ASSERT_NE(settingsFace, nullptr);
    EXPECT_EQ(hex(pixelOf(settings, settingsFace, int32_t(screenRectOf(settings).width) - 4, 30)), "3366cc");
    ASSERT_TRUE(screenshot(editor, "editor-real-colour-editor-changed.png"));
}

} // namespace zel::test

namespace zel::test {

// The preset manager's list: a click on the selected preset and a wait open the edit box its
// hint promises; the box takes the X input focus, Enter renames the preset (the host's program
// and the title bar follow), Escape leaves it, and the focus goes back at the end.
TEST_F(ProductEditorRealUseWindows, APresetIsRenamedByTypingInThePresetManager)
{
    xcb_set_input_focus(user, XCB_INPUT_FOCUS_POINTER_ROOT, shown.getWindow(), XCB_CURRENT_TIME);
    input->sync();
    ASSERT_TRUE(click("window-title.presets"));
    ASSERT_TRUE(serveUntil([&] {
        return popupWindow() != nullptr && dynamic_cast<CPresetManager*>(popupWindow()->rootView) != nullptr &&
               popupWindow()->paintCount > 0;
    }));
    CWindowRenderer* window = popupWindow();
    auto* pm = dynamic_cast<CPresetManager*>(window->rootView);
    ASSERT_TRUE(serveUntil([&] { return pm->getBankList()->getEditor()->getParagraphCount() == 2; }));
    const xcb_window_t focusBefore = inputFocus();
    // The Session Bank: the instance's programs, which the user may rename.
    if (pm->getBankList()->getEditor()->selectedParagraph != 0) {
        ASSERT_TRUE(clickListItem(window, pm->getBankList(), 0));
    }
    CTextView* presets = pm->getPresetList();
    ASSERT_TRUE(serveUntil([&] { return presets->getEditor()->getParagraphCount() > 1; }));
    // Another preset selected first (the list opens with the current program selected).
    ASSERT_TRUE(clickListItem(window, presets, 1));
    CView* titleName = view("window-title.instance-preset-selector.preset-name.readout");
    ASSERT_NE(titleName, nullptr);
    auto editBox = [&]() -> CWindowRenderer* {
        CObject* root = presets->findObject(CString(".temp-editbox"));
        auto* w = root != nullptr ? dynamic_cast<CWindowRenderer*>(root->findObject(CString(".window-renderer"))) : nullptr;
        return w != nullptr && w->getPlatformWindow() != nullptr && w->paintCount > 0 ? w : nullptr;
    };
    bool shot = false;
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "Enter" : "Escape");
        const std::string before = utf8(presets->getEditor()->getParagraph(0).text);
        // Selected by a first click, then clicked again apart by more than the double-click time.
        serveFor(100);
        ASSERT_TRUE(clickListItem(window, presets, 0));
        serveFor(100);
        ASSERT_TRUE(clickListItem(window, presets, 0));
        CWindowRenderer* box = nullptr;
        ASSERT_TRUE(serveUntil([&] { return (box = editBox()) != nullptr; })) << "no edit box opened";
        const xcb_window_t boxId = xcb_window_t(box->getPlatformWindow()->getNativeId());
        ASSERT_TRUE(serveUntil([&] { return focusIsIn(boxId); })) << "the edit box has no input focus";
        ASSERT_TRUE(typeText(commit ? "kick room" : "nothing"));
        // The box is a window of its own over the list: both shown, the manager and the box.
        if (!shot)
            shot = screenshot(window, "editor-real-preset-manager-rename.png") &&
                   screenshot(box, "editor-real-preset-manager-rename-box.png");
        ASSERT_TRUE(tapKey(commit ? XKB_KEY_Return : XKB_KEY_Escape));
        EXPECT_TRUE(serveUntil([&] { return editBox() == nullptr; })) << "the edit box stays open";
        const std::string expected = commit ? std::string("kick room") : before;
        EXPECT_TRUE(serveUntil([&] {
            const std::string shownName = utf8(presets->getEditor()->getParagraph(0).text);
            return shownName.size() >= expected.size() &&
                   shownName.compare(shownName.size() - expected.size(), expected.size(), expected) == 0;
        })) << utf8(presets->getEditor()->getParagraph(0).text);
        if (commit) {
            EXPECT_TRUE(serveUntil([&] { return utf8(titleName->getAttrString("title")) == "kick room"; }))
                << utf8(titleName->getAttrString("title"));
        }
        EXPECT_TRUE(serveUntil([&] { return inputFocus() == focusBefore; })) << "the focus was not given back";
    }
}

} // namespace zel::test

namespace zel::test {

// The three precision sliders of the settings window draw their track from end to end: a dark
// line through their middle on the panel (3b4541), wherever the handle is not.
TEST_F(ProductEditorRealUseWindows, ThePrecisionSlidersDrawTheirTrackFromEndToEnd)
{
    CWindowRenderer* settings = openSettings();
    ASSERT_NE(settings, nullptr);
    input->moveTo(0, 0);
    input->sync();
    serveFor(10);
    int32_t width = 0, height = 0;
    const std::vector<uint32_t> pixels = serverPixels(settings, width, height);
    for (const char* name : {"drag-precision", "shift-key-precision", "mouse-wheel-precision"}) {
        SCOPED_TRACE(name);
        CView* slider = viewIn(settings, std::string("precisions.") + name);
        ASSERT_NE(slider, nullptr);
        const double* clip = slider->area->getClipRect();
        const int32_t y = int32_t(clip[1] + clip[3] / 2);
        int32_t dark = 0, samples = 0;
        for (int32_t x = int32_t(clip[0]) + 6; x < int32_t(clip[0] + clip[2]) - 6; x += 4) {
            const uint32_t p = pixels[size_t(y) * size_t(width) + size_t(x)] & 0xFFFFFF;
            ++samples;
            dark += channel(p, 0) + channel(p, 1) + channel(p, 2) < 3 * 0x20 ? 1 : 0;
        }
        // All but the few samples under the handle (12 units wide).
        EXPECT_GE(dark, samples - 4) << dark << " of " << samples << " samples on the track";
    }
}

} // namespace zel::test

namespace zel::test {

// The preset manager shows the hint of the control under the pointer in its own status line, a
// strip of four lines at its foot: as soon as the pointer rests over a control, and the strip is
// bare again when the pointer leaves the window. Its "?" switch hides the hints and shows them
// again. The strip is the window's face (the document's "Panel", tone 3b4541) wherever no text is.
TEST_F(ProductEditorRealUseWindows, ThePresetManagerShowsHintsInItsStatusLine)
{
    ASSERT_TRUE(click("window-title.presets"));
    ASSERT_TRUE(serveUntil([&] {
        return popupWindow() != nullptr && dynamic_cast<CPresetManager*>(popupWindow()->rootView) != nullptr &&
               popupWindow()->paintCount > 0;
    }));
    CWindowRenderer* window = popupWindow();
    CView* strip = viewIn(window, "window-status");
    CView* label = viewIn(window, "window-status.label");
    ASSERT_TRUE(strip != nullptr && label != nullptr);
    serveFor(10);
    const CScreenRect placed = screenRectOf(window);
    const double* clip = strip->area->getClipRect();
    // The strip spans the window's width at its foot, 52 pixels high.
    EXPECT_EQ(clip[0], 0);
    EXPECT_EQ(clip[2], placed.width);
    EXPECT_EQ(clip[3], 52);
    EXPECT_EQ(clip[1] + clip[3], placed.height);
    const auto top = int32_t(clip[1]);
    // The rows of the strip that hold text (-1, -1 when none does), and the first pixel that is
    // not the face.
    struct Ink {
        int32_t first = -1, last = -1;
        uint32_t sample = 0;
    };
    auto ink = [&] {
        int32_t width = 0, height = 0;
        const std::vector<uint32_t> pixels = serverPixels(window, width, height);
        Ink found;
        for (int32_t y = top; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                const uint32_t p = pixels[size_t(y) * size_t(width) + size_t(x)] & 0xFFFFFF;
                if (p == 0x3b4541)
                    continue;
                if (found.first < 0) {
                    found.first = y;
                    found.sample = p;
                }
                found.last = y;
            }
        return found;
    };
    auto pointTo = [&](const char* path) {
        CView* v = viewIn(window, path);
        ASSERT_NE(v, nullptr) << path;
        const double* at = v->area->getClipRect();
        for (const int d : {6, 3, 0}) {
            input->moveTo(int16_t(placed.x + at[0] + at[2] / 2 - d), int16_t(placed.y + at[1] + at[3] / 2));
            input->sync();
            serveFor(2);
        }
    };
    auto away = [&] {
        input->moveTo(int16_t(placed.x + placed.width + 40), int16_t(placed.y + placed.height + 40));
        input->sync();
    };
    // Outside the window: a bare strip.
    away();
    ASSERT_TRUE(serveUntil([&] { return utf8(label->getAttrString("title")).empty(); }))
        << utf8(label->getAttrString("title"));
    serveFor(10);
    EXPECT_EQ(ink().first, -1) << "the strip is not bare: " << hex(ink().sample);

    // A one-line hint, then the preset list's, which takes three lines of the small font.
    pointTo("c.presets.buttons.replace");
    EXPECT_TRUE(serveUntil([&] {
        return utf8(label->getAttrString("title")) == "Update selected preset from the current plug-in state.";
    })) << utf8(label->getAttrString("title"));
    Ink oneLine;
    EXPECT_TRUE(serveUntil([&] { return (oneLine = ink()).first >= 0; })) << "the hint is not drawn";
    EXPECT_GE(oneLine.first, top + 4) << "text over the strip's margin";
    EXPECT_LE(oneLine.last - oneLine.first, 14) << "one line of text";
    ASSERT_TRUE(screenshot(window, "editor-real-preset-manager-hint.png"));
    pointTo("c.presets.frame.list");
    EXPECT_TRUE(serveUntil([&] { return utf8(label->getAttrString("title")).rfind("Presets in the selected bank.", 0) == 0; }))
        << utf8(label->getAttrString("title"));
    Ink threeLines;
    EXPECT_TRUE(serveUntil([&] { return (threeLines = ink()).last >= oneLine.last + 20; }))
        << "three lines end at row " << threeLines.last << ", one at " << oneLine.last;
    EXPECT_LT(threeLines.last, int32_t(placed.height) - 2) << "the hint runs out of the strip";

    // Leaving the window takes the hint away.
    away();
    EXPECT_TRUE(serveUntil([&] { return ink().first == -1; })) << "the hint stays after the pointer left";

    // "?" off: no hint over a control; on again: the hint is back.
    CView* hints = viewIn(window, "window-title.show-hints-switch");
    ASSERT_NE(hints, nullptr);
    EXPECT_TRUE(hints->getAttrBool("is-active"));
    ASSERT_TRUE(clickIn(window, "window-title.show-hints-switch"));
    EXPECT_TRUE(serveUntil([&] { return !window->rootView->getAttrBool("is-show-hints"); }));
    EXPECT_FALSE(hints->getAttrBool("is-active"));
    pointTo("c.presets.buttons.replace");
    serveFor(20);
    EXPECT_EQ(ink().first, -1) << "a hint shows with the hints switched off";
    ASSERT_TRUE(clickIn(window, "window-title.show-hints-switch"));
    EXPECT_TRUE(serveUntil([&] { return window->rootView->getAttrBool("is-show-hints"); }));
    pointTo("c.presets.buttons.replace");
    EXPECT_TRUE(serveUntil([&] { return ink().first >= 0; })) << "the hints did not come back";
    ASSERT_EQ(test::takeErrorMessage(window->rootView->runEvent(CString("close-window"))), "");
}

} // namespace zel::test

namespace zel::test {

// 150 % chosen with the host's window where the grown editor would hang off the screen: the
// window manager moves the host's window back, and the host then places its grown window anew,
// as a host does that keeps its windows where it wants them. Neither move is the user's: the
// settings window stays open, at the new scale. A user's move of the host's window a while
// later still closes it.
TEST_F(ProductEditorRealUseScale, TheSettingsWindowStaysOpenWhenTheGrownEditorIsPlacedTwice)
{
    ASSERT_TRUE(moveHostFrameTo(1000, 300));
    CWindowRenderer* settings = openSettings();
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(clickIn(settings, "row-scale.ui-scale-selector2.button"));
    CWindowRenderer* list = nullptr;
    ASSERT_TRUE(serveUntil([&] { return (list = popupWindow()) != nullptr && list != settings && listOf(list) != nullptr; }));
    serveFor(10);
    ASSERT_TRUE(clickScaledItem(list, 5));
    ASSERT_TRUE(serveUntil([&] { return screenRectOf(mainWindow()).width == 1287; }));
    ASSERT_TRUE(serveUntil([&] { return serverRect(hostFrame()).x < 1000; }))
        << "the window manager left the grown host window where it was";
    const CScreenRect placed = serverRect(hostFrame());
    ASSERT_TRUE(moveHostFrameTo(int32_t(placed.x) - 20, int32_t(placed.y) - 10));
    serveFor(100);
    CWindowRenderer* now = windowOpenedBy(view("window-title.settings"));
    ASSERT_NE(now, nullptr) << "the settings window closed itself";
    CView* button = viewIn(now, "row-scale.ui-scale-selector2.button");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(utf8(button->getAttrString("title")), "150%");

    // Once the grown window is placed, the user's move a while later closes it.
    serveFor(250);
    const CScreenRect host = serverRect(hostFrame());
    ASSERT_TRUE(moveHostFrameTo(int32_t(host.x), int32_t(host.y) + 40));
    EXPECT_TRUE(serveUntil([&] { return windowOpenedBy(view("window-title.settings")) == nullptr; }))
        << "a user's move leaves the settings window open";
}

// The other host's part in the test below, on the parent's screen and under its window manager:
// its preset manager opens beside the parent's ("open"), and stays until the parent is done
// ("done").
TEST_F(ProductEditorRealUsePresets, DISABLED_OpensItsPresetManagerBeside)
{
    const char* signals = std::getenv(kKeysBesideVariable);
    if (signals == nullptr)
        return;
    ASSERT_TRUE(moveHostFrameTo(1000, 0));
    ASSERT_NE(openPresetManager(), nullptr);
    writeFileBytes(std::string(signals) + "/open", "");
    while (!std::filesystem::exists(std::string(signals) + "/done"))
        serveFor(1);
}

// Two hosts on one screen, each with its preset manager open; the other host's opened last and
// took the keyboard. The user clicks into this host's preset manager and presses Escape: the keys
// come to the window clicked into, which closes, not to the other program's.
TEST_F(ProductEditorRealUsePresets, AClickIntoThePresetManagerTakesTheKeysBackFromAnotherHostsWindow)
{
    ASSERT_TRUE(moveHostFrameTo(0, 0));
    CWindowRenderer* window = openPresetManager();
    ASSERT_NE(window, nullptr);
    CScratchFolder signals;
    CChildProcess other("ProductEditorRealUsePresets.DISABLED_OpensItsPresetManagerBeside",
                        {std::string(kKeysBesideVariable) + "=" + signals.path, CTestDisplay::sharedWithChildren(),
                         std::string(CAppStoresScope::kInheritedVariable) + "=1"});
    ASSERT_TRUE(waitForFile(signals.file("open"))) << "the other host's preset manager did not open";
    ASSERT_FALSE(focusIsIn(xcb_window_t(window->getPlatformWindow()->getNativeId())));
    ASSERT_TRUE(clickListItem(window, managerOf(window)->getBankList(), CPresetManager::kFactoryRom));
    ASSERT_TRUE(serveUntil([&] { return managerOf(window)->getSelectedBank() == CPresetManager::kFactoryRom; }));
    ASSERT_TRUE(tapKey(XKB_KEY_Escape));
    EXPECT_TRUE(serveUntil([&] { return popupWindow() == nullptr; })) << "Escape did not close the window clicked into";
    writeFileBytes(signals.file("done"), "");
    EXPECT_EQ(other.wait(), 0) << "the other host failed";
}

} // namespace zel::test
