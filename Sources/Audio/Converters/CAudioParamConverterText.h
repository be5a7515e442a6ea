#pragma once

#include "Audio/Converters/CAudioParamConverter.h"

namespace zel {

// The values are ids of text items of the parameter's data item set; texts are written
// through the items, never parsed here.
class CAudioParamConverterText : public CAudioParamConverter {
public:
    // Always 0.0, accepted.
    double textToValue(const CAudioParamInfo& info, int32_t index, const CString& text, bool* ok) const override;
    double textToRawValue(const CAudioParamInfo& info, int32_t index, const CString& text, bool* ok) const override;
    // The text item the value names; empty without one.
    void valueToText(CString& out, const CAudioParamInfo& info, int32_t index, CAudioParamData* items, int32_t form,
                     double value) const override;
};

} // namespace zel
