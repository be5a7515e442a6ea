#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/CResourceMap.h"
#include "Core/CXMLData.h"
#include "UI/CDynamicColor.h"
#include "UI/CTextEditor.h"
#include "UI/CUIParam.h"
#include "UI/CViewArea.h"
#include "UI/ControlsWindowsTestKit.h"
#include "support/CRecordingConsole.h"

namespace zel {
extern const CResourceRow controlsWindowsXmlTable[];
}

namespace zel::test {
namespace {

using Log = std::vector<std::string>;

// The colour editor of the test document over four colours of the palette: "Panel" (brightness,
// contrast, opacity and tone editable), "Lamp" (an on/off colour: b and e, range -5 to 60),
// "Fixed" (only its opacity) and "Flat" (brightness and tone, a range of zero width). Paragraph 0
// of the list is a heading.
class ColorPickerTest : public ControlsWindowsTest {
protected:
    void SetUp() override
    {
        ControlsWindowsTest::SetUp();
        addColor("Panel", {{"tone", "ff0000"}, {"brightness", "2.6"}, {"contrast", "0.5"}, {"opacity", "0.8"},
                           {"editable-features", "bcot"}});
        addColor("Lamp", {{"tone", "00ff00"}, {"brightness", "60"}, {"editable-features", "be"},
                          {"editable-brightness-min", "-5"}, {"editable-brightness-max", "60"}});
        addColor("Fixed", {{"tone", "0000ff"}, {"opacity", "1"}, {"editable-features", "o"}});
        addColor("Flat", {{"tone", "808080"}, {"brightness", "3"}, {"editable-features", "bt"},
                          {"editable-brightness-min", "10"}, {"editable-brightness-max", "10"}});
        CResourceMap::loadTable(controlsWindowsXmlTable);
        ASSERT_EQ(takeErrorLines(loadXMLData(ui, CString("ControlsColorEditor.xml"), false)), Log{});
        picker = dynamic_cast<CColorPicker*>(viewAt("color-editor.picker"));
        ASSERT_NE(picker, nullptr);
        window = dynamic_cast<CWindowRenderer*>(ui->findObject(CString(".color-editor.window-renderer")));
        ASSERT_NE(fakeOf(window), nullptr);
        pump();
        takeLog();
    }

    void addColor(const char* name, std::vector<std::pair<const char*, const char*>> attrs)
    {
        CAttrMap map;
        map.setText(CString("palette"), CString("ui.palette"));
        map.setText(CString("gradient-size"), CString("1"));
        for (const auto& [key, value] : attrs)
            map.setText(CString(key), CString(value));
        CDynamicColor* made = nullptr;
        ASSERT_EQ(takeErrorLines(palette->createChild(made, CString("ui:dynamic-color"), CString(name), false, nullptr, &map)),
                  Log{});
    }

    template <class T = CView>
    T* at(const std::string& path)
    {
        return dynamic_cast<T*>(ui->findObject(CString((".color-editor.picker." + path).c_str())));
    }
    CObject* color(const char* name) { return palette->findObject(CString((std::string(".") + name).c_str())); }
    std::string text(CObject* o, const char* attr) { return utf8(o->getAttrString(attr)); }
    CUIParam* param(const char* group) { return at<CUIParam>(std::string(group) + ".slider.ui-param"); }
    // The slider of a group moved to a position, as the slider writes it.
    void slide(const char* group, double position)
    {
        CUIParamValues values;
        values[0] = position;
        param(group)->setPlainValues(0, 0, values);
    }

    // A click on a paragraph of the colour list.
    void choose(int32_t paragraph)
    {
        auto* list = at<CTextView>("list");
        list->getEditor()->selectParagraph(paragraph);
        ASSERT_EQ(takeErrorLines(list->sendEvent(CString("selected-paragraph-changed"), false)), Log{});
    }
    // The write-back timer's tick, by hand.
    void tick()
    {
        CObject* timer = ui->findObject(CString(".color-editor.write-timer"));
        ASSERT_EQ(takeErrorLines(timer->sendEvent(CString("tick"), false)), Log{});
    }
    // The pointer at a window point (the window stands at (100, 100)), then the event.
    void mouse(const char* event, double x, double y)
    {
        windowData->hidInfo.x = 100.0 + x;
        windowData->hidInfo.y = 100.0 + y;
        CAttrMap params;
        params.setDouble(CString("x"), x);
        params.setDouble(CString("y"), y);
        ASSERT_EQ(takeErrorLines(picker->runEvent(CString(event), &params)), Log{}) << event;
    }
    // A marker's place relative to its square or strip after the layout pass, window pixels.
    std::pair<double, double> markerOffset(const char* owner)
    {
        EXPECT_EQ(takeErrorLines(viewAt("color-editor")->area->updateTree()), Log{});
        const double* outer = at(owner)->area->getTotalRect();
        const double* marker = at(std::string(owner) + ".marker")->area->getTotalRect();
        return {marker[0] - outer[0], marker[1] - outer[1]};
    }
    std::string fillRGB()
    {
        const uint8_t* shade = at<CColorFill>("fill")->color.getShadeTable();
        if (shade == nullptr)
            return "none";
        char out[8];
        std::snprintf(out, sizeof out, "%02x%02x%02x", shade[255 * 4], shade[255 * 4 + 1], shade[255 * 4 + 2]);
        return out;
    }

    CColorPicker* picker = nullptr;
    CWindowRenderer* window = nullptr;
};

TEST_F(ColorPickerTest, AChosenColourIsLoadedIntoTheControls)
{
    CRecordingConsole console;
    choose(1);
    EXPECT_EQ(text(at("group-tone.hex"), "title"), "ff0000");
    EXPECT_EQ(param("group-brightness")->getAttrDouble("shared-attribute-value"), (2.6 + 25.0) / 50.0);
    EXPECT_EQ(param("group-contrast")->getAttrDouble("shared-attribute-value"), 0.5);
    EXPECT_EQ(param("group-opacity")->getAttrDouble("shared-attribute-value"), 0.8);
    EXPECT_EQ(at("group-enabled.box.checkbox")->getAttrInt("is-active"), 1) << "brightness 2.6 is on";
    EXPECT_EQ(at("group-enabled.box")->getAttrInt("checked"), 1);
    for (const char* v : {"square", "strip", "group-brightness", "group-contrast", "group-enabled", "group-opacity", "group-tone"})
        EXPECT_EQ(at(v)->getAttrInt("opacity"), 1) << v;
    EXPECT_EQ(at("square.marker")->getAttrInt("is-hidden"), 0);
    EXPECT_EQ(at("group-brightness")->getAttrInt("is-hidden"), 0);
    EXPECT_EQ(at("group-enabled")->getAttrInt("is-hidden"), 1);

    // "ff0000": hue 0, saturation 1, value 1; the markers' outer borders 256 - 15 and -15 on the
    // square, 0 on the strip (hue 0 is its bottom end); the fill red.
    EXPECT_EQ(picker->model.saturation, 1.0);
    EXPECT_EQ(picker->model.value, 1.0);
    EXPECT_EQ(markerOffset("square"), (std::pair<double, double>{241.0, -15.0}));
    EXPECT_EQ(markerOffset("strip"), (std::pair<double, double>{0.0, 0.0}));
    EXPECT_EQ(fillRGB(), "ff0000");

    // The heading and an index beyond the list choose nothing.
    choose(0);
    EXPECT_EQ(text(at("group-tone.hex"), "title"), "ff0000");
    choose(9);
    EXPECT_EQ(text(at("group-tone.hex"), "title"), "ff0000");
    EXPECT_EQ(console.lines(), Log{}) << "every control was found";
}

// Loading keeps the brightness pending: the first tick writes the slider's brightness back as a
// whole number. Control changes are written at the next tick, once.
TEST_F(ColorPickerTest, TicksWriteTheControlsChangesIntoTheColour)
{
    choose(1);
    tick();
    CObject* panel = color("Panel");
    EXPECT_EQ(text(panel, "brightness"), "3");
    EXPECT_EQ(text(panel, "contrast"), "0.5") << "not pending after the load";
    EXPECT_EQ(text(panel, "tone"), "ff0000");

    slide("group-brightness", 0.75);
    slide("group-contrast", 0.25);
    slide("group-opacity", 0.4);
    EXPECT_EQ(text(panel, "brightness"), "3") << "nothing before the tick";
    tick();
    EXPECT_EQ(text(panel, "brightness"), "13"); // -25 + 0.75 * 50 = 12.5, away from zero
    EXPECT_EQ(panel->getAttrDouble("contrast"), 0.75);
    EXPECT_EQ(panel->getAttrDouble("opacity"), 0.4);

    // Nothing pending: nothing written.
    ASSERT_EQ(takeErrorLines(panel->setAttr(CString("brightness"), CString("7"), true)), Log{});
    tick();
    EXPECT_EQ(text(panel, "brightness"), "7");

    // A palette update from the parameter loads the colour again.
    ASSERT_EQ(takeErrorLines(panel->setAttr(CString("tone"), CString("0000ff"), true)), Log{});
    ASSERT_EQ(takeErrorLines(palette->sendEvent(CString("palette-updated-from-param"), false)), Log{});
    EXPECT_EQ(text(at("group-tone.hex"), "title"), "0000ff");
    EXPECT_EQ(fillRGB(), "0000ff");
}

// Square and strip: presses and drags set saturation and value or the hue; the tick composes
// the colour into the readout and the colour's tone. The square is at (10, 10), the strip at
// (280, 10), both 256 tall, at scale 1.
TEST_F(ColorPickerTest, DragsOnTheSquareAndTheStripEditTheTone)
{
    choose(1);
    tick();
    mouse("mouse-press", 10 + 64, 10 + 192);
    EXPECT_EQ(picker->model.saturation, 0.25);
    EXPECT_EQ(picker->model.value, 0.25);
    EXPECT_EQ(takeLog(), Log{}) << "a press on the square runs no bound command";
    tick();
    // Red 1 * 0.25 * 255 = 63.75 -> 0x40; green and blue (1 - 0.25) * 0.25 * 255 = 47.8 -> 0x30.
    EXPECT_EQ(text(at("group-tone.hex"), "title"), "403030");
    EXPECT_EQ(text(color("Panel"), "tone"), "403030");
    EXPECT_EQ(markerOffset("square"), (std::pair<double, double>{64.0 - 15.0, 192.0 - 15.0}));

    // Beyond the square's right edge and above it: saturation 1, value 1.
    mouse("mouse-move", 400, -50);
    tick();
    EXPECT_EQ(text(color("Panel"), "tone"), "ff0000");
    mouse("mouse-release", 400, -50);
    mouse("mouse-move", 10 + 64, 10 + 192);
    EXPECT_EQ(picker->model.saturation, 1.0) << "the drag ended";

    // Mid-strip: hue 0.5, cyan; the fill follows at once, the colour at the tick.
    mouse("mouse-press", 280 + 5, 10 + 128);
    EXPECT_EQ(fillRGB(), "00ffff");
    EXPECT_EQ(markerOffset("strip"), (std::pair<double, double>{0.0, -128.0}));
    tick();
    EXPECT_EQ(text(color("Panel"), "tone"), "00ffff");
    // Below the strip: hue 0, red.
    mouse("mouse-move", 280 + 5, 400);
    EXPECT_EQ(fillRGB(), "ff0000");
    mouse("mouse-release", 280 + 5, 400);

    // Elsewhere a press runs the bound commands.
    mouse("mouse-press", 500, 300);
    EXPECT_EQ(takeLog(), Log{"take-screenshot color-editor.probe"});
}

TEST_F(ColorPickerTest, AColourWithoutAnEditableToneShowsNoSquareAndTakesNoTone)
{
    choose(3);
    EXPECT_EQ(at("square")->getAttrInt("opacity"), 0);
    EXPECT_EQ(at("strip")->getAttrInt("opacity"), 0);
    EXPECT_EQ(at("square.marker")->getAttrInt("is-hidden"), 1);
    EXPECT_EQ(at("strip.marker")->getAttrInt("is-hidden"), 1);
    EXPECT_EQ(at("group-tone")->getAttrInt("opacity"), 0);
    EXPECT_EQ(at("group-opacity")->getAttrInt("opacity"), 1);

    // A press on the square does nothing, not even the bound command.
    mouse("mouse-press", 10 + 64, 10 + 64);
    EXPECT_EQ(picker->isSquareDrag, 0);
    EXPECT_EQ(takeLog(), Log{});
    mouse("mouse-release", 10 + 64, 10 + 64);
    // Text typed into the readout stays out of the colour; with an editable tone it goes in.
    CReadOut* hex = at<CReadOut>("group-tone.hex");
    ASSERT_EQ(takeErrorLines(hex->setAttr(CString("title"), CString("123456"), true)), Log{});
    ASSERT_EQ(takeErrorLines(hex->sendEvent(CString("text-changed"), false)), Log{});
    tick();
    EXPECT_EQ(text(color("Fixed"), "tone"), "0000ff");
    choose(1);
    ASSERT_EQ(takeErrorLines(hex->setAttr(CString("title"), CString("123456"), true)), Log{});
    ASSERT_EQ(takeErrorLines(hex->sendEvent(CString("text-changed"), false)), Log{});
    EXPECT_EQ(text(color("Panel"), "tone"), "123456");
}

// An on/off colour shows the checkbox instead of the slider; the checkbox writes the range's
// maximum or minimum as brightness.
TEST_F(ColorPickerTest, TheCheckboxOfAnOnOffColourWritesItsMaximumOrMinimum)
{
    choose(2);
    EXPECT_EQ(at("group-brightness")->getAttrInt("is-hidden"), 1);
    EXPECT_EQ(at("group-enabled")->getAttrInt("is-hidden"), 0);
    EXPECT_EQ(at("group-enabled")->getAttrInt("opacity"), 1);
    EXPECT_EQ(at("group-enabled.box.checkbox")->getAttrInt("is-active"), 1);
    slide("group-brightness", 0.1);
    tick();
    CObject* lamp = color("Lamp");
    EXPECT_EQ(lamp->getAttrDouble("brightness"), 60.0) << "the slider is not used";

    ASSERT_EQ(takeErrorLines(at("group-enabled.box.checkbox")->setAttrInt(CString("is-active"), 0, true)), Log{});
    tick();
    EXPECT_EQ(lamp->getAttrDouble("brightness"), -5.0);
    ASSERT_EQ(takeErrorLines(at("group-enabled.box.checkbox")->setAttrInt(CString("is-active"), 1, true)), Log{});
    tick();
    EXPECT_EQ(lamp->getAttrDouble("brightness"), 60.0);
}

// A range of zero width puts the slider at 0 and writes the minimum back, never NaN.
TEST_F(ColorPickerTest, ABrightnessRangeWithoutWidthWritesItsMinimum)
{
    choose(4);
    EXPECT_EQ(param("group-brightness")->getAttrDouble("shared-attribute-value"), 0.0);
    tick();
    EXPECT_EQ(text(color("Flat"), "brightness"), "10");
}

// Before a colour is chosen the tone is not editable and a tick has no colour to write.
TEST_F(ColorPickerTest, BeforeAColourIsChosenNothingIsWritten)
{
    CRecordingConsole console;
    mouse("mouse-press", 10 + 64, 10 + 64);
    EXPECT_EQ(picker->isSquareDrag, 0);
    EXPECT_EQ(takeLog(), Log{});
    tick();
    EXPECT_EQ(console.lines(), Log{"target null // ui.color-editor.picker"});
    EXPECT_EQ(picker->isColorPending, 1) << "kept for a colour to come";
}

} // namespace
} // namespace zel::test
