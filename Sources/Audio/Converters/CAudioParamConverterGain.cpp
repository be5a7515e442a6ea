/*
 * Holds a value as a linear factor and converts to decibels only at the text and display edges;
 * the position on the scale comes from the inherited logarithmic mapping. Input goes through
 * exp(dB / kDecibelFactor) and output through kDecibelFactor * log(factor), so both directions
 * must keep using the same constant. The decimals read by init affect only the default printed
 * form.
 */
#include "Audio/Converters/CAudioParamConverterGain.h"

#include <cmath>

namespace zel {

CError* CAudioParamConverterGain::init()
{
    if (CError* e = CAudioParamConverterLog::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    decimals = getAttrInt("decimals");
    // The limit caps the print scale at ten decimals, where a level of some hundreds of decibels
    // still fits the 64-bit rounding.
    if (decimals < 0 || decimals > 10)
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CAudioParamConverterGain_init_InvalidDecimals Invalid 'decimals' attribute value "
                             "%1 specified.",
                             getAttrString("decimals"));
    return nullptr;
}

double CAudioParamConverterGain::textToValue(const CAudioParamInfo& info, int32_t index, const CString& text,
                                             bool* ok) const
{
    bool accepted = false;
    const double db = text.toDouble(&accepted);
    if (ok != nullptr)
        *ok = accepted;
    // The clamp works on the factor and not on the decibels, because the bounds are factors.
    // Typing 6 gives exp(6 / 8.6859), about 1.995.
    return clampToRange(info, index, accepted ? std::exp(db / kDecibelFactor) : lowerBound(info, index));
}

double CAudioParamConverterGain::textToRawValue(const CAudioParamInfo&, int32_t, const CString& text, bool* ok) const
{
    bool accepted = false;
    const double db = text.toDouble(&accepted);
    if (ok != nullptr)
        *ok = accepted;
    // The fallback factor 1.0 is 0 dB.
    return accepted ? std::exp(db / kDecibelFactor) : 1.0;
}

void CAudioParamConverterGain::valueToText(CString& out, const CAudioParamInfo&, int32_t, CAudioParamData*,
                                           int32_t form, double value) const
{
    if (value <= 0.0) {
        out = "-inf";
        return;
    }
    const double x = kDecibelFactor * std::log(value);
    switch (normaliseForm(form)) {
    case kFormCompact:
        // One decimal is kept only below 10 dB and only when the level is not nearly zero: -3.52
        // prints "-3.5", 12.3 prints "12", and 0.004 prints "0".
        if (round64(10.0 * std::fabs(x)) < 100 && round64(100.0 * std::fabs(x)) > 0)
            out = fixed(round64(10.0 * x), 1);
        else
            out = CString::fromInt64(round64(x));
        return;
    case kFormPrecise:
        out = fixed(round64(100.0 * x), 2);
        return;
    default:
        if (decimals > 0)
            out = fixed(round64(x * powerOfTen(decimals)), decimals);
        else
            out = CString::fromInt64(round64(x));
        return;
    }
}

double CAudioParamConverterGain::normToDisplay(const CAudioParamInfo& info, int32_t index, double norm) const
{
    return kDecibelFactor * std::log(normToValue(info, index, norm));
}

double CAudioParamConverterGain::displayToNorm(const CAudioParamInfo& info, int32_t index, double display) const
{
    // Clamping comes before valueToNorm, which takes a logarithm relative to the bounds and does
    // not limit its input itself.
    return valueToNorm(info, index, clampToRange(info, index, std::exp(display / kDecibelFactor)));
}

} // namespace zel
