/*
 * Checks that the style object recomputes its fourteen output attributes from two kinds of input:
 * the brightness of switch colours in the palette, and its own user settings. The fixture builds a
 * small tree, and each test calls makePalette() before makeStyle(), so the palette is there when
 * the style is created. A test then changes an input through setAttr, reads the outputs back by
 * attribute name and compares them with kDefaults or an adjusted copy. The last two cover a
 * refused output and absent window data.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CAttrMap.h"
#include "Core/CByteArray.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicPalette.h"
#include "UI/CStdEventBridge.h"
#include "UI/CStyle.h"
#include "UI/CWindowSharedData.h"
#include "EditorServiceCreators.h"
#include "support/CObjectTestKit.h"
#include "support/CRecordingConsole.h"
#include "support/ErrorLines.h"

namespace zel {
namespace {

using test::utf8;

// The fourteen outputs, in the order the style sets them.
struct Outputs {
    std::string frameSpread, captionBorder, overlaySpread, meterBorder, meterSpread, meterSpread2;
    int32_t lightHidden, shadowHidden;
    double gradientOpacity, scrollerShadow, textureOpacity, textureOpacityBg;
    std::string panelColor, panelGradientColor;

    // Compares member by member, doubles included, with no tolerance, so an expected 0.33 has to
    // be the very value the attribute yields.
    bool operator==(const Outputs&) const = default;
};

// GoogleTest prints both sides with this when a comparison fails. The order follows the struct, so
// a field can be found by counting.
std::ostream& operator<<(std::ostream& os, const Outputs& o)
{
    return os << o.frameSpread << " | " << o.captionBorder << " | " << o.overlaySpread << " | " << o.meterBorder
              << " | " << o.meterSpread << " | " << o.meterSpread2 << " | " << o.lightHidden << " | "
              << o.shadowHidden << " | " << o.gradientOpacity << " | " << o.scrollerShadow << " | "
              << o.textureOpacity << " | " << o.textureOpacityBg << " | " << o.panelColor << " | "
              << o.panelGradientColor;
}

// An editor's "ui" with its palette (the three switch colours at the document's defaults:
// flat panels on, larger and meter border off), its window data and the style, whose user
// settings start as textures off, shadows and spotlight on.
class StyleTest : public test::ObjectTreeTest {
protected:
    void SetUp() override
    {
        test::registerEditorServiceCreators();
        ObjectTreeTest::SetUp();
        // The editor's root: listeners are served through its bridge.
        CStdEventBridge* bridge = nullptr;
        ASSERT_EQ(root->createChild(bridge, CString("ui:ui-event-bridge"), CString("ui"), false), nullptr);
        ui = bridge;
        CWindowSharedData* windowData = nullptr;
        ASSERT_EQ(ui->createChild(windowData, CString("ui:window-shared-data"), CString("window-shared-data"), false),
                  nullptr);
    }

    void makePalette(bool withFlatPanels = true)
    {
        CObject* object = nullptr;
        ASSERT_EQ(ui->addChild(object, CString("ui:dynamic-palette"), CString("palette"), false), nullptr);
        palette = dynamic_cast<CDynamicPalette*>(object);
        palette->setAttr(CString("color-list"), CString(".color-list"), false);
        CObject* list = nullptr;
        ASSERT_EQ(palette->addChild(list, CString("ui:value-list-manual"), CString("color-list"), false), nullptr);
        // The attribute names the list child, and init() runs once that child exists; the switch
        // colours come after it.
        ASSERT_EQ(palette->init(), nullptr);
        // Without this colour flat stays null, so setSwitch(flat, ...) is only for tests that
        // build the palette with the default argument.
        if (withFlatPanels)
            flat = makeSwitch("FlatPanels", "60");
        larger = makeSwitch("LargerPanelBorder", "-5");
        meter = makeSwitch("MeterInnerBorder", "-5");
        // Stored palette data that changes nothing: the colours take their document values and
        // become active, as with the product's stored defaults.
        const uint8_t noEdits[8] = {1, 0, 0, 0, 0, 0, 0, 0};
        CByteArray bytes;
        bytes.assign(noEdits, 8);
        palette->setParamData(bytes);
        ASSERT_EQ(palette->initChilds(), nullptr);
        palette->initState = CObject::kStateLoaded;
    }

    // Adds one colour that differs from the other switches only in name and brightness: 60 or 20
    // reads as on in these tests, -5 as off. EXPECT is used because a failing ASSERT returns
    // without a value and cannot stand in a function that returns a pointer.
    CDynamicColor* makeSwitch(const char* name, const char* brightness)
    {
        CAttrMap map;
        const std::pair<const char*, const char*> attrs[] = {
            {"palette", "ui.palette"}, {"gradient-size", "1"}, {"tone", "3b4544"},     {"brightness", brightness},
            {"contrast", "0.5"},       {"opacity", "1"},       {"editable-features", "be"},
        };
        for (const auto& [key, value] : attrs)
            map.setText(CString(key), CString(value));
        CDynamicColor* made = nullptr;
        EXPECT_EQ(palette->createChild(made, CString("ui:dynamic-color"), CString(name), false, nullptr, &map),
                  nullptr);
        return made;
    }

    void makeStyle(const char* textures = "false", const char* shadows = "true", const char* spotlight = "true")
    {
        CAttrMap settings;
        settings.setText("ui-textures", textures);
        settings.setText("ui-shadows", shadows);
        settings.setText("ui-spotlight", spotlight);
        ASSERT_EQ(ui->createChild(style, CString("ui:style"), CString("style"), false, &settings), nullptr);
    }

    // Reads each output as an attribute by name, the way another object would see it. The braces
    // fill the struct by position, so a new field needs the same place in both lists.
    Outputs outputs() const
    {
        auto text = [this](const char* n) { return utf8(style->getAttrString(n)); };
        return Outputs{text("frame-spread"),
                       text("title-frame-caption-border"),
                       text("title-frame-overlay-spread"),
                       text("meter-inner-border"),
                       text("meter-inner-border-spread"),
                       text("meter-inner-border-spread2"),
                       style->getAttrInt("is-global-light-hidden"),
                       style->getAttrInt("is-shadow-hidden"),
                       style->getAttrDouble("overlay-gradient-opacity"),
                       style->getAttrDouble("scroller-shadow-opacity"),
                       style->getAttrDouble("overlay-texture-opacity"),
                       style->getAttrDouble("overlay-texture-opacity-bg"),
                       text("panel-color"),
                       text("panel-gradient-color")};
    }

    // The last argument is true in calls whose change must reach the style; tests pass false there
    // to write an output without starting a recomputation.
    CError* setSwitch(CDynamicColor* color, const char* brightness)
    {
        return color->setAttr(CString("brightness"), CString(brightness), true);
    }

    CObject* ui = nullptr;
    CDynamicPalette* palette = nullptr;
    CDynamicColor* flat = nullptr;
    CDynamicColor* larger = nullptr;
    CDynamicColor* meter = nullptr;
    CStyle* style = nullptr;
};

// Expected outputs with the flat switch on, the other two off, textures off, and shadows and
// spotlight on. Tests copy it and change only the fields that should move.
const Outputs kDefaults{"1", "B5.5", "-1", "0", "2", "4", 0, 0, 0.0, 0.33, 0.0, 0.0, "Panel", "RealisticPanelGradient"};

TEST_F(StyleTest, DefaultSwitchesGiveAllFourteenOutputs)
{
    makePalette();
    makeStyle();
    EXPECT_EQ(outputs(), kDefaults);
}

TEST_F(StyleTest, ThePalettesSwitchesAloneRecomputeTheOutputs)
{
    makePalette();
    makeStyle();
    // No attribute of the style is set: the palette's update reaches it.
    ASSERT_EQ(setSwitch(flat, "-5"), nullptr);
    Outputs want = kDefaults;
    want.gradientOpacity = 0.66;
    want.textureOpacity = 0.33;
    want.panelColor = "RealisticPanel";
    EXPECT_EQ(outputs(), want);

    ASSERT_EQ(setSwitch(larger, "60"), nullptr);
    ASSERT_EQ(setSwitch(meter, "20"), nullptr);
    // The copy still holds the values for flat off, so the next comparison also shows that the
    // other two switches leave those fields alone.
    want.frameSpread = "0.25";
    want.captionBorder = "B4 R0.5";
    want.overlaySpread = "-1.75";
    want.meterBorder = "1";
    want.meterSpread = "3";
    want.meterSpread2 = "5";
    EXPECT_EQ(outputs(), want);
}

TEST_F(StyleTest, UserSettingsTable)
{
    makePalette();
    makeStyle();
    // Each row is one combination of the four inputs, then the eight outputs they govern. For
    // example, flat off with spotlight off gives a gradient of 1.0, where spotlight on gives 0.66;
    // both rows with textures on name "Panel" and "PanelGradient", whatever the flat switch says.
    const struct {
        bool flatOn;
        const char* textures;
        const char* shadows;
        const char* spotlight;
        int32_t lightHidden, shadowHidden;
        double gradient, scroller, texture, textureBg;
        const char* panel;
        const char* panelGradient;
    } cases[] = {
        {true, "true", "true", "true", 0, 0, 0.0, 0.33, 0.75, 1.0, "Panel", "PanelGradient"},
        {false, "true", "true", "true", 0, 0, 0.66, 0.33, 1.0, 1.0, "Panel", "PanelGradient"},
        {false, "false", "false", "false", 1, 1, 1.0, 0.0, 0.33, 0.0, "RealisticPanel", "RealisticPanelGradient"},
        {true, "false", "false", "true", 0, 1, 0.0, 0.0, 0.0, 0.0, "Panel", "RealisticPanelGradient"},
        {false, "false", "true", "false", 1, 0, 1.0, 0.33, 0.33, 0.0, "RealisticPanel", "RealisticPanelGradient"},
    };
    // The rows share one style, so each sets all four inputs and must not lean on the row before.
    // The steps in between recompute too, but only the final state is compared.
    for (const auto& c : cases) {
        ASSERT_EQ(setSwitch(flat, c.flatOn ? "60" : "-5"), nullptr);
        ASSERT_EQ(style->setAttr(CString("ui-textures"), CString(c.textures), true), nullptr);
        ASSERT_EQ(style->setAttr(CString("ui-shadows"), CString(c.shadows), true), nullptr);
        ASSERT_EQ(style->setAttr(CString("ui-spotlight"), CString(c.spotlight), true), nullptr);
        // Starting afresh from kDefaults also checks that the six border and meter texts do not
        // move.
        Outputs want = kDefaults;
        want.lightHidden = c.lightHidden;
        want.shadowHidden = c.shadowHidden;
        want.gradientOpacity = c.gradient;
        want.scrollerShadow = c.scroller;
        want.textureOpacity = c.texture;
        want.textureOpacityBg = c.textureBg;
        want.panelColor = c.panel;
        want.panelGradientColor = c.panelGradient;
        EXPECT_EQ(outputs(), want) << "flat " << c.flatOn << " textures " << c.textures << " shadows " << c.shadows
                                   << " spotlight " << c.spotlight;
    }
}

TEST_F(StyleTest, WithoutAFlatPanelsColourTheStyleIsFlat)
{
    // A missing colour gives the same outputs as one that is on, whereas a present one at
    // brightness -5 gives "RealisticPanel".
    makePalette(false);
    makeStyle();
    EXPECT_EQ(outputs(), kDefaults);
}

TEST_F(StyleTest, FlatPanelsAttributeOnlyTriggersARecomputation)
{
    makePalette();
    makeStyle();
    // An output changed behind the style's back comes back with the next recomputation, whatever
    // the trigger's value.
    ASSERT_EQ(style->setAttr(CString("panel-color"), CString("Other"), false), nullptr);
    // The value is false while the palette's switch is on, yet the flat outputs are expected: the
    // state comes from the colour, not from this attribute.
    ASSERT_EQ(style->setAttr(CString("ui-flat-panels"), CString("false"), true), nullptr);
    EXPECT_EQ(outputs(), kDefaults);
    ASSERT_EQ(style->setAttr(CString("ui-flat-panels"), CString("true"), true), nullptr);
    EXPECT_EQ(outputs(), kDefaults);
}

TEST_F(StyleTest, AFailingSetEndsTheRecomputationAndKeepsWhatWasSet)
{
    makePalette();
    makeStyle();
    // A dependent whose handler refuses every value of "meter-inner-border".
    test::CProbeObject* dependent = nullptr;
    ASSERT_EQ(ui->createChild(dependent, CString("test:probe"), CString("refuser"), false), nullptr);
    // Setting the expression may itself fail, so that error is released; only the one from the
    // later recomputation is examined.
    releaseError(dependent->setAttr(CString("fail-attr"), CString("{*/ui.style meter-inner-border}"), true));
    // One marker goes into an output set before "meter-inner-border" and one into an output set
    // after it. They show where the recomputation stopped: the first is overwritten with "1", the
    // second keeps its "X".
    ASSERT_EQ(style->setAttr(CString("frame-spread"), CString("X"), false), nullptr);
    ASSERT_EQ(style->setAttr(CString("panel-color"), CString("X"), false), nullptr);

    const std::vector<std::string> lines =
        test::takeErrorLines(style->setAttr(CString("ui-textures"), CString("true"), true));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Attribute refused.");
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_NE(lines[i].find("( "), std::string::npos) << "only location lines follow: " << lines[i];
    bool styleLocation = false;
    // Searching backwards from position 0 can match only at the start of the string, so this is a
    // prefix test.
    for (const std::string& line : lines)
        styleLocation = styleLocation || (line.rfind("Sources/UI/CStyle(", 0) == 0 &&
                                          line.find(") // ui.style") != std::string::npos);
    EXPECT_TRUE(styleLocation) << "a location line of the style with its name";
    EXPECT_EQ(utf8(style->getAttrString("frame-spread")), "1");
    EXPECT_EQ(utf8(style->getAttrString("panel-color")), "X");
}

TEST_F(StyleTest, MissingWindowDataIsReportedAndTheOutputsStillSet)
{
    makePalette();
    // The data goes before the style is made, and the recorder starts in between, so the recorded
    // lines do not include the removal.
    ui->findChild(CString("window-shared-data"))->destroy();
    test::CRecordingConsole console;
    makeStyle();
    EXPECT_EQ(outputs(), kDefaults);
    EXPECT_FALSE(console.lines().empty());
}

} // namespace
} // namespace zel
