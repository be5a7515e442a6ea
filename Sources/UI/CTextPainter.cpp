/*
 * Turns a laid-out text model into pixel rectangles and prepared layers, then blits them one
 * sector at a time. updateHighlightRects converts the bands, edit selection and caret to window
 * pixels; prepareDraw picks the visible lines, resolves colours and has the owner prepare each
 * layer; draw then reads the stored results without touching the model. prepareDraw ends by
 * placing the remove glyph against the base slot rectangles, so updateHighlightRects has to run
 * first whenever the hover, the selection or the frame has changed. Character positions are kept
 * in window pixels, while a line's y stays in text coordinates and is compared with the sector
 * edges in that system.
 */
#include "UI/CTextPainter.h"

#include <cmath>

#include "Core/CString.h"
#include "Other/CColor.h"
#include "Other/CImage.h"
#include "UI/CDynamicPalette.h"
#include "UI/CLinearBitmap.h"
#include "UI/CTextEditor.h"
#include "UI/CTextOwner.h"

namespace zel {

namespace {

// Whole pixels, half away from zero, held within +-2^30 like every drawing position.
int32_t roundToPixel(double v) noexcept
{
    constexpr double limit = 1 << 30;
    const double r = CTextWrapper::roundHalfAway(v);
    // The negated comparison also catches NaN, which would otherwise reach the integer conversion,
    // where its result is undefined.
    if (!(r > -limit))
        return -(1 << 30);
    return r < limit ? int32_t(r) : (1 << 30);
}

} // namespace

CTextPainter::~CTextPainter()
{
    drawLines.clear();
}

// Rounds the four edges and derives the size from them, so rectangles that share an edge meet
// without a gap or overlap. With x 10.4 and width 10.4 the edges become 10 and 21, a width of 11,
// and a neighbour starting at 20.8 begins at 21 too.
CRect CTextPainter::toPixelRect(double x, double y, double width, double height) noexcept
{
    const int32_t left = CTextWrapper::snapToPixel(x);
    const int32_t top = CTextWrapper::snapToPixel(y);
    const int32_t right = CTextWrapper::snapToPixel(x + width);
    const int32_t bottom = CTextWrapper::snapToPixel(y + height);
    return CRect{left, top, right - left, bottom - top};
}

// Moves a rectangle from text coordinates to window pixels and keeps it twice: whole for placing
// the remove glyph, and cut to clipRect for filling. clipRect must therefore be set for the
// current frame before the first call.
void CTextPainter::setSlot(int32_t slot, double x, double y, double width, double height, const Frame& frame)
{
    // An empty, negative or NaN size clears both rectangles; callers pass zeros to switch a slot
    // off.
    if (!(width > 0.0 && height > 0.0)) {
        baseRects[slot] = CRect{};
        slotRects[slot] = CRect{};
        return;
    }
    baseRects[slot] = toPixelRect(frame.innerX + x, frame.innerY + y, width, height);
    slotRects[slot] = baseRects[slot].intersect(clipRect);
}

void CTextPainter::updateHighlightRects(CTextEditor& model, const Frame& frame)
{
    // Paragraph counts, band tops and line positions are read below, so pending layout work has to
    // be done first.
    model.updateLayout();
    clipRect = toPixelRect(frame.clipX, frame.clipY, frame.clipWidth, frame.clipHeight);
    const int32_t count = model.getParagraphCount();
    // The index can be stale after paragraphs were removed. The hovered one is reset in the model
    // itself, while a stale selected index is only treated as -1 locally and stays in the model.
    if (model.hoveredParagraph >= count)
        model.hoveredParagraph = -1;
    const int32_t hovered = model.hoveredParagraph;
    const int32_t selected = model.selectedParagraph < count ? model.selectedParagraph : -1;

    // A paragraph that is both hovered and selected gets the selected band alone. placeRemoveIcon
    // relies on this when it chooses which slot to align with.
    if (hovered >= 0 && hovered != selected) {
        const CTextParagraph& p = model.getParagraph(hovered);
        setSlot(HoverSlot, 0.0, model.getBandTop(hovered), frame.innerWidth, p.height, frame);
    } else {
        setSlot(HoverSlot, 0.0, 0.0, 0.0, 0.0, frame);
    }
    if (selected >= 0) {
        const CTextParagraph& p = model.getParagraph(selected);
        setSlot(SelectedSlot, 0.0, model.getBandTop(selected), frame.innerWidth, p.height, frame);
    } else {
        setSlot(SelectedSlot, 0.0, 0.0, 0.0, 0.0, frame);
    }

    bool shown = false;
    // setSlot accepts any size above zero, but a sliver below 1e-5 does not count as something to
    // show. The flag gathered here covers the edit selection and the caret, not the hover and
    // selected bands.
    auto counts = [](double w, double h) { return w >= 1e-5 && h >= 1e-5; };
    for (int32_t i = 0; i < 3; ++i) {
        const CTextEditor::Rect& r = model.selectionRects[i];
        setSlot(EditSelectionSlot + i, r.x, r.y, r.width, r.height, frame);
        shown = shown || counts(r.width, r.height);
    }
    const CArray<CTextLine*>& lines = model.getLines();
    if (model.isCursorVisible && model.cursorLine >= 0 && model.cursorLine < lines.getCount()) {
        const CTextLine& line = *lines[model.cursorLine];
        // The caret is two pixels wide at every scale and as tall as its line; CTextView reserves
        // the same two pixels in the width of an editable text.
        setSlot(CursorSlot, model.cursorX, line.y, 2.0, line.height, frame);
        shown = shown || counts(2.0, line.height);
    } else {
        setSlot(CursorSlot, 0.0, 0.0, 0.0, 0.0, frame);
    }
    highlightShown = shown;
}

void CTextPainter::prepareDraw(CTextEditor& model, CTextOwner& owner, const Frame& frame)
{
    model.updateLayout();
    scale = owner.getTextScale();
    innerY = frame.innerY;
    clipRect = toPixelRect(frame.clipX, frame.clipY, frame.clipWidth, frame.clipHeight);
    // Maps the table's default colour to null, which makes the fills in draw skip that highlight.
    // Entries 0, 1 and 2 are the hover band, the selected band and the selected text.
    auto colorOf = [&owner](int32_t index) -> const CColor* {
        const CColor* c = owner.getColorByIndex(index);
        return c != nullptr && !owner.isDefaultColor(c) ? c : nullptr;
    };
    hoverColor = colorOf(0);
    selectColor = colorOf(1);
    const CColor* selectTextColor = colorOf(2);
    selectionColor = frame.selectionColor;
    cursorColor = frame.cursorColor;
    const int32_t selected = model.selectedParagraph < model.getParagraphCount() ? model.selectedParagraph : -1;
    selectedShown = selected >= 0 && selectColor != nullptr && !frame.isDisabled;

    // The visible band of lines: from the last line starting at or above the visible top.
    const CArray<CTextLine*>& lines = model.getLines();
    // Line positions are relative to the inner rectangle, so the visible edges are moved into that
    // system before the search.
    const double visibleTop = frame.clipY - frame.innerY;
    const double visibleBottom = visibleTop + frame.clipHeight;
    int32_t lo = 0;
    int32_t hi = lines.getCount();
    // Binary search over lines ordered by y; lo ends as the number of lines starting at or above
    // the visible top. With lines at 0, 20 and 40 and a top of 25, lo is 2 and the first line is
    // index 1, the one crossing the edge.
    while (lo < hi) {
        const int32_t mid = (lo + hi) / 2;
        if (lines[mid]->y <= visibleTop)
            lo = mid + 1;
        else
            hi = mid;
    }
    const int32_t first = lo > 0 ? lo - 1 : 0;
    int32_t count = 0;
    while (first + count < lines.getCount() && lines[first + count]->y < visibleBottom)
        ++count;
    drawLines.resize(count);

    CDynamicPalette* palette = owner.getPalette();
    const double clipLeft = frame.clipX;
    const double clipRight = frame.clipX + frame.clipWidth;
    // The inner top is rounded once, before any line offset is added, so every line shifts by the
    // same whole number of pixels when the view moves.
    const double top = CTextWrapper::roundHalfAway(frame.innerY);
    for (int32_t l = 0; l < count; ++l) {
        const CTextLine& line = *lines[first + l];
        CTextDrawLine& record = *drawLines[l];
        record.y = line.y;
        record.isSeparator = line.holdsSeparator();
        const int32_t paragraphIndex = int32_t(line.paragraphIndex);
        const CTextParagraph& paragraph = model.getParagraph(paragraphIndex);
        const double opacity = paragraph.isDisabled ? frame.disabledParagraphOpacity : 1.0;
        const bool onSelected = paragraphIndex == selected;
        // The pointers are tested before the callback runs, so opensSubList is asked only when
        // there is an arrow to draw.
        record.showArrow = frame.subListArrow != nullptr && frame.subListArrow->getLayerCount() > 0
                           && frame.opensSubList != nullptr
                           && frame.opensSubList(frame.subListContext, paragraphIndex);
        // The arrow takes the colour of the line's last character when that is the text colour
        // or the selected text's colour, else the hover colour.
        const CColor* arrowColor = hoverColor;

        double x = frame.innerX + line.x + frame.textOffsetX;
        const int32_t n = line.characters.getCount();
        // A space in a justified line advances by its own width plus the line's share of the
        // slack. The stored right edge leaves that share out.
        auto advance = [&line](const CTextChar& c) { return c.width + (c.isSpace ? line.justifySpace : 0.0); };
        int32_t j = 0;
        // Skips characters that end left of the visible part, but stops at a separator wherever it
        // lies. With the clip at 100, a character at 90 of width 8 is skipped and one of width 12
        // is kept.
        while (j < n && !(x + line.characters[j].width >= clipLeft || line.characters[j].isSeparator))
            x += advance(line.characters[j++]);
        int32_t visible = 0;
        for (int32_t k = j; k < n; ++k) {
            if (x >= clipRight)
                break;
            const CTextChar& c = line.characters[k];
            // Elements already in the record are overwritten and it grows only when they run out;
            // the resize after the loop cuts off any left over.
            if (visible >= record.characters.getCount())
                record.characters.resize(visible + 1);
            CTextDrawChar& dc = *record.characters[visible++];
            dc.x = x;
            dc.right = x + c.width;
            dc.pixelX = CTextWrapper::snapToPixel(x);
            dc.pixelY = CTextWrapper::snapToPixel(c.shiftY + line.y + top + line.baselineOffset);
            const int32_t layers = c.image != nullptr ? c.image->getLayerCount() : 0;
            // A glyph uses its first layer alone, while an image uses all of its layers up to
            // maxLayers, the limit for the array in the draw record.
            dc.layerCount = uint32_t(c.isGlyph ? (layers > 0 ? 1 : 0)
                                               : (layers < CTextDrawChar::maxLayers ? layers
                                                                                    : CTextDrawChar::maxLayers));
            for (uint32_t layer = 0; layer < dc.layerCount; ++layer) {
                const CColor* color = nullptr;
                // Glyphs and stateless images take a text colour. Text colours follow the three
                // highlight entries of the table, hence the 3: colour index 1 reads entry 4. On
                // the selected paragraph the selected text colour wins if there is one.
                if (c.isGlyph || c.hasNoState) {
                    color = onSelected && selectTextColor != nullptr ? selectTextColor
                                                                     : owner.getColorByIndex(int32_t(c.colorIndex) + 3);
                } else if (palette != nullptr) {
                    CString name = c.stateIndex >= 0 && c.stateIndex < paragraph.imageStates.getCount()
                                       ? *paragraph.imageStates[c.stateIndex]
                                       : CString();
                    // Layer 0 is looked up under the plain state name and further layers with
                    // their number appended, so layer 2 of "down" asks the palette for "down[2]".
                    if (layer != 0) {
                        name = CString::concat(CString::concat(CString::concat(name, "["),
                                                               CString::fromInt(int32_t(layer))),
                                               "]");
                    }
                    color = palette->findColor(name, 0.0);
                }
                dc.layers[layer] = CLayerPaintSource{};
                owner.queueImageDraw(dc.layers[layer], c.image->getLayer(int32_t(layer)), color, opacity);
                if (layer == 0) {
                    // Each character with a layer overwrites the arrow's colour, so the last one
                    // prepared decides. The null test keeps a missing colour from matching a
                    // missing selected text colour.
                    const bool plain = (c.isGlyph || c.hasNoState) && c.colorIndex == 0;
                    arrowColor = plain || (color != nullptr && color == selectTextColor) ? color : hoverColor;
                }
            }
            x += advance(c);
        }
        record.characters.resize(visible);
        if (record.showArrow) {
            CImageLayer* arrow = frame.subListArrow->getLayer(0);
            // The size in device pixels includes the layer's origin offset, so aligning by it puts
            // the visible right edge of the arrow, not its cell, at the inner edge.
            const double w = std::trunc(double(arrow->originX + arrow->width) * scale * arrow->invScale);
            const double h = std::trunc(double(arrow->originY + arrow->height) * scale * arrow->invScale);
            record.arrowX = roundToPixel(frame.innerX + frame.innerWidth - w);
            record.arrowY = roundToPixel(line.y + top + line.baselineOffset + (line.naturalHeight - h) * 0.5);
            record.arrow = CLayerPaintSource{};
            owner.queueImageDraw(record.arrow, arrow, arrowColor, 1.0);
        }
    }
    placeRemoveIcon(model, &owner, frame, true);
}

void CTextPainter::placeRemoveIcon(CTextEditor& model, CTextOwner* owner, const Frame& frame, bool draw)
{
    // Cleared before any early return: a width of zero is how draw knows that there is no remove
    // glyph.
    removeRect = CRect{};
    removeLayer = CLayerPaintSource{};
    const int32_t hovered = model.hoveredParagraph;
    const CImageLayer* layer = frame.removeGlyph != nullptr && frame.removeGlyph->getLayerCount() > 0
                                   ? frame.removeGlyph->getLayer(0)
                                   : nullptr;
    if (layer == nullptr || hovered < 0 || hovered >= model.getParagraphCount())
        return;
    // Without an owner the scale from the last prepareDraw is used, so the rectangle can be placed
    // between frames.
    const double s = owner != nullptr ? owner->getTextScale() : scale;
    const bool onSelected = hovered == model.selectedParagraph;
    const CRect& slot = baseRects[onSelected ? SelectedSlot : HoverSlot];
    const double w = std::trunc(double(layer->originX + layer->width) * s * layer->invScale);
    const double h = std::trunc(double(layer->originY + layer->height) * s * layer->invScale);
    const CTextParagraph& p = model.getParagraph(hovered);
    // Measured from the whole band rather than its visible part, so clipping does not shift the
    // glyph. A band at 10 of width 200 with a glyph 16 wide at scale 1 gives 10 + 200 - 16 - 4 =
    // 190.
    const double x = double(slot.x) + double(slot.width) - w - 4.0 * s;
    const double y = CTextWrapper::roundHalfAway(
        std::trunc(model.getBandTop(hovered) + CTextWrapper::roundHalfAway(frame.innerY)) + (std::trunc(p.height) - h) * 0.5);
    // Rejects NaN, empty and huge sizes before they are converted to integers.
    if (!(w > 0.0 && w < 65536.0 && h > 0.0 && h < 65536.0))
        return;
    removeRect = CRect{CTextWrapper::snapToPixel(x), CTextWrapper::snapToPixel(y), int32_t(w), int32_t(h)};
    // When draw is false only the rectangle is updated and the layer stays empty. The tint is the
    // selected text's colour on the selected paragraph and the first text colour elsewhere.
    if (draw && owner != nullptr)
        owner->queueImageDraw(removeLayer, frame.removeGlyph->getLayer(0),
                              owner->getColorByIndex(onSelected ? 2 : 3), 1.0);
}

void CTextPainter::draw(CLinearBitmap& sector, int32_t sectorX, int32_t sectorY) const
{
    draw(sector, sectorX, sectorY, CRect{0, 0, sector.getWidth(), sector.getHeight()});
}

// Paints in a fixed order: paragraph bands, characters and arrows, edit selection and caret, then
// the remove glyph, so later items cover earlier ones. It changes no painter state.
void CTextPainter::draw(CLinearBitmap& sector, int32_t sectorX, int32_t sectorY, const CRect& limit) const
{
    // The limit is cut to the bitmap's own size, so a rectangle reaching past the sector cannot
    // widen the area drawn.
    const CRect sectorRect =
        CRect{sectorX + limit.x, sectorY + limit.y, limit.width, limit.height}.intersect(
            CRect{sectorX, sectorY, sector.getWidth(), sector.getHeight()});
    const CRect visible = clipRect.intersect(sectorRect);
    if (visible.isEmpty())
        return;
    // Everything below is clipped to the visible part, in sector pixels.
    const CRect clip{visible.x - sectorX, visible.y - sectorY, visible.width, visible.height};
    auto fill = [&](const CRect& windowRect, const CColor* color) {
        if (color == nullptr || windowRect.isEmpty())
            return;
        const CRect r{windowRect.x - sectorX, windowRect.y - sectorY, windowRect.width, windowRect.height};
        sector.fillRect(r.intersect(clip), *color, 255, 1.0);
    };
    if (selectedShown)
        fill(slotRects[SelectedSlot], selectColor);
    fill(slotRects[HoverSlot], hoverColor);

    // The vertical edges are in text coordinates like the lines' y, the horizontal ones in window
    // pixels like the characters' x.
    const double sectorTop = double(sectorY) - innerY;
    const double sectorBottom = sectorTop + sector.getHeight();
    const double sectorLeft = double(sectorX);
    const double sectorRight = sectorLeft + sector.getWidth();
    const bool removeShown = removeRect.width > 0;
    const double removeLeft = double(removeRect.x) - 16.0 * scale;
    for (int32_t l = 0; l < drawLines.getCount(); ++l) {
        const CTextDrawLine& line = *drawLines[l];
        // A line is passed over once the next one starts at or above the sector's top. The last
        // line has no successor to test and relies on the clip.
        if (l + 1 < drawLines.getCount() && drawLines[l + 1]->y <= sectorTop)
            continue;
        if (line.y >= sectorBottom)
            break;
        for (const CTextDrawChar* dc : line.characters) {
            if (!line.isSeparator && dc->right < sectorLeft)
                continue;
            if (dc->x >= sectorRight)
                break;
            // Leaves out characters on the glyph's rows from 16 layout units before it onwards, so
            // text does not run beneath it. With the glyph at 190 and scale 1, characters placed
            // beyond 174 are dropped.
            if (removeShown && dc->pixelY > removeRect.y && dc->pixelY < removeRect.y + removeRect.height
                && double(dc->pixelX) > removeLeft)
                continue;
            for (uint32_t k = 0; k < dc->layerCount; ++k)
                sector.drawLayer(dc->layers[k], dc->pixelX - sectorX, dc->pixelY - sectorY, clip);
        }
        if (line.showArrow)
            sector.drawLayer(line.arrow, line.arrowX - sectorX, line.arrowY - sectorY, clip);
    }
    if (highlightShown) {
        for (int32_t i = 0; i < 3; ++i)
            fill(slotRects[EditSelectionSlot + i], selectionColor);
        fill(slotRects[CursorSlot], cursorColor);
    }
    if (removeShown)
        sector.drawLayer(removeLayer, removeRect.x - sectorX, removeRect.y - sectorY, clip);
}

} // namespace zel
