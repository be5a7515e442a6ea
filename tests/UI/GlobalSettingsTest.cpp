/*
 * Checks how text attributes become the numeric fields of CGlobalSettings, and how CHIDInfo keeps
 * its record of pointer, buttons and modifiers. The settings tests write through setAttr and read
 * the public fields straight afterwards, so the conversion has to be done by the time setAttr
 * returns. The pointer tests need no object tree: they feed a bare CHIDInfo from parameter maps, a
 * fake window system or movePointer. Within a test the same object is used throughout, so later
 * expectations depend on what earlier steps left behind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Core/CAttrMap.h"
#include "UI/CGlobalSettings.h"
#include "UI/CHIDInfo.h"
#include "UI/CHIDInfoUpdateHandler.h"
#include "EditorServiceCreators.h"
#include "support/CFakeWindowSystem.h"
#include "support/CObjectTestKit.h"

namespace zel {
namespace {

class GlobalSettingsTest : public test::ObjectTreeTest {
protected:
    void SetUp() override
    {
        // The creators are registered before anything is built, since the settings object below is
        // created by its type name.
        test::registerEditorServiceCreators();
        ObjectTreeTest::SetUp();
        ASSERT_EQ(root->createChild(settings, CString("ui:global-settings"), CString("global-settings"), false),
                  nullptr);
    }

    void set(const char* name, const char* text)
    {
        // A failed ASSERT here leaves this helper, not the calling test, which carries on with its
        // own expectations; the attribute name in the message tells which write failed.
        ASSERT_EQ(settings->setAttr(CString(name), CString(text), true), nullptr) << name;
    }

    CGlobalSettings* settings = nullptr;
};

TEST_F(GlobalSettingsTest, PrecisionsBecomeFactorsAtBothEnds)
{
    // The wanted values lie on a geometric curve between the two ends, low * (high /
    // low)^precision: for the wheel at 0.5 that is 0.2 * (0.005 / 0.2)^0.5 = 0.031623, where a
    // straight line would give 0.1025.
    const struct {
        const char* name;
        const char* value;
        double CGlobalSettings::*field;
        double want;
    } cases[] = {
        {"drag-precision", "0", &CGlobalSettings::dragPrecisionFactor, 0.05},
        {"drag-precision", "1", &CGlobalSettings::dragPrecisionFactor, 0.001},
        {"shift-key-precision", "0", &CGlobalSettings::shiftKeyPrecisionFactor, 2.0 / 3.0},
        {"shift-key-precision", "1", &CGlobalSettings::shiftKeyPrecisionFactor, 0.1},
        {"mouse-wheel-precision", "0", &CGlobalSettings::mouseWheelPrecisionFactor, 0.2},
        {"mouse-wheel-precision", "1", &CGlobalSettings::mouseWheelPrecisionFactor, 0.005},
        // The shared attributes' defaults.
        {"drag-precision", "0.8", &CGlobalSettings::dragPrecisionFactor, 0.0021867},
        {"shift-key-precision", "0.5", &CGlobalSettings::shiftKeyPrecisionFactor, 0.2582},
        {"mouse-wheel-precision", "0.5", &CGlobalSettings::mouseWheelPrecisionFactor, 0.031623},
        // Not a number: precision 0.
        {"drag-precision", "fine", &CGlobalSettings::dragPrecisionFactor, 0.05},
        {"mouse-wheel-precision", "", &CGlobalSettings::mouseWheelPrecisionFactor, 0.2},
        // Outside the settings window's range: held at its ends, never 0 or infinity.
        {"drag-precision", "-1000", &CGlobalSettings::dragPrecisionFactor, 0.05},
        {"shift-key-precision", "1e300", &CGlobalSettings::shiftKeyPrecisionFactor, 0.1},
    };
    // The rows share one object and their order counts: "fine" follows drag precision 0.8, so a
    // setter that kept the old factor on bad text would leave 0.0021867 and fail against 0.05.
    for (const auto& c : cases) {
        set(c.name, c.value);
        const double got = settings->*c.field;
        // The tolerance is relative, one part in ten thousand of the wanted value, because the
        // factors span from 0.001 to 0.67 and one absolute tolerance would be too loose for the
        // small ones.
        EXPECT_NEAR(got, c.want, c.want * 1e-4) << c.name << " " << c.value;
    }
    // The ends are exact enough for a control's arithmetic, not only close.
    EXPECT_DOUBLE_EQ(CGlobalSettings::dragFactorOf(1.0), 0.001);
    EXPECT_DOUBLE_EQ(CGlobalSettings::shiftKeyFactorOf(0.0), 2.0 / 3.0);
}

TEST_F(GlobalSettingsTest, SwitchesAndFrameRate)
{
    // Before the document's values: the shared defaults' switches.
    EXPECT_EQ(settings->isCurveDragAddsPoints, 1);
    EXPECT_EQ(settings->showKnobLabels, 1);
    EXPECT_EQ(settings->isTabletMode, 0);

    set("tablet-mode", "true");
    set("radial-knob-mode", "1");
    set("show-knob-labels", "false");
    set("frames-per-second", "60");
    EXPECT_EQ(settings->isTabletMode, 1);
    EXPECT_EQ(settings->isRadialKnobMode, 1);
    // This switch starts at 1, so a 0 here proves that the attribute was read.
    EXPECT_EQ(settings->showKnobLabels, 0);
    EXPECT_EQ(settings->framesPerSecond, 60);

    // What does not convert clears the flag and zeroes the rate.
    set("tablet-mode", "perhaps");
    set("frames-per-second", "fast");
    // Both fields were non-zero just before, which tells clearing apart from leaving the old value
    // in place.
    EXPECT_EQ(settings->isTabletMode, 0);
    EXPECT_EQ(settings->framesPerSecond, 0);
}

// Builds the map that an input event carries, with flags as the integers 0 and 1. The right button
// is fixed at 0, so these events can't cover it.
CAttrMap eventParams(double x, double y, bool buttonL, bool alt, bool ctrl, bool shift)
{
    CAttrMap p;
    p.setDouble("x", x);
    p.setDouble("y", y);
    p.setInt("is-button-l", buttonL ? 1 : 0);
    p.setInt("is-button-r", 0);
    p.setInt("is-alt", alt ? 1 : 0);
    p.setInt("is-ctrl", ctrl ? 1 : 0);
    p.setInt("is-shift", shift ? 1 : 0);
    return p;
}

TEST(HIDInfo, EachEventKindChangesOnlyItsFields)
{
    CHIDInfo hid;
    CAttrMap press = eventParams(100.5, 40.0, true, true, false, true);
    // The second argument tells a mouse event (false) from a drop (true); a mouse event takes over
    // position, buttons and modifiers together.
    hid.updateFromParams(&press, false);
    EXPECT_EQ(hid.x, 100.5);
    EXPECT_EQ(hid.lastY, 40.0);
    EXPECT_EQ(hid.isButtonL, 1);
    EXPECT_EQ(hid.isAlt, 1);
    EXPECT_EQ(hid.isShift, 1);

    // A key event: the three modifiers, nothing else.
    CAttrMap key = eventParams(-7.0, -7.0, false, false, true, false);
    // The map also holds position -7 and a released left button, which would show up below if more
    // than the modifiers were copied.
    hid.updateModifiersFromParams(&key);
    EXPECT_EQ(hid.isAlt, 0);
    EXPECT_EQ(hid.isCtrl, 1);
    EXPECT_EQ(hid.isShift, 0);
    EXPECT_EQ(hid.isButtonL, 1);
    EXPECT_EQ(hid.x, 100.5);

    // A drop: the position (and its last position), not the buttons or modifiers.
    CAttrMap drop = eventParams(3.0, 4.0, false, true, false, true);
    // Each flag in this map is the opposite of what the record holds, so one copied by mistake
    // changes an expectation below.
    hid.updateFromParams(&drop, true);
    EXPECT_EQ(hid.x, 3.0);
    EXPECT_EQ(hid.y, 4.0);
    EXPECT_EQ(hid.lastX, 3.0);
    EXPECT_EQ(hid.isButtonL, 1);
    EXPECT_EQ(hid.isCtrl, 1);
    EXPECT_EQ(hid.isAlt, 0);

    // Missing or unusable coordinates read as 0.
    CAttrMap junk;
    junk.setText("x", "left");
    junk.setDouble("y", INFINITY);
    // The drop before left 3 and 4 in the record, so the zeros show that bad coordinates overwrite
    // the position instead of being skipped.
    hid.updateFromParams(&junk, true);
    EXPECT_EQ(hid.x, 0.0);
    EXPECT_EQ(hid.y, 0.0);
}

TEST(HIDInfo, SystemReadingKeepsTheLastPositionUnlessAsked)
{
    CHIDInfo hid;
    hid.x = hid.lastX = 10.0;
    test::CFakeWindowSystem now;
    now.pointer.x = 50.0;
    now.pointer.isCtrl = true;
    now.pointer.isButtonR = true;
    // The host's mouse wheel: modifiers and buttons only.
    hid.updateFromSystem(now, false, false);
    EXPECT_EQ(hid.x, 10.0);
    EXPECT_EQ(hid.isCtrl, 1);
    EXPECT_EQ(hid.isButtonR, 1);
    // The first flag asks for the position, the second for the last position as well. With the
    // second off, x moves to 50 while lastX stays at 10, which leaves a delta of 40.
    hid.updateFromSystem(now, true, false);
    EXPECT_EQ(hid.x, 50.0);
    EXPECT_EQ(hid.lastX, 10.0);
    hid.updateFromSystem(now, true, true);
    EXPECT_EQ(hid.lastX, 50.0);

    // A pointer on another screen of the display cannot be read: the record stays.
    now.pointerReadable = false;
    now.pointer.x = 99.0;
    now.pointer.isCtrl = false;
    hid.updateFromSystem(now, true, true);
    EXPECT_EQ(hid.x, 50.0);
    EXPECT_EQ(hid.isCtrl, 1);
}

// Logs the last position, not the current one, so the log proves that it already equals the new
// position while handlers are being told. Setting drop makes the handler unregister another one
// from inside the callback, in the middle of the walk over the list.
class RecordingHIDHandler : public CHIDInfoUpdateHandler {
public:
    RecordingHIDHandler(CHIDInfo& h, std::vector<std::string>& l, const char* n) : hid(h), log(l), name(n) {}
    void onHIDInfoUpdate() override
    {
        log.push_back(name + " " + std::to_string(int(hid.lastX)) + "," + std::to_string(int(hid.lastY)));
        if (drop != nullptr)
            hid.removeUpdateHandler(drop);
    }

    CHIDInfo& hid;
    std::vector<std::string>& log;
    std::string name;
    CHIDInfoUpdateHandler* drop = nullptr;
};

TEST(HIDInfo, ProgramMoveTellsEveryHandlerTheNewPositionInOrder)
{
    CHIDInfo hid;
    std::vector<std::string> log;
    RecordingHIDHandler a(hid, log, "a"), b(hid, log, "b"), c(hid, log, "c");
    hid.addUpdateHandler(&a);
    hid.addUpdateHandler(&b);
    hid.addUpdateHandler(&b); // once only
    hid.addUpdateHandler(&c);
    hid.movePointer(120.0, 80.0);
    EXPECT_EQ(log, (std::vector<std::string>{"a 120,80", "b 120,80", "c 120,80"}));
    EXPECT_EQ(hid.x, 120.0);

    // A handler that unregisters a later one (which may then be gone) keeps it from being told.
    log.clear();
    a.drop = &c;
    hid.movePointer(1.0, 2.0);
    EXPECT_EQ(log, (std::vector<std::string>{"a 1,2", "b 1,2"}));
    // Two are left, a and b: had the second registration of b been stored, the count would be 3.
    EXPECT_EQ(hid.updateHandlers.getCount(), 2);
}

} // namespace
} // namespace zel
