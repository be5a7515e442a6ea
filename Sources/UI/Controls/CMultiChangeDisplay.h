#pragma once

#include <cstdint>

#include "Core/CPtrArray.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/Controls/CFrame.h"

namespace zel {

class CUIParamController;

// The panel beside a knob or slider while its value changes in several channel groups at once
// (tag "ui:multichange-display"). Showing it (view state "show") puts the control's drag
// controller into group mode; hiding it takes it out. While shown it lists one row per active
// group ("ui:multichange-display-item" children of ".items", attributes "group-name" and
// "value") and centres itself on its owner within its parent. Main thread only.
class CMultiChangeDisplay : public CFrame {
public:
    CMultiChangeDisplay();
    ~CMultiChangeDisplay() override;

    CError* init() override;
    // "offset-y" is the panel's distance from its placement, not the view's placement offset.
    CError* attrOffsetY(CAttrValue* value) override;
    // Handler of "element".
    virtual CError* attrElement(CAttrValue* value);

    static void declareAttributes(CClassDescriptor* descriptor);

    CError* setShown(bool show);
    CError* updateItems();
    // The rows: a label and the value's text in that group for each usable active-group entry.
    CError* collectRows(CPtrArray<CString>& labels, CPtrArray<CString>& values);
    // Centred on the owner, kept inside the parent: ownerWidth W_o at ownerX X_o, own width W,
    // parent width W_p.
    static double placeX(double ownerWidth, double ownerX, double width, double parentWidth) noexcept;

    bool isShown() const noexcept { return shown; }

    int32_t element = 0;
    bool shown = false;
    double offsetY = 0.0;
    CTarget<CView*> owner;
    CTarget<CUIParamController*> controller;
};

} // namespace zel
