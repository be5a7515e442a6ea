// The list part of CTextView: the pointer over its items, their selection, results and sub-lists.
#include "UI/CTextView.h"

#include <algorithm>

#include "Core/CAttrMap.h"
#include "Core/CError.h"
#include "UI/CDynList.h"
#include "UI/CTextEditor.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CViewAreaNetwork.h"

namespace zel {

// The window hands pointer positions over in the view's window pixels, the unit of the laid-out
// lines: only the inner border lies between them, whatever the UI scale.
double CTextView::textX(double x) const
{
    // Without an area the position passes unchanged. With a left border of 6, an x of 46 becomes
    // 40 in the text.
    return x - (area != nullptr ? area->value(CViewArea::InnerBorderLeft) : 0.0);
}

double CTextView::textY(double y) const
{
    return y - (area != nullptr ? area->value(CViewArea::InnerBorderTop) : 0.0);
}

CError* CTextView::onMouseEnter()
{
    // The state is set before the command runs, so that a bound command already finds the view
    // hovered.
    if (CError* e = setState(CString("hover"), false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = runCommand(CString("mouse-enter"), nullptr))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CTextView::onMouseExit()
{
    if (CError* e = unsetState(CString("hover"), false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = runCommand(CString("mouse-exit"), nullptr))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // Leaving the view also ends the hover of its item, which onMouseTopExit does on its own too.
    return onMouseTopExit();
}

CError* CTextView::onMouseTopExit()
{
    if (editor->hoveredParagraph >= 0) {
        // The item is marked for redrawing while its index is still known; the reset follows.
        editor->invalidateParagraph(editor->hoveredParagraph);
        editor->hoveredParagraph = -1;
    }
    return nullptr;
}

// Follows the pointer over the items. The bound "mouse-move" command runs last, when the hovered
// item and the remove glyph are already up to date.
CError* CTextView::onMouseMove(CAttrMap* params)
{
    // A real move outdates the position that releaseRemoveGlyph left to be handled later.
    hasPendingPointer = false;
    const double x = params != nullptr ? params->getDouble(CString("x")) : 0.0;
    const double y = params != nullptr ? params->getDouble(CString("y")) : 0.0;
    editor->updateLayout();
    const int32_t count = editor->getParagraphCount();
    // The list may have shrunk since the last move: an old hover index of 5 with 4 paragraphs
    // counts as none.
    const int32_t before = editor->hoveredParagraph < count ? editor->hoveredParagraph : -1;
    // The button counts as held only if the press began in this view and the event still reports
    // it down, so a drag coming in from elsewhere selects nothing.
    const bool buttonHeld = pressed && params != nullptr && params->getBool(CString("is-button-l"));
    editor->trackPointer(buttonHeld, textX(x), textY(y));
    // Moving off the items changes the index to -1 and so counts as a change too.
    if (editor->hoveredParagraph != before && rootView != nullptr) {
        // A new item under the pointer starts the window's auto-click countdown again.
        if (CObject* window = findObject(rootView->getAttrString("window"))) {
            if (CError* e = window->runEvent(CString("reset-auto-click")))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
    }
    // Must follow trackPointer, because the glyph belongs to the item that is hovered now.
    updateRemoveGlyphHover(x, y);
    if (CError* e = runCommand(CString("mouse-move"), params))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Finds out whether the pointer is on the hovered item's remove glyph and redraws the item only
// when the answer changes.
void CTextView::updateRemoveGlyphHover(double x, double y)
{
    if (removeGlyph == nullptr) {
        removeHovered = false;
        return;
    }
    // Placing the icon works out the rectangle that is read next, so the order cannot be swapped.
    painter.placeRemoveIcon(*editor, this, frame, false);
    const CRect& r = painter.getRemoveRect();
    const double s = getScale();
    const double px = CTextWrapper::roundHalfAway(lastTotalRect[0] + x * s);
    const double py = CTextWrapper::roundHalfAway(lastTotalRect[1] + y * s);
    const double m = CTextWrapper::roundHalfAway(4.0 * s);
    // The glyph is hit within a margin around it, the far edges excluded. At scale 1.5 the margin
    // is 6: a glyph at 150 with width 12 is hit from 144 up to, but not at, 168. An empty
    // rectangle is never hit.
    const bool on = r.width > 0 && px >= r.x - m && px < r.x + r.width + m && py >= r.y - m
                    && py < r.y + r.height + m;
    if (on != removeHovered) {
        removeHovered = on;
        editor->invalidateParagraph(editor->hoveredParagraph);
    }
}

// Sorts a press into one of these: arming the remove glyph, opening the edit box or reporting a
// double click. Except for the glyph, the press then goes on to the editor and the bound command.
CError* CTextView::onMousePress(CAttrMap* params)
{
    bool doubleClick = params != nullptr && params->getBool(CString("is-double-click"));
    const double x = params != nullptr ? params->getDouble(CString("x")) : 0.0;
    const double y = params != nullptr ? params->getDouble(CString("y")) : 0.0;
    updateRemoveGlyphHover(x, y);
    // A double click on the remove glyph or beside the items is a single click.
    if (doubleClick && (removeHovered || editor->isDisabledAt(textY(y)))) {
        doubleClick = false;
        // The parameters are changed as well, because the bound command receives them and must see
        // the same single click. They cannot be null here, as doubleClick is true only if they
        // exist.
        params->setInt(CString("is-double-click"), 0);
    }
    pressed = true;
    if (removeHovered) {
        // The press only arms the glyph; the item goes at the release. The editor and the
        // "mouse-press" command do not hear of this press.
        removePressed = true;
        editor->invalidateParagraph(editor->hoveredParagraph);
        return nullptr;
    }
    // Only a read-only view opens the box, since others are typed in directly. With just
    // isEditboxOnSingleclick set, a double click fails both tests and falls through to the
    // double-click branch below.
    if (editor->readOnly && ((isEditboxOnSingleclick && !doubleClick) || (doubleClick && isEditboxOnDblclick))) {
        if (CError* e = beginParagraphEdit(0, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    } else if (editor->readOnly && doubleClick) {
        // The release starts no delayed edit after a double click.
        editResultTaken = true;
        // pressAt has not run yet, so the event concerns the item that earlier clicks selected;
        // with none selected it is not sent.
        if (editor->selectedParagraph >= 0) {
            if (CError* e = sendEvent(CString("paragraph-dbl-clicked"), false))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
    }
    editor->pressAt(doubleClick, textX(x), textY(y));
    if (CError* e = runCommand(CString("mouse-press"), params))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Completes a click: selects the item, reports it, opens its sub-list or delivers the result, and
// may then close the popup or start a delayed edit. The steps rely on the selection from before
// and after, so their order matters.
CError* CTextView::onMouseRelease(CAttrMap* params)
{
    // Both press marks are cleared before the first early return, so that neither survives into
    // the next click.
    pressed = false;
    const bool wasRemovePress = removePressed;
    removePressed = false;
    const double x = params != nullptr ? params->getDouble(CString("x")) : 0.0;
    const double y = params != nullptr ? params->getDouble(CString("y")) : 0.0;
    // Beside the items nothing happens, not even the bound commands.
    if (editor->isDisabledAt(textY(y)))
        return nullptr;
    if (wasRemovePress)
        return releaseRemoveGlyph(x, y);

    const int32_t before = editor->selectedParagraph;
    editor->selectParagraphAt(textY(y));
    const int32_t selected = editor->selectedParagraph;
    const int32_t hovered = editor->hoveredParagraph;
    // True if the click hit the item that was already selected and the pointer is on an enabled
    // one. Item 2 selected before and after is a reclick; the first choice in a list is not,
    // because before is -1. The hover index is checked against the count since it may be out of
    // date.
    const bool reclick = selected == before && before >= 0 && hovered >= 0 && hovered < editor->getParagraphCount()
                         && !editor->getParagraph(hovered).isDisabled;
    // With doSendSameResult, a click on the item already selected is reported and delivered again.
    if (selected != before || doSendSameResult) {
        if (CError* e = sendEvent(CString("selected-paragraph-changed"), false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        // A box still open on an earlier paragraph goes before the new choice takes effect.
        hideEditBox();
        bool opened = false;
        if (CError* e = openSubList(selected, opened))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        // An item that opens a sub-list delivers nothing itself.
        if (!opened) {
            if (CError* e = deliverResults())
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
    }
    // A click on the chosen item of a popup list closes it, unless the item opens a sub-list.
    if (reclick && getAttrBool("is-selected-paragraph-click-cancels") && !opensSubList(selected)) {
        if (CError* e = runEvent(CString("close-window")))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    // Each release that gets this far ends a waiting edit, so the second click of a double click
    // leaves no timer running from the first.
    dropEditDelayTimer(false);
    if (editResultTaken) {
        // The mark holds back the delayed edit for one release only; the next reclick can start
        // one again.
        editResultTaken = false;
    } else if (reclick && isEditboxOnClick) {
        // A second click on the chosen item edits it, unless a double click follows in time.
        CAttrMap attrs;
        attrs.setDouble(CString("interval"), getAttrDouble("paragraph-click-edit-delay"));
        CObject* timer = nullptr;
        if (CError* e = createChild(timer, getAttrString("interval-timer-tag"), CString("editbox-timer"), true, nullptr, &attrs))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        // Kept so that dropEditDelayTimer can stop it. The tick arrives as "editbox-timer", where
        // the edit begins.
        editDelayTimer = timer;
        listenObject(timer->getFullName(), CString("tick"), CString("editbox-timer"));
    }
    if (CError* e = runCommand(CString("mouse-release"), params))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Hands the selection on in two separate ways: the index into an attribute of the target, and a
// "popup-result" event to the object the target redirects to. If a name is empty or its object not
// found, that part is left out without an error.
CError* CTextView::deliverResults()
{
    const CString& targetName = getAttrString("result-target");
    CObject* target = targetName.isEmpty() ? nullptr : findObject(targetName);
    if (target == nullptr)
        return nullptr;
    const int32_t selected = editor->selectedParagraph;
    const CString& indexAttr = getAttrString("result-target-index-attr");
    if (!indexAttr.isEmpty()) {
        if (CError* e = target->setAttrInt(indexAttr, selected, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    const CString& redirectAttr = getAttrString("result-target-redirect-attr");
    if (redirectAttr.isEmpty())
        return nullptr;
    // The path is read from the target and also resolved from there, not from this view.
    const CString& redirectPath = target->getAttrString(redirectAttr);
    CObject* redirect = redirectPath.isEmpty() ? nullptr : target->findObject(redirectPath);
    if (redirect == nullptr)
        return nullptr;
    CAttrMap result;
    // The dynamic list fills in the item's own values first; the general ones, such as index and
    // text, are set after it.
    CDynList* dynamic = dynamicListSource.resolve();
    if (dynamic != nullptr) {
        if (CError* e = dynamic->getItemEventParams(listId, selected, &result))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    // Without a dynamic list the id is -1, which tells the receiver that the index stands alone.
    result.setInt(CString("list-id"), dynamic != nullptr ? listId : -1);
    result.setInt(CString("index"), selected);
    // The item as the source gave it, identifier after the separator included.
    CString text;
    // An index beyond the source's values falls back to the text the editor shows. With nothing
    // selected, an empty text goes out with the index -1.
    if (selected >= 0 && selected < sourceValues.getCount())
        text = *sourceValues[selected];
    else if (selected >= 0 && selected < editor->getParagraphCount())
        text = editor->getParagraph(selected).text;
    result.setText(CString("text"), text);
    result.setText(CString("source-popup"), rootCView != nullptr ? rootCView->getFullName() : CString());
    if (CError* e = redirect->runEvent(CString("popup-result"), &result))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Removes the hovered item from the editor and from the source list, and keeps the selection on
// its item and the text at its scroll position.
CError* CTextView::releaseRemoveGlyph(double x, double y)
{
    CValueList* list = valueListSource.resolve();
    const int32_t hovered = editor->hoveredParagraph;
    if (list == nullptr || hovered < 0 || hovered >= editor->getParagraphCount())
        return nullptr;
    const bool scrolls = getAttrBool("is-scrollable");
    double textWidth = 0.0;
    double textHeight = 0.0;
    editor->getTextSize(textWidth, textHeight);
    // "offset-y" is a share of the text's height, which is about to change, so the position is
    // remembered in pixels.
    const double pixel = scrolls ? getAttrDouble("offset-y") * textHeight : 0.0;

    CPtrArray<CString> values;
    // The removal is done on a copy; the source list changes in one step through setValues.
    values.appendCopies(list->getValues());
    int32_t selected = editor->selectedParagraph;
    if (hovered < values.getCount()) {
        values.removeAt(hovered);
        // The selection follows its item: with item 3 selected, removing 1 moves it to 2, removing
        // 3 clears it, and removing 4 leaves it.
        if (selected == hovered)
            selected = -1;
        else if (selected > hovered)
            --selected;
    }
    // Editor, hover and selection take their new state before the source list changes, so that
    // whatever reacts to that change meets matching indices.
    editor->removeParagraph(hovered);
    editor->hoveredParagraph = -1;
    editor->selectedParagraph = selected;
    if (CError* e = list->setValues(values))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);

    // The text stays where it was; a text without height keeps its offset.
    editor->getTextSize(textWidth, textHeight);
    if (textHeight > 0.0) {
        const double ratio = scrolls ? getAttrDouble("ratio-y") : 1.0;
        // 200 pixels in a text now 380 high give about 0.526, within the limit of 0.75 that a
        // ratio of 0.25 allows. The inner max keeps the upper limit from going below 0, which
        // std::clamp does not permit. A view that does not scroll ends at 0.
        const double offset = std::clamp(pixel / textHeight, 0.0, std::max(0.0, 1.0 - ratio));
        if (CError* e = setAttrDouble(CString("offset-y"), offset, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    if (CError* e = updateScroller())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // The pointer has not moved, but another item may now lie under it. Its position is kept,
    // already in text coordinates, until it is handled or a real move replaces it.
    hasPendingPointer = true;
    pendingX = textX(x);
    pendingY = textY(y);
    invalidate();
    return nullptr;
}

// Where right clicks select, the whole left release runs first, with its results and its own
// "mouse-release" command. The right button's command follows even if that release found nothing
// to do.
CError* CTextView::onMouseReleaseR(CAttrMap* params)
{
    if (getAttrBool("is-right-click-selects")) {
        if (CError* e = onMouseRelease(params))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    if (CError* e = runCommand(CString("mouse-release-r"), params))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CTextView::onAutoClick(CAttrMap* params)
{
    const double y = params != nullptr ? params->getDouble(CString("y")) : 0.0;
    // Selecting the item under the resting pointer opens its sub-list; no result is delivered.
    const int32_t before = editor->selectedParagraph;
    editor->selectParagraphAt(textY(y));
    // If the item was already selected nothing happens, so a sub-list that is open for it stays.
    if (editor->selectedParagraph != before) {
        bool opened = false;
        if (CError* e = openSubList(editor->selectedParagraph, opened))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

// The id -1 means the item has no sub-list. A view without a dynamic list opens none.
bool CTextView::opensSubList(int32_t paragraph)
{
    CDynList* dynamic = dynamicListSource.resolve();
    return dynamic != nullptr && paragraph >= 0 && dynamic->getItemListId(listId, paragraph) != -1;
}

// Replaces the sub-list opened before by that of the given item. opened is cleared first, so it is
// valid on each way out, and is set before the popup is made, so it is also true when making it
// fails.
CError* CTextView::openSubList(int32_t index, bool& opened)
{
    opened = false;
    CDynList* dynamic = dynamicListSource.resolve();
    if (dynamic == nullptr)
        return nullptr;
    // The sub-list this list opened before goes first.
    if (CError* e = runEvent(CString("popup-toggle")))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (index < 0 || dynamic->getItemListId(listId, index) == -1)
        return nullptr;
    opened = true;
    editor->updateLayout();
    // An index past the laid-out paragraphs puts the sub-list at the top of the text.
    const double top = index < editor->getParagraphCount() ? editor->getParagraph(index).startY : 0.0;
    CAttrMap params;
    params.setText(CString("popup-tag"), CString("ui:window-app-popup-list"));
    params.setInt(CString("is-local-popup"), 1);
    params.setInt(CString("is-popup-window"), 0);
    params.setInt(CString("is-same-width"), 0);
    params.setText(CString("original-opener"), CString("{original-opener}"));
    // The sub-list is named by its parent list and item, the same pair that getItemListId was
    // asked about.
    params.setInt(CString("popup-dynamic-list-parent-id"), listId);
    params.setInt(CString("popup-dynamic-list-parent-item"), index);
    params.setText(CString("popup-inner-border"), CString("LR6"));
    params.setText(CString("popup-result-target-redirect-attr"), CString("original-opener"));
    params.setText(CString("popup-text-alignment"), CString("left"));
    // Against the list's right edge, not over it: the item's "›" ends there.
    params.setInt(CString("shift-x"), 0);
    // Pixels become unscaled units: an item starting at 90 with scale 1.5 gives a shift of 60.
    params.setDouble(CString("shift-y"), top / getScale());
    params.setText(CString("window-alignment"), CString("right"));
    if (CError* e = runEvent(CString("popup-toggle"), &params))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// With selection enabled, an index past the last paragraph is stored as it is, so
// selectedParagraph can be out of range and readers must check it. With 3 paragraphs, 5 stays 5
// until notifySelectedParagraph makes it 2.
void CTextView::selectParagraph(int32_t index)
{
    editor->updateLayout();
    if (index < editor->getParagraphCount() || !editor->selectionEnabled) {
        editor->selectParagraph(index);
        return;
    }
    // Only the item that loses the selection needs redrawing; the new index has no paragraph yet.
    editor->invalidateParagraph(editor->selectedParagraph);
    editor->selectedParagraph = index;
}

// Does not scroll by itself: it notes the target and a deadline 1.0 ahead in UI time, and queues
// the area for animation. Without an area the target is still noted.
void CTextView::scrollToParagraph(int32_t index)
{
    scrollTarget = index;
    centringDeadline = getUITime() + 1.0;
    if (area != nullptr && area->getNetwork() != nullptr)
        area->getNetwork()->queueAnimation(area);
}

// Brings the selection back into the range of the current paragraphs; notify decides only whether
// the event is sent.
CError* CTextView::notifySelectedParagraph(bool notify)
{
    editor->updateLayout();
    const int32_t n = editor->getParagraphCount();
    const int32_t s = editor->selectedParagraph;
    // An empty list gives -1. With 3 paragraphs, -1 becomes 0, 5 becomes 2 and 1 stays 1.
    const int32_t wanted = n == 0 ? -1 : (s < 0 ? 0 : (s >= n ? n - 1 : s));
    // A selection in range still goes on if its item is disabled. The test for s < 0 comes first
    // because an empty list has no paragraph to ask.
    if (wanted == s && (s < 0 || !editor->getParagraph(s).isDisabled))
        return nullptr;
    if (notify) {
        if (CError* e = sendEvent(CString("selected-paragraph-changed"), false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    editor->selectParagraph(wanted);
    return nullptr;
}

} // namespace zel
