/*
 * Reads and prints plain numbers and maps them to a normalised position by a square law over the
 * parameter's bounds. Text becomes either a clamped value or a raw one, and a value is printed
 * from an integer count of hundredths or thousandths. normToValue and valueToNorm undo each other
 * inside the bounds, so a change to one curve needs the matching change in the other.
 */
#include "Audio/Converters/CAudioParamConverterBW.h"

#include <cmath>

namespace zel {

double CAudioParamConverterBW::textToValue(const CAudioParamInfo& info, int32_t index, const CString& text,
                                           bool* ok) const
{
    bool accepted = false;
    const double v = text.toDouble(&accepted);
    if (ok != nullptr)
        *ok = accepted;
    return clampToRange(info, index, accepted ? v : lowerBound(info, index));
}

double CAudioParamConverterBW::textToRawValue(const CAudioParamInfo&, int32_t, const CString& text, bool* ok) const
{
    bool accepted = false;
    const double v = text.toDouble(&accepted);
    if (ok != nullptr)
        *ok = accepted;
    return accepted ? v : 0.001;
}

void CAudioParamConverterBW::valueToText(CString& out, const CAudioParamInfo&, int32_t, CAudioParamData*, int32_t form,
                                         double value) const
{
    if (normaliseForm(form) == kFormPrecise)
        out = fixed(round64(1000.0 * value), 3);
    else
        out = fixed(round64(100.0 * value), 2);
}

// With bounds 0 and 4, a norm of 0.5 gives 0 + 4 * 0.25 = 1, so the first half of the travel
// covers a quarter of the range.
double CAudioParamConverterBW::normToValue(const CAudioParamInfo& info, int32_t index, double norm) const
{
    const double a = lowerBound(info, index);
    const double b = upperBound(info, index);
    return a + (b - a) * norm * norm;
}

double CAudioParamConverterBW::valueToNorm(const CAudioParamInfo& info, int32_t index, double value) const
{
    const double a = lowerBound(info, index);
    const double b = upperBound(info, index);
    // The fabs keeps the root real for a value below the lower bound. In 0 to 4, a value of 1
    // gives sqrt(0.25) = 0.5.
    return std::sqrt(std::fabs((value - a) / (b - a)));
}

} // namespace zel
