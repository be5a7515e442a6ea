/*
 * Connects a text model and its painter to the view tree: attributes and list sources fill the
 * editor's paragraphs, and the resulting text size goes back to the layout as compact size, height
 * and scroll ratios. init creates the editor that the attribute setters use, initChilds binds the
 * text source, and handleViewAreaUpdate turns the solved area into the frame the painter works
 * from. A changed size queues another layout, and comparisons with the last values let that
 * exchange settle. Per frame, prepareDraw applies a waiting pointer position and prepares the
 * layers, after which draw only hands the sector to the painter.
 */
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
#include "UI/CDynList.h"
#include "UI/CDynamicPalette.h"
#include "UI/CGlobalSettings.h"
#include "UI/CImageDrawJob.h"
#include "UI/CLayerPaintSource.h"
#include "UI/CSector.h"
#include "UI/CTextEditor.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CViewAreaNetwork.h"
#include "UI/CViewColorSlot.h"
#include "UI/CViewColorTable.h"
#include "UI/CWindowRenderer.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"

namespace zel {

CTextView::CTextView() = default;

CTextView::~CTextView()
{
    // The sources are released before the editor, because a source event leads to
    // updateTextSource, which uses the editor without testing it.
    valueListSource.reset();
    dynamicListSource.reset();
    delete editor;
}

void CTextView::declareAttributes(CClassDescriptor* d)
{
    CView::declareAttributes(d);
    // Maps attribute and event names to setters and handlers, on top of those of the base view.
    // Values that init copies with getAttr calls, such as "max-paragraph-length", have no setter
    // in this table, so setting them later does not update the member through it.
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
    // Double-click editing takes precedence: when it is on, both single-click flags are forced off
    // whatever their attributes say.
    isEditboxOnSingleclick = !isEditboxOnDblclick && getAttrBool("is-editbox-on-singleclick");
    isEditboxOnClick = !isEditboxOnDblclick && getAttrBool("is-editbox-on-click");
    isSelectAllOnFocus = getAttrBool("is-select-all-on-focus");
    doUpdateWhenFocused = getAttrBool("do-update-when-focused");
    doSendSameResult = getAttrBool("do-send-same-result");
    isVirtualKeyboardAllowed = getAttrBool("is-virtual-keyboard-allowed");

    if (CError* e = joinTabGroup())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);

    // The returned indexes are kept because copyHighlightSlots and prepareDraw address the caret,
    // hover, selected and selection slots through them.
    caretSlot = addColorSlot();
    hoverSlot = addColorSlot();
    selectedSlot = addColorSlot();
    for (int32_t& slot : selectionSlots)
        slot = addColorSlot();

    // The model exists before any attribute setter runs.
    delete editor;
    // The old model is deleted first, so running init again does not leak it.
    editor = new CTextEditor(this);
    editor->setPassword(getAttrBool("is-password"));
    editor->readOnly = getAttrBool("is-read-only");
    editor->setAcceptChars(getAttrString("accept-chars"));
    editor->setActivePrefix(getAttrString("active-paragraph-prefix"));
    editor->setAllowNoParagraphs(getAttrBool("allow-no-paragraphs"));
    isTextWrapped = getAttrBool("is-text-wrapped");
    editor->setTextWrapped(isTextWrapped);
    editor->setEllipsized(getAttrBool("is-text-ellipsized"));
    // A zero or negative limit is passed on as 0, which also keeps a negative value from turning
    // into a huge unsigned one.
    editor->setMaxParagraphLength(maxParagraphLength > 0 ? uint32_t(maxParagraphLength) : 0u);

    removeGlyph = nullptr;
    if (getAttrBool("is-paragraph-removable")) {
        const CString& setName = getAttrString("remove-paragraph-image-set");
        CImageSetObject* setObject =
            setName.isEmpty() ? nullptr : dynamic_cast<CImageSetObject*>(findObject(setName));
        // For a removable list a missing image set or glyph is an init error, so a null
        // removeGlyph afterwards means that paragraphs are not removable.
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
    // An empty path marks a view outside any group, and detachFromParent tests for exactly that.
    tabGroupPath = CString();
    const CString& group = getAttrString("tab-group");
    if (group.isEmpty() || rootCView == nullptr)
        return nullptr;
    CString name;
    for (int32_t i = 0; i < group.length(); ++i) {
        const uint32_t c = group.charAt(i);
        // The group name becomes part of an object path, so the characters '.' and '#' are
        // replaced. A group "form.main" gives the path ".tab-group-value-list-form--main".
        if (c == '.' || c == '#')
            name.append(CString("--"));
        else
            name.appendCodePoint(c);
    }
    tabGroupPath = CString::concatFromCStr(".tab-group-value-list-", name);
    // The first member finds no list and creates it; later members find it under the same path.
    auto* list = dynamic_cast<CValueList*>(rootCView->findObject(tabGroupPath));
    if (list == nullptr) {
        // The document names the template for every text view; "ui:value-list-manual" otherwise.
        CString tag = getAttrString("value-list-manual-tag");
        if (tag.isEmpty())
            tag = CString("ui:value-list-manual");
        CObject* made = nullptr;
        // The child is created under its bare name, so the leading dot of the lookup path is cut
        // off.
        if (CError* e = rootCView->createChild(made, tag, tabGroupPath.mid(1), false))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        list = dynamic_cast<CValueList*>(made);
        if (list == nullptr)
            return ZEL_ADD_ERROR(nullptr, getFullName(),
                                 "@zelstr_CTextView_init_NoTabGroupList Unable to create tab group value list");
    }
    // The current values are copied and extended, since setValues takes the whole list. The full
    // name is the key by which detachFromParent finds the entry again.
    CPtrArray<CString> members;
    members.appendCopies(list->getValues());
    members.add(getFullName());
    if (CError* e = list->setValues(members))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Takes the view out of its tab group, then lets the base detach it. The order matters: the lookup
// needs the root view and the full name the view was registered under. A root view that is itself
// going away skips this.
void CTextView::detachFromParent()
{
    if (!tabGroupPath.isEmpty() && rootCView != nullptr && rootCView != this) {
        if (auto* list = dynamic_cast<CValueList*>(rootCView->findObject(tabGroupPath))) {
            CPtrArray<CString> members;
            const CString name = getFullName();
            // Rebuilds the list without this view's name, which keeps the other members in order
            // and drops every entry equal to the name.
            for (const CString* member : list->getValues())
                if (!(*member == name))
                    members.add(*member);
            // This method cannot return an error, so a failure is printed and released here and
            // the detaching goes on.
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
    // Text colours occupy entries 3 to 5 of the colour table, behind the three highlight colours.
    // The painter adds 3 to a character's colour index to reach them.
    storeColorName(3, getAttrString("text-color"));
    storeColorName(4, getAttrString("text-color1"));
    storeColorName(5, getAttrString("text-color2"));

    // A title has made the one paragraph already; a text source is then never bound.
    if (getAttrString("title").isEmpty()) {
        // Paragraphs are cleared before the source is bound, so the first updateTextSource fills
        // an emptied model.
        editor->clearParagraphs();
        dynamicListSource.init(this, CString::emptyString, CString::emptyString, nullptr, CString("text-source"));
    }
    // The source is tried as a dynamic list first; only when that does not resolve is the same
    // attribute bound as a value list.
    if (getAttrString("title").isEmpty() && dynamicListSource.resolve() != nullptr) {
        dynamicListSource.listen(CString("dynamic-list-updated"), CString("text-source-update"));
        subListArrow = CImageSetObject::findImage(CString("is.button"), CString("DynListArrow"), false);
        // The arrow fields of the frame are filled on this branch alone, so texts fed by a value
        // list show no sub-list arrows. The callback is a plain function pointer, which is why the
        // view travels as its context.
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
        // With a resolved source updateTextSource publishes the size itself. Without one it still
        // has to be published here, or the layout would learn no compact size.
        if (valueListSource.resolve() != nullptr) {
            if (CError* e = updateTextSource())
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        } else if (CError* e = updateTextSize()) {
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
    }

    const int32_t items = getAttrInt("max-item-count");
    if (items > 0) {
        // Ascent, descent and spacing are read from the editor below, so its layout is brought up
        // to date first.
        editor->updateLayout();
        const double n = double(items);
        // Room for the items plus one extra line, converted from pixels to layout units. With 5
        // items, a line of 16, a spacing of 2 and scale 2 this is (6 * 16 + 5 * 2) / 2 = 53.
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
    // Until this time passes, each updateTextSize centres the selected paragraph again, because
    // early layouts still change the text's height.
    centringDeadline = getUITime() + 1.0;
    if (area != nullptr && area->getNetwork() != nullptr)
        area->getNetwork()->queueAnimation(area);
    // From here on onMouseWheel may look for the scroller bar.
    childrenReady = true;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Layout

CError* CTextView::handleViewAreaUpdate(const double* total, const double* clip)
{
    // Takes the solved rectangles from the layout and derives everything that depends on them, in
    // order: base view, frame, fitted height, wrap size, highlights, then postponed editing
    // requests. Both arrays hold x, y, width and height in window pixels.
    if (CError* e = CView::handleViewAreaUpdate(total, clip))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (area == nullptr || editor == nullptr)
        return nullptr;
    const double left = area->value(CViewArea::InnerBorderLeft);
    const double right = area->value(CViewArea::InnerBorderRight);
    const double top = area->value(CViewArea::InnerBorderTop);
    const double bottom = area->value(CViewArea::InnerBorderBottom);
    editor->setInsets(left, right, top, bottom);
    // The inner rectangle is the total one less the borders. A total of x 100 and width 300 with
    // borders of 5 on each side gives innerX 105 and innerWidth 290.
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
    // Setting the height brings on another layout, so it is done only when the text height differs
    // from the one fitted last; without that test the view would keep queueing layouts. A maximum
    // of 1 or less turns the fitting off.
    if (maxTextHeight > 1.0 && textHeight != fittedTextHeight) {
        fittedTextHeight = textHeight;
        const double h = textHeight / getScale();
        // The view follows its text until that exceeds the maximum by 8 units or more. With a
        // maximum of 100 at scale 1, a text of 106 gets 106.3, while one of 110 is held at 100 and
        // has to scroll.
        if (CError* e = setAttrDouble(CString("height"), maxTextHeight + 8.0 > h ? h + 0.3 : maxTextHeight, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        if (network != nullptr)
            network->queueAnimation(area);
    }
    // A new width can wrap the text differently and so change its height, hence the further
    // layout. Once width and height repeat, nothing more is queued from here.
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
    // Done after the insets and available sizes are set, because both the line positions and the
    // frame feed the rectangles.
    painter.updateHighlightRects(*editor, frame);
    copyHighlightSlots();
    // An edit box asked for earlier is created here, once the frame is known. The flag is cleared
    // first so that a layout run during the creation does not start a second one; the keyboard
    // request below follows the same pattern.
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

// Passes the painter's rectangles on to the view's own colour slots, so it belongs after every
// updateHighlightRects call.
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
        // Slot indexes below 2 are left alone, so this function does not write to the first two
        // slots of the view.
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
    // Fills in the parts of the frame that depend on colours and view state, then has the painter
    // prepare the layers. Without an editor it reports that there is nothing to draw.
    if (editor == nullptr)
        return false;
    // The edit-selection and caret colours are the view's slot colours; a slot without a name
    // in "color-slots" has none.
    auto slotColor = [this](int32_t slot) -> const CColor* {
        // The index is checked against the list of slot names because a slot may have been added
        // without a name for it. The default colour becomes null, so the painter skips that fill.
        if (colorTable == nullptr || slot < 0 || slot >= colorTable->slotColorNames.getCount())
            return nullptr;
        const CColor* c = getSlotColor(colorTable, slot);
        return isDefaultColor(c) ? nullptr : c;
    };
    // All three edit-selection bands share the colour of the first selection slot.
    frame.selectionColor = slotColor(selectionSlots[0]);
    frame.cursorColor = slotColor(caretSlot);
    frame.isDisabled = isDrawnDisabled != 0;
    // A waiting pointer position is applied once per frame. It can change the hovered paragraph,
    // so the rectangles are computed again before the painter uses them to place the remove glyph.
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
    // The sector's clip is passed on as the limit, in the sector's own pixels, while the window
    // position tells the painter where the bitmap lies.
    painter.draw(*sector->target, sector->windowRect.x, sector->windowRect.y, sector->clipRect);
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
    // Focus goes before the text moves; the deadline cleared above would otherwise let the window
    // hold on to it.
    if (CError* e = releaseFocus())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (childrenReady) {
        // The wheel event is passed to the scroller bar, and a view that is not scrollable gets no
        // bar back.
        if (CView* bar = findScrollerBar()) {
            if (CError* e = bar->runEvent(CString("mouse-wheel"), params))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
    }
    // The areas are brought up to date first, so that the hover below is worked out against the
    // scrolled position.
    if (CError* e = updateAreaTree())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (params == nullptr || params->find("x") == nullptr || params->find("y") == nullptr || area == nullptr)
        return nullptr;
    const double x = params->getDouble(CString("x"));
    const double y = params->getDouble(CString("y"));
    const double s = getScale();
    const double width = lastTotalRect[2] / s;
    const double height = lastTotalRect[3] / s;
    // The text has moved under a resting pointer, so the hover is tracked again. Event coordinates
    // are in layout units and the editor takes pixels inside the borders: x 20 at scale 1.5 with a
    // left border of 6 becomes 24.
    if (x >= 0.0 && x < width && y >= 0.0 && y < height)
        editor->trackPointer(false, x * s - area->value(CViewArea::InnerBorderLeft),
                             y * s - area->value(CViewArea::InnerBorderTop));
    return nullptr;
}

// Adds the editor's layout to the dump of this view alone; any other node goes to the base
// unchanged. The caller's extra lines are copied in front.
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
    // Cuts at the last occurrence, so with "|" as separator "a|b|c" becomes "a|b". Searching on
    // from one character further also finds overlapping matches, and a value without the separator
    // comes back whole.
    int32_t last = -1;
    for (int32_t at = value.find(separator, 0); at >= 0; at = value.find(separator, at + 1))
        last = at;
    return last >= 0 ? value.mid(0, last) : value;
}

// Brings the paragraphs in line with the bound list: collects the texts, sets the disabled state,
// edits the model, then publishes the size and raises "text-source-updated". A dynamic list has
// priority over a value list, and with neither the text counts as empty.
CError* CTextView::updateTextSource()
{
    noItems = false;
    CPtrArray<CString> texts;
    int32_t active = -1;
    if (CDynList* dynamic = dynamicListSource.resolve()) {
        // The root list is 0 when no parent is given.
        const int32_t parentId = getAttrString("dynamic-list-parent-id").isEmpty()
                                     ? -1
                                     : getAttrInt("dynamic-list-parent-id");
        listId = dynamic->getItemListId(parentId, getAttrInt("dynamic-list-parent-item"));
        sourceValues.clear();
        // The item cache is dropped before the titles are read, so the list is asked for current
        // ones.
        dynamic->clearItemCache(listId);
        dynamic->getItemTitles(listId, sourceValues);
        for (int32_t i = 0; i < sourceValues.getCount(); ++i) {
            CString text = cutAtSeparator(*sourceValues[i]);
            // A marked item is shown as not available through the "[N/A]" prefix, which the
            // paragraph turns into its disabled flag. A title that already carries the prefix is
            // not given a second one.
            if (dynamic->isItemMarked(listId, i) && !(text.mid(0, 5) == "[N/A]"))
                text = CString::concatFromCStr("[N/A]", text);
            texts.add(text);
        }
        active = dynamic->getSelectedItem(listId);
    } else if (CValueList* list = valueListSource.resolve()) {
        // The values are kept here uncut, while the paragraphs receive them without the part after
        // the separator.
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
            // An index past the end yields one empty text rather than none, so the view is neither
            // disabled nor given the no-items title.
            texts.add(single < sourceValues.getCount() ? cutAtSeparator(*sourceValues[single]) : CString());
        }
    }
    const bool empty = texts.isEmpty();
    // The disabled state follows the list on every update, so it also returns to false once items
    // appear.
    if (CError* e = setAttr(CString("is-disabled"), CString(empty ? "true" : "false"), true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (empty) {
        editor->clearParagraphs();
        // The placeholder is added only after the paragraphs have been matched to the texts, since
        // the matching would remove it as surplus.
        noItems = true;
    }

    // The fewest changes: surplus paragraphs go from the end, changed texts are set anew, and a
    // paragraph whose source text is the same keeps its lines.
    editor->updateLayout();
    // With paragraphs A, B, C, D and new texts A, X, C, D is removed, B is set to X, and A and C
    // keep their lines. The comparison uses sourceText because the displayed text has lost its
    // "[N/A]" and may have been shortened.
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
    // Set after all paragraphs exist, since the index refers to the new list. A negative index
    // leaves the active paragraph as it is.
    if (active >= 0)
        editor->setActiveParagraph(active);

    if (CError* e = updateTextSize())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    invalidate();
    // Raised last, so that handlers see the new paragraphs and sizes.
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

// Publishes the text's size to the layout and refreshes what depends on it: scroll ratios, caret
// and, during the settling time, the centring. The editor measures in pixels and the attributes
// hold layout units, hence the divisions by the scale.
CError* CTextView::updateTextSize()
{
    double width = 0.0;
    double height = 0.0;
    editor->getTextSize(width, height);
    const double s = getScale();
    // A wrapped text takes its width from the layout; an editable one keeps room for the caret.
    if (!isTextWrapped) {
        // The added 2 pixels equal the width of the caret the painter draws, which then still fits
        // behind the last character.
        if (!editor->readOnly)
            width += 2.0;
        if (CError* e = setAttrDouble(CString("compact-width"), width / s, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    // Rounded up in pixels before dividing, so that the last pixel row is not cut off: 40.2 pixels
    // at scale 2 become 41 / 2 = 20.5 units.
    if (CError* e = setAttrDouble(CString("compact-height"), std::ceil(height) / s, true))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    if (CError* e = updateScrollRatios())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    editor->refreshCursor();
    // The non-zero argument makes the centring leave the offset alone when the paragraph lies at
    // the very top.
    if (getUITime() < centringDeadline) {
        if (CError* e = centerSelectedParagraph(1.0))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    return nullptr;
}

// Returns null when the view does not scroll or has no such child, so callers must test the
// result.
CView* CTextView::findScrollerBar()
{
    if (!getAttrBool("is-scrollable"))
        return nullptr;
    return dynamic_cast<CView*>(findObject(CString(".scroller-v.bar")));
}

// Works out which share of the content is visible on each axis, limits the offsets to match and
// informs the scroller bar. Offsets and ratios are fractions of the content, not pixels.
CError* CTextView::updateScrollRatios()
{
    const double visibleWidth = lastClipRect[2];
    const double visibleHeight = lastClipRect[3];
    // A view without visible height is left alone, which also keeps the step size below from
    // dividing by zero.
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
        // A visible height of 200 over a content of 800 gives 0.25. Content of at most one pixel
        // counts as fully visible, which avoids dividing by zero.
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
        // Offset and ratio together may not exceed 1, or the view would show space beyond the end.
        // With a ratio of 0.25 an offset of 0.9 is pulled back to 0.75, and this happens before
        // the ratio is written.
        if (getAttrDouble(axis.offset) > 1.0 - axis.value) {
            if (CError* e = setAttrDouble(CString(axis.offset), 1.0 - axis.value, true))
                return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        }
        if (CError* e = setAttrDouble(CString(axis.ratio), axis.value, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    if (CView* bar = findScrollerBar()) {
        // One scroll step is one line: half the modifier is rounded and doubled, then added to the
        // rounded-up font height. A modifier of 3 at scale 1 and a font height of 15.2 give 4 + 16
        // = 20 pixels, which is 0.1 of a visible height of 200.
        const double line = 2.0 * CTextWrapper::roundHalfAway(editor->getLineHeightModifier() * 0.5 * getScale())
                            + std::ceil(editor->getAscent() + editor->getDescent());
        if (CError* e = bar->setAttrDouble(CString("scroll-step-size"), line / visibleHeight, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    }
    if (CError* e = updateScroller())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    return nullptr;
}

// Sets the vertical offset so that the target paragraph lies in the middle of the visible part.
// Nothing happens without a target or before the view has a height.
CError* CTextView::centerSelectedParagraph(double d)
{
    if (scrollTarget < 0 || !(lastTotalRect[3] >= 1.0))
        return nullptr;
    editor->updateLayout();
    const bool scrolls = getAttrBool("is-scrollable");
    const double ratio = scrolls ? getAttrDouble("ratio-y") : 1.0;
    const int32_t count = editor->getParagraphCount();
    // A target beyond the last paragraph scrolls to the end, where the offset is 1 less the
    // visible ratio.
    if (scrollTarget >= count) {
        if (CError* e = setAttrDouble(CString("offset-y"), 1.0 - ratio, true))
            return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
        return updateScroller();
    }
    // The first line's position is preferred; startY stands in for a paragraph that has no lines
    // yet.
    auto topOf = [this](int32_t i) {
        const CTextParagraph& p = editor->getParagraph(i);
        return p.lines.isEmpty() ? p.startY : p.lines[0]->y;
    };
    const double top = topOf(scrollTarget);
    // The next paragraph's top serves as the bottom of this one. The last paragraph has no
    // successor, so its own top is used for both and that edge is what gets centred.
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
    // The distance is turned into a fraction of the text height. Edges at 400 and 420, a visible
    // height of 200 and a text of 1000 give (410 - 100) / 1000 = 0.31.
    const double offset = ((top + bottom) * 0.5 - lastClipRect[3] * 0.5) / textHeight;
    // Held between the start of the text and the last offset that still fills the view.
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
    // An unchanged name returns early and so avoids a new font lookup and layout.
    if (name == fontName)
        return nullptr;
    fontName = name;
    auto* font = dynamic_cast<CFontObject*>(findObject(name));
    if (font == nullptr)
        return ZEL_ADD_ERROR(nullptr, getFullName(), "@zelstr_CTextView_attrFontName_NotFound Font '%1' not found.",
                             name);
    if (CError* e = editor->setFontObject(font))
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    // Every character's size depends on the font, so compact size and scroll ratios are published
    // again.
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
    // The member is kept beside the editor's setting because updateTextSize decides by it whether
    // to publish a compact width.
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
    // The height is not fitted here but in handleViewAreaUpdate, where the text has been measured,
    // so a layout is queued.
    maxTextHeight = value->asDouble();
    queueTextLayout();
    return nullptr;
}

// Writes a colour name at a fixed entry and marks the table dirty only when something has changed.
// A table shared with other views is left untouched, since a write would change their colours too.
void CTextView::storeColorName(int32_t index, const CString& name)
{
    if (colorTable == nullptr || isColorTableShared)
        return;
    CPtrArray<CString>& names = colorTable->colorNames;
    // Missing entries below the index are created as well, so each colour keeps its number
    // whichever is set first: storing entry 5 in an empty table adds six names.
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

// The colour setters differ only in their entry: 0 hover band, 1 selected band, 2 selected text, 3
// to 5 the text colours. The painter uses the same numbers, so both sides have to change together.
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

// The result refers to the table's own string, so it should be copied if it has to outlive a
// change of the names.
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
    // A word that is not recognised falls back to centred alignment and raises no error.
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

// Replaces the whole text by one paragraph. While the user is editing, the update is dropped
// unless doUpdateWhenFocused allows it.
CError* CTextView::attrTitle(CAttrValue* value)
{
    const CString text = value->asText();
    // A value update does not overwrite what the user is typing.
    if (editing && !doUpdateWhenFocused)
        return nullptr;
    editor->updateLayout();
    // Setting the text already shown changes nothing and raises no event, which stops handlers
    // that write the title back from looping.
    if (editor->getParagraphCount() < 2 && editor->getParagraph(0).text == text)
        return nullptr;
    title = text;
    editor->clearParagraphs();
    editor->addParagraph(text);
    if (CError* e = updateTextSize())
        return ZEL_ADD_ERROR(e, getFullName(), CString::emptyString);
    invalidate();
    // An update let through during an edit selects the new text, since the old caret and selection
    // referred to the replaced one.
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

// Does nothing before the view has an area in a network, so setters may call it at any time.
void CTextView::queueTextLayout()
{
    if (area != nullptr && area->getNetwork() != nullptr)
        area->getNetwork()->queueLayout(area);
}

// The given rectangle is ignored and the whole view is repainted.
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
    // Without a table the result is null, and the painter's callers of this method have to cope
    // with that.
    if (colorTable == nullptr)
        return nullptr;
    CViewColorSlot::resolveColor(colorTable);
    // Colours are stored as one block of all names per state, so with 6 names, state 2 and index 3
    // the entry is 6 * 2 + 3 = 15.
    const int32_t k = colorTable->colorNames.getCount() * colorTable->stateIndex + index;
    // The index is tested by itself too: in a later state a negative one would still give a valid
    // position, inside the block of another state.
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
    // The default is recognised by its address, so a named colour that merely has the same value
    // still counts as set.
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
    // Cleared first, so when the base view creates no job the caller is left with an empty source
    // rather than that of an earlier frame.
    out = CLayerPaintSource{};
    CImageDrawJob* job = nullptr;
    CView::queueImageDraw(job, layer, const_cast<CColor*>(color), true, false, opacity, true);
    if (job != nullptr)
        out = job->source;
}

} // namespace zel
