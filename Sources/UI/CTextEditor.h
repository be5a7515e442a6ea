#pragma once

#include <cstdint>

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

    // -1 for none; an index beyond the paragraphs reads as none where it is used.
    int32_t selectedParagraph = -1;
    int32_t hoveredParagraph = -1;
    // The caret: its x in text coordinates and the index of its line among all lines.
    double cursorX = 0.0;
    int32_t cursorLine = -1;
    bool isCursorVisible = false;
    Rect selectionRects[3];
};

} // namespace zel
