/*
 * Reads and prints frequencies on the inherited logarithmic scale, giving the parameter's switch
 * word precedence over numbers in both directions. parseFrequency handles the thousands suffix,
 * and formatFrequency picks the precision and suffix from the size of the value. Both readers use
 * the same two steps, but the raw one clamps only a switch value and passes a typed number through
 * as it is.
 */
#include "Audio/Converters/CAudioParamConverterFreq.h"

#include "Audio/CAudioParamInfo.h"

namespace zel {

// The suffix is cut off before parsing and the rest multiplied, so "2.5k" gives 2500.
bool CAudioParamConverterFreq::parseFrequency(const CString& text, double& value)
{
    bool ok = false;
    const int32_t n = text.length();
    if (n > 0 && (text.charAt(n - 1) == 'k' || text.charAt(n - 1) == 'K')) {
        value = text.mid(0, n - 1).toDouble(&ok) * 1000.0;
        return ok;
    }
    value = text.toDouble(&ok);
    return ok;
}

double CAudioParamConverterFreq::textToValue(const CAudioParamInfo& info, int32_t index, const CString& text,
                                             bool* ok) const
{
    double v = 0.0;
    // The order matters: a word that would also read as a number takes the switch value.
    bool accepted = info.findSwitchValue(text, v) || parseFrequency(text, v);
    if (ok != nullptr)
        *ok = accepted;
    return clampToRange(info, index, accepted ? v : lowerBound(info, index));
}

double CAudioParamConverterFreq::textToRawValue(const CAudioParamInfo& info, int32_t index, const CString& text,
                                                bool* ok) const
{
    double v = 0.0;
    if (info.findSwitchValue(text, v)) {
        if (ok != nullptr)
            *ok = true;
        return clampToRange(info, index, v);
    }
    const bool accepted = parseFrequency(text, v);
    if (ok != nullptr)
        *ok = accepted;
    return accepted ? v : 0.0;
}

void CAudioParamConverterFreq::valueToText(CString& out, const CAudioParamInfo& info, int32_t, CAudioParamData*,
                                           int32_t form, double value) const
{
    if (info.findSwitchName(out, value))
        return;
    out = formatFrequency(form, value);
}

CString CAudioParamConverterFreq::formatFrequency(int32_t form, double value)
{
    // Most limits below are tested on rounded numbers so that a carry moves to the next format. In
    // the compact form 9.96 gives r10 = 100 and prints "10", not "10.0".
    const int64_t r10 = round64(10.0 * value);
    switch (normaliseForm(form)) {
    case kFormCompact:
        if (r10 <= 99)
            return fixed(r10, 1);
        if (r10 <= 9999)
            return CString::fromInt64(round64(value));
        // From about 10000 the compact form drops the decimal: 12345 prints "12k", while 1234
        // prints "1.2k".
        if (r10 > 99999)
            return CString::concat(CString::fromInt64(round64(value * 0.001)), "k");
        return CString::concat(fixed(round64(value * 0.001 * 10.0), 1), "k");
    case kFormPrecise:
        return fixed(round64(100.0 * value), 2);
    default:
        if (r10 <= 999)
            return fixed(r10, 1);
        if (round64(value) <= 999)
            return CString::fromInt64(round64(value));
        // Two decimals are used while the value has fewer than four digits in tens: 1234 prints
        // "1.23k", and 12345 prints "12.3k".
        if (round64(0.1 * value) <= 999)
            return CString::concat(fixed(round64(value * 0.001 * 100.0), 2), "k");
        return CString::concat(fixed(round64(value * 0.001 * 10.0), 1), "k");
    }
}

} // namespace zel
