#include "UI/Controls/CReadOutAlt.h"

#include <algorithm>
#include <cmath>

#include "Core/CAttrMap.h"
#include "Core/CAttrValue.h"
#include "Core/CClassDescriptor.h"
#include "Core/CError.h"
#include "Core/CSystem.h"
#include "Other/CFont.h"
#include "Other/CImage.h"
#include "Other/CImageLayer.h"
#include "UI/CGlobalSettings.h"
#include "UI/CImageDrawJob.h"
#include "UI/CLinearBitmap.h"
#include "UI/CSector.h"
#include "UI/Resources/CFontObject.h"
#include "UI/CTextEditor.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CViewAreaNetwork.h"
#include "UI/CViewColorTable.h"
#include "UI/CVirtualKeyboard.h"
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
        ZEL_ATTR(CReadOutAlt, "font-name", attrFontName),
        ZEL_ATTR(CReadOutAlt, "text-alignment", attrTextAlignment),
        ZEL_ATTR(CReadOutAlt, "text-alignment-v", attrTextAlignmentV),
        ZEL_ATTR(CReadOutAlt, "text-color", attrTextColor),
        ZEL_ATTR(CReadOutAlt, "title", attrTitle),
        // "cursor-timer" is declared before "copy", though its slot comes after it.
        ZEL_EVENT(CReadOutAlt, "cursor-timer", onCursorTimer),
        ZEL_EVENT(CReadOutAlt, "copy", onCopy),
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
    globalSettings.init(this, CString("ui.global-settings"), CString::emptyString, nullptr, CString::emptyString);
    globalSettings.setRequired(true);
    caretSlot = addColorSlot();
    selectionSlot = addColorSlot();
    textSlot = addColorSlot();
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
    for (const char* axis : {"width", "height"}) {
        const CString& size = getAttrString(axis);
        if (!size.isEmpty() && !(size == "compact")) {
            const CString compact = CString::concatFromCStr("compact-", CString(axis));
            if (CError* e = setAttr(compact, size, true))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
    }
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
    if (CError* e = updateCompactSize())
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
    updateCaret(false);
    updateSelectionRect();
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
    return CVirtualKeyboard::isWanted(this, keyboardAllowed != 0);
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
    if (editText == textAtFocus) {
        // The field of a text view's edit box: the owner closes the box on the answer, which is
        // a cancel when nothing changed (Escape, or leaving the field as it was).
        const CView* box = rootCView != nullptr ? rootCView : this;
        if (box->getAttrString("temp-editbox-owner").isEmpty() && getAttrString("temp-editbox-owner").isEmpty())
            return nullptr;
        CAttrMap cancel;
        cancel.setText(CString("text"), editText);
        cancel.setInt(CString("paragraph-index"), editedParagraph());
        cancel.setInt(CString("is-cancelled"), 1);
        if (CError* e = sendEvent(CString("editbox-text-changed"), &cancel, false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        return nullptr;
    }
    textAtFocus = editText;
    commitText();
    CAttrMap result;
    result.setText(CString("text"), editText);
    result.setInt(CString("paragraph-index"), editedParagraph());
    result.setInt(CString("is-cancelled"), 0);
    if (CError* e = sendEvent(CString("editbox-text-changed"), &result, false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

int32_t CReadOutAlt::editedParagraph() const
{
    // The box a text view opened over one of its paragraphs carries that paragraph's index; the
    // owner writes the text back there, so a list renames the row the box was opened on.
    const CView* box = rootCView != nullptr ? rootCView : this;
    if (box->getAttrString("temp-editbox-owner").isEmpty())
        return 0;
    const int32_t index = box->getAttrInt("paragraph-index");
    return index >= 0 ? index : 0;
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
    case CTextEditor::KeyTab: {
        if (CError* e = focusNextInTabGroup(shift))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        // The field of an edit box with nowhere to go takes the edit, as Enter does: the user
        // leaves the field either way.
        const CView* box = rootCView != nullptr ? rootCView : this;
        if (focused && !box->getAttrString("temp-editbox-owner").isEmpty())
            return finishEditing();
        return nullptr;
    }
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
    if (params != nullptr && params->getBool(CString("is-double-click"))) {
        setCursor(editText.length(), 0, editText.length());
        return nullptr;
    }
    const int32_t at = charIndexAtX(params != nullptr ? params->getDouble(CString("x")) * getScale() : 0.0);
    setCursor(at, at, at);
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
    if (CError* e = CVirtualKeyboard::press(this, params))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CReadOutAlt::handleViewAreaUpdate(const double* total, const double* clip)
{
    if (CError* e = CView::handleViewAreaUpdate(total, clip))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    const double s = getScale();
    if (!(s == lastPixelScale)) {
        lastPixelScale = s;
        if (area != nullptr && area->getNetwork() != nullptr)
            area->getNetwork()->queueAnimation(area);
    }
    layoutText();
    // The scroll offset is found again from the start for the new geometry.
    const int32_t c = cursor;
    const int32_t a = selectionStart;
    const int32_t b = selectionEnd;
    setCursor(-1, -1, -1);
    setCursor(c, a, b);
    if (keyboardPending) {
        keyboardPending = 0;
        if (CError* e = openVirtualKeyboard())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Layout and drawing

CError* CReadOutAlt::attrFontName(CAttrValue* value)
{
    const CString name = value != nullptr ? value->asText() : CString();
    if (name.isEmpty())
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CReadOutAlt_attrFontName_Empty Attribute 'font-name' is empty");
    auto* found = dynamic_cast<CFontObject*>(findObject(name));
    if (found == nullptr)
        return ZEL_ADD_ERROR(nullptr, getFullName(), "@zelstr_CReadOutAlt_attrFontName_NotFound Font '%1' not found.",
                             name);
    if (found == font)
        return nullptr;
    font = found;
    if (CError* e = updateCompactSize())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    invalidate();
    return nullptr;
}

CError* CReadOutAlt::attrTextAlignment(CAttrValue* value)
{
    const CString text = value != nullptr ? value->asText() : CString();
    const int32_t a = text == "right" ? 1 : (text == "center" ? 0 : -1);
    if (a != alignmentH) {
        alignmentH = a;
        layoutText();
        invalidate();
    }
    return nullptr;
}

CError* CReadOutAlt::attrTextAlignmentV(CAttrValue* value)
{
    const CString text = value != nullptr ? value->asText() : CString();
    const int32_t a = text == "bottom" ? 1 : (text == "center" ? 0 : -1);
    if (a != alignmentV) {
        alignmentV = a;
        layoutText();
        invalidate();
    }
    return nullptr;
}

CError* CReadOutAlt::attrTextColor(CAttrValue* value)
{
    if (colorTable != nullptr && !isColorTableShared) {
        if (colorTable->colorNames.isEmpty())
            colorTable->colorNames.addNew();
        *colorTable->colorNames[0] = value != nullptr ? value->asText() : CString();
        colorTable->isDirty = 1;
    }
    invalidate();
    return nullptr;
}

CImage* CReadOutAlt::glyphOf(uint32_t code, bool& fallback) const
{
    fallback = false;
    const CFont* regular = font != nullptr ? font->getFont(CFontObject::regular) : nullptr;
    if (regular == nullptr)
        return nullptr;
    auto usable = [regular](int64_t index) -> CImage* {
        if (index < 0 || index >= regular->getImageCount())
            return nullptr;
        CImage* image = regular->getImage(int32_t(index));
        return image != nullptr && image->getLayerCount() > 0 && image->getLayer(0) != nullptr ? image : nullptr;
    };
    if (CImage* own = usable(code))
        return own;
    if (regular->getImageCount() >= 64) {
        if (CImage* question = usable(63)) {
            fallback = true;
            return question;
        }
    }
    return nullptr;
}

void CReadOutAlt::setSlotRect(int32_t slot, const double* rect)
{
    if (slot >= 2)
        setColorSlotRect(slot, rect);
}

void CReadOutAlt::layoutText()
{
    const double s = getScale();
    const CFont* regular = font != nullptr ? font->getFont(CFontObject::regular) : nullptr;
    positions.clear();
    if (regular == nullptr) {
        positions.add(0.0);
        textTop = textOrigin = baseline = textWidth = lineHeight = 0.0;
        const double empty[4] = {};
        setSlotRect(textSlot, empty);
        updateCaret(false);
        updateSelectionRect();
        return;
    }
    lineHeight = (regular->ascent + regular->descent) * s;
    const int32_t length = editText.length();
    double x = 0.0;
    for (int32_t i = 0; i < length; ++i) {
        positions.add(x);
        bool fallback = false;
        const CImage* glyph = glyphOf(editText.charAt(i), fallback);
        if (glyph == nullptr)
            continue;
        const CImageLayer* layer = glyph->getLayer(0);
        const double a = layer->advance * s * layer->invScale;
        x += i + 1 < length ? std::floor(a) : CTextWrapper::roundHalfAway(a);
    }
    positions.add(x);
    textWidth = x;

    const double bl = area != nullptr ? area->value(CViewArea::InnerBorderLeft) : 0.0;
    const double bt = area != nullptr ? area->value(CViewArea::InnerBorderTop) : 0.0;
    const double br = area != nullptr ? area->value(CViewArea::InnerBorderRight) : 0.0;
    const double bb = area != nullptr ? area->value(CViewArea::InnerBorderBottom) : 0.0;
    const double W = lastTotalRect[2] - bl - br;
    const double H = lastTotalRect[3] - bt - bb;
    // A text too wide for the field shows its end.
    const bool tooWide = textWidth > W;
    clipLeft = tooWide ? bl : 0.0;
    const int32_t h = tooWide ? 1 : alignmentH;
    textOrigin = h == 1 ? bl + W - textWidth - 2.0 * s : (h == 0 ? bl + (W - textWidth) * 0.5 : bl);
    textTop = alignmentV == 1 ? bt + H - lineHeight : (alignmentV == 0 ? bt + (H - lineHeight) * 0.5 : bt);
    baseline = textTop + regular->ascent * s;
    const double inner[4] = {bl, bt, W, H};
    setSlotRect(textSlot, inner);
    updateCaret(false);
    updateSelectionRect();
}

void CReadOutAlt::updateCaret(bool force)
{
    const double s = getScale();
    const double wc = 2.0 * s;
    double next = 0.0;
    double rect[4] = {};
    if (cursor >= 0) {
        const double L = clipLeft;
        const double X0 = textOrigin;
        double s1 = L != 0.0 ? scrollOffset : 0.0;
        const double cx = X0 + getCharPosition(cursor);
        if (s1 + cx < L)
            s1 = L - cx;
        if (L != 0.0 && L < s1 + X0)
            s1 = L - X0;
        const double R = (X0 + getCharPosition(editText.length())) + cx - (X0 + getCharPosition(cursor + 1)) + wc;
        if (R < s1 + cx)
            s1 = R - cx;
        next = s1;
        const double x = next + cx - 1.0;
        if (x >= L - wc) {
            rect[0] = x;
            rect[1] = textTop;
            rect[2] = wc;
            rect[3] = lineHeight;
        }
    }
    auto differs = [](double a, double b) { return std::fabs(a - b) > (std::fabs(a) + std::fabs(b)) * 2.2204461e-16; };
    if (differs(next, scrollOffset)) {
        scrollOffset = next;
        invalidate();
    }
    bool changed = false;
    for (int i = 0; i < 4; ++i)
        changed = changed || differs(rect[i], caretRect[i]);
    if (changed) {
        for (int i = 0; i < 4; ++i)
            caretRect[i] = rect[i];
        setSlotRect(caretSlot, caretRect);
        invalidate();
    } else if (force) {
        invalidate();
    }
}

void CReadOutAlt::updateSelectionRect()
{
    double rect[4] = {};
    if (hasSelection()) {
        const int32_t a = std::min(selectionStart, selectionEnd);
        const int32_t b = std::max(selectionStart, selectionEnd);
        const double base = textOrigin + scrollOffset;
        const double x1 = std::max(clipLeft, base + getCharPosition(a));
        const double w = base + getCharPosition(b) - x1;
        const double y = textTop;
        const double h = lineHeight;
        if (w >= 1e-5 && h >= 1e-5 && area != nullptr) {
            const double bl = CTextWrapper::roundHalfAway(area->value(CViewArea::InnerBorderLeft));
            const double bt = CTextWrapper::roundHalfAway(area->value(CViewArea::InnerBorderTop));
            const double br = CTextWrapper::roundHalfAway(area->value(CViewArea::InnerBorderRight));
            const double bb = CTextWrapper::roundHalfAway(area->value(CViewArea::InnerBorderBottom));
            const double left = std::max(x1, bl);
            const double right = std::min(x1 + w, lastTotalRect[2] - br);
            const double top = std::max(y, bt);
            const double bottom = std::min(y + h, lastTotalRect[3] - bb);
            if (right - left > 0.0 && bottom - top > 0.0) {
                rect[0] = left;
                rect[1] = top;
                rect[2] = right - left;
                rect[3] = bottom - top;
            }
        }
    }
    bool changed = false;
    for (int i = 0; i < 4; ++i)
        changed = changed || rect[i] != selectionRect[i];
    if (changed) {
        for (int i = 0; i < 4; ++i)
            selectionRect[i] = rect[i];
        setSlotRect(selectionSlot, selectionRect);
        invalidate();
    }
}

int32_t CReadOutAlt::charIndexAtX(double x) const
{
    const double origin = textOrigin + scrollOffset;
    if (origin > x)
        return 0;
    const int32_t length = editText.length();
    for (int32_t i = 0; i < length; ++i) {
        const double p = getCharPosition(i);
        if (origin + p + 0.6 * (getCharPosition(i + 1) - p) > x)
            return i;
    }
    return length;
}

CError* CReadOutAlt::updateCompactSize()
{
    layoutText();
    const double s = getScale();
    if (getAttrString("width") == "compact") {
        if (CError* e = setAttrDouble(CString("compact-width"), textWidth / s, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    if (getAttrString("height") == "compact") {
        if (CError* e = setAttrDouble(CString("compact-height"), std::ceil(lineHeight) / s, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

bool CReadOutAlt::prepareDraw()
{
    if (colorTable != nullptr && !isColorTableShared) {
        const int32_t state = colorTable->findOrAddState(CString(focused || hovered ? "Hover" : ""));
        if (state != colorTable->stateIndex) {
            colorTable->stateIndex = state;
            colorTable->isDirty = 1;
        }
    }
    glyphs.clear();
    const CFont* regular = font != nullptr ? font->getFont(CFontObject::regular) : nullptr;
    if (regular == nullptr)
        return true;
    CColor* color = colorTable != nullptr && !colorTable->colorNames.isEmpty() ? getColorByIndex(colorTable, 0) : nullptr;
    const double s = getScale();
    const double ax = lastTotalRect[0];
    const double ay = lastTotalRect[1];
    auto pixel = [](double v) { return int32_t(CTextWrapper::roundHalfAway(CTextWrapper::roundHalfAway(v * 128.0) / 128.0)); };
    auto add = [&](CImage* glyph, double x, double opacity) {
        GlyphRecord record;
        record.x = pixel(ax + x);
        record.y = pixel(ay + baseline);
        record.opacity = opacity;
        CImageDrawJob* job = nullptr;
        // The record keeps a copy of the source: prepared at once.
        queueImageDraw(job, glyph->getLayer(0), color, true, false, opacity, true);
        if (job != nullptr)
            record.layer = job->source;
        glyphs.add(record);
    };
    // An overflowing field that is not edited shows where its text was cut.
    bool dotsFallback = false;
    CImage* dot = !focused && clipLeft != 0.0 ? glyphOf('.', dotsFallback) : nullptr;
    if (dotsFallback)
        dot = nullptr;
    double d = 0.0;
    if (dot != nullptr) {
        const CImageLayer* layer = dot->getLayer(0);
        d = std::floor(s * layer->advance * layer->invScale);
    }
    const double limit = clipLeft + 3.0 * d;
    double firstX = 0.0;
    bool haveFirst = false;
    for (int32_t i = 0; i < editText.length(); ++i) {
        const double x = textOrigin + scrollOffset + getCharPosition(i);
        if (!focused && x < limit)
            continue;
        bool fallback = false;
        CImage* glyph = glyphOf(editText.charAt(i), fallback);
        if (glyph == nullptr)
            continue;
        add(glyph, x, fallback ? 0.5 : 1.0);
        if (!haveFirst && editText.charAt(i) != ' ') {
            haveFirst = true;
            firstX = x;
        }
    }
    if (dot != nullptr && haveFirst) {
        for (int k = 1; k <= 3; ++k)
            add(dot, firstX - k * d, 1.0);
    }
    return true;
}

void CReadOutAlt::draw(CSector* sector)
{
    if (sector == nullptr || colorSlots.getCount() < 2)
        return;
    int32_t r[4];
    if (!colorSlots[0]->clipToSector(sector, r))
        return;
    const CRect clip = CRect{r[0], r[1], r[2], r[3]}.intersect(sector->clipRect);
    if (clip.isEmpty())
        return;
    // The selection lies behind the characters, so that the selected ones stay readable; the
    // caret stands in front of them.
    const bool edited = focused && colorTable != nullptr;
    if (edited && hasSelection())
        fillSlot(sector, selectionSlot);
    for (const GlyphRecord& g : glyphs)
        sector->target->drawLayer(g.layer, g.x - sector->windowRect.x, g.y - sector->windowRect.y, clip);
    if (edited && !hasSelection() && cursor >= 0 && caretPhase)
        fillSlot(sector, caretSlot);
}

void CReadOutAlt::fillSlot(CSector* sector, int32_t slot) const
{
    if (slot >= 0 && slot < colorTable->slotColorNames.getCount())
        drawColorSlotRect(sector, slot, getSlotColor(colorTable, slot, sector->colorStateIndex), 255);
}

CError* CReadOutAlt::onMouseEnter()
{
    hovered = 1;
    invalidate();
    return nullptr;
}

CError* CReadOutAlt::onMouseExit()
{
    hovered = 0;
    invalidate();
    return nullptr;
}

CError* CReadOutAlt::onMouseMove(CAttrMap* params)
{
    if (!focused || !pressed || selectedByFocus || params == nullptr)
        return nullptr;
    const int32_t at = charIndexAtX(params->getDouble(CString("x")) * getScale());
    setCursor(at, selectionStart, at);
    return nullptr;
}

CError* CReadOutAlt::openVirtualKeyboard()
{
    if (CError* e = CVirtualKeyboard::open(this, getAttrString("virtual-keyboard-tag")))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

} // namespace zel
