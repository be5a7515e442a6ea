#pragma once

#include "Audio/Converters/CAudioParamConverterLog.h"

namespace zel {

// A frequency in hertz on the logarithmic scale; texts may use a "k" suffix for thousands and
// the parameter's switch word.
class CAudioParamConverterFreq : public CAudioParamConverterLog {
public:
    double textToValue(const CAudioParamInfo& info, int32_t index, const CString& text, bool* ok) const override;
    double textToRawValue(const CAudioParamInfo& info, int32_t index, const CString& text, bool* ok) const override;
    void valueToText(CString& out, const CAudioParamInfo& info, int32_t index, CAudioParamData* items, int32_t form,
                     double value) const override;

    // The frequency's text in a form, without the switch word.
    static CString formatFrequency(int32_t form, double value);

private:
    // The number of a text, thousands when it ends in "k" or "K"; false when it is not one.
    static bool parseFrequency(const CString& text, double& value);
};

} // namespace zel
