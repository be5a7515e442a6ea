#pragma once

#include "Core/CTarget.h"
#include "UI/CView.h"

namespace zel {

class CButton;
class CSharedAttribute;

// The UI scale chooser (tag "ui:selector-scale"). It draws nothing: it titles a drop-down
// button with the current scale in percent ("scale", 1.0 = 100 %) and marks the entry of the
// child value list ".ui-scale-titles" ("shown text;factor") that shows the same text. A choice
// ("select-scale" with the entry's "text") is stored through "shared-attribute" for every
// instance; unless the host imposes a scale ("VisualScale" of the editor's root), the open
// windows remember their position before the store and lay themselves out again after it.
// Main thread only.
class CSelectorScale : public CView {
public:
    CSelectorScale() = default;
    ~CSelectorScale() override;

    CError* init() override;
    CError* initChilds() override;

    // ---- virtual operations of the scale selector, in schema order
    virtual CError* attrScale(CAttrValue* value);
    virtual CError* attrScale2(CAttrValue* value);
    virtual CError* attrScaleUsesr(CAttrValue* value);
    virtual CError* onSelectScale(CAttrMap* params);

    static void declareAttributes(CClassDescriptor* descriptor);

    CError* updateDropdownButton();
    // Stores the scale and tells the windows; a scale the windows would not take (not finite,
    // outside 0.5 to 4) stores nothing and tells nobody.
    CError* applyScale(double scale);

    CTarget<CButton*> dropdownButton;
    CTarget<CSharedAttribute*> sharedAttribute;
    CTarget<CSharedAttribute*> sharedAttribute2;

private:
    // "update-window-scale" with the mode to every open window that is not closing.
    CError* sendWindowScaleMode(int32_t mode);
};

} // namespace zel
