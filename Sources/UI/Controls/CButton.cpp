/*
 * Drives a push button that can also be a toggle, a checkbox, a picture or the opener of an
 * item-list popup. Mouse handlers funnel into press and release, which run the view's commands and
 * set the visual states; the on/off state goes through setActive, whether it came from the
 * attribute or from the bound activity parameter. The disabled state is worked out in
 * updateDisabled from three sources, one of which updateItemFlags derives from the item list.
 * Choosing an item, by click, wheel or extra mouse button, ends in a "popup-result" event with the
 * new index and leaves "selected-item" untouched here. Errors from any step stop the handler and
 * are passed up with the button's full name added.
 */
#include "UI/Controls/CButton.h"

#include <algorithm>
#include <cmath>

#include "Core/CSharedAttribute.h"
#include "UI/CDynListValueList.h"
#include "UI/CGlobalSettings.h"
#include "UI/CUIParam.h"

namespace zel {

namespace {

// A missing value and one that does not convert to a boolean both read as false, so clearing an
// attribute switches its flag off.
bool boolOf(CAttrValue* value)
{
    bool ok = false;
    const bool on = value != nullptr && value->asBool(&ok);
    return ok && on;
}

} // namespace

CButton::CButton()
{
    // The button decides its disabled state itself (updateDisabled): the handler's own rule
    // would replace it with the view's "is-disabled" alone.
    disableIfAbsent = false;
    disableIfInactive = false;
    allowAbsent = true;
}

CButton::~CButton()
{
    sharedAttribute.reset();
    itemList.reset();
    globalSettings.reset();
}

// The events are wired by name. "popup-toggle-check-press" is declared with parameters because its
// handler passes them on to "popup-toggle"; the other two handlers take none.
void CButton::declareAttributes(CClassDescriptor* d)
{
    CFrame::declareAttributes(d);
    static const CSchemaEntry schema[] = {
        ZEL_ATTR(CButton, "image-set-index", attrImageSetIndex),
        ZEL_ATTR(CButton, "is-active", attrIsActive),
        ZEL_ATTR(CButton, "is-item-list-empty", attrIsItemListEmpty),
        ZEL_ATTR(CButton, "is-temp-pushed", attrIsTempPushed),
        ZEL_ATTR(CButton, "selected-item", attrSelectedItem),
        ZEL_ATTR(CButton, "title", attrTitle),
        ZEL_ATTR(CButton, "ui-style-shadow-hidden", attrUiStyleShadowHidden),
        ZEL_EVENT(CButton, "item-list-updated", onItemListUpdated),
        ZEL_EVENT_PARAMS(CButton, "popup-toggle-check-press", onPopupToggleCheckPress),
        ZEL_EVENT(CButton, "popup-toggle-check-release", onPopupToggleCheckRelease),
        ZEL_EVENT(CButton, "shared-attr-toggle", onSharedAttrToggle),
    };
    d->declare(schema);
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

CError* CButton::init()
{
    if (CError* e = CFrame::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // Both references are only described here and are resolved at each use, so every user has to
    // cope with a null result.
    sharedAttribute.init(this, CString::emptyString, CString::emptyString, this, CString("shared-attribute"));
    globalSettings.init(this, CString("ui.global-settings"), CString::emptyString, this, CString::emptyString);
    globalSettings.setRequired(true);
    // Registered before updateItemFlags runs below, because that can lead to updateDisabled, which
    // looks the parameter up by this id.
    activityParamId = registerUIParam(CString(".ui-param-activity"), false);

    // The options are copied into flags once; the mouse, drawing and state code tests the flags
    // and does not read these attributes again.
    isMouseWheelDisabled = getAttrBool("is-mouse-wheel-disabled") ? 1 : 0;
    isPicture = getAttrBool("is-picture") ? 1 : 0;
    isXButtonAllowed = getAttrBool("is-x-button-allowed") ? 1 : 0;
    if (isPicture != 0) {
        const CString h = getAttrString("pic-alignment-h");
        const CString v = getAttrString("pic-alignment-v");
        // -1 is left or top, 0 the centre, 1 right or bottom. Any other text, an empty one
        // included, falls back to -1.
        pictureAlignmentH = h == "center" ? 0 : h == "right" ? 1 : -1;
        pictureAlignmentV = v == "center" ? 0 : v == "bottom" ? 1 : -1;
    }
    isInverse = getAttrBool("is-inverse") ? 1 : 0;
    isCheckbox = getAttrBool("is-checkbox") ? 1 : 0;
    isRightClickAllowed = getAttrBool("is-right-click-allowed") ? 1 : 0;

    // The list has to exist before updateItemFlags: without one the button counts as having no
    // list, which is not the same as an empty list.
    if (CError* e = CDynListValueList::create(this, itemList, CString("item-list"), CString("item-list-updated"), false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = updateItemFlags())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// State

CUIParam* CButton::getActivityParam() const
{
    // A negative id means no slot was registered; callers treat null as a button without a bound
    // parameter.
    return activityParamId >= 0 ? getSlotUIParam(activityParamId) : nullptr;
}

// Does nothing when the state is unchanged, which is what ends the loop between the attribute, the
// parameter and this method. writeParam is false when the change came from the parameter itself,
// so its value is not written back to it.
CError* CButton::setActive(bool active, bool writeParam)
{
    if ((isActive != 0) == active)
        return nullptr;
    // Set before anything else: updateShadow reads the flag, and a nested call made by the
    // parameter write or an event handler with the same state then returns at once.
    isActive = active ? 1 : 0;
    if (CError* e = updateShadow(isPressed != 0))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CUIParam* param = getActivityParam(); param != nullptr && writeParam) {
        // The write is bracketed as one complete change of the parameter, on as 1.0 and off as
        // 0.0.
        param->beginChange(false, -1, nullptr, false);
        CUIParamValues values;
        values[0] = active ? 1.0 : 0.0;
        param->setPlainValues(0, 0, values);
        param->endChange(false);
    }
    // An inverse button shows the "active" look while it is off: with isInverse 1, switching
    // isActive to 0 gives 0 != 1 and sets the state, and switching it to 1 removes it.
    CError* e = (isActive != 0) != (isInverse != 0) ? setState("active", false) : unsetState("active", false);
    if (e != nullptr)
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // Sent last, so listeners find the flag, the parameter and the look already in agreement.
    if (CError* e2 = sendEvent("state-changed", false))
        return ZEL_ADD_ERROR(e2, getFullName(), CString::emptyString);
    return nullptr;
}

// The shadow is hidden by the style, while the button looks pressed, or while it is active. A
// checkbox keeps its shadow when active. The caller passes the look, which can differ from
// isPressed when the pointer has left a held button.
CError* CButton::updateShadow(bool pressed)
{
    const bool hidden = getAttrBool("ui-style-shadow-hidden") || pressed || (isActive != 0 && isCheckbox == 0);
    if (CError* e = setAttrInt("is-shadow-hidden", hidden ? 1 : 0, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Any one reason is enough to disable: the given flag, an inactive parameter, or an empty item
// list. The argument stands for the view's own "is-disabled", so callers reacting to one of the
// other reasons must pass that attribute's current value, or they would enable a view that was
// disabled explicitly.
CError* CButton::updateDisabled(bool disabled)
{
    bool result = disabled;
    if (CUIParam* param = getActivityParam(); param != nullptr && !param->checkActive())
        result = true;
    if (getAttrBool("is-item-list-empty"))
        result = true;
    if (CError* e = setDisabled(result))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CButton::onUIParamUpdate(const CUIParamUpdateInfo&, CUIParam* param, int32_t slotId)
{
    // Updates of other slots also arrive here and have no bearing on this button's state.
    if (slotId != activityParamId || param == nullptr)
        return nullptr;
    // The parameter's activity counts for the disabled state as its value does for "is-active".
    if (CError* e = updateDisabled(getAttrBool("is-disabled")))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    const double v = param->getPlainValues(0, 0)[0];
    // Rounds to the nearest integer, halves away from zero, and takes anything but 0 as on: 0.5
    // gives floor(1.0) = 1, on; 0.4 gives floor(0.9) = 0, off; -0.5 gives -floor(1.0) = -1, on.
    const bool active = (v >= 0.0 ? std::floor(v + 0.5) : -std::floor(0.5 - v)) != 0.0;
    if (active == (isActive != 0))
        return nullptr;
    // Queued, not run: when it runs the flag already matches and nothing is written back.
    if (CError* e = setAttrInt("is-active", active ? 1 : 0, false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = setActive(active, false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Attributes

CError* CButton::attrIsDisabled(CAttrValue* value)
{
    if (CError* e = updateDisabled(boolOf(value)))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// A missing or unreadable index selects image 0. The index is kept in either mode, but only a
// picture button draws from it and needs a repaint.
CError* CButton::attrImageSetIndex(CAttrValue* value)
{
    bool ok = false;
    const int32_t index = value != nullptr ? value->asInt(&ok) : 0;
    imageIndex = ok ? index : 0;
    if (isPicture != 0)
        invalidate();
    return nullptr;
}

// A change made through the attribute is the button's own, so it is written to the activity
// parameter as well.
CError* CButton::attrIsActive(CAttrValue* value)
{
    if (CError* e = setActive(boolOf(value), true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// The new value is not taken from the argument: updateDisabled reads the attribute itself.
CError* CButton::attrIsItemListEmpty(CAttrValue*)
{
    if (CError* e = updateDisabled(getAttrBool("is-disabled")))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// A pushed look set from outside, kept as a state of its own so that it does not mix with "pushed"
// and isPressed, which belong to the mouse.
CError* CButton::attrIsTempPushed(CAttrValue* value)
{
    const bool on = boolOf(value);
    if (on == (isTempPushed != 0))
        return nullptr;
    isTempPushed = on ? 1 : 0;
    CError* e = on ? setState("temp-pushed", false) : unsetState("temp-pushed", false);
    return e != nullptr ? ZEL_ADD_ERROR(e, getFullName(), CString::emptyString) : nullptr;
}

CError* CButton::attrSelectedItem(CAttrValue*)
{
    if (CError* e = updateItemFlags())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// The title decides part of "is-value-undefined", so the flags are derived again from the new
// text.
CError* CButton::attrTitle(CAttrValue*)
{
    if (CError* e = updateItemFlags())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CButton::attrUiStyleShadowHidden(CAttrValue*)
{
    if (CError* e = updateShadow(isPressed != 0))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Mouse

CError* CButton::onPushedChanged(bool)
{
    return nullptr;
}

// Changes only the look. isPressed stays as it is, so leaving a held button can lift it and
// re-entering can push it down again.
CError* CButton::setPushedLook(bool on)
{
    if (CError* e = onPushedChanged(on))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = updateShadow(on))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// A disabled ancestor disables the button too, though the button's own flag is clear; the walk
// starts at the button and goes up to the root.
bool CButton::isDisabledInTree() const
{
    for (const CViewBasePlacement* v = this; v != nullptr; v = v->parentView)
        if (v->isDisabled != 0)
            return true;
    return false;
}

// Shared by the left and right buttons, which therefore use the same isPressed flag and "pushed"
// state.
CError* CButton::press(const char* command)
{
    // Set before the command runs, so that a release made during the command can clear it and be
    // noticed below.
    isPressed = 1;
    if (CError* e = runCommand(command, nullptr))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // A command may have cancelled the press (a popup it opened, for one).
    if (isPressed == 0)
        return nullptr;
    if (CError* e = setState("pushed", false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return setPushedLook(true);
}

// Clears the flag first, then runs the command, then takes the look back. A null command ends the
// press silently, as onPopupToggle does when a popup takes over. It does not require a press to be
// running.
CError* CButton::release(const char* command)
{
    isPressed = 0;
    if (command != nullptr) {
        if (CError* e = runCommand(command, nullptr))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    if (CError* e = unsetState("pushed", false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return setPushedLook(false);
}

CError* CButton::onMousePress(CAttrMap*)
{
    return press("mouse-press");
}

CError* CButton::onMousePressR(CAttrMap*)
{
    return isRightClickAllowed != 0 ? press("mouse-press-r") : nullptr;
}

CError* CButton::onMouseRelease(CAttrMap*)
{
    return release("mouse-release");
}

CError* CButton::onMouseReleaseR(CAttrMap*)
{
    return isRightClickAllowed != 0 ? release("mouse-release-r") : nullptr;
}

CError* CButton::onMouseCancel()
{
    return release("mouse-cancel");
}

CError* CButton::onMouseCancelR()
{
    return isRightClickAllowed != 0 ? release("mouse-cancel-r") : nullptr;
}

// Coming back onto a button that is still held restores its pushed look along with the hover. The
// states are set before "mouse-enter" runs, so the command sees the hovered button.
CError* CButton::onMouseEnterTop()
{
    if (isDisabledInTree())
        return nullptr;
    if (isPressed != 0) {
        // State names are separated by blanks: "hover pushed" is hover on top of pushed.
        if (CError* e = setState("hover pushed", false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        if (CError* e = setPushedLook(true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    } else if (CError* e = setState("hover", false)) {
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    if (CError* e = runCommand("mouse-enter", nullptr))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CButton::onMouseExitTop()
{
    if (isDisabledInTree())
        return nullptr;
    if (isPressed != 0) {
        // Only the hover goes: the button is still pressed, so "pushed" stays while the pointer
        // is outside (unsetting "hover pushed" as one text would take "pushed" with it).
        if (CError* e = unsetState("hover", false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        if (CError* e = setPushedLook(false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    } else if (CError* e = unsetState("hover", false)) {
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    if (CError* e = runCommand("mouse-exit", nullptr))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Turns a wheel turn into a release of an extra mouse button, so that both share one path. It
// needs the global setting for lists, and the item changes only if isXButtonAllowed is set as
// well.
CError* CButton::onMouseWheel(CAttrMap* params)
{
    if (isMouseWheelDisabled != 0)
        return nullptr;
    // Without the global settings the wheel counts as off on lists, its default.
    CGlobalSettings* settings = globalSettings.resolve();
    if (settings == nullptr || settings->isMouseWheelOnLists == 0)
        return nullptr;
    bool ok = false;
    CAttrValue* delta = params != nullptr ? params->find("delta") : nullptr;
    const double d = delta != nullptr ? delta->asDouble(&ok) : 0.0;
    CAttrMap xbutton;
    // A negative delta becomes button 1, which moves to the next item; a positive, zero, missing
    // or unreadable one becomes button 2, which moves to the previous item.
    xbutton.setInt(CString("xbutton"), ok && d < 0.0 ? 1 : 2);
    if (CError* e = onMouseXButtonRelease(&xbutton))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// The command runs even on a button that does not step through its list; isXButtonAllowed guards
// only the item change. A disabled wheel switches this handler off too.
CError* CButton::onMouseXButtonRelease(CAttrMap* params)
{
    if (isMouseWheelDisabled != 0)
        return nullptr;
    if (CError* e = runCommand("mouse-xbutton-release", params))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (isXButtonAllowed == 0)
        return nullptr;
    bool ok = false;
    CAttrValue* value = params != nullptr ? params->find("xbutton") : nullptr;
    const int32_t xbutton = value != nullptr ? value->asInt(&ok) : 0;
    // Button 1 steps forward and button 2 back; an unreadable or different number gives 0 and
    // changes nothing.
    const int32_t step = !ok ? 0 : xbutton == 1 ? 1 : xbutton == 2 ? -1 : 0;
    if (step == 0)
        return nullptr;
    if (CError* e = selectNextItem(step, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Popups and the shared attribute

bool CButton::isPopupOpen() const
{
    return localPopupWindow != nullptr && !localPopupWindow->isEmpty() && findObject(*localPopupWindow) != nullptr;
}

// The base does the opening or closing first, and isLocalPopupOpen is tested afterwards to tell
// which it was. When the toggle came from a press command, the release here clears isPressed, and
// press then stops before setting "pushed".
CError* CButton::onPopupToggle(CAttrMap* params)
{
    if (CError* e = CFrame::onPopupToggle(params))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (isLocalPopupOpen == 0)
        return nullptr;
    // The popup shows the button active and takes the press over.
    if (CError* e = setAttrInt("is-active", 1, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return release(nullptr);
}

CError* CButton::onPopupClosed()
{
    if (CError* e = CFrame::onPopupClosed())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = setAttrInt("is-active", 0, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Flips the shared attribute by saving the opposite text. A missing, unreadable or unnamed value
// counts as off, so the first toggle saves "true".
CError* CButton::onSharedAttrToggle()
{
    CSharedAttribute* shared = sharedAttribute.resolve();
    if (shared == nullptr)
        return nullptr;
    const CString name = shared->getAttrString("attribute");
    CAttrValue* value = shared->attrs.find(name);
    const bool isOn = name.isEmpty() ? false : boolOf(value);
    if (CError* e = shared->saveValue(CString(isOn ? "false" : "true")))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Item list

int32_t CButton::getItemCount()
{
    CDynListObject* list = itemList.resolve();
    if (list == nullptr)
        return 0;
    CPtrArray<CString> titles;
    list->getItemTitles(0, titles);
    return titles.getCount();
}

// Derives "is-value-undefined" and "is-item-list-empty" from the list and the title; setting the
// second leads to attrIsItemListEmpty and so to the disabled state. A button without a list is not
// empty and stays usable.
CError* CButton::updateItemFlags()
{
    bool isEmpty = false;
    if (CDynListObject* list = itemList.resolve()) {
        CPtrArray<CString> titles;
        list->getItemTitles(0, titles);
        // A single "---" is a placeholder, so a list holding just that counts as empty and
        // disables the button; "---" among other titles does not.
        isEmpty = titles.getCount() == 0 || (titles.getCount() == 1 && *titles[0] == "---");
    }
    const CString title = getAttrString("title");
    const bool isUndefined = title == "---" || title == "?";
    if (CError* e = setAttrInt("is-value-undefined", isUndefined || isEmpty ? 1 : 0, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = setAttrInt("is-item-list-empty", isEmpty ? 1 : 0, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CButton::onItemListUpdated()
{
    if (CError* e = updateItemFlags())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Opens the popup on the press only when there is something to choose from: three or more items,
// or no list at all. With 0 to 2 items it leaves the click to onPopupToggleCheckRelease, and the
// two limits must stay complementary or one click would do both or neither.
CError* CButton::onPopupToggleCheckPress(CAttrMap* params)
{
    // The list is tested separately because getItemCount also returns 0 without one, which would
    // keep a popup that needs no list from opening.
    if (itemList.resolve() != nullptr && getItemCount() < 3)
        return nullptr;
    if (isPopupOpen())
        return nullptr;
    if (CError* e = runEvent("popup-toggle", params))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// A list of at most two items works as a switch: the release picks the next item without a popup.
CError* CButton::onPopupToggleCheckRelease()
{
    CDynListObject* list = itemList.resolve();
    if (list == nullptr)
        return nullptr;
    const int32_t count = getItemCount();
    if (count > 2)
        return nullptr;
    // A selection below -1 counts as none, so cycling never sends a negative index.
    const int32_t selected = std::max(-1, getAttrInt("selected-item"));
    // With two items, selection 0 gives 1, selection 1 gives 2, which is past the end and wraps to
    // 0, and no selection (-1) gives 0. A stale selection past the end also wraps to 0.
    const int32_t next = selected + 1 < count ? selected + 1 : 0;
    if (!isSelectableTitle(list->getItemTitle(0, next)))
        return nullptr;
    CAttrMap params;
    params.setInt(CString("index"), next);
    if (CError* e = runEvent("popup-result", &params))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Walks from the selection in the direction of step, wrapping at both ends, to the first item that
// is unmarked and has a selectable title. With four items, step 1 from 3 gives 4 and wraps to 0;
// step -1 from 0 gives -1 and wraps to 3.
CError* CButton::selectNextItem(int32_t step, bool combineChanges)
{
    CDynListObject* list = itemList.resolve();
    if (list == nullptr)
        return nullptr;
    const int32_t count = getItemCount();
    const int32_t selected = getAttrInt("selected-item");
    int32_t current = selected;
    int32_t found = -1;
    CString title;
    // At most one full round, so a list with nothing selectable ends the search. An empty list
    // never enters the loop and found stays -1.
    for (int32_t attempts = count; attempts > 0; --attempts) {
        int32_t candidate = current + step;
        if (candidate < 0)
            candidate = count - 1;
        if (candidate >= count)
            candidate = 0;
        current = candidate;
        title = list->getItemTitle(0, current);
        if (!list->isItemMarked(0, current) && isSelectableTitle(title)) {
            found = current;
            break;
        }
    }
    // The last attempt of a full round lands on the selected item itself; finding that one is no
    // change, so no event is sent.
    if (found < 0 || found == selected)
        return nullptr;
    CAttrMap params;
    // Passed along with the result for the event's handler; stepping by wheel or extra button asks
    // for it, the two-item switch does not send it.
    params.setInt(CString("combine-changes"), combineChanges ? 1 : 0);
    params.setInt(CString("index"), found);
    params.setText(CString("text"), title);
    if (CError* e = runEvent("popup-result", &params))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Picture mode

CError* CButton::handleViewAreaUpdate(const double* total, const double* clip)
{
    if (CError* e = CFrame::handleViewAreaUpdate(total, clip))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (isPicture != 0)
        getAlignedImageCoords(imageIndex, true, pictureAlignmentH, pictureAlignmentV, 1, picturePosition);
    return nullptr;
}

// In picture mode the image replaces the frame's own drawing. This fills picture, which draw then
// paints at picturePosition, so it has to run before draw.
bool CButton::prepareDraw()
{
    if (isPicture == 0)
        return CFrame::prepareDraw();
    prepareImage(picture, imageIndex, true, 0, nullptr, 1.0);
    return true;
}

void CButton::draw(CSector* sector)
{
    if (isPicture == 0) {
        CFrame::draw(sector);
        return;
    }
    drawImage(sector, picture, picturePosition, 1, false, false);
}

// A picture button takes the size of its current image as its compact size; any other button
// leaves both attributes as they are.
CError* CButton::updateCompactSize()
{
    if (isPicture == 0)
        return nullptr;
    double w = 0.0;
    double h = 0.0;
    getImageSize(imageIndex, true, w, h, false);
    if (CError* e = setAttrDouble("compact-width", w, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = setAttrDouble("compact-height", h, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

} // namespace zel
