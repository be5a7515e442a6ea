/*
 * Reads and prints a number without changing its unit, while the position mapping is the inherited
 * one. init reads the count of decimals, which valueToText uses in every form but the compact one.
 * Rejected text gives the lower bound in the clamped reading and 0 in the raw one.
 */
#include "Audio/Converters/CAudioParamConverterReal.h"

#include <cmath>

namespace zel {

CError* CAudioParamConverterReal::init()
{
    if (CError* e = CObject::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    decimals = getAttrInt("decimals");
    // valueToText scales by this power of ten before rounding to 64 bits, so the limit also bounds
    // that scale.
    if (decimals < 0 || decimals > 10)
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CAudioParamConverterReal_init_InvalidDecimals Invalid decimals %1 specified.",
                             getAttrString("decimals"));
    return nullptr;
}

double CAudioParamConverterReal::textToValue(const CAudioParamInfo& info, int32_t index, const CString& text,
                                             bool* ok) const
{
    bool accepted = false;
    const double v = text.toDouble(&accepted);
    if (ok != nullptr)
        *ok = accepted;
    return clampToRange(info, index, accepted ? v : lowerBound(info, index));
}

double CAudioParamConverterReal::textToRawValue(const CAudioParamInfo&, int32_t, const CString& text, bool* ok) const
{
    bool accepted = false;
    const double v = text.toDouble(&accepted);
    if (ok != nullptr)
        *ok = accepted;
    return accepted ? v : 0.0;
}

void CAudioParamConverterReal::valueToText(CString& out, const CAudioParamInfo&, int32_t, CAudioParamData*,
                                           int32_t form, double value) const
{
    if (normaliseForm(form) == kFormCompact) {
        // The test uses the rounded size without its sign, so 9.96 becomes 100 tenths and prints
        // "10", and -9.96 prints "-10".
        if (round64(10.0 * std::fabs(value)) >= 100)
            out = CString::fromInt64(round64(value));
        else
            out = fixed(round64(10.0 * value), 1);
        return;
    }
    if (decimals > 0)
        out = fixed(round64(value * powerOfTen(decimals)), decimals);
    else
        out = CString::fromInt64(round64(value));
}

} // namespace zel
