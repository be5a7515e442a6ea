/*
 * Treats a value as the id of a text item and prints that item's string; reading text accepts
 * whatever is given and yields 0.0 without looking at it.
 */
#include "Audio/Converters/CAudioParamConverterText.h"

#include "Audio/CAudioParamData.h"

namespace zel {

double CAudioParamConverterText::textToValue(const CAudioParamInfo&, int32_t, const CString&, bool* ok) const
{
    if (ok != nullptr)
        *ok = true;
    return 0.0;
}

double CAudioParamConverterText::textToRawValue(const CAudioParamInfo&, int32_t, const CString&, bool* ok) const
{
    if (ok != nullptr)
        *ok = true;
    return 0.0;
}

void CAudioParamConverterText::valueToText(CString& out, const CAudioParamInfo&, int32_t, CAudioParamData* items,
                                           int32_t, double value) const
{
    if (items == nullptr) {
        out = CString::emptyString;
        return;
    }
    // The id travels as a double, so it is rounded back to an integer for the lookup.
    out = items->getString(round32(value));
}

} // namespace zel
