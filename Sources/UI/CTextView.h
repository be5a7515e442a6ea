#pragma once

#include <cstdint>

#include "Core/CPtrArray.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CTextOwner.h"
#include "UI/CTextPainter.h"
#include "UI/CView.h"

namespace zel {

class CAttrValue;
class CClassDescriptor;
class CImage;
class CTextEditor;
class CDynList;
class CValueList;

// The editor's text element (tag "ui:textview"): labels, lists and edit fields. Its paragraphs
// come from "title", or from a value list named by "text-source"; the view owns the text model
// (CTextEditor) and forwards its text attributes to it.
//
// Attributes, title, font, value-list sources, tab groups, the solved area, the list height
// limit, the compact size, the scroll state with the wheel, drawing and the dump. Pointer and key
// events, edit boxes and dynamic lists come with the editing engine.
class CTextView : public CView, public CTextOwner {
public:
    bool isTextView() const override { return true; }
    CTextView();
    ~CTextView() override;

    CError* init() override;
    CError* initChilds() override;
    // Leaves the tab group before the view goes.
    void detachFromParent() override;
    // Hands the solved inner rectangle to the text model, limits the view's height to
    // "max-text-height" and refreshes the highlight rectangles.
    CError* handleViewAreaUpdate(const double* total, const double* clip) override;
    // The layout's timed change: the text's size is measured again.
    CError* updateCompactSize() override;
    // The view's own dump, with the text model's layout dump among its lines.
    CError* dumpTree(CObject* node, int32_t level, const CPtrArray<CString>* extraLines) override;
    // Main thread, once per paint: colours resolved and the visible lines prepared.
    bool prepareDraw() override;
    // Render threads: highlights, glyphs and images within the part of the sector it may draw.
    void draw(CSector* sector) override;
    // Scrolling ends an edit; the vertical scroller bar scrolls, and the hover follows the text
    // under the still pointer ("x", "y" in view coordinates). Bound commands are not run.
    CError* onMouseWheel(CAttrMap* params) override;
    // The key focus: editing starts (caret, text kept for a cancel) and ends (result reported
    // with "editbox-text-changed").
    CError* onFocus(CAttrMap* params) override;
    CError* onBlur() override;
    // Return with "is-accept-enter" ends the edit, Tab without Ctrl moves through the tab group,
    // every other key goes to the editor.
    CError* onKeyPress(CAttrMap* params) override;
    // Lists: hover, selection and results, removable items. "x" and "y" in view coordinates.
    CError* onMouseEnter() override;
    CError* onMouseExit() override;
    CError* onMouseTopExit() override;
    CError* onMouseMove(CAttrMap* params) override;
    CError* onMousePress(CAttrMap* params) override;
    CError* onMouseRelease(CAttrMap* params) override;
    CError* onMouseReleaseR(CAttrMap* params) override;

    // ---- virtual operations added to the view's, in schema order
    virtual CError* attrFontName(CAttrValue* value);
    virtual CError* attrIsParagraphHoverable(CAttrValue* value);
    virtual CError* attrIsParagraphSelectable(CAttrValue* value);
    virtual CError* attrIsTextWrapped(CAttrValue* value);
    virtual CError* attrLineHeightModifier(CAttrValue* value);
    virtual CError* attrMaxTextHeight(CAttrValue* value);
    virtual CError* attrParagraphHoverColor(CAttrValue* value);
    virtual CError* attrParagraphSelectColor(CAttrValue* value);
    virtual CError* attrParagraphSelectTextColor(CAttrValue* value);
    virtual CError* attrParagraphSpacing(CAttrValue* value);
    virtual CError* attrTextAlignment(CAttrValue* value);
    virtual CError* attrTextAlignmentV(CAttrValue* value);
    virtual CError* attrTextColor(CAttrValue* value);
    virtual CError* attrTextColor1(CAttrValue* value);
    virtual CError* attrTextColor2(CAttrValue* value);
    virtual CError* attrTitle(CAttrValue* value);
    virtual CError* onAutoClick(CAttrMap* params);
    virtual CError* onCopy();
    virtual CError* onCursorTimer();
    virtual CError* onEditboxTextChanged(CAttrMap* params);
    // The edit delay after a click on the selected item elapsed: its edit box opens.
    virtual CError* onEditboxTimer();
    virtual CError* onPaste();
    virtual CError* onTextSourceUpdate();
    // A key of the on-screen keyboard ("key", "caps-button"), typed as a "key-press".
    virtual CError* onVirtualKeyboardPress(CAttrMap* params);
    // Raises "text-changed" after the user changed the text.
    virtual CError* notifyTextChanged();
    // Sets the compact size from the text, keeps the scroll state consistent with it and, during
    // the first second after initChilds, centres the scroll target.
    virtual CError* updateTextSize();

    static void declareAttributes(CClassDescriptor* descriptor);

    // Asks the window to move the key focus to the view of that full name (empty: none).
    CError* requestKeyFocus(const CString& viewName, bool isTab);
    // Tab navigation: the next (or previous) visible member of the tab group gets the focus.
    CError* focusNextInTabGroup(bool backward);
    bool isEditing() const noexcept { return editing; }
    // Starts an in-place edit of a paragraph (-1: the selected one) in a temporary edit box made
    // at the next area update; with checkRename the rename check's target decides first.
    CError* beginParagraphEdit(int32_t paragraph, bool checkRename);
    // Removes the temporary edit box, when there is one.
    void hideEditBox();
    // The full name of the temporary edit box; empty without one.
    const CString& getEditBoxName() const noexcept { return editBoxName; }
    bool hasEditDelayTimer() const noexcept { return editDelayTimer != nullptr; }
    int32_t getEditedParagraph() const noexcept { return editedParagraph; }
    // An in-place edit was asked for and starts at the next area update; its paragraph (-1: the
    // selected one).
    bool isEditBoxPending() const noexcept { return editBoxPending; }
    // While "paragraph-edit-dropped" is sent (the edited paragraph went meanwhile): true, with
    // the text typed, for listeners whose event takes no parameters.
    bool getDroppedEdit(CString& text) const
    {
        if (droppedEditText == nullptr)
            return false;
        text = *droppedEditText;
        return true;
    }
    int32_t getParagraphToEdit() const noexcept { return paragraphToEdit; }
    // Opens the sub-list popup of an item of a dynamic list; opened tells whether it had one.
    CError* openSubList(int32_t index, bool& opened);
    // Whether the item of a paragraph opens a sub-list of the dynamic list shown.
    bool opensSubList(int32_t paragraph);
    int32_t getListId() const noexcept { return listId; }
    // Makes the selection valid after the paragraphs changed.
    CError* notifySelectedParagraph(bool notify);
    // Whether the pointer (view coordinates) is on the hovered item's remove glyph.
    void updateRemoveGlyphHover(double x, double y);
    bool isRemoveGlyphHovered() const noexcept { return removeHovered; }

    // Rebuilds the paragraphs from the text source with the fewest changes.
    CError* updateTextSource();
    // The visible fractions and offsets of a scrollable view, kept within the text.
    CError* updateScrollRatios();
    // Brings the scroll target to the middle of the visible area; with d = 1.0 only when the
    // target is already placed below the top.
    CError* centerSelectedParagraph(double d);
    // The vertical scroller bar ".scroller-v.bar" of a scrollable view, or null.
    CView* findScrollerBar();
    // The paragraph to bring into view; -1 for none.
    void setScrollTarget(int32_t paragraph) noexcept { scrollTarget = paragraph; }
    // Selects a paragraph without an event; an index beyond the paragraphs stays selected and
    // takes effect once the list has that many (a list told of an item it does not show yet).
    void selectParagraph(int32_t index);
    // Brings the paragraph into view over the next second, while the layout settles.
    void scrollToParagraph(int32_t index);

    CTextEditor* getEditor() const noexcept { return editor; }
    const CTextPainter& getPainter() const noexcept { return painter; }
    // The inner rectangle and the visible part, window pixels, from the last solved area.
    const CTextPainter::Frame& getFrame() const noexcept { return frame; }
    const CString& getFontName() const noexcept { return fontName; }
    // ".tab-group-value-list-" and the group name with "." and "#" as "--"; empty without a group.
    const CString& getTabGroupPath() const noexcept { return tabGroupPath; }
    double getMaxTextHeight() const noexcept { return maxTextHeight; }
    bool hasNoItems() const noexcept { return noItems; }
    // The colour-name table's entries 0 to 5: paragraph hover, paragraph select, selected text,
    // text, C1, C2.
    const CString& getColorName(int32_t index) const noexcept;

    // ---- CTextOwner
    double getTextScale() const override;
    void queueTextLayout() override;
    void invalidateTextRect(double x, double y, double width, double height) override;
    const CColor* getColorByIndex(int32_t index) override;
    bool isDefaultColor(const CColor* color) const override;
    CDynamicPalette* getPalette() override;
    void queueImageDraw(CLayerPaintSource& out, CImageLayer* layer, const CColor* color, double opacity) override;

private:
    // Grows the view's colour-name table to hold the entry; a new or different name marks it for
    // resolution.
    void storeColorName(int32_t index, const CString& name);
    CError* setColorName(int32_t index, CAttrValue* value);
    CError* joinTabGroup();
    // The item text of a source value: cut before the last separator when one is set.
    CString cutAtSeparator(const CString& value) const;

    // The hover, selection, edit-selection and caret rectangles into the view's colour slots.
    void copyHighlightSlots();

    CTextEditor* editor = nullptr;
    CTextPainter painter;
    // The view's colour slots: caret, hover, selected paragraph, three edit-selection bands.
    int32_t caretSlot = -1;
    int32_t hoverSlot = -1;
    int32_t selectedSlot = -1;
    int32_t selectionSlots[3] = {-1, -1, -1};
    bool childrenReady = false;
    // The view has the key focus as an edit field.
    bool editing = false;
    bool isAcceptEnter = false;
    bool isSelectAllOnFocus = false;
    bool isEditboxOnDblclick = false;
    bool isEditboxOnSingleclick = false;
    bool isEditboxOnClick = false;
    bool doUpdateWhenFocused = false;
    // The first paragraph's display text when the focus came, restored by a cancel.
    CString textAtFocus;
    bool doSendSameResult = false;
    bool isVirtualKeyboardAllowed = false;
    // The on-screen keyboard opens at the next view-area update.
    bool keyboardPending = false;
    bool editBoxPending = false;
    const CString* droppedEditText = nullptr;
    int32_t paragraphToEdit = -1;
    int32_t editedParagraph = -1;
    CString editBoxName;
    // The edit box's field whose result this view listens to.
    CString editBoxField;
    bool pressed = false;
    bool removeHovered = false;
    bool removePressed = false;
    bool editResultTaken = false;
    // Runs from a click on the selected item until the next release or its first tick.
    CObject* editDelayTimer = nullptr;
    // A point (text coordinates) where the hover is evaluated again at the next paint.
    bool hasPendingPointer = false;
    double pendingX = 0.0;
    double pendingY = 0.0;

    // View coordinates to text coordinates.
    double textX(double x) const;
    double textY(double y) const;
    CError* releaseRemoveGlyph(double x, double y);
    // The timer stops listening and goes: at once, or through the event bridge from its own tick.
    void dropEditDelayTimer(bool fromItsTick);
    CError* deliverResults();
    // Whether this field shows the on-screen keyboard: allowed here and switched on by the user.
    bool showsVirtualKeyboard();
    // The view's next area update runs even with its geometry unchanged: the edit box and the
    // on-screen keyboard open there.
    void forceAreaUpdate();
    CError* openVirtualKeyboard();
    CError* createEditBox();
    // The attributes that open an edit box made as a window over the edited paragraph.
    void placeEditBoxWindow(CAttrMap& attrs, int32_t edited);
    CTextPainter::Frame frame;
    int32_t scrollTarget = -1;
    // UI clock time until which every size update centres the scroll target again.
    double centringDeadline = 0.0;
    // The text height the view's height was last fitted to.
    double fittedTextHeight = -1.0;
    double disabledParagraphOpacity = 0.0;
    CImage* removeGlyph = nullptr;
    CString fontName;
    bool isTextWrapped = false;
    bool noItems = false;
    int32_t maxParagraphLength = 0;
    double maxTextHeight = 0.0;
    CString separator;
    CString tabGroupPath;
    CTarget<CValueList*> valueListSource;
    CTarget<CDynList*> dynamicListSource;
    int32_t listId = -1;
    CImage* subListArrow = nullptr;
    CPtrArray<CString> sourceValues;
    CString title;
};

} // namespace zel
