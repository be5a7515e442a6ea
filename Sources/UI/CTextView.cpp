#include "UI/CTextView.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Core/CAttrValue.h"
#include "Core/CClassDescriptor.h"
#include "Core/CConsole.h"
#include "Core/CError.h"
#include "Other/CImageSet.h"
#include "Core/CAttrMap.h"
#include "UI/CDynListObject.h"
#include "UI/CDynamicPalette.h"
#include "UI/CGlobalSettings.h"
#include "UI/CImageDrawJob.h"
#include "UI/CLayerPaintSource.h"
#include "UI/CSector.h"
#include "UI/CTextEditor.h"
#include "UI/CTextLine.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CViewAreaNetwork.h"
#include "UI/CViewAreaScale.h"
#include "UI/CViewColorSlot.h"
#include "UI/CViewColorTable.h"
#include "UI/CVirtualKeyboard.h"
#include "UI/CWindowRenderer.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"

namespace zel {

CTextView::CTextView() = default;

CTextView::~CTextView()
{
    valueListSource.reset();
    dynamicListSource.reset();
    delete editor;
}

void CTextView::declareAttributes(CClassDescriptor* d)
{
    CView::declareAttributes(d);
    static const CSchemaEntry schema[] = {
        ZEL_ATTR(CTextView, "font-name", attrFontName),
        ZEL_ATTR(CTextView, "is-paragraph-hoverable", attrIsParagraphHoverable),
        ZEL_ATTR(CTextView, "is-paragraph-selectable", attrIsParagraphSelectable),
        ZEL_ATTR(CTextView, "is-text-wrapped", attrIsTextWrapped),
        ZEL_ATTR(CTextView, "line-height-modifier", attrLineHeightModifier),
        ZEL_ATTR(CTextView, "max-text-height", attrMaxTextHeight),
        ZEL_ATTR(CTextView, "paragraph-hover-color", attrParagraphHoverColor),
        ZEL_ATTR(CTextView, "paragraph-select-color", attrParagraphSelectColor),
        ZEL_ATTR(CTextView, "paragraph-select-text-color", attrParagraphSelectTextColor),
        ZEL_ATTR(CTextView, "paragraph-spacing", attrParagraphSpacing),
        ZEL_ATTR(CTextView, "text-alignment", attrTextAlignment),
        ZEL_ATTR(CTextView, "text-alignment-v", attrTextAlignmentV),
        ZEL_ATTR(CTextView, "text-color", attrTextColor),
        ZEL_ATTR(CTextView, "text-color1", attrTextColor1),
        ZEL_ATTR(CTextView, "text-color2", attrTextColor2),
        ZEL_ATTR(CTextView, "title", attrTitle),
        ZEL_EVENT_PARAMS(CTextView, "auto-click", onAutoClick),
        ZEL_EVENT(CTextView, "copy", onCopy),
        ZEL_EVENT(CTextView, "cursor-timer", onCursorTimer),
        ZEL_EVENT_PARAMS(CTextView, "editbox-text-changed", onEditboxTextChanged),
        ZEL_EVENT(CTextView, "editbox-timer", onEditboxTimer),
        ZEL_EVENT(CTextView, "paste", onPaste),
        ZEL_EVENT(CTextView, "text-source-update", onTextSourceUpdate),
        ZEL_EVENT_PARAMS(CTextView, "virtual-keyboard-press", onVirtualKeyboardPress),
    };
    d->declare(schema);
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

CError* CTextView::init()
{
    if (CError* e = CView::init())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    disabledParagraphOpacity = getAttrDouble("disabled-paragraph-opacity");
    maxParagraphLength = getAttrInt("max-paragraph-length");
    separator = getAttrString("separator-char");
    isAcceptEnter = getAttrBool("is-accept-enter");
    isEditboxOnDblclick = getAttrBool("is-editbox-on-dblclick");
    isEditboxOnSingleclick = !isEditboxOnDblclick && getAttrBool("is-editbox-on-singleclick");
    isEditboxOnClick = !isEditboxOnDblclick && getAttrBool("is-editbox-on-click");
    isSelectAllOnFocus = getAttrBool("is-select-all-on-focus");
    doUpdateWhenFocused = getAttrBool("do-update-when-focused");
    doSendSameResult = getAttrBool("do-send-same-result");
    isVirtualKeyboardAllowed = getAttrBool("is-virtual-keyboard-allowed");

    if (CError* e = joinTabGroup())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);

    caretSlot = addColorSlot();
    hoverSlot = addColorSlot();
    selectedSlot = addColorSlot();
    for (int32_t& slot : selectionSlots)
        slot = addColorSlot();

    // The model exists before any attribute setter runs.
    delete editor;
    editor = new CTextEditor(this);
    editor->setPassword(getAttrBool("is-password"));
    editor->readOnly = getAttrBool("is-read-only");
    editor->setAcceptChars(getAttrString("accept-chars"));
    editor->setActivePrefix(getAttrString("active-paragraph-prefix"));
    editor->setAllowNoParagraphs(getAttrBool("allow-no-paragraphs"));
    isTextWrapped = getAttrBool("is-text-wrapped");
    editor->setTextWrapped(isTextWrapped);
    editor->setEllipsized(getAttrBool("is-text-ellipsized"));
    editor->setMaxParagraphLength(maxParagraphLength > 0 ? uint32_t(maxParagraphLength) : 0u);

    removeGlyph = nullptr;
    if (getAttrBool("is-paragraph-removable")) {
        const CString& setName = getAttrString("remove-paragraph-image-set");
        CImageSetObject* setObject =
            setName.isEmpty() ? nullptr : dynamic_cast<CImageSetObject*>(findObject(setName));
        if (setObject == nullptr || setObject->getImageSet() == nullptr)
            return ZEL_ADD_ERROR(nullptr, getFullName(), "@zelstr_CTextView_init_NoImageSet Image set not found");
        const CImageSet& set = *setObject->getImageSet();
        removeGlyph = set.getImage(set.findRange(getAttrString("remove-paragraph-glyph")));
        if (removeGlyph == nullptr)
            return ZEL_ADD_ERROR(nullptr, getFullName(), "@zelstr_CTextView_init_NoGlyph Glyph not found");
    }
    return nullptr;
}

// Every member of a group appends its full name to the group's value list under the root view,
// so the list holds the members in their init order.
CError* CTextView::joinTabGroup()
{
    tabGroupPath = CString();
    const CString& group = getAttrString("tab-group");
    if (group.isEmpty() || rootCView == nullptr)
        return nullptr;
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
        // The document names the template for every text view; "ui:value-list-manual" otherwise.
        CString tag = getAttrString("value-list-manual-tag");
        if (tag.isEmpty())
            tag = CString("ui:value-list-manual");
        CObject* made = nullptr;
        if (CError* e = rootCView->createChild(made, tag, tabGroupPath.mid(1), false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        list = dynamic_cast<CValueList*>(made);
        if (list == nullptr)
            return ZEL_ADD_ERROR(nullptr, getFullName(),
                                 "@zelstr_CTextView_init_NoTabGroupList Unable to create tab group value list");
    }
    CPtrArray<CString> members;
    members.appendCopies(list->getValues());
    members.add(getFullName());
    if (CError* e = list->setValues(members))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

void CTextView::detachFromParent()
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

CError* CTextView::initChilds()
{
    if (CError* e = CView::initChilds())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    storeColorName(3, getAttrString("text-color"));
    storeColorName(4, getAttrString("text-color1"));
    storeColorName(5, getAttrString("text-color2"));

    // A title has made the one paragraph already; a text source is then never bound.
    if (getAttrString("title").isEmpty()) {
        editor->clearParagraphs();
        dynamicListSource.init(this, CString::emptyString, CString::emptyString, nullptr, CString("text-source"));
    }
    if (getAttrString("title").isEmpty() && dynamicListSource.resolve() != nullptr) {
        dynamicListSource.listen(CString("dynamic-list-updated"), CString("text-source-update"));
        subListArrow = CImageSetObject::findImage(CString("is.button"), CString("DynListArrow"), false);
        frame.subListArrow = subListArrow;
        frame.subListContext = this;
        frame.opensSubList = [](void* context, int32_t paragraph) {
            return static_cast<CTextView*>(context)->opensSubList(paragraph);
        };
        if (CError* e = updateTextSource())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    } else if (getAttrString("title").isEmpty()) {
        valueListSource.init(this, CString::emptyString, CString::emptyString, nullptr, CString("text-source"));
        valueListSource.setRequired(getAttrBool("is-text-source-forced"));
        valueListSource.listen(CString("values-changed"), CString("text-source-update"));
        if (valueListSource.resolve() != nullptr) {
            if (CError* e = updateTextSource())
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        } else if (CError* e = updateTextSize()) {
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
    }

    const int32_t items = getAttrInt("max-item-count");
    if (items > 0) {
        editor->updateLayout();
        const double n = double(items);
        const double height = ((n + 1.0) * (editor->getAscent() + editor->getDescent())
                               + n * editor->getParagraphSpacing())
                              / getScale();
        if (CError* e = setAttrDouble(CString("max-text-height"), height, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    // The document's default is -1 (none); a missing attribute means the same here.
    const int32_t selected =
        getAttrString("selected-paragraph").isEmpty() ? -1 : getAttrInt("selected-paragraph");
    editor->selectParagraph(selected);
    // The selected item stays centred while the layout settles.
    scrollTarget = selected;
    centringDeadline = getUITime() + 1.0;
    if (area != nullptr && area->getNetwork() != nullptr)
        area->getNetwork()->queueAnimation(area);
    childrenReady = true;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Layout

CError* CTextView::handleViewAreaUpdate(const double* total, const double* clip)
{
    if (CError* e = CView::handleViewAreaUpdate(total, clip))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (area == nullptr || editor == nullptr)
        return nullptr;
    const double left = area->value(CViewArea::InnerBorderLeft);
    const double right = area->value(CViewArea::InnerBorderRight);
    const double top = area->value(CViewArea::InnerBorderTop);
    const double bottom = area->value(CViewArea::InnerBorderBottom);
    editor->setInsets(left, right, top, bottom);
    frame.innerX = total[0] + left;
    frame.innerY = total[1] + top;
    frame.innerWidth = total[2] - left - right;
    frame.innerHeight = total[3] - top - bottom;
    frame.clipX = clip[0];
    frame.clipY = clip[1];
    frame.clipWidth = clip[2];
    frame.clipHeight = clip[3];
    frame.disabledParagraphOpacity = disabledParagraphOpacity;
    frame.removeGlyph = removeGlyph;

    double textWidth = 0.0;
    double textHeight = 0.0;
    editor->getTextSize(textWidth, textHeight);
    CViewAreaNetwork* network = area->getNetwork();
    if (maxTextHeight > 1.0 && textHeight != fittedTextHeight) {
        fittedTextHeight = textHeight;
        const double h = textHeight / getScale();
        if (CError* e = setAttrDouble(CString("height"), maxTextHeight + 8.0 > h ? h + 0.3 : maxTextHeight, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        if (network != nullptr)
            network->queueAnimation(area);
    }
    if (frame.innerWidth != editor->getAvailableWidth()) {
        editor->setAvailableWidth(frame.innerWidth);
        if (network != nullptr)
            network->queueAnimation(area);
    }
    if (frame.innerHeight != editor->getAvailableHeight()) {
        editor->setAvailableHeight(frame.innerHeight);
        if (network != nullptr)
            network->queueAnimation(area);
    }
    painter.updateHighlightRects(*editor, frame);
    copyHighlightSlots();
    if (editBoxPending) {
        editBoxPending = false;
        if (CError* e = createEditBox())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    if (keyboardPending) {
        keyboardPending = false;
        if (CError* e = openVirtualKeyboard())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

void CTextView::copyHighlightSlots()
{
    const struct {
        int32_t viewSlot;
        int32_t painterSlot;
    } pairs[] = {{caretSlot, CTextPainter::CursorSlot},
                 {hoverSlot, CTextPainter::HoverSlot},
                 {selectedSlot, CTextPainter::SelectedSlot},
                 {selectionSlots[0], CTextPainter::EditSelectionSlot},
                 {selectionSlots[1], CTextPainter::EditSelectionSlot + 1},
                 {selectionSlots[2], CTextPainter::EditSelectionSlot + 2}};
    for (const auto& pair : pairs) {
        if (pair.viewSlot < 2)
            continue;
        const CRect& r = painter.getSlotRect(pair.painterSlot);
        // Whole window pixels already: moved into view coordinates, they come back unchanged.
        const double rect[4] = {double(r.x) - lastTotalRect[0], double(r.y) - lastTotalRect[1], double(r.width),
                                double(r.height)};
        setColorSlotRect(pair.viewSlot, rect);
    }
}

// ---------------------------------------------------------------------------------------------
// Drawing

bool CTextView::prepareDraw()
{
    if (editor == nullptr)
        return false;
    // The edit-selection and caret colours are the view's slot colours; a slot without a name
    // in "color-slots" has none.
    auto slotColor = [this](int32_t slot) -> const CColor* {
        if (colorTable == nullptr || slot < 0 || slot >= colorTable->slotColorNames.getCount())
            return nullptr;
        const CColor* c = getSlotColor(colorTable, slot);
        return isDefaultColor(c) ? nullptr : c;
    };
    frame.selectionColor = slotColor(selectionSlots[0]);
    frame.cursorColor = slotColor(caretSlot);
    frame.isDisabled = isDrawnDisabled != 0;
    if (hasPendingPointer) {
        hasPendingPointer = false;
        editor->trackPointer(false, pendingX, pendingY);
        painter.updateHighlightRects(*editor, frame);
        copyHighlightSlots();
    }
    painter.prepareDraw(*editor, *this, frame);
    return true;
}

void CTextView::draw(CSector* sector)
{
    if (sector == nullptr || sector->target == nullptr)
        return;
    painter.draw(*sector->target, sector->windowRect.x, sector->windowRect.y, sector->clipRect);
}

// ---------------------------------------------------------------------------------------------
// Key focus and editing

CError* CTextView::requestKeyFocus(const CString& viewName, bool isTab)
{
    if (rootView == nullptr)
        return nullptr;
    CObject* window = findObject(rootView->getAttrString("window"));
    if (window == nullptr)
        return nullptr;
    CAttrMap params;
    params.setText(CString("key-focus-view"), viewName);
    params.setInt(CString("is-tab"), isTab ? 1 : 0);
    if (CError* e = window->runEvent(CString("change-key-focus"), &params))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CTextView::onFocus(CAttrMap* params)
{
    editing = true;
    editor->updateLayout();
    textAtFocus = editor->getParagraph(0).text;
    if (rootCView != nullptr) {
        if (CObject* timer = rootCView->findObject(CString(".window-renderer.cursor-timer")))
            listenObject(timer->getFullName(), CString("tick"), CString("cursor-timer"));
    }
    if (CError* e = updateAreaTree())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    const bool byTab = params != nullptr && params->getBool(CString("is-tab"));
    editor->showCursor(isSelectAllOnFocus || byTab, isSelectAllOnFocus);
    invalidateTextRect(0.0, 0.0, 0.0, 0.0);
    if (showsVirtualKeyboard()) {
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

CError* CTextView::onBlur()
{
    if (showsVirtualKeyboard()) {
        if (CError* e = runEvent(CString("popup-toggle")))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    editing = false;
    editor->hideCursor();
    if (rootCView != nullptr) {
        if (CObject* timer = rootCView->findObject(CString(".window-renderer.cursor-timer")))
            unlistenObject(timer->getFullName(), CString("tick"));
    }
    const bool cancelled = editor->cancelled;
    if (CError* e = runCommand(CString("blur"), nullptr))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (cancelled) {
        if (CError* e = setAttr(CString("title"), textAtFocus, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    } else if (CError* e = notifyTextChanged()) {
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    editor->updateLayout();
    CAttrMap result;
    result.setText(CString("text"), editor->getParagraph(0).text);
    result.setInt(CString("paragraph-index"), getAttrInt("paragraph-index"));
    result.setInt(CString("is-cancelled"), cancelled ? 1 : 0);
    if (CError* e = sendEvent(CString("editbox-text-changed"), &result, false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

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
    editor->onKey(code > 0 ? uint32_t(code) : 0u, ctrl, shift, finish);
    if (CError* e = updateTextSize())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (finish) {
        if (rootView != nullptr) {
            if (auto* window = dynamic_cast<CWindowRenderer*>(findObject(rootView->getAttrString("window"))))
                window->focusKeepDeadline = 0.0;
        }
        if (CError* e = releaseFocus())
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

CError* CTextView::focusNextInTabGroup(bool backward)
{
    CTextView* owner = this;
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
    const CString self = owner->getFullName();
    int32_t at = -1;
    for (int32_t i = 0; i < count && at < 0; ++i)
        if (*members[i] == self)
            at = i;
    if (at < 0)
        return nullptr;
    auto visible = [](CView* v) {
        if (v->area != nullptr && !v->area->getIsEffectivelyVisible())
            return false;
        for (CView* p = v; p != nullptr; p = p->parentCView)
            if (p->getAttrBool("is-hidden"))
                return false;
        return true;
    };
    for (int32_t step = 1; step <= 2 * count; ++step) {
        const int32_t i = ((at + (backward ? -step : step)) % count + count) % count;
        auto* member = dynamic_cast<CView*>(findObject(*members[i]));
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

bool CTextView::showsVirtualKeyboard()
{
    return CVirtualKeyboard::isWanted(this, isVirtualKeyboardAllowed);
}

CError* CTextView::openVirtualKeyboard()
{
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

CError* CTextView::notifyTextChanged()
{
    if (CError* e = sendEvent(CString("text-changed"), false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CTextView::onEditboxTextChanged(CAttrMap* params)
{
    // The next release starts no delayed edit.
    editResultTaken = true;
    hideEditBox();
    if (params == nullptr || params->getBool(CString("is-cancelled")))
        return nullptr;
    CString text = params->getText(CString("text"));
    if (text.isEmpty())
        text = getAttrString("editbox-empty-value");
    const int32_t paragraph =
        isEditboxOnDblclick || isEditboxOnSingleclick ? 0 : params->getInt(CString("paragraph-index"));
    editor->updateLayout();
    if (paragraph < 0 || paragraph >= editor->getParagraphCount())
        return nullptr;
    if (!editor->setParagraphTextIfChanged(paragraph, text))
        return nullptr;
    if (CError* e = updateTextSize())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = notifyTextChanged())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    invalidate();
    if (CError* e = updateScroller())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    CAttrMap changed;
    changed.setInt(CString("paragraph-index"), paragraph);
    if (CError* e = sendEvent(CString("paragraph-text-changed"), &changed, false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

void CTextView::dropEditDelayTimer(bool fromItsTick)
{
    CObject* timer = editDelayTimer;
    if (timer == nullptr)
        return;
    editDelayTimer = nullptr;
    unlistenObject(timer->getFullName(), CString("tick"));
    if (fromItsTick)
        timer->releaseBridged();
    else
        timer->destroy();
}

CError* CTextView::onEditboxTimer()
{
    dropEditDelayTimer(true);
    if (CError* e = beginParagraphEdit(-1, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CTextView::beginParagraphEdit(int32_t paragraph, bool checkRename)
{
    const CString& renameEvent = getAttrString("editbox-can-rename-event");
    if (checkRename && !renameEvent.isEmpty()) {
        // The target decides, and starts the edit itself without the check to allow it.
        const CString& targetName = getAttrString("editbox-can-rename-target");
        CObject* target = targetName.isEmpty() ? nullptr : findObject(targetName);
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

CError* CTextView::createEditBox()
{
    hideEditBox();
    editor->updateLayout();
    const int32_t edited = paragraphToEdit >= 0 ? paragraphToEdit : editor->selectedParagraph;
    scrollTarget = edited;
    if (CError* e = centerSelectedParagraph(0.0))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);

    const CString self = getFullName();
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
    const bool inRange = edited >= 0 && edited < editor->getParagraphCount();
    attrs.setText(CString("title"), inRange ? editor->getParagraph(edited).text : CString());
    attrs.setInt(CString("z-index"), zIndex > INT32_MAX - 10000 ? INT32_MAX : zIndex + 10000);
    if (getAttrBool("is-editbox-full")) {
        attrs.setText(CString("width"), CString("100%"));
        attrs.setText(CString("height"), CString("100%"));
    } else {
        attrs.setText(CString("width"), CString("compact"));
        attrs.setText(CString("height"), CString("compact"));
        const double left = area != nullptr ? area->value(CViewArea::InnerBorderLeft) : 0.0;
        const double top = inRange ? editor->getParagraph(edited).startY / getScale() : 0.0;
        CString border("L");
        border.append(formatFixedPoint(int64_t(CTextWrapper::roundHalfAway(left * 10000.0)), 4));
        border.append(CString(" T"));
        border.append(formatFixedPoint(int64_t(CTextWrapper::roundHalfAway(top * 10000.0)), 4));
        attrs.setText(CString("outer-border"), border);
    }
    placeEditBoxWindow(attrs, edited);
    CObject* box = nullptr;
    if (CError* e = createChild(box, getAttrString("editbox-popup-tag"), CString("temp-editbox"), true, nullptr, &attrs))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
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
        listenObject(editBoxField, CString("editbox-text-changed"), CString("editbox-text-changed"));
        if (CError* e = requestKeyFocus(editBoxField, false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    editor->trackPointer(false, -1.0, -1.0);
    invalidate();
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
    attrs.setDouble(CString("window-x"), t[0] * inverseRatio + window->getAttrDouble("actual-x"));
    attrs.setDouble(CString("window-y"), top * inverseRatio + window->getAttrDouble("actual-y"));
    attrs.setDouble(CString("overlay-width"), t[2]);
    attrs.setDouble(CString("overlay-height"), height);
}

void CTextView::hideEditBox()
{
    if (!editBoxName.isEmpty()) {
        if (CObject* box = findObject(editBoxName)) {
            if (!editBoxField.isEmpty())
                unlistenObject(editBoxField, CString("editbox-text-changed"));
            box->releaseBridged();
        }
    }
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
    editor->showCursor(true, false);
    editor->deleteSelection(true);
    editor->paste();
    editor->hideCursor();
    if (CError* e = updateTextSize())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return notifyTextChanged();
}

// ---------------------------------------------------------------------------------------------
// Lists

// The window hands pointer positions over in the view's window pixels, the unit of the laid-out
// lines: only the inner border lies between them, whatever the UI scale.
double CTextView::textX(double x) const
{
    return x - (area != nullptr ? area->value(CViewArea::InnerBorderLeft) : 0.0);
}

double CTextView::textY(double y) const
{
    return y - (area != nullptr ? area->value(CViewArea::InnerBorderTop) : 0.0);
}

CError* CTextView::onMouseEnter()
{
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
    return onMouseTopExit();
}

CError* CTextView::onMouseTopExit()
{
    if (editor->hoveredParagraph >= 0) {
        editor->invalidateParagraph(editor->hoveredParagraph);
        editor->hoveredParagraph = -1;
    }
    return nullptr;
}

CError* CTextView::onMouseMove(CAttrMap* params)
{
    hasPendingPointer = false;
    const double x = params != nullptr ? params->getDouble(CString("x")) : 0.0;
    const double y = params != nullptr ? params->getDouble(CString("y")) : 0.0;
    editor->updateLayout();
    const int32_t count = editor->getParagraphCount();
    const int32_t before = editor->hoveredParagraph < count ? editor->hoveredParagraph : -1;
    const bool buttonHeld = pressed && params != nullptr && params->getBool(CString("is-button-l"));
    editor->trackPointer(buttonHeld, textX(x), textY(y));
    if (editor->hoveredParagraph != before && rootView != nullptr) {
        // A new item under the pointer starts the window's auto-click countdown again.
        if (CObject* window = findObject(rootView->getAttrString("window"))) {
            if (CError* e = window->runEvent(CString("reset-auto-click")))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
    }
    updateRemoveGlyphHover(x, y);
    if (CError* e = runCommand(CString("mouse-move"), params))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

void CTextView::updateRemoveGlyphHover(double x, double y)
{
    if (removeGlyph == nullptr) {
        removeHovered = false;
        return;
    }
    painter.placeRemoveIcon(*editor, this, frame, false);
    const CRect& r = painter.getRemoveRect();
    const double s = getScale();
    const double px = CTextWrapper::roundHalfAway(lastTotalRect[0] + x * s);
    const double py = CTextWrapper::roundHalfAway(lastTotalRect[1] + y * s);
    const double m = CTextWrapper::roundHalfAway(4.0 * s);
    const bool on = r.width > 0 && px >= r.x - m && px < r.x + r.width + m && py >= r.y - m
                    && py < r.y + r.height + m;
    if (on != removeHovered) {
        removeHovered = on;
        editor->invalidateParagraph(editor->hoveredParagraph);
    }
}

CError* CTextView::onMousePress(CAttrMap* params)
{
    bool doubleClick = params != nullptr && params->getBool(CString("is-double-click"));
    const double x = params != nullptr ? params->getDouble(CString("x")) : 0.0;
    const double y = params != nullptr ? params->getDouble(CString("y")) : 0.0;
    updateRemoveGlyphHover(x, y);
    // A double click on the remove glyph or beside the items is a single click.
    if (doubleClick && (removeHovered || editor->isDisabledAt(textY(y)))) {
        doubleClick = false;
        params->setInt(CString("is-double-click"), 0);
    }
    pressed = true;
    if (removeHovered) {
        removePressed = true;
        editor->invalidateParagraph(editor->hoveredParagraph);
        return nullptr;
    }
    if (editor->readOnly && ((isEditboxOnSingleclick && !doubleClick) || (doubleClick && isEditboxOnDblclick))) {
        if (CError* e = beginParagraphEdit(0, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    } else if (editor->readOnly && doubleClick) {
        // The release starts no delayed edit after a double click.
        editResultTaken = true;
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

CError* CTextView::onMouseRelease(CAttrMap* params)
{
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
    const bool reclick = selected == before && before >= 0 && hovered >= 0 && hovered < editor->getParagraphCount()
                         && !editor->getParagraph(hovered).isDisabled;
    if (selected != before || doSendSameResult) {
        if (CError* e = sendEvent(CString("selected-paragraph-changed"), false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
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
    dropEditDelayTimer(false);
    if (editResultTaken) {
        editResultTaken = false;
    } else if (reclick && isEditboxOnClick) {
        // A second click on the chosen item edits it, unless a double click follows in time.
        CAttrMap attrs;
        attrs.setDouble(CString("interval"), getAttrDouble("paragraph-click-edit-delay"));
        CObject* timer = nullptr;
        if (CError* e = createChild(timer, getAttrString("interval-timer-tag"), CString("editbox-timer"), true, nullptr, &attrs))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        editDelayTimer = timer;
        listenObject(timer->getFullName(), CString("tick"), CString("editbox-timer"));
    }
    if (CError* e = runCommand(CString("mouse-release"), params))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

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
    const CString& redirectPath = target->getAttrString(redirectAttr);
    CObject* redirect = redirectPath.isEmpty() ? nullptr : target->findObject(redirectPath);
    if (redirect == nullptr)
        return nullptr;
    CAttrMap result;
    CDynListObject* dynamic = dynamicListSource.resolve();
    if (dynamic != nullptr) {
        if (CError* e = dynamic->getItemEventParams(listId, selected, &result))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    result.setInt(CString("list-id"), dynamic != nullptr ? listId : -1);
    result.setInt(CString("index"), selected);
    // The item as the source gave it, identifier after the separator included.
    CString text;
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
    const double pixel = scrolls ? getAttrDouble("offset-y") * textHeight : 0.0;

    CPtrArray<CString> values;
    values.appendCopies(list->getValues());
    int32_t selected = editor->selectedParagraph;
    if (hovered < values.getCount()) {
        values.removeAt(hovered);
        if (selected == hovered)
            selected = -1;
        else if (selected > hovered)
            --selected;
    }
    editor->removeParagraph(hovered);
    editor->hoveredParagraph = -1;
    editor->selectedParagraph = selected;
    if (CError* e = list->setValues(values))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);

    // The text stays where it was; a text without height keeps its offset.
    editor->getTextSize(textWidth, textHeight);
    if (textHeight > 0.0) {
        const double ratio = scrolls ? getAttrDouble("ratio-y") : 1.0;
        const double offset = std::clamp(pixel / textHeight, 0.0, std::max(0.0, 1.0 - ratio));
        if (CError* e = setAttrDouble(CString("offset-y"), offset, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    if (CError* e = updateScroller())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    hasPendingPointer = true;
    pendingX = textX(x);
    pendingY = textY(y);
    invalidate();
    return nullptr;
}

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
    if (editor->selectedParagraph != before) {
        bool opened = false;
        if (CError* e = openSubList(editor->selectedParagraph, opened))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

bool CTextView::opensSubList(int32_t paragraph)
{
    CDynListObject* dynamic = dynamicListSource.resolve();
    return dynamic != nullptr && paragraph >= 0 && dynamic->getItemListId(listId, paragraph) != -1;
}

CError* CTextView::openSubList(int32_t index, bool& opened)
{
    opened = false;
    CDynListObject* dynamic = dynamicListSource.resolve();
    if (dynamic == nullptr)
        return nullptr;
    // The sub-list this list opened before goes first.
    if (CError* e = runEvent(CString("popup-toggle")))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (index < 0 || dynamic->getItemListId(listId, index) == -1)
        return nullptr;
    opened = true;
    editor->updateLayout();
    const double top = index < editor->getParagraphCount() ? editor->getParagraph(index).startY : 0.0;
    CAttrMap params;
    params.setText(CString("popup-tag"), CString("ui:window-app-popup-list"));
    params.setInt(CString("is-local-popup"), 1);
    params.setInt(CString("is-popup-window"), 0);
    params.setInt(CString("is-same-width"), 0);
    params.setText(CString("original-opener"), CString("{original-opener}"));
    params.setInt(CString("popup-dynamic-list-parent-id"), listId);
    params.setInt(CString("popup-dynamic-list-parent-item"), index);
    params.setText(CString("popup-inner-border"), CString("LR6"));
    params.setText(CString("popup-result-target-redirect-attr"), CString("original-opener"));
    params.setText(CString("popup-text-alignment"), CString("left"));
    params.setInt(CString("shift-x"), -5);
    params.setDouble(CString("shift-y"), top / getScale());
    params.setText(CString("window-alignment"), CString("right"));
    if (CError* e = runEvent(CString("popup-toggle"), &params))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

void CTextView::selectParagraph(int32_t index)
{
    editor->updateLayout();
    if (index < editor->getParagraphCount() || !editor->selectionEnabled) {
        editor->selectParagraph(index);
        return;
    }
    editor->invalidateParagraph(editor->selectedParagraph);
    editor->selectedParagraph = index;
}

void CTextView::scrollToParagraph(int32_t index)
{
    scrollTarget = index;
    centringDeadline = getUITime() + 1.0;
    if (area != nullptr && area->getNetwork() != nullptr)
        area->getNetwork()->queueAnimation(area);
}

CError* CTextView::notifySelectedParagraph(bool notify)
{
    editor->updateLayout();
    const int32_t n = editor->getParagraphCount();
    const int32_t s = editor->selectedParagraph;
    const int32_t wanted = n == 0 ? -1 : (s < 0 ? 0 : (s >= n ? n - 1 : s));
    if (wanted == s && (s < 0 || !editor->getParagraph(s).isDisabled))
        return nullptr;
    if (notify) {
        if (CError* e = sendEvent(CString("selected-paragraph-changed"), false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    editor->selectParagraph(wanted);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Scrolling

CError* CTextView::onMouseWheel(CAttrMap* params)
{
    // Scrolling ends an edit, even one whose keyboard asked the window to keep the focus.
    if (rootView != nullptr) {
        if (auto* window = dynamic_cast<CWindowRenderer*>(findObject(rootView->getAttrString("window"))))
            window->focusKeepDeadline = 0.0;
    }
    if (CError* e = releaseFocus())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (childrenReady) {
        if (CView* bar = findScrollerBar()) {
            if (CError* e = bar->runEvent(CString("mouse-wheel"), params))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
    }
    if (CError* e = updateAreaTree())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (params == nullptr || params->find("x") == nullptr || params->find("y") == nullptr || area == nullptr)
        return nullptr;
    const double x = params->getDouble(CString("x"));
    const double y = params->getDouble(CString("y"));
    const double s = getScale();
    const double width = lastTotalRect[2] / s;
    const double height = lastTotalRect[3] / s;
    if (x >= 0.0 && x < width && y >= 0.0 && y < height)
        editor->trackPointer(false, x * s - area->value(CViewArea::InnerBorderLeft),
                             y * s - area->value(CViewArea::InnerBorderTop));
    return nullptr;
}

CError* CTextView::dumpTree(CObject* node, int32_t level, const CPtrArray<CString>* extraLines)
{
    if (node != nullptr && node != this)
        return CView::dumpTree(node, level, extraLines);
    CPtrArray<CString> lines;
    if (extraLines != nullptr)
        lines.appendCopies(*extraLines);
    if (editor != nullptr)
        editor->dumpLayout(lines);
    return CView::dumpTree(node, level, &lines);
}

// ---------------------------------------------------------------------------------------------
// Paragraphs

CString CTextView::cutAtSeparator(const CString& value) const
{
    if (separator.isEmpty())
        return value;
    int32_t last = -1;
    for (int32_t at = value.find(separator, 0); at >= 0; at = value.find(separator, at + 1))
        last = at;
    return last >= 0 ? value.mid(0, last) : value;
}

CError* CTextView::updateTextSource()
{
    noItems = false;
    CPtrArray<CString> texts;
    int32_t active = -1;
    if (CDynListObject* dynamic = dynamicListSource.resolve()) {
        // The root list is 0 when no parent is given.
        const int32_t parentId = getAttrString("dynamic-list-parent-id").isEmpty()
                                     ? -1
                                     : getAttrInt("dynamic-list-parent-id");
        listId = dynamic->getItemListId(parentId, getAttrInt("dynamic-list-parent-item"));
        sourceValues.clear();
        dynamic->clearItemCache(listId);
        dynamic->getItemTitles(listId, sourceValues);
        for (int32_t i = 0; i < sourceValues.getCount(); ++i) {
            CString text = cutAtSeparator(*sourceValues[i]);
            if (dynamic->isItemMarked(listId, i) && !(text.mid(0, 5) == "[N/A]"))
                text = CString::concatFromCStr("[N/A]", text);
            texts.add(text);
        }
        active = dynamic->getSelectedItem(listId);
    } else if (CValueList* list = valueListSource.resolve()) {
        sourceValues.clear();
        sourceValues.appendCopies(list->getValues());
        // The document's default is -1 (every value); a missing attribute means the same here.
        const int32_t single = getAttrString("text-source-single-value").isEmpty()
                                   ? -1
                                   : getAttrInt("text-source-single-value");
        if (single < 0) {
            for (const CString* value : sourceValues)
                texts.add(cutAtSeparator(*value));
        } else {
            texts.add(single < sourceValues.getCount() ? cutAtSeparator(*sourceValues[single]) : CString());
        }
    }
    const bool empty = texts.isEmpty();
    if (CError* e = setAttr(CString("is-disabled"), CString(empty ? "true" : "false"), true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (empty) {
        editor->clearParagraphs();
        noItems = true;
    }

    // The fewest changes: surplus paragraphs go from the end, changed texts are set anew, and a
    // paragraph whose source text is the same keeps its lines.
    editor->updateLayout();
    while (editor->getParagraphCount() > texts.getCount())
        editor->removeParagraph(editor->getParagraphCount() - 1);
    for (int32_t i = 0; i < texts.getCount(); ++i) {
        if (i >= editor->getParagraphCount())
            editor->addParagraph(*texts[i]);
        else if (!(editor->getParagraph(i).sourceText == *texts[i]))
            editor->setParagraphText(i, *texts[i]);
    }
    if (noItems)
        editor->addParagraph(getAttrString("no-items-title"));
    if (active >= 0)
        editor->setActiveParagraph(active);

    if (CError* e = updateTextSize())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    invalidate();
    if (CError* e = sendEvent(CString("text-source-updated"), false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CTextView::onTextSourceUpdate()
{
    return updateTextSource();
}

CError* CTextView::updateCompactSize()
{
    return updateTextSize();
}

CError* CTextView::updateTextSize()
{
    double width = 0.0;
    double height = 0.0;
    editor->getTextSize(width, height);
    const double s = getScale();
    // A wrapped text takes its width from the layout; an editable one keeps room for the caret.
    if (!isTextWrapped) {
        if (!editor->readOnly)
            width += 2.0;
        if (CError* e = setAttrDouble(CString("compact-width"), width / s, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    if (CError* e = setAttrDouble(CString("compact-height"), std::ceil(height) / s, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = updateScrollRatios())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    editor->refreshCursor();
    if (getUITime() < centringDeadline) {
        if (CError* e = centerSelectedParagraph(1.0))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

CView* CTextView::findScrollerBar()
{
    if (!getAttrBool("is-scrollable"))
        return nullptr;
    return dynamic_cast<CView*>(findObject(CString(".scroller-v.bar")));
}

CError* CTextView::updateScrollRatios()
{
    const double visibleWidth = lastClipRect[2];
    const double visibleHeight = lastClipRect[3];
    if (!getAttrBool("is-scrollable") || !(visibleHeight >= 1.0) || area == nullptr)
        return nullptr;
    double textWidth = 0.0;
    double textHeight = 0.0;
    editor->getTextSize(textWidth, textHeight);
    const double contentWidth = CTextWrapper::roundHalfAway(textWidth + area->value(CViewArea::InnerBorderLeft)
                                                            + area->value(CViewArea::InnerBorderRight));
    const double contentHeight = CTextWrapper::roundHalfAway(textHeight + area->value(CViewArea::InnerBorderTop)
                                                             + area->value(CViewArea::InnerBorderBottom));
    auto ratioOf = [](double visible, double content) {
        double r = content > 1.0 ? visible / content : 1.0;
        r = std::clamp(r, 0.0, 1.0);
        // One pixel of overflow is no reason to scroll.
        return r > 0.99 ? 1.0 : r;
    };
    const struct {
        const char* offset;
        const char* ratio;
        double value;
    } axes[] = {{"offset-x", "ratio-x", ratioOf(visibleWidth, contentWidth)},
                {"offset-y", "ratio-y", ratioOf(visibleHeight, contentHeight)}};
    for (const auto& axis : axes) {
        if (getAttrDouble(axis.offset) > 1.0 - axis.value) {
            if (CError* e = setAttrDouble(CString(axis.offset), 1.0 - axis.value, true))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
        if (CError* e = setAttrDouble(CString(axis.ratio), axis.value, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    if (CView* bar = findScrollerBar()) {
        const double line = 2.0 * CTextWrapper::roundHalfAway(editor->getLineHeightModifier() * 0.5 * getScale())
                            + std::ceil(editor->getAscent() + editor->getDescent());
        if (CError* e = bar->setAttrDouble(CString("scroll-step-size"), line / visibleHeight, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    if (CError* e = updateScroller())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CTextView::centerSelectedParagraph(double d)
{
    if (scrollTarget < 0 || !(lastTotalRect[3] >= 1.0))
        return nullptr;
    editor->updateLayout();
    const bool scrolls = getAttrBool("is-scrollable");
    const double ratio = scrolls ? getAttrDouble("ratio-y") : 1.0;
    const int32_t count = editor->getParagraphCount();
    if (scrollTarget >= count) {
        if (CError* e = setAttrDouble(CString("offset-y"), 1.0 - ratio, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        return updateScroller();
    }
    auto topOf = [this](int32_t i) {
        const CTextParagraph& p = editor->getParagraph(i);
        return p.lines.isEmpty() ? p.startY : p.lines[0]->y;
    };
    const double top = topOf(scrollTarget);
    const double next = scrollTarget + 1 < count ? topOf(scrollTarget + 1) : 0.0;
    const double bottom = next >= 1.0 ? next : top;
    if (d != 0.0 && top <= 1.0)
        return nullptr;
    double textWidth = 0.0;
    double textHeight = 0.0;
    editor->getTextSize(textWidth, textHeight);
    // A text without height (a collapsed view, no font) has nothing to centre: dividing by it
    // would write an infinite or undefined offset.
    if (!(textHeight > 0.0))
        return nullptr;
    const double offset = ((top + bottom) * 0.5 - lastClipRect[3] * 0.5) / textHeight;
    const double value = offset < 0.0 ? 0.0 : std::min(offset, 1.0 - ratio);
    if (CError* e = setAttrDouble(CString("offset-y"), value, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return updateScroller();
}

// ---------------------------------------------------------------------------------------------
// Attributes

CError* CTextView::attrFontName(CAttrValue* value)
{
    const CString name = value->asText();
    if (name.isEmpty())
        return ZEL_ADD_ERROR(nullptr, getFullName(),
                             "@zelstr_CTextView_attrFontName_Empty Attribute 'font-name' is empty");
    if (name == fontName)
        return nullptr;
    fontName = name;
    auto* font = dynamic_cast<CFontObject*>(findObject(name));
    if (font == nullptr)
        return ZEL_ADD_ERROR(nullptr, getFullName(), "@zelstr_CTextView_attrFontName_NotFound Font '%1' not found.",
                             name);
    if (CError* e = editor->setFontObject(font))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = updateTextSize())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

CError* CTextView::attrIsParagraphHoverable(CAttrValue* value)
{
    editor->hoverEnabled = value->asBool();
    return nullptr;
}

CError* CTextView::attrIsParagraphSelectable(CAttrValue* value)
{
    editor->selectionEnabled = value->asBool();
    return nullptr;
}

CError* CTextView::attrIsTextWrapped(CAttrValue* value)
{
    const bool wrapped = value->asBool();
    if (wrapped != isTextWrapped) {
        isTextWrapped = wrapped;
        editor->setTextWrapped(wrapped);
    }
    return nullptr;
}

CError* CTextView::attrLineHeightModifier(CAttrValue* value)
{
    editor->setLineHeightModifier(value->asDouble());
    return nullptr;
}

CError* CTextView::attrMaxTextHeight(CAttrValue* value)
{
    maxTextHeight = value->asDouble();
    queueTextLayout();
    return nullptr;
}

void CTextView::storeColorName(int32_t index, const CString& name)
{
    if (colorTable == nullptr || isColorTableShared)
        return;
    CPtrArray<CString>& names = colorTable->colorNames;
    while (names.getCount() <= index) {
        names.addNew();
        colorTable->isDirty = 1;
    }
    if (!(*names[index] == name)) {
        *names[index] = name;
        colorTable->isDirty = 1;
    }
}

CError* CTextView::setColorName(int32_t index, CAttrValue* value)
{
    storeColorName(index, value->asText());
    invalidate();
    return nullptr;
}

CError* CTextView::attrParagraphHoverColor(CAttrValue* value)
{
    return setColorName(0, value);
}

CError* CTextView::attrParagraphSelectColor(CAttrValue* value)
{
    return setColorName(1, value);
}

CError* CTextView::attrParagraphSelectTextColor(CAttrValue* value)
{
    return setColorName(2, value);
}

CError* CTextView::attrTextColor(CAttrValue* value)
{
    return setColorName(3, value);
}

CError* CTextView::attrTextColor1(CAttrValue* value)
{
    return setColorName(4, value);
}

CError* CTextView::attrTextColor2(CAttrValue* value)
{
    return setColorName(5, value);
}

const CString& CTextView::getColorName(int32_t index) const noexcept
{
    if (colorTable == nullptr || index < 0 || index >= colorTable->colorNames.getCount())
        return CString::emptyString;
    return *colorTable->colorNames[index];
}

CError* CTextView::attrParagraphSpacing(CAttrValue* value)
{
    editor->setParagraphSpacing(value->asDouble());
    return nullptr;
}

CError* CTextView::attrTextAlignment(CAttrValue* value)
{
    const CString& text = value->asText();
    const uint32_t alignment = text == "left"      ? CTextWrapper::AlignLeft
                               : text == "right"   ? CTextWrapper::AlignRight
                               : text == "justify" ? CTextWrapper::AlignJustify
                                                   : CTextWrapper::AlignCentre;
    if (alignment != editor->getAlignment()) {
        editor->setAlignment(alignment);
        invalidate();
    }
    return nullptr;
}

CError* CTextView::attrTextAlignmentV(CAttrValue* value)
{
    const uint32_t alignment = value->asText() == "top" ? CTextWrapper::VAlignTop : CTextWrapper::VAlignCentre;
    if (alignment != editor->getVerticalAlignment()) {
        editor->setVerticalAlignment(alignment);
        invalidate();
    }
    return nullptr;
}

CError* CTextView::attrTitle(CAttrValue* value)
{
    const CString text = value->asText();
    // A value update does not overwrite what the user is typing.
    if (editing && !doUpdateWhenFocused)
        return nullptr;
    editor->updateLayout();
    if (editor->getParagraphCount() < 2 && editor->getParagraph(0).text == text)
        return nullptr;
    title = text;
    editor->clearParagraphs();
    editor->addParagraph(text);
    if (CError* e = updateTextSize())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    invalidate();
    if (editing)
        editor->selectAll(false);
    if (CError* e = sendEvent(CString("title-changed"), false))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// The text's owner

double CTextView::getTextScale() const
{
    return getScale();
}

void CTextView::queueTextLayout()
{
    if (area != nullptr && area->getNetwork() != nullptr)
        area->getNetwork()->queueLayout(area);
}

void CTextView::invalidateTextRect(double /*x*/, double /*y*/, double /*width*/, double /*height*/)
{
    // The caret and selection moved with the text: their rectangles follow before the repaint.
    if (editor != nullptr && area != nullptr) {
        painter.updateHighlightRects(*editor, frame);
        copyHighlightSlots();
    }
    invalidate();
}

// The colour of a name of the table in the view's current colour state; the palette's default
// colour for an index outside the table.
const CColor* CTextView::getColorByIndex(int32_t index)
{
    if (colorTable == nullptr)
        return nullptr;
    CViewColorSlot::resolveColor(colorTable);
    const int32_t k = colorTable->colorNames.getCount() * colorTable->stateIndex + index;
    if (index >= 0 && k >= 0 && k < colorTable->colors.getCount())
        return colorTable->colors[k];
    const std::string line = "WRONG COLOR INDEX " + std::to_string(index);
    consolePrint(line.c_str(), true);
    return colorTable->palette != nullptr ? &colorTable->palette->getFallbackColor() : nullptr;
}

// A name the palette does not know (an empty highlight colour name among them) resolves to its
// default colour, which highlights treat as none.
bool CTextView::isDefaultColor(const CColor* color) const
{
    return color == nullptr
           || (colorTable != nullptr && colorTable->palette != nullptr
               && color == &colorTable->palette->getFallbackColor());
}

CDynamicPalette* CTextView::getPalette()
{
    return colorTable != nullptr ? colorTable->palette : nullptr;
}

// The painter keeps a copy of the paint source, so the layer is prepared at once on this (main)
// thread rather than in the paint's preparation run.
void CTextView::queueImageDraw(CLayerPaintSource& out, CImageLayer* layer, const CColor* color, double opacity)
{
    out = CLayerPaintSource{};
    CImageDrawJob* job = nullptr;
    CView::queueImageDraw(job, layer, const_cast<CColor*>(color), true, false, opacity, true);
    if (job != nullptr)
        out = job->source;
}

} // namespace zel
