#pragma once

#include "Audio/Converters/CAudioParamConverter.h"

namespace zel {

// A time in seconds shown in the unit of "scale" (0.001: milliseconds), on a square-law scale
// by default, a logarithmic one ("is-log") or a linear one ("is-exact"); "is-exact" and
// "is-precise" add decimals to the texts.
class CAudioParamConverterTime : public CAudioParamConverter {
public:
    // "scale" must be above 0 (NaN is refused too: every display value would be NaN).
    CError* init() override;

    double textToValue(const CAudioParamInfo& info, int32_t index, const CString& text, bool* ok) const override;
    double textToRawValue(const CAudioParamInfo& info, int32_t index, const CString& text, bool* ok) const override;
    void valueToText(CString& out, const CAudioParamInfo& info, int32_t index, CAudioParamData* items, int32_t form,
                     double value) const override;
    double normToValue(const CAudioParamInfo& info, int32_t index, double norm) const override;
    double valueToNorm(const CAudioParamInfo& info, int32_t index, double value) const override;
    double normToDisplay(const CAudioParamInfo& info, int32_t index, double norm) const override;
    double displayToNorm(const CAudioParamInfo& info, int32_t index, double display) const override;

    bool isLog() const noexcept { return log != 0; }
    bool isExact() const noexcept { return exact != 0; }
    int32_t getPrecise() const noexcept { return precise; }
    double getScale() const noexcept { return scale; }

private:
    uint8_t log = 0;
    double scale = 0.0;
    uint8_t exact = 0;
    int32_t precise = 0;
};

} // namespace zel
