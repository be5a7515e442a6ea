#include <cmath>

#include "UI/ControlsTestKit.h"
#include "UI/Controls/CColorFill.h"
#include "UI/Controls/CGradientBase.h"
#include "UI/Controls/CMouseMoveNotifier.h"
#include "UI/Controls/CSpotlightBase.h"
#include "UI/Controls/CStatusLineController.h"

namespace zel::test {
namespace {

// A view that records the pointer events it receives and declares "readout-enter" and
// "readout-exit", as a knob does.
class CRecordingView : public CView {
public:
    CError* onMouseEnter() override { return record("mouse-enter", nullptr); }
    CError* onMouseExit() override { return record("mouse-exit", nullptr); }
    CError* onMousePress(CAttrMap* params) override { return record("mouse-press", params); }
    CError* onMouseRelease(CAttrMap* params) override { return record("mouse-release", params); }
    CError* onReadoutEnter() { return record("readout-enter", nullptr); }
    CError* onReadoutExit() { return record("readout-exit", nullptr); }

    static void declareAttributes(CClassDescriptor* d)
    {
        CView::declareAttributes(d);
        static const CSchemaEntry schema[] = {
            ZEL_EVENT(CRecordingView, "readout-enter", onReadoutEnter),
            ZEL_EVENT(CRecordingView, "readout-exit", onReadoutExit),
        };
        d->declare(schema);
    }

    std::vector<std::string> received;

private:
    CError* record(const char* event, CAttrMap* params)
    {
        std::string entry = event;
        if (params != nullptr)
            entry += " x=" + std::string(params->getText(CString("x")).narrowChars(), size_t(params->getText(CString("x")).length()));
        received.push_back(entry);
        return nullptr;
    }
};

class ControlsDecorTest : public ControlsTest {
protected:
    void SetUp() override
    {
        ControlsTest::SetUp();
        static const bool registered = [] {
            static const CCreatorTableRow table[] = {
                {"ui:status-line-controller", &createObjectOf<CStatusLineController>, &CFrame::declareAttributes},
                {"ui:mouse-move-notifier", &createObjectOf<CMouseMoveNotifier>, &CView::declareAttributes},
                {"ui:color-fill", &createObjectOf<CColorFill>, &CView::declareAttributes},
                {"ui:gradient-base", &createObjectOf<CGradientBase>, &CView::declareAttributes},
                {"ui:spotlight-base", &createObjectOf<CSpotlightBase>, &CView::declareAttributes},
                {"test:recording-view", &createObjectOf<CRecordingView>, &CRecordingView::declareAttributes},
                {"", nullptr, nullptr},
            };
            registerCreatorTable(table);
            return true;
        }();
        (void)registered;
        addColor("Grey100", "646464");
        addColor("Grey200", "c8c8c8");
        addColor("Black", "000000");
        addColor("Light", "ffffff");
        addColor("HalfLight", "ffffff", 0.5);
        addColor("Warm", "d05020");
        addColor("Dusk", "203040");
    }

    static CViewNode node(const std::string& tag, const std::string& name, int32_t x, int32_t y, int32_t w, int32_t h,
                          std::vector<std::pair<std::string, std::string>> more = {}, std::vector<CViewNode> children = {})
    {
        std::vector<std::pair<std::string, std::string>> attrs{{"placement", "overlay"},
                                                               {"width", std::to_string(w)},
                                                               {"height", std::to_string(h)},
                                                               {"outer-border", "L" + std::to_string(x) + " T" + std::to_string(y)}};
        attrs.insert(attrs.end(), more.begin(), more.end());
        return CViewNode{tag, name, std::move(attrs), std::move(children)};
    }

    uint32_t pixelAt(int32_t x, int32_t y)
    {
        const std::vector<uint32_t> pixels = windowPixels();
        return pixels[size_t(y) * size_t(map->windowRect.width) + size_t(x)];
    }

    static uint32_t grey(uint32_t v) { return 0xFF000000u | v | v << 8 | v << 16; }
};

// ---------------------------------------------------------------------------------------------
// Status line

TEST_F(ControlsDecorTest, TheStatusLineMovesToTheOtherEdgeAtEveryEntry)
{
    showWindow(100, 60, {node("ui:status-line-controller", "bottom-line", 0, 0, 100, 10, {{"placement", "bottom"}}),
                         node("ui:status-line-controller", "full-line", 0, 0, 100, 10, {{"placement", "full"}})});
    for (const auto& [name, expected] : std::vector<std::pair<const char*, std::vector<std::string>>>{
             {"bottom-line", {"top", "bottom", "top"}}, {"full-line", {"bottom", "top", "bottom"}}}) {
        CView* line = view<CView>(name);
        ASSERT_NE(line, nullptr);
        for (const std::string& placement : expected) {
            ASSERT_EQ(takeErrorLines(line->runEvent(CString("mouse-enter"))), std::vector<std::string>{});
            EXPECT_EQ(std::string(line->getAttrString("placement").narrowChars()), placement) << name;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Mouse-move notifier

class MouseMoveNotifierTest : public ControlsDecorTest {
protected:
    // A "knob" holding a "readout" and a "button" with a "label" beside it, each with a notifier.
    void build(std::vector<std::pair<std::string, std::string>> labelNotifier,
               std::vector<std::pair<std::string, std::string>> readoutNotifier)
    {
        showWindow(200, 100,
                   {node("test:recording-view", "knob", 0, 0, 100, 100, {},
                         {node("test:recording-view", "readout", 0, 60, 100, 20, {},
                               {node("ui:mouse-move-notifier", "notifier", 0, 0, 100, 20, readoutNotifier)})}),
                    node("test:recording-view", "box", 100, 0, 100, 100, {},
                         {node("test:recording-view", "button", 0, 0, 20, 20),
                          node("test:recording-view", "label", 20, 0, 80, 20, {},
                               {node("ui:mouse-move-notifier", "notifier", 0, 0, 80, 20, labelNotifier)})})});
    }

    CRecordingView* recorder(const char* path) { return view<CRecordingView>(path); }

    static CAttrMap pointerAt(const char* x)
    {
        CAttrMap params;
        params.setText(CString("x"), CString(x));
        return params;
    }
};

TEST_F(MouseMoveNotifierTest, ALabelNotifierActsOnTheButtonOnly)
{
    build({{"target-view", "^^button"},
           {"is-send-to-parent", "false"},
           {"mouse-press-event", "mouse-press"},
           {"mouse-release-event", "mouse-release"},
           {"mouse-enter-event", "mouse-enter"}},
          {});
    CView* notifier = view<CView>("box.label.notifier");
    ASSERT_NE(notifier, nullptr);
    CAttrMap press = pointerAt("7");
    ASSERT_EQ(takeErrorLines(notifier->runEvent(CString("mouse-press"), &press)), std::vector<std::string>{});
    ASSERT_EQ(takeErrorLines(notifier->runEvent(CString("mouse-release"), &press)), std::vector<std::string>{});
    ASSERT_EQ(takeErrorLines(notifier->runEvent(CString("mouse-enter"))), std::vector<std::string>{});
    // Not mapped: swallowed.
    ASSERT_EQ(takeErrorLines(notifier->runEvent(CString("mouse-exit"))), std::vector<std::string>{});
    EXPECT_EQ(recorder("box.button")->received,
              (std::vector<std::string>{"mouse-press x=7", "mouse-release x=7", "mouse-enter"}));
    EXPECT_EQ(recorder("box.label")->received, std::vector<std::string>{});
}

TEST_F(MouseMoveNotifierTest, AReadoutNotifierTellsTheKnobAboutHoverAndHandsEverythingToTheReadout)
{
    build({},
          {{"target-view", "^^"},
           {"is-send-to-parent", "true"},
           {"mouse-enter-event", "readout-enter"},
           {"mouse-exit-event", "readout-exit"}});
    CView* notifier = view<CView>("knob.readout.notifier");
    CAttrMap press = pointerAt("3");
    ASSERT_EQ(takeErrorLines(notifier->runEvent(CString("mouse-enter"))), std::vector<std::string>{});
    ASSERT_EQ(takeErrorLines(notifier->runEvent(CString("mouse-press"), &press)), std::vector<std::string>{});
    ASSERT_EQ(takeErrorLines(notifier->runEvent(CString("mouse-exit"))), std::vector<std::string>{});
    EXPECT_EQ(recorder("knob.readout")->received,
              (std::vector<std::string>{"mouse-enter", "mouse-press x=3", "mouse-exit"}));
    EXPECT_EQ(recorder("knob")->received, (std::vector<std::string>{"readout-enter", "readout-exit"}));
}

// The parent has its event before the target's undeclared name fails; a later change of the
// names does nothing.
TEST_F(MouseMoveNotifierTest, AnUndeclaredForwardedNameFailsAfterTheParentHadItsEvent)
{
    build({}, {{"target-view", "^^"}, {"is-send-to-parent", "true"}, {"mouse-press-event", "knob-pressed"}});
    CView* notifier = view<CView>("knob.readout.notifier");
    CAttrMap press = pointerAt("1");
    const std::vector<std::string> lines = takeErrorLines(notifier->runEvent(CString("mouse-press"), &press));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Unknown event 'knob-pressed'.");
    EXPECT_EQ(recorder("knob.readout")->received, std::vector<std::string>{"mouse-press x=1"});

    ASSERT_EQ(takeErrorLines(notifier->setAttr(CString("mouse-press-event"), CString(""), true)), std::vector<std::string>{});
    EXPECT_FALSE(takeErrorLines(notifier->runEvent(CString("mouse-press"), &press)).empty());
}

// ---------------------------------------------------------------------------------------------
// Colour fill and gradient

TEST_F(ControlsDecorTest, AColourFillPaintsItsColourAndWhiteBeforeOneIsSet)
{
    showWindow(40, 20, {node("ui:color-fill", "fill", 10, 5, 20, 10)});
    EXPECT_EQ(differences(windowPixels(), Expected(40, 20, pixelOf("Panel")).fill(10, 5, 20, 10, 0xFFFFFFFFu)), "");

    auto* fill = view<CColorFill>("fill");
    fill->color.buildShadeTable(0x10, 0x80, 0xf0, 0.5, 1.0, 0.0);
    fill->invalidate();
    repaint();
    EXPECT_EQ(differences(windowPixels(), Expected(40, 20, pixelOf("Panel")).fill(10, 5, 20, 10, 0xFFF08010u)), "");
}

// Multiply mode over known backgrounds: 1/1/1 leaves them; at opacity 0.5 a multiplier of 1.2
// gives F = 0.2 * 0.5 * 65536 + 65536 = 72089 (truncated) and 100 * 72089 >> 16 = 109; 200 * 1.5
// = 300 caps at 255.
TEST_F(ControlsDecorTest, MultiplyModeScalesTheBytesBelowAndCapsThem)
{
    showWindow(60, 20,
               {solid("a", 0, 0, 20, 20, "Grey100"), solid("b", 20, 0, 20, 20, "Grey100"),
                solid("c", 40, 0, 20, 20, "Grey200"),
                node("ui:gradient-base", "same", 0, 0, 20, 20, {{"mult-top", "1"}, {"mult-center", "1"}, {"mult-bottom", "1"}}),
                node("ui:gradient-base", "half", 20, 0, 20, 20,
                     {{"mult-top", "1.2"}, {"mult-center", "1.2"}, {"mult-bottom", "1.2"}, {"opacity", "0.5"}}),
                node("ui:gradient-base", "cap", 40, 0, 20, 20, {{"mult-top", "1.5"}, {"mult-center", "1.5"}, {"mult-bottom", "1.5"}})});
    EXPECT_EQ(view<CGradientBase>("half")->multiplyFactor(0.25, 0.5), 72089);
    const Expected e = Expected(60, 20, 0).fill(0, 0, 20, 20, grey(100)).fill(20, 0, 20, 20, grey(109)).fill(40, 0, 20, 20, grey(255));
    EXPECT_EQ(differences(windowPixels(), e), "");
}

// Top 0.5, centre 1, bottom 2 over 100, in a view 20 rows tall: row r has t = r / 20. Row 0:
// m 0.5 -> F 32768 -> 50; row 5 (t 0.25): m 0.75 -> 75; row 10 (t 0.5): centre 1 -> 100;
// row 15 (t 0.75): 1.5 -> 150. A factor below zero (top -3) writes 0, never wrapped bytes.
TEST_F(ControlsDecorTest, MultiplyModeRunsThroughItsThreeStops)
{
    showWindow(40, 20,
               {solid("a", 0, 0, 40, 20, "Grey100"),
                node("ui:gradient-base", "g", 0, 0, 20, 20, {{"mult-top", "0.5"}, {"mult-center", "1"}, {"mult-bottom", "2"}}),
                node("ui:gradient-base", "neg", 20, 0, 20, 20, {{"mult-top", "-3"}, {"mult-center", "1"}, {"mult-bottom", "1"}})});
    for (const auto& [row, value] : std::vector<std::pair<int32_t, uint32_t>>{{0, 50}, {5, 75}, {10, 100}, {15, 150}})
        EXPECT_EQ(pixelAt(5, row), grey(value)) << row;
    EXPECT_EQ(pixelAt(25, 0), grey(0));
    EXPECT_EQ(view<CGradientBase>("neg")->multiplyFactor(0.0, 1.0), 0);
}

// Colour mode: rows opaque at opacity 0.3 whatever lies below; the row at exactly mid-height
// (t = 0.5) takes the centre colour; row 5 of 20 (u = 0.5) is halfway between top and centre:
// (0x10 + 0x30) / 2 = 0x20, (0x20 + 0x40) / 2 = 0x30, 0x30 + 0x50 / 2 = 0x40. At opacity 0 nothing.
TEST_F(ControlsDecorTest, ColourModePaintsOpaqueRowsUnlessTheOpacityIsZero)
{
    const std::vector<std::pair<std::string, std::string>> colours{
        {"is-rgb-mode", "true"}, {"color-top", "1056816"}, {"color-center", "3162192"}, {"color-bottom", "16777215"}};
    auto with = [&](const char* opacity) {
        auto attrs = colours;
        attrs.emplace_back("opacity", opacity);
        return attrs;
    };
    showWindow(40, 20,
               {node("ui:gradient-base", "g", 0, 0, 20, 20, with("0.3")), node("ui:gradient-base", "off", 20, 0, 20, 20, with("0"))});
    // 1056816 = 0x102030, 3162192 = 0x304050.
    EXPECT_EQ(pixelAt(0, 0), 0xFF302010u);
    EXPECT_EQ(pixelAt(0, 5), 0xFF403020u);
    EXPECT_EQ(pixelAt(19, 10), 0xFF504030u);
    EXPECT_EQ(pixelAt(25, 10), pixelOf("Panel") | 0xFF000000u);
}

// ---------------------------------------------------------------------------------------------
// Spotlight

TEST_F(ControlsDecorTest, TheSpotlightsCentreTakesTheLightAndItFallsOffWithDistance)
{
    // Centre at (50, 50) of a 100 x 100 view, R = 20 pixels, on black.
    showWindow(100, 100,
               {solid("bg", 0, 0, 100, 100, "Black"),
                node("ui:spotlight-base", "spot", 0, 0, 100, 100,
                     {{"color", "Light"}, {"brightness", "1"}, {"center-x", "50%"}, {"center-y", "50"}, {"radius", "20"}})});
    auto* spot = view<CSpotlightBase>("spot");
    EXPECT_DOUBLE_EQ(spot->radius, 20.0);
    EXPECT_EQ(pixelAt(50, 50), 0xFFFFFFFFu);
    // d = R: f(2.25) = 0.1048 of 32768 is w = 3434; 255 * 3434 >> 15 = 26.
    EXPECT_NEAR(spot->weightAt(2.25 / 0.07), 0.1048 * 32768.0, 0.002 * 32768.0);
    EXPECT_EQ(pixelAt(70, 50), grey(26));
    // Far beyond 1.76 R: the tail weight 0.00172 * 32768 = 56: 255 * 56 >> 15 = 0.
    EXPECT_EQ(spot->weightAt(500.0), int32_t(32768.0 * 0.0017196962734455372));
    EXPECT_EQ(pixelAt(0, 0), grey(0));
}

// The weights are kept between frames: a repaint draws the same light, and a light whose centre
// moved is drawn around its new centre (R = 20: grey 26 at d = R; at 1.5 R f = 0.0077, w = 252,
// 255 * 252 >> 15 = 1; nothing at 2.5 R).
TEST_F(ControlsDecorTest, ARepaintKeepsTheLightAndAMovedLightIsDrawnAroundItsNewCentre)
{
    showWindow(100, 100,
               {solid("bg", 0, 0, 100, 100, "Black"),
                node("ui:spotlight-base", "spot", 0, 0, 100, 100,
                     {{"color", "Light"}, {"brightness", "1"}, {"center-x", "50"}, {"center-y", "50"}, {"radius", "20"}})});
    repaint();
    EXPECT_EQ(pixelAt(50, 50), 0xFFFFFFFFu);
    EXPECT_EQ(pixelAt(70, 50), grey(26));
    EXPECT_EQ(pixelAt(20, 50), grey(1));

    auto* spot = view<CSpotlightBase>("spot");
    ASSERT_EQ(takeErrorLines(spot->setAttr("center-x", CString("20"), true)), std::vector<std::string>{});
    spot->isGeometryPending = 1;
    repaint();
    EXPECT_EQ(pixelAt(20, 50), 0xFFFFFFFFu);
    EXPECT_EQ(pixelAt(40, 50), grey(26));
    EXPECT_EQ(pixelAt(70, 50), grey(0));
}

// Every pixel of a row under the light, whatever its place in the row (rows of 37 pixels, so
// that runs of four pixels leave some over), for a light brighter and one darker than what lies
// under it, and full light at the centre: each colour byte b moves to b + ((light - b) w >> 15),
// w being the falloff at q = (1.5 d / R)^2 / 0.07 from the centre (18, 4) of its view.
TEST_F(ControlsDecorTest, EveryPixelOfARowTakesItsShareOfTheLight)
{
    showWindow(37, 18,
               {solid("grey", 0, 0, 12, 9, "Grey100"), solid("warm", 12, 0, 13, 9, "Warm"),
                solid("black", 25, 0, 12, 9, "Black"), solid("pale", 0, 9, 37, 9, "Grey200"),
                node("ui:spotlight-base", "bright", 0, 0, 37, 9,
                     {{"color", "Light"}, {"brightness", "1"}, {"center-x", "18"}, {"center-y", "4"}, {"radius", "10"}}),
                node("ui:spotlight-base", "dark", 0, 9, 37, 9,
                     {{"color", "Dusk"}, {"brightness", "1"}, {"center-x", "18"}, {"center-y", "4"}, {"radius", "10"}})});
    auto* spot = view<CSpotlightBase>("bright");
    ASSERT_EQ(spot->weightAt(0.0), 32768);
    const auto under = [](uint32_t below, uint32_t light, int32_t w) {
        uint32_t out = 0xFF000000u;
        for (int shift = 0; shift < 24; shift += 8) {
            const int32_t b = int32_t(below >> shift & 0xFF), l = int32_t(light >> shift & 0xFF);
            out |= uint32_t(b + (((l - b) * w) >> 15)) << shift;
        }
        return out;
    };
    for (int32_t y : {0, 4, 7, 9, 13, 17}) {
        const bool bright = y < 9;
        const uint32_t light = bright ? 0xFFFFFFu : 0x203040u;
        for (int32_t x = 0; x < 37; ++x) {
            const double dx = x - 18.0, dy = (bright ? y : y - 9) - 4.0;
            const double r = 1.5 / 10.0;
            const int32_t w = spot->weightAt((dx * dx + dy * dy) * (r * r * 14.285714285714285));
            const uint32_t below = !bright ? 0xC8C8C8u : x < 12 ? 0x646464u : x < 25 ? 0xD05020u : 0u;
            // The window's bytes are blue, green, red, alpha: the colours' hex digits read backwards.
            const uint32_t swapped = (below & 0xFF) << 16 | (below & 0xFF00) | (below >> 16 & 0xFF);
            const uint32_t lightSwapped = (light & 0xFF) << 16 | (light & 0xFF00) | (light >> 16 & 0xFF);
            EXPECT_EQ(pixelAt(x, y), under(swapped, lightSwapped, w)) << x << ", " << y << " w " << w;
        }
    }
}

// The geometry: "30%" of the window's width from the view's left edge, "-75%" of that edge's
// position; a radius of 320 layout units at scale 2.
TEST_F(ControlsDecorTest, TheSpotlightsGeometryFollowsTheWindowAndTheScale)
{
    showWindow(200, 100,
               {node("ui:spotlight-base", "spot", 40, 20, 100, 50,
                     {{"color", "Light"}, {"brightness", "1"}, {"use-window-size-center", "true"}, {"center-x", "30%"},
                      {"center-y", "20%"}, {"offset-x", "-75%"}, {"offset-y", "-75%"}, {"radius", "320"}})},
               2.0);
    auto* spot = view<CSpotlightBase>("spot");
    // At scale 2 the window is 400 x 200 pixels and the view's left top corner (80, 40).
    EXPECT_DOUBLE_EQ(spot->centerX, 0.3 * 400 - 0.75 * 80);
    EXPECT_DOUBLE_EQ(spot->centerY, 0.2 * 200 - 0.75 * 40);
    EXPECT_DOUBLE_EQ(spot->radius, 640.0);
}

// A radius of 0 or not a number, or brightness 0, changes no pixel; intensities above full light
// (brightness 4) stop at the light colour instead of overshooting.
TEST_F(ControlsDecorTest, AnUnusableSpotlightDrawsNothingAndFullLightIsTheLimit)
{
    showWindow(40, 10,
               {solid("bg", 0, 0, 40, 10, "Grey100"),
                node("ui:spotlight-base", "zero", 0, 0, 10, 10, {{"color", "Light"}, {"brightness", "1"}, {"radius", "0"}}),
                node("ui:spotlight-base", "nan", 10, 0, 10, 10, {{"color", "Light"}, {"brightness", "1"}, {"radius", "wide"}}),
                node("ui:spotlight-base", "dark", 20, 0, 10, 10, {{"color", "Light"}, {"brightness", "0"}, {"radius", "5"}}),
                node("ui:spotlight-base", "hot", 30, 0, 10, 10,
                     {{"color", "Light"}, {"brightness", "4"}, {"radius", "5"}, {"center-x", "5"}, {"center-y", "5"}})});
    for (int32_t x : {0, 5, 9, 10, 15, 19, 20, 25, 29})
        EXPECT_EQ(pixelAt(x, 5), grey(100)) << x;
    EXPECT_EQ(pixelAt(35, 5), 0xFFFFFFFFu);
    EXPECT_EQ(view<CSpotlightBase>("hot")->weightAt(0.0), 32768);
}

} // namespace
} // namespace zel::test
