#pragma once

#include <cstdint>

#include "UI/CViewBaseState.h"

namespace zel {

// The view layer of the named events through which the window tells a view about focus, keys
// and the pointer. The defaults run the commands bound to pointer events and set the state
// "hover" while the pointer is over the view; controls override the handlers. Main thread only.
class CViewBaseCtlEvents : public CViewBaseState {
public:
    CError* init() override;

    // ---- virtual operations of the layer, in schema order
    virtual CError* setClickThrough(CAttrValue* value);
    virtual CError* onBlur();
    virtual CError* onFocus(CAttrMap* params);
    virtual CError* onKeyPress(CAttrMap* params);
    virtual CError* onKeyRelease(CAttrMap* params);
    virtual CError* onMouseCancel();
    virtual CError* onMouseCancelR();
    virtual CError* onMouseEnter();
    virtual CError* onMouseEnterTop();
    virtual CError* onMouseExit();
    virtual CError* onMouseExitTop();
    virtual CError* onMouseTopExit();
    virtual CError* onMouseMove(CAttrMap* params);
    virtual CError* onMousePress(CAttrMap* params);
    virtual CError* onMousePressR(CAttrMap* params);
    virtual CError* onMouseRelease(CAttrMap* params);
    virtual CError* onMouseReleaseR(CAttrMap* params);
    virtual CError* onMouseWheel(CAttrMap* params);
    virtual CError* onMouseXButtonPress(CAttrMap* params);
    virtual CError* onMouseXButtonRelease(CAttrMap* params);

    static void declareAttributes(CClassDescriptor* descriptor);

    // Takes the keyboard focus away from the window's focused view.
    CError* releaseFocus();

    // Read by the hit test and the input routing.
    uint8_t isClickThrough = 0;
    uint8_t isFocusable = 0;
    uint8_t isIntercepting = 0;
    uint8_t isInterceptingAllowChilds = 0;
    uint8_t isInterceptingHoverOther = 0;

private:
    CError* runBoundCommands(const char* eventName, CAttrMap* params);
};

} // namespace zel
