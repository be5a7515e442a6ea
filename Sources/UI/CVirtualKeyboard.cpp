/*
 * Lets an edit field use an on-screen keyboard without holding any state of its own. What must be
 * remembered lives in attributes: the window keeps the path of its last keyboard, and the caps
 * button keeps whether caps is on. A field checks isWanted, calls open, and passes the pressed
 * keys to press, which turns each into a key code and runs the field's own key event.
 */
#include "UI/CVirtualKeyboard.h"

#include "Core/CAttrMap.h"
#include "Core/CError.h"
#include "Core/CString.h"
#include "UI/CGlobalSettings.h"
#include "UI/CTextEditor.h"
#include "UI/CView.h"

namespace zel {

bool CVirtualKeyboard::isWanted(CObject* field, bool allowed)
{
    // Without a settings object the answer is no, just as when the setting is 0.
    if (!allowed || field == nullptr)
        return false;
    auto* settings = dynamic_cast<CGlobalSettings*>(field->findObject(CString("ui.global-settings")));
    return settings != nullptr && settings->showVirtualKeyboard != 0;
}

CError* CVirtualKeyboard::open(CView* field, const CString& tag)
{
    // The window is found by the path in the root view's attribute; without one the popup still
    // opens, but nothing is closed or recorded.
    CObject* window = field->rootView != nullptr ? field->findObject(field->rootView->getAttrString("window")) : nullptr;
    if (window != nullptr) {
        // One keyboard per window: the one another field opened goes first.
        const CString& last = window->getAttrString("last-virtual-keyboard");
        if (CObject* previous = last.isEmpty() ? nullptr : field->findObject(last)) {
            if (CError* e = previous->runEvent(CString("close-window")))
                return ZEL_PASS_ERROR(e);
        }
    }
    CAttrMap params;
    params.setText(CString("popup-tag"), tag);
    params.setInt(CString("is-popup-toggle-always-create"), 1);
    params.setText(CString("window-alignment"), CString("bottom-local-center"));
    if (CError* e = field->runEvent(CString("popup-toggle"), &params))
        return ZEL_PASS_ERROR(e);
    if (window != nullptr) {
        // An empty text is stored when the field has no local popup window, and the next open then
        // finds nothing to close.
        const CString opened = field->localPopupWindow != nullptr ? *field->localPopupWindow : CString();
        if (CError* e = window->setAttr(CString("last-virtual-keyboard"), opened, true))
            return ZEL_PASS_ERROR(e);
    }
    return nullptr;
}

CError* CVirtualKeyboard::press(CView* field, CAttrMap* params)
{
    const CString key = params != nullptr ? params->getText(CString("key")) : CString();
    // Null params also give an empty key and end here, so params can be used without a check
    // below.
    if (key.isEmpty())
        return nullptr;
    const CString& capsPath = params->getText(CString("caps-button"));
    CObject* caps = capsPath.isEmpty() ? nullptr : field->findObject(capsPath);
    const bool capsOn = caps != nullptr && caps->getAttrBool("is-active");
    int32_t code = 0;
    if (key == "OK") {
        code = int32_t(CTextEditor::KeyReturn);
    } else if (key == "Cancel") {
        code = int32_t(CTextEditor::KeyEscape);
    } else if (key == "Bkspace") {
        code = int32_t(CTextEditor::KeyBackspace);
    } else if (key == "Tab") {
        code = int32_t(CTextEditor::KeyTab);
    } else if (key == "CAPS") {
        if (caps != nullptr) {
            if (CError* e = caps->setAttrInt(CString("is-active"), capsOn ? 0 : 1, true))
                return ZEL_PASS_ERROR(e);
            return nullptr;
        }
        // The editor ignores it.
        code = -1;
    } else {
        // Only the first character counts. With caps off "A" (65) becomes 97, "a"; digits and
        // signs pass unchanged.
        code = int32_t(key.charAt(0));
        // The keys show capitals; they type small letters until caps is on.
        if (code >= 'A' && code <= 'Z' && !capsOn)
            code += 32;
    }
    CAttrMap keyPress;
    keyPress.setInt(CString("is-ctrl"), 0);
    keyPress.setInt(CString("is-shift"), 0);
    keyPress.setInt(CString("keycode"), code);
    if (CError* e = field->runEvent(CString("key-press"), &keyPress))
        return ZEL_PASS_ERROR(e);
    return nullptr;
}

} // namespace zel
