// The product's controls as a user works them through the X server: the wheel over every knob,
// the hints in the status line, the preset popup's names, the channel group list, and the meters
// when the host keeps sending silence.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "CPlayingEditorKit.h"
#include "CProductEditorRealUseKit.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "support/CRecordingConsole.h"

namespace zel::test {

namespace {

using namespace Steinberg::Vst;

// The main window's knobs and the titles of their host parameters.
struct Knob {
    const char* path;
    const char* host;
    // Plain units per normalised 1 of a discrete parameter (one wheel notch is one unit); 0 for
    // a continuous one.
    double units;
};
const Knob kKnobs[] = {
    {"panel-knobs.fx-lo.knob", "FXLo", 0},        {"panel-knobs.fx-hi.knob", "FXHi", 0},
    {"panel-knobs.snap-time.knob", "SnapTim", 0}, {"panel-knobs.body-time.knob", "BodyTim", 0},
    {"panel-knobs.band-count.knob", "Bands", 27}, // 3 to 30 bands
    {"panel-knobs.trim.knob", "Trim", 0},         {"panel-knobs.out-gain.knob", "OutGain", 0},
};

// One wheel notch at the default wheel precision (0.5): 0.2 x 0.025^0.5 of the range; with Shift
// it is divided by 1.5 x (20/3)^0.5 (the shift precision's default, 0.5).
const double kNotch = 0.2 * std::sqrt(0.025);
const double kFineNotch = kNotch / (1.5 * std::sqrt(20.0 / 3.0));

std::string paragraphsOf(CTextView* list)
{
    std::string out;
    if (list == nullptr)
        return out;
    for (int32_t i = 0; i < list->getEditor()->getParagraphCount(); ++i)
        out += (i > 0 ? "|" : "") + utf8(list->getEditor()->getParagraph(i).text);
    return out;
}

} // namespace

class ProductEditorRealUseControls : public CPlayingEditor<ProductEditorRealUse> {
protected:
    // One notch of the wheel (up or down) at a point of the screen, with a modifier key held
    // (0: none), after the pointer came to rest there.
    void wheelAt(int16_t x, int16_t y, bool up, xcb_keysym_t modifier = 0)
    {
        input->moveTo(x, y);
        input->sync();
        serveFor(8);
        const xcb_keycode_t key = modifier != 0 ? input->keycodeOf(modifier) : 0;
        if (key != 0) {
            input->keyDown(key);
            input->sync();
            serveFor(2);
        }
        input->click(up ? 4 : 5);
        input->sync();
        serveFor(4);
        if (key != 0) {
            input->keyUp(key);
            input->sync();
        }
    }
    double hostValue(int32_t id) { return w->getParamNormalized(ParamID(id)); }

    // The pixels of a view on the screen that differ from its most common colour (its face):
    // the ink of its text.
    size_t inkOf(const std::string& path)
    {
        const std::vector<uint32_t> pixels = pixelsOf(path);
        std::vector<uint32_t> sorted = pixels;
        std::sort(sorted.begin(), sorted.end());
        uint32_t face = 0;
        size_t best = 0;
        for (size_t i = 0; i < sorted.size();) {
            size_t j = i;
            while (j < sorted.size() && sorted[j] == sorted[i])
                ++j;
            if (j - i > best) {
                best = j - i;
                face = sorted[i];
            }
            i = j;
        }
        return size_t(std::count_if(pixels.begin(), pixels.end(), [&](uint32_t p) { return p != face; }));
    }
};

// Every knob of the main window takes the wheel anywhere over its face, not only at the edges of
// its box, and anywhere over the readout of its value under it: a notch up raises its host
// parameter by the wheel precision's step, Shift makes the step finer, Ctrl (no linked knob here)
// steps as the plain wheel; a discrete parameter moves one unit a notch whatever the modifier.
TEST_F(ProductEditorRealUseControls, TheWheelStepsEveryKnobAnywhereOverItsFaceAndItsReadout)
{
    // Points about a centre: for the face, the centre and points near the ring where the value
    // labels show on hover; for the readout (70 x 14), its centre and both ends of its line.
    const struct {
        const char* name;
        const char* view;
        // The knob's centre lies at 0.55 of its height (60 px), at 33: 3 px below the box's centre.
        int16_t dy;
        int16_t offsets[4][2];
    } areas[] = {{"face", "knob", 3, {{0, 0}, {-12, -8}, {10, 12}, {14, -3}}},
                 {"readout", "readout", 0, {{0, 0}, {-30, -4}, {30, 4}, {-6, 5}}}};
    for (const Knob& k : kKnobs) {
        SCOPED_TRACE(k.path);
        const int32_t id = hostIdOf(k.host);
        ASSERT_GE(id, 0);
        for (const auto& area : areas) {
            SCOPED_TRACE(area.name);
            std::string path = k.path;
            path = path.substr(0, path.rfind('.') + 1) + area.view;
            int16_t cx = 0, cy = 0;
            ASSERT_TRUE(centreOf(path, cx, cy));
            cy = int16_t(cy + area.dy);
            for (const auto& o : area.offsets) {
                SCOPED_TRACE(::testing::Message() << "at " << o[0] << "," << o[1]);
                const struct {
                    const char* name;
                    bool up;
                    xcb_keysym_t modifier;
                    double step;
                } notches[] = {{"wheel up", true, 0, k.units > 0 ? 1.0 / k.units : kNotch},
                               {"Shift wheel down", false, XKB_KEY_Shift_L, -(k.units > 0 ? 1.0 / k.units : kFineNotch)},
                               {"Ctrl wheel up", true, XKB_KEY_Control_L, k.units > 0 ? 1.0 / k.units : kNotch}};
                for (const auto& n : notches) {
                    SCOPED_TRACE(n.name);
                    const double before = hostValue(id);
                    const double expected = std::clamp(before + n.step, 0.0, 1.0);
                    host.takeCalls();
                    wheelAt(int16_t(cx + o[0]), int16_t(cy + o[1]), n.up, n.modifier);
                    EXPECT_TRUE(serveUntil([&] { return std::fabs(hostValue(id) - expected) < 1e-9; }))
                        << "the host reads " << hostValue(id) << " for " << expected << " (was " << before << ")";
                    // One gesture for the host, on this parameter only.
                    const std::vector<CHostApplication::CCall> calls = host.takeCalls();
                    int32_t begins = 0, ends = 0;
                    for (const CHostApplication::CCall& c : calls) {
                        EXPECT_EQ(c.id, id);
                        begins += c.kind == Kind::BeginEdit;
                        ends += c.kind == Kind::EndEdit;
                    }
                    EXPECT_EQ(begins, 1);
                    EXPECT_EQ(ends, 1);
                }
            }
        }
    }
}

// A drag on every knob moves its host parameter by the drag law: 40 pixels up raise the value by
// 40 x the drag precision's factor (its default 0.8: 0.05 x 0.02^0.8 a pixel); a discrete
// parameter lands on the nearest whole unit. The same drag down brings it back. The readout of
// the knob's value does not drag.
TEST_F(ProductEditorRealUseControls, ADragOnEveryKnobMovesItsHostParameterByTheDragLaw)
{
    const double perPixel = 0.05 * std::pow(0.02, 0.8);
    for (const Knob& k : kKnobs) {
        SCOPED_TRACE(k.path);
        const int32_t id = hostIdOf(k.host);
        ASSERT_GE(id, 0);
        int16_t x = 0, y = 0;
        ASSERT_TRUE(centreOf(k.path, x, y));
        const double before = hostValue(id);
        for (const int dy : {-40, 40}) {
            SCOPED_TRACE(dy < 0 ? "up" : "down");
            const double start = hostValue(id);
            double expected = std::clamp(start - dy * perPixel, 0.0, 1.0);
            if (k.units > 0)
                expected = std::round(expected * k.units) / k.units;
            // Apart from the last click by more than the double-click time.
            serveFor(100);
            dragBy(x, y, dy);
            EXPECT_TRUE(serveUntil([&] { return std::fabs(hostValue(id) - expected) < 1e-6; }))
                << "the host reads " << hostValue(id) << " for " << expected << " (was " << start << ")";
        }
        EXPECT_NEAR(hostValue(id), before, k.units > 0 ? 1e-9 : 1e-6);
        // The readout under the knob takes the wheel only: the same drag over it moves nothing
        // and tells the host nothing.
        const std::string readout = std::string(k.path).substr(0, std::string(k.path).rfind('.')) + ".readout";
        ASSERT_TRUE(centreOf(readout, x, y));
        const double still = hostValue(id);
        serveFor(100);
        host.takeCalls();
        dragBy(x, y, -40);
        serveFor(50);
        EXPECT_EQ(hostValue(id), still);
        EXPECT_TRUE(host.takeCalls().empty());
    }
}

// The status line shows the hint of the view under the pointer: over Bypass its label holds
// Bypass's hint and text is drawn where the plate was bare; over a view without a hint the plate
// is bare again. Entering the settings window (which has no status line) prints nothing.
TEST_F(ProductEditorRealUseControls, TheStatusLineShowsTheHintOfTheViewUnderThePointer)
{
    // The status line's strip at the window's foot (its label is as tall as its text).
    const std::string strip = "window-status";
    CView* text = view("window-status.status-line.label");
    ASSERT_NE(text, nullptr);
    // The pointer over the knobs' panel (no hint of its own, nor of its parents).
    ASSERT_TRUE(view("panel-knobs")->getAttrString("hint").isEmpty());
    int16_t x = 0, y = 0;
    ASSERT_TRUE(centreOf("panel-knobs", x, y));
    input->moveTo(int16_t(x + 200), int16_t(y + 60));
    input->sync();
    serveFor(30);
    const std::vector<uint32_t> bare = pixelsOf(strip);
    ASSERT_FALSE(bare.empty());
    EXPECT_EQ(utf8(text->getAttrString("title")), "");

    CRecordingConsole console;
    ASSERT_TRUE(centreOf("panel-modes.bypass", x, y));
    input->moveTo(x, y);
    input->sync();
    EXPECT_TRUE(serveUntil([&] { return utf8(text->getAttrString("title")) == "Pass the input through unprocessed."; }))
        << utf8(text->getAttrString("title"));
    // Text drawn: pixels of the label differ from the bare plate.
    size_t changed = 0;
    serveUntil([&] {
        const std::vector<uint32_t> now = pixelsOf(strip);
        changed = 0;
        for (size_t i = 0; i < now.size() && i < bare.size(); ++i)
            changed += now[i] != bare[i];
        return changed > 40;
    });
    EXPECT_GT(changed, 40u) << "the hint is not drawn";

    ASSERT_TRUE(centreOf("panel-knobs", x, y));
    input->moveTo(int16_t(x + 200), int16_t(y + 60));
    input->sync();
    EXPECT_TRUE(serveUntil([&] { return pixelsOf(strip) == bare; })) << "the hint stays after the pointer left";

    // The settings window: moving over it reports no missing status object.
    ASSERT_TRUE(click("window-title.settings"));
    CWindowRenderer* settings = nullptr;
    for (CObject* child : view("window-title.settings")->children)
        if (auto* v = dynamic_cast<CView*>(child); v != nullptr && v->getAttrBool("is-root-view"))
            if (serveUntil([&] { return (settings = dynamic_cast<CWindowRenderer*>(v->findObject(CString(".window-renderer")))) != nullptr
                                        && settings->getPlatformWindow() != nullptr && settings->paintCount > 0; }))
                break;
    ASSERT_NE(settings, nullptr) << "the settings window did not open";
    const CScreenRect r = screenRectOf(settings);
    for (int i = 1; i <= 8; ++i) {
        input->moveTo(int16_t(r.x + r.width * i / 9), int16_t(r.y + r.height * i / 9));
        input->sync();
        serveFor(4);
    }
    serveFor(10);
    for (const std::string& line : console.lines())
        EXPECT_EQ(line.find("Unable to find window status object."), std::string::npos) << line;
    ASSERT_EQ(test::takeErrorMessage(settings->rootView->runEvent(CString("close-window"))), "");
}

// The presets' popup lists the session's programs and the factory presets by their names, not by
// the registry's id before a colon; choosing one loads it.
TEST_F(ProductEditorRealUseControls, ThePresetPopupListsPresetsByTheirNames)
{
    const std::string opener = "window-title.button-popup-presets-quick";
    CWindowRenderer* popup = openPopup(opener);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(paragraphsOf(listOf(popup)).substr(0, 25), "Session Bank|Factory ROM");
    ASSERT_TRUE(clickItem(popup, 1));
    ASSERT_TRUE(serveUntil([&] { return subListOf(popup) != nullptr && listOf(subListOf(popup)) != nullptr; }));
    const std::string factory = paragraphsOf(listOf(subListOf(popup)));
    EXPECT_EQ(factory.substr(0, 37), "Default|Tight Drums|Punchy Drums|Soft") << factory;
    EXPECT_EQ(factory.find(':'), std::string::npos) << factory;
    ASSERT_TRUE(clickItem(subListOf(popup), 1));
    EXPECT_TRUE(serveUntil([&] { return popupWindow() == nullptr; }));
    CView* name = view("window-title.instance-preset-selector.preset-name.readout");
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(serveUntil([&] { return utf8(name->getAttrString("title")) == "Tight Drums"; }))
        << utf8(name->getAttrString("title"));
    // The session bank now holds it under the program's name.
    popup = openPopup(opener);
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(clickItem(popup, 0));
    ASSERT_TRUE(serveUntil([&] { return subListOf(popup) != nullptr && listOf(subListOf(popup)) != nullptr; }));
    const std::string session = paragraphsOf(listOf(subListOf(popup)));
    EXPECT_EQ(session.substr(0, 11), "Tight Drums") << session;
    EXPECT_EQ(session.find(':'), std::string::npos) << session;
    ASSERT_EQ(test::takeErrorMessage(popup->rootView->runEvent(CString("close-window"))), "");
}

} // namespace zel::test

namespace zel::test {

// With stereo buses the first channel group is "STEREO" and the others "G-2" to "G-8". Each group
// has its own mode: choosing G-2 in the group list shows G-2 on the list's button and group 2's
// mode (M1) on the mode button, on the screen as in the views; choosing STEREO again shows
// group 1's mode (Reserve) again. "Reserve" has more ink than "M1", "STEREO" more than "G-2".
TEST_F(ProductEditorRealUseControls, ChoosingAChannelGroupShowsItAndItsValues)
{
    const std::string group = "panel-meters.group.object0.button", mode = "panel-modes.mode.object0.button";
    auto caption = [&](const std::string& path) { return utf8(view(path + ".caption")->getAttrString("title")); };
    startProcessing();
    playFor(0.3, false);
    ASSERT_TRUE(serveUntil([&] { return caption(group) == "STEREO"; })) << caption(group);
    CWindowRenderer* popup = openPopup(group);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(paragraphsOf(listOf(popup)), "STEREO|G-2|G-3|G-4|G-5|G-6|G-7|G-8");
    ASSERT_EQ(test::takeErrorMessage(popup->rootView->runEvent(CString("close-window"))), "");
    ASSERT_TRUE(serveUntil([&] { return popupWindow() == nullptr; }));
    // Group 1's mode: Reserve (the fifth item).
    ASSERT_TRUE(choose(mode, 4));
    ASSERT_TRUE(serveUntil([&] { return caption(mode) == "Reserve"; })) << caption(mode);
    serveFor(20);
    const std::vector<uint32_t> reserve = pixelsOf(mode), stereo = pixelsOf(group);
    const size_t reserveInk = inkOf(mode), stereoInk = inkOf(group);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first switch" : "second switch");
        ASSERT_TRUE(choose(group, 1));
        playFor(0.2, true);
        EXPECT_TRUE(serveUntil([&] { return caption(group) == "G-2" && caption(mode) == "M1"; }))
            << caption(group) << " " << caption(mode);
        EXPECT_EQ(audioValue("plugin.modMain.groupsel"), 1.0);
        serveFor(20);
        EXPECT_NE(pixelsOf(group), stereo) << "the group's button still shows STEREO";
        EXPECT_NE(pixelsOf(mode), reserve) << "the mode button still shows Reserve";
        EXPECT_LT(inkOf(group), stereoInk);
        EXPECT_LT(inkOf(mode), reserveInk);

        ASSERT_TRUE(choose(group, 0));
        playFor(0.2, true);
        EXPECT_TRUE(serveUntil([&] { return caption(group) == "STEREO" && caption(mode) == "Reserve"; }))
            << caption(group) << " " << caption(mode);
        EXPECT_EQ(audioValue("plugin.modMain.groupsel"), 0.0);
        serveFor(20);
        EXPECT_EQ(pixelsOf(group), stereo);
        EXPECT_EQ(pixelsOf(mode), reserve) << "group 1's mode is not shown again";
    }
}

// A host that keeps sending silent blocks after the drums stopped: every meter falls back to what
// it showed before the host played (every lamp dark) within its release and hold times (the
// difference meter's release 0.5 s and hold 1 s, the others' less), and stays so.
TEST_F(ProductEditorRealUseControls, EveryMeterFallsBackWhileTheHostSendsSilence)
{
    const char* const meters[] = {"panel-meters.meter-out", "panel-meters.meter-gr", "panel-meters.meter-diff"};
    serveFor(60);
    std::vector<std::vector<uint32_t>> dark;
    for (const char* m : meters)
        dark.push_back(pixelsOf(m));
    startProcessing();
    std::vector<bool> lit(std::size(meters), false);
    for (int i = 0; i < 12 && !(lit[0] && lit[1] && lit[2]); ++i) {
        playFor(0.25, true);
        for (size_t m = 0; m < std::size(meters); ++m)
            lit[m] = lit[m] || pixelsOf(meters[m]) != dark[m];
    }
    for (size_t m = 0; m < std::size(meters); ++m)
        EXPECT_TRUE(lit[m]) << meters[m] << " shows nothing while drums play";
    // Silent blocks: 2 s (1.5 s of release and hold, and the meters' record and frame times).
    playFor(2.0, false);
    for (size_t m = 0; m < std::size(meters); ++m)
        EXPECT_EQ(pixelsOf(meters[m]), dark[m]) << meters[m] << " still lit after 2 s of silence";
    // And still dark while the silence goes on.
    playFor(3.0, false);
    for (size_t m = 0; m < std::size(meters); ++m)
        EXPECT_EQ(pixelsOf(meters[m]), dark[m]) << meters[m] << " lit again in silence";
}

} // namespace zel::test

namespace zel::test {

// What a click changes is drawn whole. The A/B button's letters stay side by side after a switch
// (the document puts "A" 2 units and "B" 16 units from the button's left, each 14 wide) and the
// button looks as it did once switched back; the linear-phase button changes down to its last
// row when toggled and looks as before when toggled back.
TEST_F(ProductEditorRealUseControls, TheABLettersAndTheLinearPhaseButtonAreDrawnWhole)
{
    auto rest = [&] {
        input->moveTo(0, 0);
        input->sync();
        serveFor(30);
    };
    rest();
    const std::vector<uint32_t> stateA = pixelsOf("window-title.ab");
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(click("window-title.ab"));
        rest();
        CView* a = view("window-title.ab.labels.a");
        CView* b = view("window-title.ab.labels.b");
        ASSERT_TRUE(a != nullptr && b != nullptr && a->area != nullptr && b->area != nullptr);
        const double* ab = view("window-title.ab")->area->getClipRect();
        EXPECT_EQ(a->area->getClipRect()[0], ab[0] + 2);
        EXPECT_EQ(b->area->getClipRect()[0], ab[0] + 16);
        EXPECT_EQ(a->area->getClipRect()[2], 14);
        EXPECT_GT(inkOf("window-title.ab.labels.a"), 10u);
        EXPECT_GT(inkOf("window-title.ab.labels.b"), 10u);
    }
    EXPECT_EQ(pixelsOf("window-title.ab"), stateA) << "state A looks different after two switches";

    // The button's last three rows of pixels; none when the display could not be read (the
    // read's failure says why).
    auto foot = [&] {
        const std::vector<uint32_t> all = pixelsOf("panel-modes.linear-phase");
        const double* clip = view("panel-modes.linear-phase")->area->getClipRect();
        const size_t rows = size_t(3 * clip[2]);
        return all.size() < rows ? std::vector<uint32_t>{}
                                 : std::vector<uint32_t>(all.end() - std::ptrdiff_t(rows), all.end());
    };
    const std::vector<uint32_t> off = foot();
    ASSERT_FALSE(off.empty());
    ASSERT_TRUE(click("panel-modes.linear-phase"));
    rest();
    EXPECT_NE(foot(), off) << "the button's foot was not redrawn";
    ASSERT_TRUE(click("panel-modes.linear-phase"));
    rest();
    EXPECT_EQ(foot(), off);
}

// In the preset manager's lists the hover band lies under its row's text from the second row on:
// the row's text line is covered, the gap of the paragraph spacing above it is not.
TEST_F(ProductEditorRealUseControls, ThePresetManagersHoverBandCoversItsRow)
{
    ASSERT_TRUE(click("window-title.presets"));
    ASSERT_TRUE(serveUntil([&] { return popupWindow() != nullptr && popupWindow()->paintCount > 0; }));
    CWindowRenderer* window = popupWindow();
    auto* banks = dynamic_cast<CTextView*>(window->rootView->findObject(CString(".c.banks.frame.list")));
    auto* presets = dynamic_cast<CTextView*>(window->rootView->findObject(CString(".c.presets.frame.list")));
    ASSERT_TRUE(banks != nullptr && presets != nullptr);
    ASSERT_TRUE(clickItem(window, banks, 1)); // the factory presets
    ASSERT_TRUE(serveUntil([&] { return presets->getEditor()->getParagraphCount() > 5; }));
    const CScreenRect screen = window->getPlatformWindow()->getScreenRect();
    const double* clip = presets->area->getClipRect();
    auto pixels = [&] {
        std::vector<uint32_t> out;
        int32_t width = 0, height = 0;
        std::string error;
        EXPECT_TRUE(shown.readWindowPixels(uint32_t(window->getPlatformWindow()->getNativeId()), int32_t(screen.width),
                                           int32_t(screen.height), out, width, height, error))
            << error;
        return std::make_pair(out, width);
    };
    for (const int32_t row : {1, 3}) {
        SCOPED_TRACE(::testing::Message() << "row " << row);
        presets->getEditor()->updateLayout();
        const CTextLine* line = presets->getEditor()->getParagraph(row).lines[0];
        const CTextLine* other = presets->getEditor()->getParagraph(row + 1).lines[0];
        // Over the row, left of its centred text.
        input->moveTo(int16_t(screen.x + clip[0] + 6), int16_t(screen.y + clip[1] + line->y + line->height / 2));
        input->sync();
        ASSERT_TRUE(serveUntil([&] { return presets->getEditor()->hoveredParagraph == row; }));
        serveFor(20);
        const auto [shot, width] = pixels();
        auto at = [&, &shot = shot, width = width](const CTextLine* l, double dy) {
            return shot[size_t(clip[1] + l->y + dy) * size_t(width) + size_t(clip[0] + 3)];
        };
        // The row's top, middle and foot are covered; the row below (not hovered) shows the
        // panel there, as do the gaps above both rows.
        EXPECT_NE(at(line, 1), at(other, 1)) << "the row's top is not covered";
        EXPECT_NE(at(line, line->height / 2), at(other, other->height / 2));
        EXPECT_NE(at(line, line->height - 1), at(other, other->height - 1)) << "the row's foot is not covered";
        EXPECT_EQ(at(line, -3), at(other, -3)) << "the band covers the gap above its row";
    }
    ASSERT_EQ(test::takeErrorMessage(window->rootView->runEvent(CString("close-window"))), "");
}

} // namespace zel::test
