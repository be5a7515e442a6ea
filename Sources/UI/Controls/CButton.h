#pragma once

#include <cstdint>

#include "Core/CTarget.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CViewPreparedImage.h"
#include "UI/Controls/CFrame.h"

namespace zel {

class CDynListObject;
class CGlobalSettings;
class CSharedAttribute;

// The editor's button (tag "ui:button-base"): a frame that switches the view states "hover",
// "pushed", "hover pushed", "temp-pushed" and "active" with the mouse, mirrors an on/off value
// in "is-active" and in its activity UI parameter (".ui-param-activity", when it has one), hides
// its shadow while pressed or active, follows the activity of that parameter and the emptiness
// of its item list with its disabled state, and can draw one picture instead of a frame. What a
// button does on a click is up to the view commands bound to its mouse events.
//
// With an item list ("item-list": a dynamic or value list, list id 0) it is a drop-down: it
// opens its popup list only for three items or more, cycles one or two items by clicking, and
// steps through selectable items on the wheel and the extra mouse buttons.
//
// Main thread only; draw in picture mode reads the prepared picture only.
class CButton : public CFrame, public CUIParamUpdateHandler {
public:
    CButton();
    ~CButton() override;

    CError* init() override;
    CError* attrIsDisabled(CAttrValue* value) override;
    CError* onMouseCancel() override;
    CError* onMouseCancelR() override;
    CError* onMouseEnterTop() override;
    CError* onMouseExitTop() override;
    CError* onMousePress(CAttrMap* params) override;
    CError* onMousePressR(CAttrMap* params) override;
    CError* onMouseRelease(CAttrMap* params) override;
    CError* onMouseReleaseR(CAttrMap* params) override;
    CError* onMouseWheel(CAttrMap* params) override;
    CError* onMouseXButtonRelease(CAttrMap* params) override;
    CError* onPopupClosed() override;
    CError* onPopupToggle(CAttrMap* params) override;
    CError* handleViewAreaUpdate(const double* total, const double* clip) override;
    void draw(CSector* sector) override;
    bool prepareDraw() override;

    // ---- virtual operations of the button, in schema order
    virtual CError* attrImageSetIndex(CAttrValue* value);
    virtual CError* attrIsItemListEmpty(CAttrValue* value);
    virtual CError* attrIsActive(CAttrValue* value);
    virtual CError* attrIsTempPushed(CAttrValue* value);
    virtual CError* attrSelectedItem(CAttrValue* value);
    virtual CError* attrTitle(CAttrValue* value);
    virtual CError* attrUiStyleShadowHidden(CAttrValue* value);
    virtual CError* onItemListUpdated();
    virtual CError* onPopupToggleCheckPress(CAttrMap* params);
    virtual CError* onPopupToggleCheckRelease();
    virtual CError* onSharedAttrToggle();
    CError* onUIParamUpdate(const CUIParamUpdateInfo& info, CUIParam* param, int32_t slotId) override;
    CError* updateCompactSize() override;
    // Selects the next selectable, unmarked item `step` items on (wrapping), through
    // "popup-result".
    virtual CError* selectNextItem(int32_t step, bool combineChanges);
    // Follows the pressed look; nothing here.
    virtual CError* onPushedChanged(bool pushed);

    static void declareAttributes(CClassDescriptor* descriptor);

    CError* setActive(bool active, bool writeParam);
    CError* updateShadow(bool pressed);
    CError* updateDisabled(bool disabled);
    CError* updateItemFlags();
    // The item count and the title of an item of list 0; 0 and empty without an item list.
    int32_t getItemCount();
    bool isActiveFlag() const noexcept { return isActive != 0; }
    bool isPressedFlag() const noexcept { return isPressed != 0; }

    CTarget<CGlobalSettings*> globalSettings;
    CViewPreparedImage picture;
    int32_t pictureAlignmentH = -1;
    int32_t pictureAlignmentV = -1;
    int32_t imageIndex = 0;
    uint8_t isActive = 0;
    uint8_t isInverse = 0;
    uint8_t isCheckbox = 0;
    uint8_t isMouseWheelDisabled = 0;
    uint8_t isPicture = 0;
    uint8_t isPressed = 0;
    uint8_t isRightClickAllowed = 0;
    uint8_t isTempPushed = 0;
    uint8_t isXButtonAllowed = 0;
    CTarget<CDynListObject*> itemList;
    int32_t picturePosition[2] = {};
    CTarget<CSharedAttribute*> sharedAttribute;
    int32_t activityParamId = -1;

protected:
    // Pushed look on or off: onPushedChanged and the shadow.
    CError* setPushedLook(bool on);
    // A press of either button: its bound command, then the pushed state and look unless the
    // command cancelled the press.
    CError* press(const char* command);
    // A release or cancel of either button: its bound command (none: only the look), then the
    // pushed state and look go.
    CError* release(const char* command);
    // Whether the view or one of its parents is disabled.
    bool isDisabledInTree() const;
    // The popup this view opened is there.
    bool isPopupOpen() const;
    CUIParam* getActivityParam() const;
};

} // namespace zel
