/*
 * Turns the attribute values of the user's interface preferences into plain fields that need no
 * further conversion. declareAttributes ties each attribute name to a setter; a setter passes its
 * value through precisionOf or flagOf, or reads an integer, and overwrites one field. The three
 * precision setters add a second step, a static function that maps 0 ... 1 to a factor. No setter
 * reads another field, so the attributes may arrive in any order.
 */
#include "UI/CGlobalSettings.h"

#include <cmath>

namespace zel {

namespace {

// The normalised precision of a value: 0 when it does not convert. The settings window only
// gives 0 ... 1; the shared setting is an outside file, and a value far outside would make a
// factor of 0 or infinity, which no control can use.
double precisionOf(CAttrValue* value)
{
    bool ok = false;
    const double v = value->asDouble(&ok);
    // An infinity is refused here rather than clamped below, so it gives 0 and not 1.
    if (!ok || !std::isfinite(v))
        return 0.0;
    // A finite value outside the range goes to the nearer end: 1.7 becomes 1 and -3 becomes 0.
    return std::fmin(std::fmax(v, 0.0), 1.0);
}

uint8_t flagOf(CAttrValue* value)
{
    bool ok = false;
    const bool on = value->asBool(&ok);
    // The conversion must succeed and give true; a failed one clears the flag whatever on holds.
    return ok && on ? 1 : 0;
}

} // namespace

void CGlobalSettings::declareAttributes(CClassDescriptor* descriptor)
{
    CObject::declareAttributes(descriptor);
    static const CSchemaEntry schema[] = {
        ZEL_ATTR(CGlobalSettings, "drag-precision", setDragPrecision),
        ZEL_ATTR(CGlobalSettings, "frames-per-second", setFramesPerSecond),
        ZEL_ATTR(CGlobalSettings, "is-curve-drag-adds-points", setCurveDragAddsPoints),
        ZEL_ATTR(CGlobalSettings, "is-eq-auto-click", setEqAutoClick),
        ZEL_ATTR(CGlobalSettings, "is-mouse-wheel-on-lists", setMouseWheelOnLists),
        ZEL_ATTR(CGlobalSettings, "mouse-wheel-precision", setMouseWheelPrecision),
        ZEL_ATTR(CGlobalSettings, "radial-knob-mode", setRadialKnobMode),
        ZEL_ATTR(CGlobalSettings, "shift-key-precision", setShiftKeyPrecision),
        ZEL_ATTR(CGlobalSettings, "show-knob-labels", setShowKnobLabels),
        ZEL_ATTR(CGlobalSettings, "show-preset-selector", setShowPresetSelector),
        ZEL_ATTR(CGlobalSettings, "show-virtual-keyboard", setShowVirtualKeyboard),
        ZEL_ATTR(CGlobalSettings, "tablet-mode", setTabletMode),
    };
    descriptor->declare(schema);
}

// The factors are exponential in v, written as exp(ln a + v ln b) so that both ends come out
// as the settings window labels them.
double CGlobalSettings::dragFactorOf(double v) noexcept
{
    // This is 0.05 * 0.02^v: v = 0 gives 0.05, 0.5 about 0.0071 and 1 gives 0.001, so a higher
    // precision means a smaller factor.
    return std::exp(std::log(0.05) + v * std::log(0.02));
}

double CGlobalSettings::mouseWheelFactorOf(double v) noexcept
{
    // This is 0.2 * 0.025^v: 0.2 at v = 0, about 0.032 at 0.5 and 0.005 at 1.
    return std::exp(std::log(0.2) + v * std::log(0.025));
}

double CGlobalSettings::shiftKeyFactorOf(double v) noexcept
{
    // The reciprocal of 1.5 * (20/3)^v: about 0.67 at v = 0, 0.26 at 0.5 and 0.1 at 1. Without the
    // division it would rise with the precision, from 1.5 to 10, unlike the other two factors.
    return 1.0 / std::exp(std::log(1.5) + v * std::log(20.0 / 3.0));
}

CError* CGlobalSettings::setDragPrecision(CAttrValue* value)
{
    dragPrecisionFactor = dragFactorOf(precisionOf(value));
    return nullptr;
}

CError* CGlobalSettings::setFramesPerSecond(CAttrValue* value)
{
    bool ok = false;
    const int32_t fps = value->asInt(&ok);
    // No range is applied, so readers of the field can meet 0 and negative numbers too.
    framesPerSecond = ok ? fps : 0;
    return nullptr;
}

CError* CGlobalSettings::setCurveDragAddsPoints(CAttrValue* value)
{
    isCurveDragAddsPoints = flagOf(value);
    return nullptr;
}

CError* CGlobalSettings::setEqAutoClick(CAttrValue* value)
{
    isEqAutoClick = flagOf(value);
    return nullptr;
}

CError* CGlobalSettings::setMouseWheelOnLists(CAttrValue* value)
{
    isMouseWheelOnLists = flagOf(value);
    return nullptr;
}

CError* CGlobalSettings::setMouseWheelPrecision(CAttrValue* value)
{
    mouseWheelPrecisionFactor = mouseWheelFactorOf(precisionOf(value));
    return nullptr;
}

CError* CGlobalSettings::setRadialKnobMode(CAttrValue* value)
{
    isRadialKnobMode = flagOf(value);
    return nullptr;
}

CError* CGlobalSettings::setShiftKeyPrecision(CAttrValue* value)
{
    shiftKeyPrecisionFactor = shiftKeyFactorOf(precisionOf(value));
    return nullptr;
}

CError* CGlobalSettings::setShowKnobLabels(CAttrValue* value)
{
    showKnobLabels = flagOf(value);
    return nullptr;
}

CError* CGlobalSettings::setShowPresetSelector(CAttrValue* value)
{
    showPresetSelector = flagOf(value);
    return nullptr;
}

CError* CGlobalSettings::setShowVirtualKeyboard(CAttrValue* value)
{
    showVirtualKeyboard = flagOf(value);
    return nullptr;
}

CError* CGlobalSettings::setTabletMode(CAttrValue* value)
{
    isTabletMode = flagOf(value);
    return nullptr;
}

} // namespace zel
