// The editing part of CTextView: key focus, the tab group, the edit box and the clipboard.
#include "UI/CTextView.h"

#include "Core/CAttrMap.h"
#include "Core/CError.h"
#include "UI/CTextEditor.h"
#include "UI/CTextLine.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CViewAreaNetwork.h"
#include "UI/CViewAreaScale.h"
#include "UI/CVirtualKeyboard.h"
#include "UI/CWindowRenderer.h"

namespace zel {

// Moves key focus into, out of and between text fields, and edits one paragraph of a view through
// a temporary box laid over it. Focus is asked of the window by an event; onFocus and onBlur then
// start and end the typing, and onBlur reports the final text. A paragraph edit goes from
// beginParagraphEdit, which only notes the paragraph and marks the box as pending, to
// createEditBox, which builds it and listens to its field, and ends in onEditboxTextChanged, which
// closes the box before it writes the text. The names of the box and its field and the edited
// index are reset together in hideEditBox.
CError* CTextView::requestKeyFocus(const CString& viewName, bool isTab)
{
    // With no root view, or no window found under its name, the request ends without an error and
    // the focus stays where it is.
    if (rootView == nullptr)
        return nullptr;
    CObject* window = findObject(rootView->getAttrString("window"));
    if (window == nullptr)
        return nullptr;
    // The view name may be empty: onKeyPress passes an empty one when Return ends the input.
    CAttrMap params;
    params.setText(CString("key-focus-view"), viewName);
    params.setInt(CString("is-tab"), isTab ? 1 : 0);
    if (CError* e = window->runEvent(CString("change-key-focus"), &params))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Readies the editor before the bound "focus" command runs, so that the command finds the text
// laid out, the caret shown and the keyboard already asked for.
CError* CTextView::onFocus(CAttrMap* params)
{
    editing = true;
    editor->updateLayout();
    // Kept for onBlur, which puts it back as the title when the edit was cancelled. The layout is
    // updated first so that paragraph 0 is current.
    textAtFocus = editor->getParagraph(0).text;
    if (rootCView != nullptr) {
        // The timer's ticks drive the caret's blinking. onBlur looks up the same path to stop
        // listening, so the two must stay alike.
        if (CObject* timer = rootCView->findObject(CString(".window-renderer.cursor-timer")))
            listenObject(timer->getFullName(), CString("tick"), CString("cursor-timer"));
    }
    if (CError* e = updateAreaTree())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    const bool byTab = params != nullptr && params->getBool(CString("is-tab"));
    // Coming by Tab sets the first flag even where isSelectAllOnFocus is off; the second follows
    // isSelectAllOnFocus alone. With that off and "is-tab" 1, the call is showCursor(true, false).
    editor->showCursor(isSelectAllOnFocus || byTab, isSelectAllOnFocus);
    invalidateTextRect(0.0, 0.0, 0.0, 0.0);
    if (showsVirtualKeyboard()) {
        // Only a mark: the keyboard is not opened here. forceAreaUpdate below makes an update come
        // even if the view's geometry has not changed.
        keyboardPending = true;
        // The window loses the system's key focus while the keyboard's window opens; the field
        // keeps it.
        if (rootView != nullptr) {
            if (auto* window = dynamic_cast<CWindowRenderer*>(findObject(rootView->getAttrString("window"))))
                window->focusKeepDeadline = getUITime() + 0.2;
        }
        forceAreaUpdate();
    }
    if (CError* e = runCommand(CString("focus"), params))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Ends the typing in a fixed order: keyboard, caret, "blur" command, restoring or reporting the
// text, and last the result event. An error returns at once and leaves out the later steps.
CError* CTextView::onBlur()
{
    if (showsVirtualKeyboard()) {
        // Sent without parameters, the same way openSubList makes an earlier popup go.
        if (CError* e = runEvent(CString("popup-toggle")))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    editing = false;
    editor->hideCursor();
    if (rootCView != nullptr) {
        if (CObject* timer = rootCView->findObject(CString(".window-renderer.cursor-timer")))
            unlistenObject(timer->getFullName(), CString("tick"));
    }
    // Copied before the "blur" command runs, so that the restoring of the text and the
    // "is-cancelled" value below agree whatever the command does to the editor.
    const bool cancelled = editor->cancelled;
    if (CError* e = runCommand(CString("blur"), nullptr))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // A cancelled edit gets its old text back and sends no "text-changed" from here. An accepted
    // one sends it even if the text equals textAtFocus, as the two are not compared.
    if (cancelled) {
        if (CError* e = setAttr(CString("title"), textAtFocus, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    } else if (CError* e = notifyTextChanged()) {
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    // The title may just have been set back; the layout must follow before paragraph 0 is read as
    // the result.
    editor->updateLayout();
    CAttrMap result;
    result.setText(CString("text"), editor->getParagraph(0).text);
    // The index comes from this view's own attribute, not from the editor, so that the receiver
    // learns which of its paragraphs the text belongs to.
    result.setInt(CString("paragraph-index"), getAttrInt("paragraph-index"));
    result.setInt(CString("is-cancelled"), cancelled ? 1 : 0);
    if (CError* e = sendEvent(CString("editbox-text-changed"), &result, false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Return and Tab are handled before the editor sees them: Return only where isAcceptEnter is set,
// Tab only without Ctrl. Other keys go to the editor. Missing parameters count as key 0 without
// modifiers.
CError* CTextView::onKeyPress(CAttrMap* params)
{
    const bool ctrl = params != nullptr && params->getBool(CString("is-ctrl"));
    const bool shift = params != nullptr && params->getBool(CString("is-shift"));
    const int32_t code = params != nullptr ? params->getInt(CString("keycode")) : 0;
    if (code == int32_t(CTextEditor::KeyReturn) && isAcceptEnter)
        return requestKeyFocus(CString(), false);
    if (code == int32_t(CTextEditor::KeyTab) && !ctrl)
        return focusNextInTabGroup(shift);
    bool finish = false;
    // A negative code becomes 0, since a plain cast would turn -1 into 4294967295. The editor sets
    // finish when the key ends the edit.
    editor->onKey(code > 0 ? uint32_t(code) : 0u, ctrl, shift, finish);
    if (CError* e = updateTextSize())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (finish) {
        // The time onFocus granted for the keyboard's opening is withdrawn first, because this
        // time the focus is given up on purpose.
        if (rootView != nullptr) {
            if (auto* window = dynamic_cast<CWindowRenderer*>(findObject(rootView->getAttrString("window"))))
                window->focusKeepDeadline = 0.0;
        }
        if (CError* e = releaseFocus())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

// Walks the group's list from this view's place, round the end, to the first other member that
// exists and is visible. Without a group, with fewer than two members or when the view is not
// listed, the focus stays and no error is returned.
CError* CTextView::focusNextInTabGroup(bool backward)
{
    CTextView* owner = this;
    // In an edit box the group lists the view that opened it, not the box, so the search starts
    // from that owner. createEditBox passes on both the owner's name and its group.
    const CString& ownerName = getAttrString("temp-editbox-owner");
    if (!ownerName.isEmpty()) {
        if (auto* named = dynamic_cast<CTextView*>(findObject(ownerName)))
            owner = named;
    }
    if (owner->rootCView == nullptr || owner->getTabGroupPath().isEmpty())
        return nullptr;
    auto* list = dynamic_cast<CValueList*>(owner->rootCView->findObject(owner->getTabGroupPath()));
    if (list == nullptr)
        return nullptr;
    const CPtrArray<CString>& members = list->getValues();
    const int32_t count = members.getCount();
    if (count < 2)
        return nullptr;
    // Members are compared by full name, and the first match counts if a name is listed twice.
    const CString self = owner->getFullName();
    int32_t at = -1;
    for (int32_t i = 0; i < count && at < 0; ++i)
        if (*members[i] == self)
            at = i;
    if (at < 0)
        return nullptr;
    // A view is visible if its area says so and neither it nor a parent view has "is-hidden" set.
    // Without an area the attributes alone decide.
    auto visible = [](CView* v) {
        if (v->area != nullptr && !v->area->getIsEffectivelyVisible())
            return false;
        for (CView* p = v; p != nullptr; p = p->parentCView)
            if (p->getAttrBool("is-hidden"))
                return false;
        return true;
    };
    for (int32_t step = 1; step <= 2 * count; ++step) {
        // The remainder of a negative number is negative in C++, so count is added before the
        // second one. With 4 members, at 0 and going back one step: -1 % 4 is -1, plus 4 is 3, the
        // last member.
        const int32_t i = ((at + (backward ? -step : step)) % count + count) % count;
        auto* member = dynamic_cast<CView*>(findObject(*members[i]));
        // Names that find no view are passed over, and so are the owner and the edit box itself,
        // which would otherwise take the focus back.
        if (member == nullptr || member == owner || member == this || !visible(member))
            continue;
        // Fields edited through an edit box open theirs; the rest take the focus.
        auto* text = dynamic_cast<CTextView*>(member);
        if (text != nullptr && (text->isEditboxOnDblclick || text->isEditboxOnSingleclick))
            return text->beginParagraphEdit(0, true);
        return requestKeyFocus(member->getFullName(), true);
    }
    return nullptr;
}

// onFocus and onBlur each ask anew; the answer is not carried from one to the other.
bool CTextView::showsVirtualKeyboard()
{
    return CVirtualKeyboard::isWanted(this, isVirtualKeyboardAllowed);
}

CError* CTextView::openVirtualKeyboard()
{
    // createEditBox falls back to the same tag, so a view and its edit box ask for the same
    // keyboard by default.
    CString tag = getAttrString("virtual-keyboard-tag");
    if (tag.isEmpty())
        tag = CString("ui:virtual-keyboard");
    if (CError* e = CVirtualKeyboard::open(this, tag))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CTextView::onVirtualKeyboardPress(CAttrMap* params)
{
    if (CError* e = CVirtualKeyboard::press(this, params))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Does not check whether the text differs; the callers decide when it counts as changed.
CError* CTextView::notifyTextChanged()
{
    if (CError* e = sendEvent(CString("text-changed"), false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Takes the edit box's result. The box is closed in every case; a cancelled edit or missing
// parameters end there, and a text equal to the paragraph's sends no event.
CError* CTextView::onEditboxTextChanged(CAttrMap* params)
{
    // The next release starts no delayed edit.
    editResultTaken = true;
    // This resets editedParagraph to -1, which is why the index is read from the parameters below.
    hideEditBox();
    if (params == nullptr || params->getBool(CString("is-cancelled")))
        return nullptr;
    CString text = params->getText(CString("text"));
    // An emptied field gives the view's substitute text; if that is empty too, the paragraph
    // becomes empty.
    if (text.isEmpty())
        text = getAttrString("editbox-empty-value");
    // Views that open the box by a single or double click edit paragraph 0, whatever index is
    // reported.
    const int32_t paragraph =
        isEditboxOnDblclick || isEditboxOnSingleclick ? 0 : params->getInt(CString("paragraph-index"));
    editor->updateLayout();
    if (paragraph < 0 || paragraph >= editor->getParagraphCount()) {
        // The list lost the paragraph while it was edited: the owner hears of the text all the
        // same, to give it to the item the box was opened on, or to say why it cannot.
        CAttrMap dropped;
        dropped.setInt(CString("paragraph-index"), paragraph);
        dropped.setText(CString("text"), text);
        // Points at a local string, so it holds only while the event runs. It is cleared before
        // the error is looked at, so that both ways out leave no dangling pointer.
        droppedEditText = &text;
        CError* e = sendEvent(CString("paragraph-edit-dropped"), &dropped, false);
        droppedEditText = nullptr;
        if (e != nullptr)
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        return nullptr;
    }
    if (!editor->setParagraphTextIfChanged(paragraph, text))
        return nullptr;
    if (CError* e = updateTextSize())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = notifyTextChanged())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    invalidate();
    if (CError* e = updateScroller())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // Sent last, when size and scroller already fit the new text, so that a listener finds the
    // view up to date.
    CAttrMap changed;
    changed.setInt(CString("paragraph-index"), paragraph);
    if (CError* e = sendEvent(CString("paragraph-text-changed"), &changed, false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Ends a waiting delayed edit, if there is one. fromItsTick must be true when the call comes from
// the timer's own tick: the timer is then released instead of destroyed in the middle of its
// event.
void CTextView::dropEditDelayTimer(bool fromItsTick)
{
    CObject* timer = editDelayTimer;
    if (timer == nullptr)
        return;
    // Cleared before the timer is touched, so that a call coming back in meanwhile finds nothing
    // left to drop.
    editDelayTimer = nullptr;
    unlistenObject(timer->getFullName(), CString("tick"));
    if (fromItsTick)
        timer->releaseBridged();
    else
        timer->destroy();
}

CError* CTextView::onEditboxTimer()
{
    // Dropping the timer on its first tick makes the interval timer fire once. The -1 below stands
    // for the selected paragraph.
    dropEditDelayTimer(true);
    if (CError* e = beginParagraphEdit(-1, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Asks for an edit box without building it. A negative index is resolved only in createEditBox, so
// the selection at that later moment counts.
CError* CTextView::beginParagraphEdit(int32_t paragraph, bool checkRename)
{
    const CString& renameEvent = getAttrString("editbox-can-rename-event");
    if (checkRename && !renameEvent.isEmpty()) {
        // The target decides, and starts the edit itself without the check to allow it.
        const CString& targetName = getAttrString("editbox-can-rename-target");
        CObject* target = targetName.isEmpty() ? nullptr : findObject(targetName);
        // With an event named but no target found, no edit starts.
        if (target != nullptr) {
            if (CError* e = target->runEvent(renameEvent))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
        return nullptr;
    }
    paragraphToEdit = paragraph;
    editBoxPending = true;
    forceAreaUpdate();
    return nullptr;
}

void CTextView::forceAreaUpdate()
{
    // Setting the level it has queues the area with an update notification even when its
    // geometry stays the same.
    if (area != nullptr && area->getNetwork() != nullptr)
        area->setUnclipLevel(area->getUnclipLevel());
}

// Builds the box for the noted paragraph, then its field, then moves the focus there. The box's
// name and index are stored only after it was created, so an error before that leaves the state
// hideEditBox set.
CError* CTextView::createEditBox()
{
    hideEditBox();
    editor->updateLayout();
    // With paragraphToEdit -1 and item 3 selected this is 3. With nothing selected it stays -1,
    // which inRange below turns into an empty title.
    const int32_t edited = paragraphToEdit >= 0 ? paragraphToEdit : editor->selectedParagraph;
    scrollTarget = edited;
    if (CError* e = centerSelectedParagraph(0.0))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);

    const CString self = getFullName();
    // The value "inherit" takes the view's own text attribute; any other value, an empty one
    // included, is passed on as it is.
    auto inherit = [this](const char* own, const char* base) {
        const CString& value = getAttrString(own);
        return value == "inherit" ? getAttrString(base) : value;
    };
    CAttrMap attrs;
    attrs.setText(CString("accept-chars"), getAttrString("accept-chars"));
    const CString& keyboard = getAttrString("virtual-keyboard-tag");
    attrs.setText(CString("virtual-keyboard-tag"), keyboard.isEmpty() ? CString("ui:virtual-keyboard") : keyboard);
    attrs.setInt(CString("max-paragraph-length"), maxParagraphLength);
    attrs.setInt(CString("paragraph-index"), edited);
    attrs.setText(CString("placement"), getAttrString("editbox-placement"));
    attrs.setText(CString("placement-match"), self);
    attrs.setText(CString("readout-placement"), getAttrString("editbox-readout-placement"));
    attrs.setText(CString("readout-placement-match"), self);
    attrs.setText(CString("tab-group"), getAttrString("tab-group"));
    attrs.setText(CString("text-alignment"), inherit("editbox-text-alignment", "text-alignment"));
    attrs.setText(CString("text-alignment-v"), inherit("editbox-text-alignment-v", "text-alignment-v"));
    attrs.setText(CString("temp-editbox-owner"), self);
    // The selection can lie past the last paragraph, as selectParagraph may store such an index,
    // so each read of the paragraph below depends on this test.
    const bool inRange = edited >= 0 && edited < editor->getParagraphCount();
    attrs.setText(CString("title"), inRange ? editor->getParagraph(edited).text : CString());
    // The limit is tested before the addition, which could overflow. A zIndex of 5 gives 10005;
    // one above 2147473647 gives INT32_MAX.
    attrs.setInt(CString("z-index"), zIndex > INT32_MAX - 10000 ? INT32_MAX : zIndex + 10000);
    if (getAttrBool("is-editbox-full")) {
        attrs.setText(CString("width"), CString("100%"));
        attrs.setText(CString("height"), CString("100%"));
    } else {
        attrs.setText(CString("width"), CString("compact"));
        attrs.setText(CString("height"), CString("compact"));
        const double left = area != nullptr ? area->value(CViewArea::InnerBorderLeft) : 0.0;
        // The line's position is in pixels and the border in unscaled units: a startY of 60 at
        // scale 1.5 gives 40.
        const double top = inRange ? editor->getParagraph(edited).startY / getScale() : 0.0;
        CString border("L");
        // Written as fixed point with four decimals: 12.34567 times 10000 rounds to 123457, which
        // stands for 12.3457.
        border.append(formatFixedPoint(int64_t(CTextWrapper::roundHalfAway(left * 10000.0)), 4));
        border.append(CString(" T"));
        border.append(formatFixedPoint(int64_t(CTextWrapper::roundHalfAway(top * 10000.0)), 4));
        attrs.setText(CString("outer-border"), border);
    }
    placeEditBoxWindow(attrs, edited);
    CObject* box = nullptr;
    if (CError* e = createChild(box, getAttrString("editbox-popup-tag"), CString("temp-editbox"), true, nullptr, &attrs))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // Names are kept instead of pointers, so hideEditBox can look the box up again and cope with
    // one that is already gone.
    editBoxName = box->getFullName();
    editedParagraph = edited;
    // The field: a text view, or a view of its own kind (the product's one-line readout) that
    // sends "editbox-text-changed" as well; either takes the keys through the window.
    auto* field = dynamic_cast<CView*>(box->findObject(CString(".readout")));
    if (field != nullptr) {
        // The field starts with the paragraph's text, all of it selected as the focus comes:
        // typing replaces it, End or a click places the caret in it.
        if (inRange) {
            if (CError* e = field->setAttr(CString("title"), editor->getParagraph(edited).text, true))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
        editBoxField = field->getFullName();
        // Listening starts before the focus is asked for, so that a result sent soon after is not
        // missed.
        listenObject(editBoxField, CString("editbox-text-changed"), CString("editbox-text-changed"));
        if (CError* e = requestKeyFocus(editBoxField, false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    editor->trackPointer(false, -1.0, -1.0);
    invalidate();
    // Sent even if the box has no ".readout" field; hideEditBox sends the counterpart.
    if (CError* e = sendEvent(CString("editbox-shown"), false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

void CTextView::placeEditBoxWindow(CAttrMap& attrs, int32_t edited)
{
    // A box made as a window of its own (a popup) lies over the edited paragraph on the screen,
    // centred on it, wherever the view's window is and at every scale: its window opens there
    // from the rectangle given here, in the pixels of this view's window.
    CWindowRenderer* window = getWindowRenderer();
    if (window == nullptr || area == nullptr || rootCView == nullptr || rootCView->area == nullptr)
        return;
    const CViewAreaScale* rec = rootCView->area->getScaleRecord();
    const double inverseRatio = rec != nullptr ? rec->inversePixelRatio : 1.0;
    const double* t = area->getTotalRect();
    double top = t[1];
    double height = t[3];
    if (!getAttrBool("is-editbox-full") && edited >= 0 && edited < editor->getParagraphCount()) {
        // A wrapped paragraph covers several lines, from the top of its first to the bottom of its
        // last; -1 means none was found yet. Lines at 20 and 38, each 18 high, give 20 to 56, a
        // height of 36. If no line is found, the view's whole rectangle stays in use.
        double first = -1.0, last = -1.0;
        for (const CTextLine* line : editor->getLines()) {
            if (int32_t(line->paragraphIndex) != edited)
                continue;
            if (first < 0.0)
                first = line->y;
            last = line->y + line->height;
        }
        if (first >= 0.0 && last > first) {
            top = t[1] + area->value(CViewArea::InnerBorderTop) + first;
            height = last - first;
        }
    }
    attrs.setText(CString("opener"), getFullName());
    // The position is converted by the pixel ratio before the window's own is added: 300 at a
    // ratio of 0.5 in a window at 100 gives 250. The overlay's width and height stay in pixels.
    attrs.setDouble(CString("window-x"), t[0] * inverseRatio + window->getAttrDouble("actual-x"));
    attrs.setDouble(CString("window-y"), top * inverseRatio + window->getAttrDouble("actual-y"));
    attrs.setDouble(CString("overlay-width"), t[2]);
    attrs.setDouble(CString("overlay-height"), height);
}

// May be called with no box open; the view is still redrawn and "editbox-hidden" still sent.
// Having no return value for errors, it prints and releases them itself.
void CTextView::hideEditBox()
{
    if (!editBoxName.isEmpty()) {
        if (CObject* box = findObject(editBoxName)) {
            if (!editBoxField.isEmpty())
                unlistenObject(editBoxField, CString("editbox-text-changed"));
            // The call can come from inside an event of the box's own field, through
            // onEditboxTextChanged, so the box is released as dropEditDelayTimer does with a timer
            // in its tick.
            box->releaseBridged();
        }
    }
    // Cleared before the event is sent, so that a listener starting a new edit finds no trace of
    // the old one.
    editBoxName = CString();
    editBoxField = CString();
    editedParagraph = -1;
    invalidate();
    if (CError* e = sendEvent(CString("editbox-hidden"), false)) {
        printErrors(e);
        releaseError(e);
    }
}

CError* CTextView::onCursorTimer()
{
    editor->blinkCursor();
    invalidateTextRect(0.0, 0.0, 0.0, 0.0);
    return nullptr;
}

// Copies the whole text whatever was selected; an earlier selection is lost.
CError* CTextView::onCopy()
{
    editor->selectAll(false);
    editor->copySelection();
    editor->clearSelection();
    return nullptr;
}

CError* CTextView::onPaste()
{
    // The paste event replaces the whole text: a read-only view takes it no more than its keys.
    if (editor->readOnly)
        return nullptr;
    // The order matters: the old text is selected, then deleted, and only then is the clipboard's
    // text put in its place. The caret is shown just for this.
    editor->showCursor(true, false);
    editor->deleteSelection(true);
    editor->paste();
    editor->hideCursor();
    if (CError* e = updateTextSize())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return notifyTextChanged();
}

} // namespace zel
