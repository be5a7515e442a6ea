#pragma once

#include <cstdint>

#include "Core/CPtrArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "UI/CTextWrapper.h"

namespace zel {

class CTextLine;

// A place in the text: a paragraph and an index in its display text, with the line's top and
// the x of the place in text coordinates. Indexes may overflow into neighbour paragraphs (a
// paragraph break counts as one character) until they are normalised.
struct CTextPosition {
    int32_t paragraph = 0;
    int32_t index = 0;
    // The top of the position's line; -1 for no position, -1000 when it has no line.
    double y = -1.0;
    double x = 0.0;
    // The column kept while moving up and down.
    double preferredX = 0.0;

    bool samePlace(const CTextPosition& o) const noexcept { return paragraph == o.paragraph && index == o.index; }
};

// The text model a text view owns: the wrapper with the paragraph the pointer hovers, the
// selected paragraph, the caret, the edit selection, undo snapshots and the keys that edit the
// text. Main thread only.
class CTextEditor : public CTextWrapper {
public:
    // Private key codes the window layer delivers for editing keys.
    enum Key : uint32_t {
        KeyEscape = 0xE001, KeyDelete = 0xE003, KeyBackspace = 0xE004, KeyTab = 0xE005, KeyReturn = 0xE006,
        KeyHome = 0xE007, KeyEnd = 0xE008, KeyPageUp = 0xE009, KeyPageDown = 0xE00A, KeyLeft = 0xE00B,
        KeyRight = 0xE00C, KeyUp = 0xE00D, KeyDown = 0xE00E, KeySelectAll = 0xE014, KeyCut = 0xE015,
        KeyCopy = 0xE016, KeyPaste = 0xE017, KeyUndo = 0xE018, KeyRedo = 0xE019,
    };

    // An edit-selection band in text coordinates; empty when width or height is below 1e-5.
    struct Rect {
        double x = 0.0;
        double y = 0.0;
        double width = 0.0;
        double height = 0.0;
    };

    explicit CTextEditor(CTextOwner* owner = nullptr);
    ~CTextEditor();

    // The line whose band y <= point < y + height holds the point, after updateLayout. A model of
    // exactly one line answers that line for any point above its bottom; otherwise a negative
    // point finds nothing, and a separator row's line only when asked to include separators.
    CTextLine* findLineAtY(bool includeSeparators, double y);

    // ---- accepted characters
    // The set becomes the text's characters from 1 to 0xDFFF; an empty set accepts everything.
    void setAcceptChars(const CString& text);
    bool acceptsChar(uint32_t code) const;

    // ---- paragraph hover and selection (lists)
    // The hovered paragraph becomes the one under the point, or none (also over a disabled
    // paragraph, a separator row, or outside 0 <= x <= the available width); a change repaints
    // both bands. Extending the selection belongs to editing.
    void trackPointer(bool extend, double x, double y);
    // A disabled paragraph keeps the current selection when that one is enabled, else selects
    // none; so does an index outside the list. Only with selection enabled and a different
    // result: repaints the old band, stores, repaints the new one, and answers true.
    bool selectParagraph(int32_t index);
    // Selects the paragraph of the line at y (separator lines included in the search) unless it
    // is disabled or a separator row.
    void selectParagraphAt(double y);
    // No enabled paragraph at y.
    bool isDisabledAt(double y);
    // Re-places the caret at its paragraph and index after the layout changed.
    void refreshCursor();
    // Repaints the paragraph's band: the inner width, from its start down its height.
    void invalidateParagraph(int32_t index);

    // ---- editing
    // One key: characters as code points, editing keys as the private codes; command is the
    // Command (Control) modifier. finish is set when the view should end editing.
    void onKey(uint32_t code, bool command, bool shift, bool& finish);
    // Caret on (at the end of the first line unless one is placed), the next blink skipped;
    // with selectAll and not read only, the whole text selected and select-all pending := pending.
    void showCursor(bool selectAll, bool pending);
    void hideCursor();
    void blinkCursor();
    void selectAll(bool moveCaret);
    void clearSelection();
    void extendSelectionTo(const CTextPosition& position);
    bool hasSelection() const noexcept { return !selectionStart.samePlace(selectionEnd); }
    void deleteSelection(bool snapshotFirst);
    void insertChar(uint32_t code, int32_t advance);
    void insertText(const CString& text, bool advance);
    void splitParagraph();
    // Deletes from (paragraph, index) n characters forward (n < 0: backward); the caret goes to
    // the range's start.
    void deleteChars(int32_t paragraph, int32_t index, int32_t n);
    void deleteRange(int32_t paragraphA, int32_t indexA, int32_t paragraphB, int32_t indexB);
    // The selected text with line breaks as "[BR]" and paragraphs joined by "\r\n"; empty
    // without a selection.
    CString selectedText();
    void copySelection();
    void paste();
    // Inserts a clipboard-form text at the caret (the part of paste after reading the clipboard).
    void pasteText(const CString& text);
    void undo();
    void redo();
    void saveSnapshot();
    // Signed distance to the next word border from a place (direction -1 or +1).
    int32_t wordStep(int32_t paragraph, int32_t index, int32_t direction);
    void normalizePosition(int32_t& paragraph, int32_t& index);
    // Places a position at a paragraph and index; preferEarlier for moves to the left.
    void setPosition(int32_t paragraph, int32_t index, CTextPosition& position, bool setPreferred,
                     bool preferEarlier);
    void setPositionFromX(const CTextLine* line, CTextPosition& position, bool setPreferred, double x);
    // The caret to a point in text coordinates (a press); the selection collapses.
    void pressAt(bool selectAllText, double x, double y);
    void updateSelectionRects();
    // The display text of every paragraph joined by "[BR]"-free line ends; for the view's result.
    const CTextPosition& getCaret() const noexcept { return caret; }
    const CTextPosition& getSelectionStart() const noexcept { return selectionStart; }
    const CTextPosition& getSelectionEnd() const noexcept { return selectionEnd; }
    void setCaret(int32_t paragraph, int32_t index);
    int32_t getUndoIndex() const noexcept { return undoIndex; }
    int32_t getSnapshotCount() const noexcept { return snapshots.getCount(); }

    bool cancelled = false;
    bool skipNextBlink = false;

    bool hoverEnabled = false;
    bool selectionEnabled = false;
    // No caret, no selection rectangles, keys ignored.
    bool readOnly = false;
    // The text was selected on focus; the first click keeps it selected.
    bool selectAllPending = false;
    // -1 for none; an index beyond the paragraphs reads as none where it is used.
    int32_t selectedParagraph = -1;
    int32_t hoveredParagraph = -1;
    // The caret: its x in text coordinates and the index of its line among all lines.
    double cursorX = 0.0;
    int32_t cursorLine = -1;
    bool isCursorVisible = false;
    Rect selectionRects[3];

private:
    struct Snapshot {
        CTextPosition caret;
        int32_t caretLineNumber = 0;
        CPtrArray<CString> texts;
    };

    // The line of a paragraph that holds an index: the last one starting at or before it.
    CTextLine* lineOfIndex(int32_t paragraph, int32_t index);
    // Moves the caret, repainting where it was and where it goes, and refreshes the drawn caret.
    void moveCaret(const CTextPosition& to);
    void placeDrawnCaret();
    void repaintCaret();
    void repaintAll();
    void afterCaretMove(bool shift);
    void restoreSnapshot(const Snapshot& snapshot);
    int32_t lineNumberOf(const CTextLine* line) const;
    CString displayText(int32_t paragraph) const;
    void setDisplayText(int32_t paragraph, const CString& text);

    CTreeMap<int32_t> acceptedChars;
    CTextPosition caret;
    CTextPosition selectionStart;
    CTextPosition selectionEnd;
    CPtrArray<Snapshot> snapshots;
    int32_t undoIndex = -1;
};

} // namespace zel
