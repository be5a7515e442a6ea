/*
 * Stores a fraction and shows it times 100, leaving the position mapping to the base class. The
 * parameter's switch word is looked up before any number is parsed or printed. The factor 0.01 on
 * input and 100 on output must stay paired across the text and display methods.
 */
#include "Audio/Converters/CAudioParamConverterPercent.h"

#include "Audio/CAudioParamInfo.h"

namespace zel {

double CAudioParamConverterPercent::textToValue(const CAudioParamInfo& info, int32_t index, const CString& text,
                                                bool* ok) const
{
    double v = 0.0;
    bool accepted = info.findSwitchValue(text, v);
    if (!accepted) {
        const double p = text.toDouble(&accepted);
        // Typing 50 gives 0.5. The lower bound is a plain fraction already, so it is not scaled.
        v = accepted ? 0.01 * p : lowerBound(info, index);
    }
    if (ok != nullptr)
        *ok = accepted;
    return clampToRange(info, index, v);
}

double CAudioParamConverterPercent::textToRawValue(const CAudioParamInfo& info, int32_t index, const CString& text,
                                                   bool* ok) const
{
    double v = 0.0;
    if (info.findSwitchValue(text, v)) {
        if (ok != nullptr)
            *ok = true;
        // Only the switch value is clamped in the raw reading; a typed 250 comes back as 2.5
        // whatever the bounds are.
        return clampToRange(info, index, v);
    }
    bool accepted = false;
    const double p = text.toDouble(&accepted);
    if (ok != nullptr)
        *ok = accepted;
    return accepted ? 0.01 * p : 0.0;
}

void CAudioParamConverterPercent::valueToText(CString& out, const CAudioParamInfo& info, int32_t, CAudioParamData*,
                                              int32_t form, double value) const
{
    if (info.findSwitchName(out, value))
        return;
    // A value of 0.256 prints "26" in the compact form and "25.6" in the others.
    const double p = 100.0 * value;
    if (normaliseForm(form) == kFormCompact)
        out = CString::fromInt64(round64(p));
    else
        out = fixed(round64(10.0 * p), 1);
}

double CAudioParamConverterPercent::normToDisplay(const CAudioParamInfo& info, int32_t index, double norm) const
{
    return 100.0 * normToValue(info, index, norm);
}

double CAudioParamConverterPercent::displayToNorm(const CAudioParamInfo& info, int32_t index, double display) const
{
    // The display number is scaled back to a fraction before the clamp, because the bounds are
    // fractions.
    return valueToNorm(info, index, clampToRange(info, index, 0.01 * display));
}

} // namespace zel
