#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CView.h"

namespace zel {

class CButton;
class CValueList;

// A row of generated buttons of which at most one is active, like radio buttons. The selector
// draws nothing: it makes its buttons from run-time templates ("button-tag" and the templates of
// their commands), titles them from the value list "button-title-list" (or "button-count"
// buttons titled "?"), wires each button's mouse events back to itself and mirrors its active
// index into the buttons' "is-active". A title may carry a key after "separator-char": a rebuild
// keeps the active button while the key at its index is unchanged. Subclasses store the choice.
// Main thread only.
class CSelector : public CView {
public:
    CSelector() = default;
    ~CSelector() override;

    CError* initChilds() override;

    // ---- virtual operations of the selector, in schema order
    virtual CError* refreshActiveButton();
    virtual CError* setActiveButton(int32_t index, bool notify);
    virtual CError* attrActiveButton(CAttrValue* value);
    virtual CError* onButtonEnter(CAttrMap* params);
    virtual CError* onButtonExit(CAttrMap* params);
    virtual CError* onButtonCancelledR(CAttrMap* params);
    virtual CError* onButtonPressedR(CAttrMap* params);
    virtual CError* onButtonReleased(CAttrMap* params);
    virtual CError* onButtonReleasedR(CAttrMap* params);
    virtual CError* onButtonXbutton(CAttrMap* params);
    virtual CError* onRebuildButtons();
    virtual CError* verifyActiveTitle(const CString& previousTitle);

    static void declareAttributes(CClassDescriptor* descriptor);

    CError* buildButtons();
    // The key of a title: the text after the last separator, or the whole title.
    CString keyOf(const CString& title) const;
    // The shown text of a title: the text before the last separator, or the whole title.
    CString shownTextOf(const CString& title) const;

    // -2 until the first activation, -1 for none.
    int32_t activeIndex = -2;
    // The generated buttons, children of the selector; not owned here.
    CArray<CButton*> buttons;
    CTarget<CValueList*> titleList;
    CString separator;

protected:
    // The position of the last separator in the text; -1 when it has none (or no separator is
    // set).
    int32_t lastSeparatorIn(const CString& text) const;
};

} // namespace zel
