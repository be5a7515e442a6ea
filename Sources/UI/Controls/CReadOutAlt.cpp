#include "UI/Controls/CReadOutAlt.h"

#include <algorithm>

#include "Core/CAttrMap.h"
#include "Core/CAttrValue.h"
#include "Core/CClassDescriptor.h"
#include "Core/CError.h"
#include "Core/CSystem.h"
#include "UI/CGlobalSettings.h"
#include "UI/CTextEditor.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CViewAreaNetwork.h"
#include "UI/CViewColorTable.h"
#include "UI/CWindowRenderer.h"

namespace zel {

void CReadOutAlt::History::copyFrom(const History& other)
{
    entries.clear();
    for (const Snapshot* s : other.entries)
        entries.add(*s);
    index = other.index;
}

CReadOutAlt::CReadOutAlt() = default;

CReadOutAlt::~CReadOutAlt() = default;

void CReadOutAlt::declareAttributes(CClassDescriptor* d)
{
    CView::declareAttributes(d);
    static const CSchemaEntry schema[] = {
        ZEL_ATTR(CReadOutAlt, "element", attrElement),
        ZEL_ATTR(CReadOutAlt, "title", attrTitle),
        ZEL_EVENT(CReadOutAlt, "copy", onCopy),
        ZEL_EVENT(CReadOutAlt, "cursor-timer", onCursorTimer),
        ZEL_EVENT(CReadOutAlt, "paste", onPaste),
        ZEL_EVENT_PARAMS(CReadOutAlt, "virtual-keyboard-press", onVirtualKeyboardPress),
    };
    d->declare(schema);
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

CError* CReadOutAlt::init()
{
    if (CError* e = CView::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    element = -1;
    acceptedChars.clear();
    const CString& accept = getAttrString("accept-chars");
    for (int32_t i = 0; i < accept.length(); ++i) {
        const uint32_t c = accept.charAt(i);
        if (c >= 1 && c <= 0xDFFF)
            acceptedChars.findOrInsert(int32_t(c));
    }
    selectAllOnFocus = getAttrBool("is-select-all-on-focus") ? 1 : 0;
    keyboardAllowed = getAttrBool("is-virtual-keyboard-allowed") ? 1 : 0;
    maximumLength = getAttrInt("max-paragraph-length");
    wordBreakChars = getAttrString("word-break-chars");

    const CString bridge = getAttrString("bridge");
    const CString shared = getAttrString("shared-attribute");
    if (!bridge.isEmpty() || !shared.isEmpty()) {
        CAttrMap attrs;
        attrs.setText(CString("bridge"), bridge);
        attrs.setText(CString("group-selector"), getAttrString("group-selector"));
        attrs.setText(CString("shared-attribute"), shared);
        const CString& sharedName = getAttrString("shared-attribute-name");
        if (!sharedName.isEmpty()) {
            CString reference = CString::concatFromCStr("{*/", shared);
            reference.append(CString(" "));
            reference.append(sharedName);
            reference.append(CString("}"));
            attrs.setText(CString("shared-attribute-value"), reference);
        }
        CUIParam* made = nullptr;
        if (CError* e = createChild(made, getAttrString("ui-param-tag"), CString("ui-param"), true, nullptr, &attrs))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }

    // Tab group: the members' full names in init order, in a list under the root view.
    tabGroupPath = CString();
    const CString& group = getAttrString("tab-group");
    if (!group.isEmpty() && rootCView != nullptr) {
        CString name;
        for (int32_t i = 0; i < group.length(); ++i) {
            const uint32_t c = group.charAt(i);
            if (c == '.' || c == '#')
                name.append(CString("--"));
            else
                name.appendCodePoint(c);
        }
        tabGroupPath = CString::concatFromCStr(".tab-group-value-list-", name);
        auto* list = dynamic_cast<CValueList*>(rootCView->findObject(tabGroupPath));
        if (list == nullptr) {
            CObject* made = nullptr;
            if (CError* e = rootCView->createChild(made, getAttrString("value-list-manual-tag"), tabGroupPath.mid(1),
                                                   false))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
            list = dynamic_cast<CValueList*>(made);
            if (list == nullptr)
                return ZEL_ADD_ERROR(nullptr, getFullName(),
                                     "@zelstr_CReadOutAlt_init_NoTabGroupList Unable to create tab group value list");
        }
        CPtrArray<CString> members;
        members.appendCopies(list->getValues());
        members.add(getFullName());
        if (CError* e = list->setValues(members))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

CError* CReadOutAlt::initChilds()
{
    if (CError* e = CView::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = setElement(getAttrInt("element")))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (colorTable != nullptr && !isColorTableShared) {
        if (colorTable->colorNames.isEmpty())
            colorTable->colorNames.addNew();
        *colorTable->colorNames[0] = getAttrString("text-color");
        colorTable->isDirty = 1;
    }
    return nullptr;
}

void CReadOutAlt::detachFromParent()
{
    if (!tabGroupPath.isEmpty() && rootCView != nullptr && rootCView != this) {
        if (auto* list = dynamic_cast<CValueList*>(rootCView->findObject(tabGroupPath))) {
            CPtrArray<CString> members;
            const CString name = getFullName();
            for (const CString* member : list->getValues())
                if (!(*member == name))
                    members.add(*member);
            if (CError* e = list->setValues(members)) {
                printErrors(e);
                releaseError(e);
            }
        }
    }
    CView::detachFromParent();
}

// ---------------------------------------------------------------------------------------------
// Value

void CReadOutAlt::onRegisterUIParam(CUIParam* param)
{
    if (param->getShortName() == "ui-param")
        uiParam = param;
}

void CReadOutAlt::onUIParamActivated(CUIParam* param)
{
    if (param != uiParam)
        return;
    if (CError* e = updateDisabledState()) {
        printErrors(e);
        releaseError(e);
    }
}

void CReadOutAlt::onUIParamDeactivated(CUIParam* param)
{
    onUIParamActivated(param);
}

CError* CReadOutAlt::onHandleUIParam(CUIParam* /*param*/, int32_t /*elementOffset*/, int32_t /*elementCount*/)
{
    return updateValueText();
}

CError* CReadOutAlt::attrElement(CAttrValue* value)
{
    return setElement(value != nullptr ? value->asInt() : 0);
}

CError* CReadOutAlt::setElement(int32_t newElement)
{
    if (uiParam == nullptr || newElement == element)
        return nullptr;
    element = newElement;
    if (CError* e = updateDisabledState())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return updateValueText();
}

CError* CReadOutAlt::updateDisabledState()
{
    const bool disabled = uiParam != nullptr && !uiParam->checkActive();
    if (CError* e = setDisabled(disabled))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CReadOutAlt::updateValueText()
{
    CString text;
    if (uiParam != nullptr && element >= 0)
        uiParam->getValueText(element, text, -1, -1, 0);
    if (text.isEmpty())
        text = getAttrString("default-value");
    if (CError* e = setAttr(CString("title"), text, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CReadOutAlt::attrTitle(CAttrValue* value)
{
    return setEditText(value != nullptr ? value->asText() : CString());
}

bool CReadOutAlt::accepts(uint32_t code) const
{
    if (code == 0 || code > 0xDFFF)
        return false;
    return acceptedChars.isEmpty() || acceptedChars.contains(int32_t(code));
}

bool CReadOutAlt::isWordBreak(uint32_t code) const
{
    for (int32_t i = 0; i < wordBreakChars.length(); ++i)
        if (wordBreakChars.charAt(i) == code)
            return true;
    return false;
}

CError* CReadOutAlt::setEditText(const CString& text)
{
    CString filtered;
    for (int32_t i = 0; i < text.length(); ++i)
        if (accepts(text.charAt(i)))
            filtered.appendCodePoint(text.charAt(i));
    if (maximumLength >= 1 && filtered.length() > maximumLength)
        filtered = filtered.mid(0, maximumLength);
    if (filtered == editText)
        return nullptr;
    editText = filtered;
    if (CError* e = setAttr(CString("title"), editText, false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    invalidate();
    return nullptr;
}

void CReadOutAlt::commitText()
{
    if (uiParam == nullptr)
        return;
    CString current;
    uiParam->getValueText(element, current, -1, -1, 0);
    const CString edited = editText.isEmpty() ? getAttrString("default-value") : editText;
    if (edited == current)
        return;
    uiParam->beginChange(false, -1, nullptr, false);
    uiParam->setDataString(element, edited, 0);
    uiParam->endChange(false);
}

void CReadOutAlt::setCursor(int32_t c, int32_t s, int32_t e)
{
    if (c != cursor) {
        caretPhase = 1;
        caretMoved = 1;
    }
    const int32_t length = editText.length();
    auto clamp = [length](int32_t v) { return v < -1 ? -1 : std::min(v, length); };
    cursor = clamp(c);
    selectionStart = clamp(s);
    selectionEnd = clamp(e);
    invalidate();
}

// ---------------------------------------------------------------------------------------------
// Focus

CObject* CReadOutAlt::findWindow()
{
    return rootView != nullptr ? findObject(rootView->getAttrString("window")) : nullptr;
}

bool CReadOutAlt::showsVirtualKeyboard()
{
    if (!keyboardAllowed)
        return false;
    auto* settings = dynamic_cast<CGlobalSettings*>(findObject(CString("ui.global-settings")));
    return settings != nullptr && settings->showVirtualKeyboard != 0;
}

CError* CReadOutAlt::onFocus(CAttrMap* params)
{
    textAtFocus = editText;
    focused = 1;
    const bool byTab = params != nullptr && params->getBool(CString("is-tab"));
    if (selectAllOnFocus || byTab) {
        setCursor(editText.length(), 0, editText.length());
        if (!byTab)
            selectedByFocus = 1;
    }
    liveHistory.entries.clear();
    liveHistory.index = -1;
    historyNotSaved = 1;
    invalidate();
    if (rootCView != nullptr) {
        if (CObject* timer = rootCView->findObject(CString(".window-renderer.cursor-timer")))
            listenObject(timer->getFullName(), CString("tick"), CString("cursor-timer"));
    }
    if (showsVirtualKeyboard()) {
        keyboardPending = 1;
        if (auto* window = dynamic_cast<CWindowRenderer*>(findWindow()))
            window->focusKeepDeadline = getUITime() + 0.2;
        if (area != nullptr && area->getNetwork() != nullptr)
            area->setUnclipLevel(area->getUnclipLevel());
    }
    if (CError* e = runCommand(CString("focus"), params))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CReadOutAlt::onBlur()
{
    if (showsVirtualKeyboard()) {
        if (CError* e = runEvent(CString("popup-toggle")))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    focused = 0;
    invalidate();
    if (rootCView != nullptr) {
        if (CObject* timer = rootCView->findObject(CString(".window-renderer.cursor-timer")))
            unlistenObject(timer->getFullName(), CString("tick"));
    }
    if (CError* e = runCommand(CString("blur"), nullptr))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    setCursor(-1, -1, -1);
    if (CError* e = setAttr(CString("title"), editText, false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (editText == textAtFocus)
        return nullptr;
    textAtFocus = editText;
    commitText();
    CAttrMap result;
    result.setText(CString("text"), editText);
    result.setInt(CString("paragraph-index"), 0);
    result.setInt(CString("is-cancelled"), 0);
    if (CError* e = sendEvent(CString("editbox-text-changed"), &result, false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CReadOutAlt::finishEditing()
{
    if (auto* window = dynamic_cast<CWindowRenderer*>(findWindow()))
        window->focusKeepDeadline = 0.0;
    if (CError* e = releaseFocus())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CReadOutAlt::focusNextInTabGroup(bool backwards)
{
    if (tabGroupPath.isEmpty() || rootCView == nullptr)
        return nullptr;
    auto* list = dynamic_cast<CValueList*>(rootCView->findObject(tabGroupPath));
    if (list == nullptr)
        return nullptr;
    const CPtrArray<CString>& members = list->getValues();
    const int32_t count = members.getCount();
    const CString self = getFullName();
    int32_t at = -1;
    for (int32_t i = 0; i < count && at < 0; ++i)
        if (*members[i] == self)
            at = i;
    if (at < 0)
        return nullptr;
    const int32_t step = backwards ? -1 : 1;
    int32_t index = at;
    for (int32_t n = 0; n < 2 * count; ++n) {
        index = ((index + step) % count + count) % count;
        auto* candidate = dynamic_cast<CView*>(findObject(*members[index]));
        if (candidate == nullptr || candidate == this)
            continue;
        if (candidate->area != nullptr && !candidate->area->getIsEffectivelyVisible())
            continue;
        bool disabled = false;
        for (CView* v = candidate; v != nullptr && !disabled; v = v->parentCView)
            disabled = v->isDisabled != 0;
        if (disabled)
            continue;
        CObject* window = findWindow();
        if (window == nullptr)
            return nullptr;
        CAttrMap params;
        params.setText(CString("key-focus-view"), candidate->getFullName());
        params.setInt(CString("is-tab"), 1);
        if (CError* e = window->runEvent(CString("change-key-focus"), &params))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        return nullptr;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Editing

int32_t CReadOutAlt::findWordBoundary(int32_t p, int32_t d) const
{
    const int32_t length = editText.length();
    // Word starts: where a run of non-break characters begins.
    CArray<int32_t> starts;
    for (int32_t i = 0; i < length; ++i) {
        const bool startsRun = !isWordBreak(editText.charAt(i)) && (i == 0 || isWordBreak(editText.charAt(i - 1)));
        if (startsRun)
            starts.add(i);
    }
    int32_t k = -1;
    for (int32_t i = 0; i < starts.getCount(); ++i)
        if (starts[i] <= p)
            k = i;
    if (k < 0)
        return d > 0 && !starts.isEmpty() ? starts[0] : 0;
    if (d < 0 && starts[k] < p)
        return starts[k];
    const int32_t j = k + d;
    if (j < 0)
        return 0;
    if (j >= starts.getCount())
        return length;
    return starts[j];
}

void CReadOutAlt::pushUndoSnapshot()
{
    ++liveHistory.index;
    liveHistory.entries.resize(liveHistory.index + 1);
    Snapshot* s = liveHistory.entries[liveHistory.index];
    s->cursor = cursor;
    s->text = editText;
}

void CReadOutAlt::stepHistory(int32_t d)
{
    if (d < 0 && liveHistory.index == liveHistory.entries.getCount() - 1)
        pushUndoSnapshot();
    int32_t i = liveHistory.index + d;
    const int32_t count = liveHistory.entries.getCount();
    while (i >= 0 && i < count && liveHistory.entries[i]->text == editText)
        i += d;
    if (i < 0 || i >= count)
        return;
    const Snapshot& s = *liveHistory.entries[i];
    if (CError* e = setEditText(s.text)) {
        printErrors(e);
        releaseError(e);
    }
    setCursor(s.cursor, -1, -1);
    liveHistory.index = i;
}

void CReadOutAlt::insertText(const CString& t)
{
    if (hasSelection()) {
        const int32_t lo = std::min(selectionStart, selectionEnd);
        const int32_t hi = std::max(selectionStart, selectionEnd);
        CString next = editText.mid(0, lo);
        next.append(t);
        next.append(editText.mid(hi));
        if (CError* e = setEditText(next)) {
            printErrors(e);
            releaseError(e);
        }
        setCursor(lo + t.length(), -1, -1);
        return;
    }
    const int32_t at = std::clamp(cursor, 0, editText.length());
    CString next = editText.mid(0, at);
    next.append(t);
    next.append(editText.mid(at));
    if (CError* e = setEditText(next)) {
        printErrors(e);
        releaseError(e);
    }
    setCursor(at + t.length(), -1, -1);
}

void CReadOutAlt::moveTo(int32_t position, bool shift)
{
    const int32_t p = std::clamp(position, 0, editText.length());
    if (!shift) {
        setCursor(p, -1, -1);
        return;
    }
    const int32_t anchor = hasSelection() ? selectionStart : cursor;
    setCursor(p, anchor, p);
}

CError* CReadOutAlt::onKeyPress(CAttrMap* params)
{
    const int32_t code = params != nullptr ? params->getInt(CString("keycode")) : 0;
    if (code < 1)
        return nullptr;
    const bool ctrl = params->getBool(CString("is-ctrl"));
    const bool shift = params->getBool(CString("is-shift"));
    if (historyNotSaved) {
        historyNotSaved = 0;
        pushUndoSnapshot();
        savedHistory.copyFrom(liveHistory);
    }
    const int32_t length = editText.length();
    if (code < 0xE000) {
        if ((maximumLength >= 1 && length >= maximumLength) || !accepts(uint32_t(code)))
            return nullptr;
        if (isWordBreak(uint32_t(code))) {
            snapshotPending = 1;
        } else if (snapshotPending) {
            snapshotPending = 0;
            pushUndoSnapshot();
        }
        CString t;
        t.appendCodePoint(uint32_t(code));
        insertText(t);
        return nullptr;
    }
    const int32_t lo = std::min(selectionStart, selectionEnd);
    const int32_t hi = std::max(selectionStart, selectionEnd);
    switch (uint32_t(code)) {
    case CTextEditor::KeyEscape:
        liveHistory.copyFrom(savedHistory);
        stepHistory(-1);
        return finishEditing();
    case CTextEditor::KeyDelete:
    case CTextEditor::KeyBackspace: {
        if (hasSelection()) {
            pushUndoSnapshot();
            snapshotPending = 1;
            CString next = editText.mid(0, lo);
            next.append(editText.mid(hi));
            if (CError* e = setEditText(next))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
            setCursor(lo, -1, -1);
            return nullptr;
        }
        const int32_t at = std::clamp(cursor, 0, length);
        int32_t from = at;
        int32_t to = at;
        if (code == int32_t(CTextEditor::KeyDelete)) {
            to = ctrl ? findWordBoundary(at + 1, 1) : at + 1;
        } else {
            if (at <= 0)
                return nullptr;
            from = ctrl ? findWordBoundary(at - 1, -1) : at - 1;
        }
        from = std::clamp(from, 0, length);
        to = std::clamp(to, 0, length);
        if (to <= from)
            return nullptr;
        if (ctrl) {
            pushUndoSnapshot();
            snapshotPending = 1;
        }
        CString next = editText.mid(0, from);
        next.append(editText.mid(to));
        if (CError* e = setEditText(next))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        setCursor(from, -1, -1);
        return nullptr;
    }
    case CTextEditor::KeyTab:
        return focusNextInTabGroup(shift);
    case CTextEditor::KeyReturn:
        return finishEditing();
    case CTextEditor::KeyHome:
    case CTextEditor::KeyPageUp:
    case CTextEditor::KeyUp:
        moveTo(0, shift);
        return nullptr;
    case CTextEditor::KeyEnd:
    case CTextEditor::KeyPageDown:
    case CTextEditor::KeyDown:
        moveTo(length, shift);
        return nullptr;
    case CTextEditor::KeyLeft:
    case CTextEditor::KeyRight: {
        const bool left = code == int32_t(CTextEditor::KeyLeft);
        if (!shift && hasSelection()) {
            moveTo(left ? lo : hi, false);
            return nullptr;
        }
        const int32_t at = std::clamp(cursor, 0, length);
        const int32_t to = ctrl ? findWordBoundary(at, left ? -1 : 1) : at + (left ? -1 : 1);
        moveTo(to, shift);
        return nullptr;
    }
    case CTextEditor::KeySelectAll:
        setCursor(length, 0, length);
        return nullptr;
    case CTextEditor::KeyCut:
        if (hasSelection()) {
            setClipboardText(editText.mid(lo, hi - lo));
            pushUndoSnapshot();
            snapshotPending = 1;
            insertText(CString());
        }
        return nullptr;
    case CTextEditor::KeyCopy:
        if (hasSelection())
            setClipboardText(editText.mid(lo, hi - lo));
        return nullptr;
    case CTextEditor::KeyPaste: {
        CString clip;
        getClipboardText(clip);
        CString filtered;
        for (int32_t i = 0; i < clip.length(); ++i)
            if (accepts(clip.charAt(i)))
                filtered.appendCodePoint(clip.charAt(i));
        if (!filtered.isEmpty()) {
            pushUndoSnapshot();
            snapshotPending = 1;
            insertText(filtered);
        }
        return nullptr;
    }
    case CTextEditor::KeyUndo:
        stepHistory(-1);
        return nullptr;
    case CTextEditor::KeyRedo:
        stepHistory(1);
        return nullptr;
    default:
        return nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Pointer and events

CError* CReadOutAlt::onMousePress(CAttrMap* params)
{
    pressed = 1;
    snapshotPending = 1;
    // The select-all of a focus by click stays for that click.
    if (selectedByFocus)
        return nullptr;
    if (params != nullptr && params->getBool(CString("is-double-click")))
        setCursor(editText.length(), 0, editText.length());
    return nullptr;
}

CError* CReadOutAlt::onMouseRelease(CAttrMap* /*params*/)
{
    pressed = 0;
    selectedByFocus = 0;
    return nullptr;
}

CError* CReadOutAlt::onCopy()
{
    setClipboardText(editText);
    return nullptr;
}

CError* CReadOutAlt::onCursorTimer()
{
    if (caretMoved) {
        caretMoved = 0;
        return nullptr;
    }
    caretPhase = caretPhase ? 0 : 1;
    invalidate();
    return nullptr;
}

CError* CReadOutAlt::onPaste()
{
    CString clip;
    getClipboardText(clip);
    if (CError* e = setEditText(clip))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    setCursor(-1, -1, -1);
    commitText();
    return nullptr;
}

CError* CReadOutAlt::onVirtualKeyboardPress(CAttrMap* params)
{
    const CString key = params != nullptr ? params->getText(CString("key")) : CString();
    if (key.isEmpty())
        return nullptr;
    const CString& capsPath = params->getText(CString("caps-button"));
    CObject* caps = capsPath.isEmpty() ? nullptr : findObject(capsPath);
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
        if (caps == nullptr)
            return nullptr;
        if (CError* e = caps->setAttrInt(CString("is-active"), capsOn ? 0 : 1, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        return nullptr;
    } else {
        code = int32_t(key.charAt(0));
        if (code >= 'A' && code <= 'Z' && !capsOn)
            code += 32;
    }
    CAttrMap press;
    press.setInt(CString("is-ctrl"), 0);
    press.setInt(CString("is-shift"), 0);
    press.setInt(CString("keycode"), code);
    if (CError* e = runEvent(CString("key-press"), &press))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CReadOutAlt::handleViewAreaUpdate(const double* total, const double* clip)
{
    if (CError* e = CView::handleViewAreaUpdate(total, clip))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (keyboardPending) {
        keyboardPending = 0;
        if (CError* e = openVirtualKeyboard())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

CError* CReadOutAlt::openVirtualKeyboard()
{
    CObject* window = findWindow();
    if (window != nullptr) {
        const CString& last = window->getAttrString("last-virtual-keyboard");
        if (CObject* previous = last.isEmpty() ? nullptr : findObject(last)) {
            if (CError* e = previous->runEvent(CString("close-window")))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
    }
    CAttrMap params;
    params.setText(CString("popup-tag"), getAttrString("virtual-keyboard-tag"));
    params.setInt(CString("is-popup-toggle-always-create"), 1);
    params.setText(CString("window-alignment"), CString("bottom-local-center"));
    if (CError* e = runEvent(CString("popup-toggle"), &params))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (window != nullptr) {
        const CString opened = localPopupWindow != nullptr ? *localPopupWindow : CString();
        if (CError* e = window->setAttr(CString("last-virtual-keyboard"), opened, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

} // namespace zel
