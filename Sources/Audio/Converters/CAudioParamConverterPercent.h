#pragma once

#include "Audio/Converters/CAudioParamConverter.h"

namespace zel {

// A fraction shown and typed as per cent (1 is 100 %), linear, with the parameter's switch word.
class CAudioParamConverterPercent : public CAudioParamConverter {
public:
    double textToValue(const CAudioParamInfo& info, int32_t index, const CString& text, bool* ok) const override;
    double textToRawValue(const CAudioParamInfo& info, int32_t index, const CString& text, bool* ok) const override;
    void valueToText(CString& out, const CAudioParamInfo& info, int32_t index, CAudioParamData* items, int32_t form,
                     double value) const override;
    double normToDisplay(const CAudioParamInfo& info, int32_t index, double norm) const override;
    double displayToNorm(const CAudioParamInfo& info, int32_t index, double display) const override;
};

} // namespace zel
