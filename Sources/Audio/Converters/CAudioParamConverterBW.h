#pragma once

#include "Audio/Converters/CAudioParamConverter.h"

namespace zel {

// A bandwidth in octaves, on a square-law scale so that narrow bands get most of the travel.
class CAudioParamConverterBW : public CAudioParamConverter {
public:
    double textToValue(const CAudioParamInfo& info, int32_t index, const CString& text, bool* ok) const override;
    double textToRawValue(const CAudioParamInfo& info, int32_t index, const CString& text, bool* ok) const override;
    void valueToText(CString& out, const CAudioParamInfo& info, int32_t index, CAudioParamData* items, int32_t form,
                     double value) const override;
    double normToValue(const CAudioParamInfo& info, int32_t index, double norm) const override;
    double valueToNorm(const CAudioParamInfo& info, int32_t index, double value) const override;
};

} // namespace zel
