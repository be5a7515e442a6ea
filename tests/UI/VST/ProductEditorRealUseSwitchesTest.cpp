// The two-state buttons as a user meets them, under the window manager on the private Xvfb
// through XTest: each one off and on, with the pointer away and over it, against colours worked
// out from the image sets and the palette. The selector segments of the settings window have
// their own test (ProductEditorRealUseListsTest.cpp).
#include <cstdint>
#include <string>
#include <vector>

#include "CGlobalLightKit.h"
#include "CProductEditorRealUseKit.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CButtonAB.h"

namespace zel::test {

namespace {

// Palette colours at the shades the images name. A shade s keeps a* and b* of the colour's tone
// and scales its L* by s / 255 (every colour here has contrast 0.5); shade 255 is the tone.
// "Action" 51d147 (L* 74.70; "Button" is a copy of it): 002900 at 30, 003900 at 60.
// "ActionText" dedbd3 (L* 87.43): 63615a at 120, 8f8c85 at 170, aaa7a0 at 200.
// "Selection" a0cbf8 and "ButtonAB" (an alias of "PanelText" d8ded3) for the A/B letters.
constexpr uint32_t kAction = 0x51d147;
constexpr uint32_t kAction30 = 0x002900;
constexpr uint32_t kAction60 = 0x003900;
constexpr uint32_t kActionText = 0xdedbd3;
constexpr uint32_t kActionText120 = 0x63615a;
constexpr uint32_t kActionText170 = 0x8f8c85;
constexpr uint32_t kActionText200 = 0xaaa7a0;
constexpr uint32_t kSelection = 0xa0cbf8;
constexpr uint32_t kButtonAB = 0xd8ded3;

enum class ButtonWindow { Main, Settings };

// The four looks of a two-state button.
enum class ButtonLook { Off, OffUnderPointer, On, OnUnderPointer };

// What a spot of a button shows in each look. A spot is a pixel at (dx, dy) window pixels from
// the corner of the view at `part` below the button (the button itself when empty), or, for a
// letter, the pixels its glyph covers whole, in the view's area: one of them in the colour.
struct ButtonSpot {
    const char* part;
    bool isGlyph;
    int32_t dx, dy;
    uint32_t looks[4];
};

struct TwoStateButton {
    const char* name;
    ButtonWindow window;
    const char* path;
    std::vector<ButtonSpot> spots;
};

// The main window's switches (button.isd, "SwitchOff" to "SwitchOnHover"): bordered frames whose
// rim, 2 units at the edges, is "ActionText" at 120 while off, at 200 off under the pointer, and
// "Action" at 255 on, under the pointer or not. Spots on the bottom edge clear of the corners and
// the title, and on the left edge's middle.
std::vector<ButtonSpot> rimSpots(int32_t height)
{
    return {{"", false, 8, height - 1, {kActionText120, kActionText200, kAction, kAction}},
            {"", false, 1, height / 2, {kActionText120, kActionText200, kAction, kAction}}};
}

const TwoStateButton kTwoStateButtons[] = {
    {"Residue", ButtonWindow::Main, "panel-modes.residue", rimSpots(20)},
    {"Bypass", ButtonWindow::Main, "panel-modes.bypass", rimSpots(20)},
    {"Linear phase", ButtonWindow::Main, "panel-modes.linear-phase", rimSpots(20)},
    // The A/B button: its letters show the current state ("on" is B) in "Selection", the other
    // one in "ButtonAB"; the pointer changes neither.
    {"A/B",
     ButtonWindow::Main,
     "window-title.ab",
     {{"labels.a", true, 0, 0, {kSelection, kSelection, kButtonAB, kButtonAB}},
      {"labels.b", true, 0, 0, {kButtonAB, kButtonAB, kSelection, kSelection}}}},
    // A check box of the settings window (checkbox.isd, 16 x 16 units): off a well of "Button" at
    // 30 with a rim of "ActionText" at 170, 1.5 units; off under the pointer the well at 60 and
    // the rim at 255; on filled with "Action"; on under the pointer the same fill with a rim of
    // "ActionText" at 255, 1 unit. Spots in the fill clear of the check mark and on the top edge.
    {"Radial knob mode",
     ButtonWindow::Settings,
     "checkboxes.radial-knob-mode.button",
     {{"", false, 8, 3, {kAction30, kAction60, kAction, kAction}},
      {"", false, 8, 0, {kActionText170, kActionText, kAction, kActionText}}}},
};

const char* const kLookNames[] = {"off", "off under the pointer", "on", "on under the pointer"};

} // namespace

class ProductEditorRealUseSwitches : public ProductEditorRealUseWindows {
protected:
    static bool isOn(CView* button)
    {
        if (auto* ab = dynamic_cast<CButtonAB*>(button))
            return !ab->isStateA();
        return button != nullptr && button->getAttrBool("is-active");
    }
    CView* viewOf(CWindowRenderer* window, const std::string& path)
    {
        return window == mainWindow() ? view(path) : viewIn(window, path);
    }
    // The colour a spot shows in a look, where it lies in its window: the main window's pixels
    // lie under its global light (scale 1).
    static uint32_t expected(const TwoStateButton& s, const ButtonSpot& spot, ButtonLook look, int32_t x, int32_t y)
    {
        const uint32_t colour = spot.looks[int(look)];
        return s.window == ButtonWindow::Main ? underGlobalLight(colour, x, y, 1) : colour;
    }
    // Whether every spot of the button shows the look; what they show instead goes to `seen`.
    bool shows(CWindowRenderer* window, const TwoStateButton& s, ButtonLook look, std::string& seen)
    {
        int32_t width = 0, height = 0;
        const std::vector<uint32_t> pixels = serverPixels(window, width, height);
        seen.clear();
        bool all = true;
        for (const ButtonSpot& spot : s.spots) {
            CView* v = viewOf(window, std::string(s.path) + (spot.part[0] != 0 ? "." : "") + spot.part);
            if (v == nullptr || v->area == nullptr || pixels.empty())
                return false;
            const double* clip = v->area->getClipRect();
            const auto at = [&](int32_t x, int32_t y) {
                const bool inside = x >= 0 && y >= 0 && x < width && y < height;
                return inside ? pixels[size_t(y) * size_t(width) + size_t(x)] & 0xFFFFFF : 0u;
            };
            bool found = false;
            if (spot.isGlyph) {
                for (int32_t y = int32_t(clip[1]); y < int32_t(clip[1] + clip[3]) && !found; ++y)
                    for (int32_t x = int32_t(clip[0]); x < int32_t(clip[0] + clip[2]) && !found; ++x)
                        found = near(at(x, y), expected(s, spot, look, x, y), 2);
                seen += std::string(" ") + spot.part + (found ? " has" : " lacks") + " its letter's colour";
            } else {
                const int32_t x = int32_t(clip[0]) + spot.dx, y = int32_t(clip[1]) + spot.dy;
                const uint32_t p = at(x, y);
                found = near(p, expected(s, spot, look, x, y), 3);
                seen += " (" + std::to_string(spot.dx) + "," + std::to_string(spot.dy) + ") " + hex(p) + " for " +
                        hex(expected(s, spot, look, x, y));
            }
            all = all && found;
        }
        return all;
    }
    ::testing::AssertionResult looks(CWindowRenderer* window, const TwoStateButton& s, ButtonLook look)
    {
        std::string seen;
        if (serveUntil([&] { return shows(window, s, look, seen); }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "not " << kLookNames[int(look)] << ":" << seen;
    }
    // The pointer brought over the button's centre in a few moves, as a hand brings it.
    void pointerOver(CWindowRenderer* window, CView* button)
    {
        const CScreenRect r = screenRectOf(window);
        const double* clip = button->area->getClipRect();
        const auto x = int16_t(r.x + clip[0] + clip[2] / 2), y = int16_t(r.y + clip[1] + clip[3] / 2);
        for (const int16_t d : {int16_t(6), int16_t(3), int16_t(0)}) {
            input->moveTo(int16_t(x - d), y);
            input->sync();
            serveFor(4);
        }
    }
    // The pointer away from every window of the editor.
    void pointerAway()
    {
        input->moveTo(4, int16_t(CTestDisplay::kHeight - 4));
        input->sync();
        serveFor(10);
    }
};

// Every kind of two-state button looks on while it is on and off while it is off, with the
// pointer away or over it: under the pointer an off button shows its hover look and an on one
// its on look (the hover shade of it where the images have one), whether the pointer came to it
// while it was on or the button was switched on under the pointer.
TEST_F(ProductEditorRealUseSwitches, EveryTwoStateButtonShowsItsStateUnderThePointer)
{
    CWindowRenderer* settings = nullptr;
    for (const TwoStateButton& s : kTwoStateButtons) {
        SCOPED_TRACE(s.name);
        if (s.window == ButtonWindow::Settings && settings == nullptr) {
            settings = openSettings();
            ASSERT_NE(settings, nullptr);
        }
        CWindowRenderer* window = s.window == ButtonWindow::Main ? mainWindow() : settings;
        CView* button = viewOf(window, s.path);
        ASSERT_TRUE(button != nullptr && button->area != nullptr);
        pointerAway();
        const bool start = isOn(button);
        const auto plain = [](bool on) { return on ? ButtonLook::On : ButtonLook::Off; };
        const auto underPointer = [](bool on) { return on ? ButtonLook::OnUnderPointer : ButtonLook::OffUnderPointer; };
        EXPECT_TRUE(looks(window, s, plain(start))) << "as found";
        pointerOver(window, button);
        EXPECT_TRUE(looks(window, s, underPointer(start))) << "with the pointer come over it";
        // Switched under the pointer, the pointer away and back, switched back.
        for (const bool now : {!start, start}) {
            SCOPED_TRACE(now ? "switched on" : "switched off");
            pressAndRelease();
            ASSERT_TRUE(serveUntil([&] { return isOn(button) == now; }));
            EXPECT_TRUE(looks(window, s, underPointer(now))) << "under the pointer that switched it";
            pointerAway();
            EXPECT_TRUE(looks(window, s, plain(now))) << "with the pointer away";
            pointerOver(window, button);
            EXPECT_TRUE(looks(window, s, underPointer(now))) << "with the pointer back over it";
        }
        pointerAway();
    }
}

} // namespace zel::test
