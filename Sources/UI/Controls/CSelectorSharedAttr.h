#pragma once

#include <cstdint>

#include "Core/CTarget.h"
#include "UI/Controls/CSelector.h"

namespace zel {

class CSharedAttribute;

// A selector bound to a shared setting by index (tag "ui:selector-shared-attr"): button i is
// active while "value" is i + "value-incr"; a click stores that number through the shared
// attribute "shared-attribute", which every instance's "value" follows.
class CSelectorSharedAttr : public CSelector {
public:
    ~CSelectorSharedAttr() override;

    CError* init() override;
    CError* initChilds() override;
    CError* setActiveButton(int32_t index, bool notify) override;

    // ---- virtual operations of the shared-attribute selector, in schema order
    virtual CError* attrValue(CAttrValue* value);

    static void declareAttributes(CClassDescriptor* descriptor);

    CTarget<CSharedAttribute*> sharedAttribute;
    int32_t valueIncrement = 0;
};

} // namespace zel
