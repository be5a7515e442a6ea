#pragma once

#include <cstdint>

#include "Core/CPtrArray.h"
#include "Core/CZelMemAllocator.h"
#include "Other/CRect.h"
#include "UI/CLayerPaintSource.h"
#include "UI/CTextDrawLine.h"

namespace zel {

class CColor;
class CImage;
class CLinearBitmap;
class CTextEditor;
class CTextOwner;

// The drawing of a text view: the pixel rectangles of its hover, selection, edit-selection and
// caret highlights, and per frame the visible lines' glyphs and images prepared on the main
// thread (prepareDraw) so that the render workers only cull and blit (draw). Text coordinates
// have their origin at the top left of the view's inner rectangle; the frame gives that
// rectangle and the visible part in window pixels.
class CTextPainter : public CZelMemAllocator {
public:
    struct Frame {
        double innerX = 0.0;
        double innerY = 0.0;
        double innerWidth = 0.0;
        double innerHeight = 0.0;
        double clipX = 0.0;
        double clipY = 0.0;
        double clipWidth = 0.0;
        double clipHeight = 0.0;
        // The horizontal scroll of the text, added to every line's x.
        double textOffsetX = 0.0;
        double disabledParagraphOpacity = 1.0;
        // The view or one of its ancestors is disabled: no selection band.
        bool isDisabled = false;
        // The remove glyph of removable list items; null when the list has none.
        CImage* removeGlyph = nullptr;
        // The colours of the edit-selection and caret slots.
        const CColor* selectionColor = nullptr;
        const CColor* cursorColor = nullptr;
        // The arrow of list items that open a sub-list, and the question whether the item of a
        // paragraph opens one (the view asks its dynamic list); no arrows without either.
        CImage* subListArrow = nullptr;
        bool (*opensSubList)(void* context, int32_t paragraph) = nullptr;
        void* subListContext = nullptr;
    };

    enum Slot : int32_t { HoverSlot, SelectedSlot, EditSelectionSlot, CursorSlot = EditSelectionSlot + 3, kSlotCount };

    CTextPainter() noexcept = default;
    ~CTextPainter();
    CTextPainter(const CTextPainter&) = delete;
    CTextPainter& operator=(const CTextPainter&) = delete;

    // Hover and selected-paragraph bands, the edit-selection bands and the caret, in window
    // pixels cut to the visible part. Resets a hovered index beyond the paragraphs to -1.
    void updateHighlightRects(CTextEditor& model, const Frame& frame);
    // Resolves the highlight colours and prepares the visible characters and the remove glyph.
    void prepareDraw(CTextEditor& model, CTextOwner& owner, const Frame& frame);
    // Places the remove glyph on the hovered paragraph (and prepares it when drawing).
    void placeRemoveIcon(CTextEditor& model, CTextOwner* owner, const Frame& frame, bool draw);
    // Draws into a sector bitmap whose first pixel is at (sectorX, sectorY) of the window.
    void draw(CLinearBitmap& sector, int32_t sectorX, int32_t sectorY) const;
    // The same within limit, a rectangle in the sector's own pixels (the part of the sector the
    // view may draw in this pass).
    void draw(CLinearBitmap& sector, int32_t sectorX, int32_t sectorY, const CRect& limit) const;

    // Rectangles from view-relative text coordinates: each edge snapped to 1/128 pixel and
    // rounded half away from zero.
    static CRect toPixelRect(double x, double y, double width, double height) noexcept;

    const CRect& getSlotRect(int32_t slot) const noexcept { return slotRects[slot]; }
    const CRect& getRemoveRect() const noexcept { return removeRect; }
    bool isHighlightShown() const noexcept { return highlightShown; }
    const CPtrArray<CTextDrawLine>& getDrawLines() const noexcept { return drawLines; }

private:
    void setSlot(int32_t slot, double x, double y, double width, double height, const Frame& frame);

    CPtrArray<CTextDrawLine> drawLines;
    // Whole slot rectangles (base) and their part inside the visible rectangle.
    CRect baseRects[kSlotCount];
    CRect slotRects[kSlotCount];
    CRect clipRect;
    CRect removeRect;
    CLayerPaintSource removeLayer;
    double innerY = 0.0;
    double scale = 1.0;
    const CColor* hoverColor = nullptr;
    const CColor* selectColor = nullptr;
    const CColor* selectionColor = nullptr;
    const CColor* cursorColor = nullptr;
    bool highlightShown = false;
    bool selectedShown = false;
};

} // namespace zel
