#pragma once

#include <cstdint>

#include "Core/CObject.h"
#include "Core/CPtrArray.h"
#include "Core/CString.h"

namespace zel {

// A non-visual list of item texts (tag "ui:value-list-manual") that selectors, lists, knob
// labels, group selectors and meters show: consumers name it by path, read count and titles by
// index and read again on "values-changed". Each item has a full text and a title, the part
// before the last "separator-char" (an item "80%;0.8" shows "80%"). The plain kind takes its
// items from the paragraphs written as its children, or from code through setValues; derived
// kinds produce them in updateValues.
class CValueList : public CObject {
public:
    CValueList();
    ~CValueList() override;

    // Reads "add-empty-value", "is-add-manual-items" and "separator-char", once.
    CError* init() override;
    // Rebuilds, then sends "value-list-ready".
    CError* initChilds() override;

    // Handler of "max-capacity": a different capacity is stored and the list rebuilt.
    virtual CError* attrMaxCapacity(CAttrValue* value);
    // Handler of "update-values".
    virtual CError* onUpdateValues();
    // Appends the items this kind of list produces; the plain kind its written items, unless
    // they were added as fixed items already.
    virtual CError* updateValues(CPtrArray<CString>& items);

    // Recomputes the items; "values-changed" only when titles or full texts changed.
    CError* rebuild();
    // Replaces titles and full texts by the texts as given, then sends "values-changed"
    // unconditionally.
    CError* setValues(const CPtrArray<CString>& items);

    int32_t getValueCount() const noexcept { return titles.getCount(); }
    // The title of item index; the empty text out of range.
    const CString& getValue(int32_t index) const noexcept;
    const CString& getFullValue(int32_t index) const noexcept;
    const CPtrArray<CString>& getValues() const noexcept { return titles; }
    const CPtrArray<CString>& getFullValues() const noexcept { return fullTexts; }
    int32_t getFixedItemCount() const noexcept { return fixedItemCount; }
    bool isAddEmptyValue() const noexcept { return addEmptyValue; }
    const CString& getSeparator() const noexcept { return separator; }

    // Appends the paragraphs written as children of object: text nodes ("content" with
    // "value"), line breaks ("ui:textview-br", as "[BR]") and "ui:textview-p" paragraphs.
    static void collectTextContent(const CObject* object, CPtrArray<CString>& items);

    static void declareAttributes(CClassDescriptor* descriptor);

private:
    int32_t fixedItemCount = 0;
    bool addEmptyValue = false;
    bool addManualItems = false;
    int32_t maxCapacity = 0;
    CString separator;
    CPtrArray<CString> titles;
    CPtrArray<CString> fullTexts;
};

} // namespace zel
