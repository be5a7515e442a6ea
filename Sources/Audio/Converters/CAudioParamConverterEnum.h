#pragma once

#include "Audio/Converters/CAudioParamConverterRound.h"
#include "Core/CPtrArray.h"

namespace zel {

// Whole state numbers with names. The converter's own names cover the first states, the
// parameter's state names the ones after them; texts are read as numbers or names (and as
// true/false for a boolean).
class CAudioParamConverterEnum : public CAudioParamConverterRound {
public:
    double textToValue(const CAudioParamInfo& info, int32_t index, const CString& text, bool* ok) const override;
    double textToRawValue(const CAudioParamInfo& info, int32_t index, const CString& text, bool* ok) const override;
    void valueToText(CString& out, const CAudioParamInfo& info, int32_t index, CAudioParamData* items, int32_t form,
                     double value) const override;

    // Attribute handlers of "is-boolean" and "state-names"; never an error.
    virtual CError* attrIsBoolean(CAttrValue* value);
    virtual CError* attrStateNames(CAttrValue* value);

    // The state a name stands for, counted from base; false when none matches.
    bool findStateByName(const CAudioParamInfo& info, const CString& text, int64_t base, int64_t& state) const;

    static void declareAttributes(CClassDescriptor* descriptor);

    bool isBoolean() const noexcept { return boolean != 0; }
    const CPtrArray<CString>& getStateNames() const noexcept { return stateNames; }
    const CPtrArray<CString>& getShortStateNames() const noexcept { return shortStateNames; }

private:
    // The number or the name of a text counted from base; false when it is neither.
    bool parseState(const CAudioParamInfo& info, const CString& text, int64_t base, int64_t& state) const;

    uint8_t boolean = 0;
    CPtrArray<CString> stateNames;
    CPtrArray<CString> shortStateNames;
};

} // namespace zel
