#pragma once

#include <cstdint>

#include "Core/CTarget.h"
#include "UI/Controls/CButton.h"

namespace zel {

class CPluginControl;
class CView;

// The A/B comparison button (tag "ui:button-ab"): each click toggles between the parameter
// states A and B, writes the shown state to ".ui-param-ab-state" (0 A, 1 B) and runs "on-ab" on
// "ui.plugin-control". It shows the state with the view state "b-state" on itself and on its
// copy button ("copy-button-path") and with the colours of the captions ".labels.a" and
// ".labels.b". An "ab-state" change from elsewhere only updates the display.
class CButtonAB : public CButton {
public:
    CButtonAB();
    ~CButtonAB() override;

    CError* init() override;
    CError* initChilds() override;
    CError* onMouseRelease(CAttrMap* params) override;
    CError* onUIParamUpdate(const CUIParamUpdateInfo& info, CUIParam* param, int32_t slotId) override;
    CError* onPushedChanged(bool pushed) override;
    // "copy-button-ready": the copy button, made after this one, takes the shown state.
    virtual CError* onCopyButtonReady();

    static void declareAttributes(CClassDescriptor* descriptor);

    // Shows the state; with notify a change is also written and sent as "on-ab".
    CError* setABState(bool stateA, bool notify);

    bool isStateA() const noexcept { return stateA; }

    // The typed references as bound, for the class's contract to be checked.
    const CTarget<CButton*>& getCopyButtonReference() const noexcept { return copyButton; }

private:
    CTarget<CButton*> copyButton;
    bool stateA = true;
    CView* labels = nullptr;
    CView* labelA = nullptr;
    CView* labelB = nullptr;
    CPluginControl* pluginControl = nullptr;
    int32_t abParamId = -1;
};

} // namespace zel
