/*
 * Converts between a stored time and a display unit that is scale times as large, and maps the
 * stored time to a position by one of three curves. init must succeed first, because printing and
 * display conversion divide by scale. The flags it reads choose the curve and the count of
 * decimals. normToValue and valueToNorm test the flags in the same order, which keeps them inverse
 * to each other.
 */
#include "Audio/Converters/CAudioParamConverterTime.h"

#include <cmath>

namespace zel {

CError* CAudioParamConverterTime::init()
{
    if (CError* e = CObject::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    log = getAttrBool("is-log") ? 1 : 0;
    scale = getAttrDouble("scale");
    exact = getAttrBool("is-exact") ? 1 : 0;
    precise = getAttrBool("is-precise") ? 1 : 0;
    // Written as a negated comparison so that NaN is rejected along with zero and negative scales.
    if (!(scale > 0.0))
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CAudioParamConverterTime_init_InvalidScale Invalid scale %1 specified.",
                             fixed(round64(scale * 10000.0), 4));
    return nullptr;
}

double CAudioParamConverterTime::textToValue(const CAudioParamInfo& info, int32_t index, const CString& text,
                                             bool* ok) const
{
    bool accepted = false;
    const double x = text.toDouble(&accepted);
    if (ok != nullptr)
        *ok = accepted;
    // With a scale of 0.001, typing 5 gives 0.005; the clamp then applies to the stored unit.
    return clampToRange(info, index, accepted ? x * scale : lowerBound(info, index));
}

double CAudioParamConverterTime::textToRawValue(const CAudioParamInfo&, int32_t, const CString& text, bool* ok) const
{
    bool accepted = false;
    const double x = text.toDouble(&accepted);
    if (ok != nullptr)
        *ok = accepted;
    return accepted ? x * scale : 0.0;
}

void CAudioParamConverterTime::valueToText(CString& out, const CAudioParamInfo&, int32_t, CAudioParamData*,
                                           int32_t form, double value) const
{
    const double d = value / scale;
    const int64_t r = round64(std::fabs(d));
    const int32_t p = precise;
    if (normaliseForm(form) == kFormCompact) {
        // A size that rounds to zero tenths prints as a whole number, "0" and not "0.0". Above
        // that, 9.4 keeps its decimal, 123.4 prints "123", 1234 prints "1.2*" and 12345 prints
        // "12*".
        if (round64(10.0 * std::fabs(d)) <= 0)
            out = CString::fromInt64(round64(d));
        else if (r <= 9)
            out = fixed(round64(10.0 * d), 1);
        else if (r <= 999)
            out = CString::fromInt64(round64(d));
        else if (r >= 10000)
            // "*" marks thousands of the display unit.
            out = CString::concat(CString::fromInt64(round64(value * 0.001 / scale)), "*");
        else
            out = CString::concat(fixed(round64(value * 0.001 / scale * 10.0), 1), "*");
        return;
    }
    // Decimals shrink as the number grows, unless exact is set. With precise at 0, 1.234 prints
    // "1.23", 12.34 prints "12.3" and 123.4 prints "123"; precise adds one decimal to each. With
    // exact set, each size gets precise + 2 decimals.
    if (!exact && r > 99)
        out = p == 0 ? CString::fromInt64(round64(d)) : fixed(round64(10.0 * d), 1);
    else if (!exact && r >= 10)
        out = fixed(round64(d * powerOfTen(p + 1)), p + 1);
    else
        out = fixed(round64(d * powerOfTen(p + 2)), p + 2);
}

double CAudioParamConverterTime::normToValue(const CAudioParamInfo& info, int32_t index, double norm) const
{
    const double a = lowerBound(info, index);
    const double b = upperBound(info, index);
    // The logarithmic curve wins when both flags are set, and it needs bounds that are nonzero and
    // of the same sign. From 1 to 100, a norm of 0.5 gives 10.
    if (log)
        return a * std::pow(b / a, norm);
    if (exact)
        return a + (b - a) * norm;
    // With neither flag the curve is a square law, giving small times more travel: from 0 to 8, a
    // norm of 0.5 gives 2.
    return a + (b - a) * norm * norm;
}

double CAudioParamConverterTime::valueToNorm(const CAudioParamInfo& info, int32_t index, double value) const
{
    const double a = lowerBound(info, index);
    const double b = upperBound(info, index);
    if (log)
        return std::log(value / a) / std::log(b / a);
    if (exact)
        return (value - a) / (b - a);
    // Inverse of the square law; fabs keeps the root real for a value below the lower bound.
    return std::sqrt(std::fabs((value - a) / (b - a)));
}

double CAudioParamConverterTime::normToDisplay(const CAudioParamInfo& info, int32_t index, double norm) const
{
    return normToValue(info, index, norm) / scale;
}

double CAudioParamConverterTime::displayToNorm(const CAudioParamInfo& info, int32_t index, double display) const
{
    // The display number is turned into the stored unit first, since the clamp and valueToNorm
    // both work in that unit.
    return valueToNorm(info, index, clampToRange(info, index, display * scale));
}

} // namespace zel
