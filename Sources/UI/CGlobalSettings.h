#pragma once

#include <cstdint>

#include "Core/CObject.h"

namespace zel {

// The user's global interface preferences ("ui.global-settings") as the numbers controls use:
// the three precisions become multiplying factors, the switches flags. The document binds
// every attribute to the shared attribute of the same name, so all editors follow one setting.
//
// Main thread only; controls read the fields directly.
class CGlobalSettings : public CObject {
public:
    // The twelve handlers, in schema order. None fails: a value that does not convert gives the
    // factor of precision 0, the integer 0 or a cleared flag.
    virtual CError* setDragPrecision(CAttrValue* value);
    virtual CError* setFramesPerSecond(CAttrValue* value);
    virtual CError* setCurveDragAddsPoints(CAttrValue* value);
    virtual CError* setEqAutoClick(CAttrValue* value);
    virtual CError* setMouseWheelOnLists(CAttrValue* value);
    virtual CError* setMouseWheelPrecision(CAttrValue* value);
    virtual CError* setRadialKnobMode(CAttrValue* value);
    virtual CError* setShiftKeyPrecision(CAttrValue* value);
    virtual CError* setShowKnobLabels(CAttrValue* value);
    virtual CError* setShowPresetSelector(CAttrValue* value);
    virtual CError* setShowVirtualKeyboard(CAttrValue* value);
    virtual CError* setTabletMode(CAttrValue* value);

    static void declareAttributes(CClassDescriptor* descriptor);

    // The factors of a normalised precision v (0 ... 1 in the settings window).
    static double dragFactorOf(double v) noexcept;
    static double mouseWheelFactorOf(double v) noexcept;
    static double shiftKeyFactorOf(double v) noexcept;

    double dragPrecisionFactor = 0.0;
    // Until the document sets it: the shared attribute's default.
    int32_t framesPerSecond = 40;
    uint8_t isCurveDragAddsPoints = 1;
    uint8_t isEqAutoClick = 0;
    uint8_t isMouseWheelOnLists = 0;
    uint8_t isRadialKnobMode = 0;
    uint8_t showKnobLabels = 1;
    uint8_t showPresetSelector = 0;
    uint8_t showVirtualKeyboard = 1;
    uint8_t isTabletMode = 0;
    double mouseWheelPrecisionFactor = 0.0;
    double shiftKeyPrecisionFactor = 0.0;
};

} // namespace zel
