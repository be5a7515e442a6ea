#pragma once

#include "Audio/Converters/CAudioParamConverterLog.h"

namespace zel {

// A linear gain factor on the logarithmic scale, shown and typed in decibels.
class CAudioParamConverterGain : public CAudioParamConverterLog {
public:
    // 20 / ln 10 as the stored formats were made with it: dB = kDecibelFactor * ln(gain).
    static constexpr double kDecibelFactor = 8.685889638065037;

    // The logarithmic attributes, then "decimals" (0 to 10).
    CError* init() override;

    double textToValue(const CAudioParamInfo& info, int32_t index, const CString& text, bool* ok) const override;
    double textToRawValue(const CAudioParamInfo& info, int32_t index, const CString& text, bool* ok) const override;
    // A factor of 0 or below has no decibel value and prints "-inf".
    void valueToText(CString& out, const CAudioParamInfo& info, int32_t index, CAudioParamData* items, int32_t form,
                     double value) const override;
    double normToDisplay(const CAudioParamInfo& info, int32_t index, double norm) const override;
    double displayToNorm(const CAudioParamInfo& info, int32_t index, double display) const override;

    int32_t getDecimals() const noexcept { return decimals; }

private:
    int32_t decimals = 0;
};

} // namespace zel
