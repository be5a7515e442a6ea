#pragma once

#include <cstdint>

#include "Core/CTreeMap.h"
#include "UI/CTextWrapper.h"

namespace zel {

class CTextLine;

// The text model a text view owns: the wrapper with the paragraph the pointer hovers, the
// selected paragraph, and the caret and edit-selection geometry that drawing reads. The
// editing operations that change the caret and the selection come with the edit box.
class CTextEditor : public CTextWrapper {
public:
    // An edit-selection band in text coordinates; empty when width or height is below 1e-5.
    struct Rect {
        double x = 0.0;
        double y = 0.0;
        double width = 0.0;
        double height = 0.0;
    };

    explicit CTextEditor(CTextOwner* owner = nullptr);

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
    // Re-places the caret at its paragraph and index after the layout changed; the caret is
    // placed by editing, so until then there is nothing to re-place.
    void refreshCursor() noexcept {}
    // Repaints the paragraph's band: the inner width, from its start down its height.
    void invalidateParagraph(int32_t index);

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
    CTreeMap<int32_t> acceptedChars;
};

} // namespace zel
