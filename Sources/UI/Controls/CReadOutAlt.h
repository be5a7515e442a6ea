#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CPtrArray.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "Core/CTreeMap.h"
#include "UI/CGlobalSettings.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CLayerPaintSource.h"
#include "UI/CView.h"

namespace zel {

class CAttrMap;
class CAttrValue;
class CFontObject;
class CImage;
class CClassDescriptor;
class CUIParam;

// A one-line readout that is its own edit box (tag "ui:readout-alt"): it shows the value text of
// its UI parameter and, with the key focus, edits that text in place (caret, selection, word
// moves and deletion by "word-break-chars", clipboard, an undo history grouped at word breaks,
// Escape to revert, Enter to commit, Tab through its group, the on-screen keyboard). Leaving the
// field writes a changed text back as the parameter's string item and sends
// "editbox-text-changed". Main thread only.
//
// The line is laid out and drawn by the class itself: glyphs of the font object's regular font
// ("?" at half opacity for a missing one), aligned in the inner area, right-aligned and led by
// three dots when too wide and not edited, scrolled to keep the caret in view while editing.
class CReadOutAlt : public CView, public CUIParamUpdateHandler {
public:
    struct Snapshot {
        int32_t cursor = 0;
        CString text;
    };

    CReadOutAlt();
    ~CReadOutAlt() override;

    CError* init() override;
    CError* initChilds() override;
    void detachFromParent() override;

    // ---- update handler (direct mode)
    void onRegisterUIParam(CUIParam* param) override;
    void onUIParamActivated(CUIParam* param) override;
    void onUIParamDeactivated(CUIParam* param) override;
    CError* onHandleUIParam(CUIParam* param, int32_t elementOffset, int32_t elementCount) override;

    CError* onFocus(CAttrMap* params) override;
    CError* onBlur() override;
    CError* onKeyPress(CAttrMap* params) override;
    CError* onMousePress(CAttrMap* params) override;
    CError* onMouseRelease(CAttrMap* params) override;
    // Lays the line out for the new geometry and opens the on-screen keyboard a focus asked for.
    CError* handleViewAreaUpdate(const double* total, const double* clip) override;
    bool prepareDraw() override;
    void draw(CSector* sector) override;
    CError* onMouseEnter() override;
    CError* onMouseExit() override;
    CError* onMouseMove(CAttrMap* params) override;

    // ---- virtual operations added, in schema order
    virtual CError* updateValueText();
    virtual CError* attrElement(CAttrValue* value);
    virtual CError* attrFontName(CAttrValue* value);
    virtual CError* attrTextAlignment(CAttrValue* value);
    virtual CError* attrTextAlignmentV(CAttrValue* value);
    virtual CError* attrTextColor(CAttrValue* value);
    virtual CError* attrTitle(CAttrValue* value);
    virtual CError* onCopy();
    virtual CError* onCursorTimer();
    virtual CError* onPaste();
    virtual CError* onVirtualKeyboardPress(CAttrMap* params);
    // Lays the text out and, for "compact" sizes, sets the compact size from it.
    CError* updateCompactSize() override;

    static void declareAttributes(CClassDescriptor* descriptor);

    CError* setElement(int32_t element);
    CError* updateDisabledState();
    // The only writer of the edit text: filtered, cut to the maximum length.
    CError* setEditText(const CString& text);
    void commitText();
    void setCursor(int32_t cursor, int32_t selectionStart, int32_t selectionEnd);
    CError* finishEditing();
    // The paragraph of its owner that this field edits when it is the field of an edit box; 0 otherwise.
    int32_t editedParagraph() const;
    CError* focusNextInTabGroup(bool backwards);
    int32_t findWordBoundary(int32_t position, int32_t direction) const;
    void pushUndoSnapshot();
    void stepHistory(int32_t direction);

    void layoutText();
    void updateCaret(bool force);
    void updateSelectionRect();
    int32_t charIndexAtX(double x) const;

    // A glyph to draw: its pixel position and prepared layer.
    struct GlyphRecord {
        int32_t x = 0;
        int32_t y = 0;
        CLayerPaintSource layer;
        double opacity = 1.0;
    };
    const CArray<GlyphRecord>& getGlyphRecords() const noexcept { return glyphs; }
    double getClipLeft() const noexcept { return clipLeft; }
    double getTextOrigin() const noexcept { return textOrigin; }
    double getTextWidth() const noexcept { return textWidth; }
    double getScrollOffset() const noexcept { return scrollOffset; }
    double getCharPosition(int32_t i) const noexcept
    {
        return i >= 0 && i < positions.getCount() ? positions[i] : textWidth;
    }

    const CString& getEditText() const noexcept { return editText; }
    int32_t getCursor() const noexcept { return cursor; }
    int32_t getSelectionStart() const noexcept { return selectionStart; }
    int32_t getSelectionEnd() const noexcept { return selectionEnd; }
    bool isFocused() const noexcept { return focused != 0; }

    // The typed references as bound, for the class's contract to be checked.
    const CTarget<CGlobalSettings*>& getGlobalSettingsReference() const noexcept { return globalSettings; }

private:
    struct History {
        CPtrArray<Snapshot> entries;
        int32_t index = -1;
        void copyFrom(const History& other);
    };

    bool hasSelection() const noexcept
    {
        return selectionStart >= 0 && selectionEnd >= 0 && selectionStart != selectionEnd;
    }
    bool accepts(uint32_t code) const;
    bool isWordBreak(uint32_t code) const;
    bool showsVirtualKeyboard();
    CObject* findWindow();
    // Replaces the selection (or inserts at the cursor) with t.
    void insertText(const CString& t);
    void moveTo(int32_t position, bool shift);
    CError* openVirtualKeyboard();
    // The glyph of a character: its own, else "?" of a table of 64 or more; null for none.
    CImage* glyphOf(uint32_t code, bool& fallback) const;
    void setSlotRect(int32_t slot, const double* rect);
    // Fills a colour slot (the caret's or the selection's) in its colour, within the sector.
    void fillSlot(CSector* sector, int32_t slot) const;

    CArray<double> positions;
    double caretRect[4] = {};
    double selectionRect[4] = {};
    int32_t caretSlot = -1;
    int32_t selectionSlot = -1;
    int32_t textSlot = -1;
    CFontObject* font = nullptr;
    int32_t alignmentH = -1;
    int32_t alignmentV = -1;
    double clipLeft = 0.0;
    double textOrigin = 0.0;
    double textTop = 0.0;
    double baseline = 0.0;
    double scrollOffset = 0.0;
    double textWidth = 0.0;
    double lineHeight = 0.0;
    double lastPixelScale = 0.0;
    uint8_t hovered = 0;
    CArray<GlyphRecord> glyphs;

    CTarget<CGlobalSettings*> globalSettings;
    int32_t element = -1;
    int32_t cursor = -1;
    int32_t selectionStart = -1;
    int32_t selectionEnd = -1;
    uint8_t caretPhase = 1;
    uint8_t caretMoved = 0;
    uint8_t selectedByFocus = 0;
    uint8_t focused = 0;
    uint8_t pressed = 0;
    uint8_t selectAllOnFocus = 0;
    uint8_t keyboardAllowed = 0;
    uint8_t snapshotPending = 0;
    uint8_t historyNotSaved = 0;
    uint8_t keyboardPending = 0;
    int32_t maximumLength = 0;
    History savedHistory;
    History liveHistory;
    CString textAtFocus;
    CString editText;
    CString wordBreakChars;
    CString tabGroupPath;
    CTreeMap<int32_t> acceptedChars;
    CUIParam* uiParam = nullptr;
};

} // namespace zel
