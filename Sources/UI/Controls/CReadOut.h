#pragma once

#include <cstdint>

#include "Core/CString.h"
#include "UI/CTextView.h"
#include "UI/CUIParamUpdateHandler.h"

namespace zel {

class CAttrValue;
class CClassDescriptor;
class CUIParam;
class CUIParamController;

// A text view that shows the display text of one value of a UI parameter (tag "ui:readout")
// and keeps it current; an edited text is written back as the parameter's string item, as one
// undo step. It creates its UI parameter ("ui-param", and "ui-param-def" whose text stands in
// for an empty value) from the run-time template named by "ui-param-tag", and with
// "needs-ui-param-controller" a drag controller ("ui-param-controller") that drags and wheels
// the value like a knob's; the pointer and the wheel then still reach the text view. Main
// thread only.
class CReadOut : public CTextView, public CUIParamUpdateHandler {
public:
    CReadOut();
    ~CReadOut() override;

    CError* init() override;
    CError* initChilds() override;

    // ---- update handler (direct mode)
    void onRegisterUIParam(CUIParam* param) override;
    void onUIParamActivated(CUIParam* param) override;
    void onUIParamDeactivated(CUIParam* param) override;
    CError* onHandleUIParam(CUIParam* param, int32_t elementOffset, int32_t elementCount) override;

    // A press starts a drag of the shown element, a move ("is-shift": fine) drags it, the
    // release ends it, unless "is-ui-param-controller-drag-disabled"; the wheel always steps.
    CError* onMousePress(CAttrMap* params) override;
    CError* onMouseMove(CAttrMap* params) override;
    CError* onMouseRelease(CAttrMap* params) override;
    CError* onMouseWheel(CAttrMap* params) override;

    // Rebuilds the value text and shows it as the title.
    virtual CError* updateValueText();
    virtual CError* attrElement(CAttrValue* value);
    // The edit ended: the text goes to the UI parameter as its string item (the "default-value"
    // for an empty text), or becomes the title without one.
    CError* notifyTextChanged() override;

    static void declareAttributes(CClassDescriptor* descriptor);

    CError* setElement(int32_t element);
    CError* updateDisabledState();

    int32_t getElement() const noexcept { return element; }
    CUIParam* getUIParam() const noexcept { return uiParam; }
    CUIParamController* getController() const noexcept { return controller; }
    const CString& getValueText() const noexcept { return valueText; }

private:
    CString withUnit(const CString& text) const;
    CString withoutUnit(const CString& text) const;

    CString valueText;
    int32_t element = -1;
    uint8_t hasSharedAttribute = 0;
    uint8_t dragDisabled = 0;
    CUIParam* uiParam = nullptr;
    CUIParam* defaultUIParam = nullptr;
    CUIParamController* controller = nullptr;
};

} // namespace zel
