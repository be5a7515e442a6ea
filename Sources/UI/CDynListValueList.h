#pragma once

#include "Core/CTarget.h"
#include "UI/CDynListObject.h"

namespace zel {

class CValueList;

// A value list presented as a dynamic list (tag "ui:dynlist-value-list"), so that views written
// against dynamic lists can be given a plain value list: list 0 holds the value list's titles,
// each item's value the number after its last separator (its index when there is none). Made on
// demand by create, which every such view runs at init for its list attribute.
class CDynListValueList : public CDynListObject {
public:
    CDynListValueList() = default;
    ~CDynListValueList() override;

    CError* init() override;

    // ---- virtual operations, in slot order
    // "values-changed": the list's values were rebuilt; the viewers rebuild too.
    virtual CError* onValuesChanged();
    void getItemTitles(int32_t listId, CPtrArray<CString>& titles) override;

    static void declareAttributes(CClassDescriptor* descriptor);

    // Binds owner's reference to the list its attribute names: a dynamic list directly, a value
    // list through a child "dynlist-value-list" made from the template the owner's
    // "dynlist-value-list-tag" names. The owner's handler event runs on the list's
    // "dynamic-list-updated" and when the reference changes. A required list that cannot be
    // bound is an error.
    static CError* create(CObject* owner, CTarget<CDynListObject*>& reference, const CString& attrName,
                          const CString& handlerName, bool required);

    CTarget<CValueList*> valueList;
};

} // namespace zel
