#pragma once

#include "Audio/Converters/CAudioParamConverter.h"

namespace zel {

// Any number, linear, printed with a fixed count of decimals ("decimals", 0 to 10).
class CAudioParamConverterReal : public CAudioParamConverter {
public:
    CError* init() override;

    double textToValue(const CAudioParamInfo& info, int32_t index, const CString& text, bool* ok) const override;
    double textToRawValue(const CAudioParamInfo& info, int32_t index, const CString& text, bool* ok) const override;
    void valueToText(CString& out, const CAudioParamInfo& info, int32_t index, CAudioParamData* items, int32_t form,
                     double value) const override;

    int32_t getDecimals() const noexcept { return decimals; }

private:
    int32_t decimals = 0;
};

} // namespace zel
