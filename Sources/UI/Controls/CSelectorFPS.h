#pragma once

#include "Core/CTarget.h"
#include "UI/Controls/CSelector.h"

namespace zel {

class CSharedAttribute;

// The frame-rate selector (tag "ui:selector-fps"): the button whose title, read as a number,
// equals "value" is active; a click stores the chosen button's title through the shared
// attribute "shared-attribute", which every instance's "value" follows.
class CSelectorFPS : public CSelector {
public:
    ~CSelectorFPS() override;

    CError* initChilds() override;
    CError* setActiveButton(int32_t index, bool notify) override;

    // ---- virtual operations of the frame-rate selector, in schema order
    virtual CError* attrValue(CAttrValue* value);

    static void declareAttributes(CClassDescriptor* descriptor);

    CError* selectButtonByValue();

    CTarget<CSharedAttribute*> sharedAttribute;
};

} // namespace zel
