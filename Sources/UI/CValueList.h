#pragma once

#include "Core/CObject.h"
#include "Core/CPtrArray.h"
#include "Core/CString.h"

namespace zel {

// A list of value texts set by its owner (tag "ui:value-list-manual"); value views show it.
class CValueList : public CObject {
public:
    // Replaces the items and the copy of the last items set, then sends "values-changed".
    CError* setValues(const CPtrArray<CString>& items);

    const CPtrArray<CString>& getValues() const noexcept { return values; }
    const CPtrArray<CString>& getLastValues() const noexcept { return lastValues; }

private:
    CPtrArray<CString> values;
    CPtrArray<CString> lastValues;
};

} // namespace zel
