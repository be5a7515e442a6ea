/*
 * Turns pointer and key input into caret moves, selections and text changes on the wrapped
 * paragraphs. A position pairs a paragraph and source index with the x and y they have in the
 * current layout, and a negative y means it has no place on screen. Edits therefore change the
 * text, update the layout and only then set the caret. The selection runs from an anchor,
 * selectionStart, to selectionEnd, and clearSelection collapses both onto the caret. onKey
 * dispatches keys to these steps and saves whole-text snapshots that undo and redo walk through.
 */
#include "UI/CTextEditor.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "Core/CSystem.h"
#include "UI/CTextOwner.h"

namespace zel {

CTextEditor::CTextEditor(CTextOwner* o)
    : CTextWrapper(o)
{
}

CTextLine* CTextEditor::findLineAtY(bool includeSeparators, double y)
{
    updateLayout();
    const int32_t count = lineIndex.getCount();
    // With a single line, any y above its bottom edge hits it, negative values included.
    if (count == 1) {
        CTextLine* only = lineIndex[0];
        return y < only->y + only->height ? only : nullptr;
    }
    if (y < 0.0 || count == 0)
        return nullptr;
    // The last line whose top is at or above the point.
    int32_t lo = 0;
    int32_t hi = count;
    while (lo < hi) {
        const int32_t mid = (lo + hi) / 2;
        if (lineIndex[mid]->y <= y)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == 0)
        return nullptr;
    CTextLine* line = lineIndex[lo - 1];
    // Lines may have gaps between them; a point in a gap belongs to no line.
    if (y >= line->y + line->height)
        return nullptr;
    if (!includeSeparators && line->holdsSeparator())
        return nullptr;
    return line;
}

// Replaces the accepted set. Codes outside 1 to 0xDFFF are left out, and an empty text empties the
// set, which acceptsChar takes as no restriction.
void CTextEditor::setAcceptChars(const CString& text)
{
    acceptedChars.clear();
    for (int32_t i = 0; i < text.length(); ++i) {
        const uint32_t code = text.charAt(i);
        if (code >= 1 && code <= 0xDFFF)
            acceptedChars.findOrInsert(int32_t(code));
    }
}

bool CTextEditor::acceptsChar(uint32_t code) const
{
    return acceptedChars.isEmpty() || (code <= 0xDFFF && acceptedChars.contains(int32_t(code)));
}

// Out-of-range indices are ignored, so callers can pass -1 for no hovered or selected paragraph
// without a test.
void CTextEditor::invalidateParagraph(int32_t index)
{
    if (owner == nullptr || index < 0 || index >= paragraphs.getCount())
        return;
    const CTextParagraph& p = *paragraphs[index];
    owner->invalidateTextRect(0.0, getBandTop(index), availableWidth, p.height);
}

void CTextEditor::trackPointer(bool extend, double x, double y)
{
    const bool inside = x >= 0.0 && x <= availableWidth;
    if (hoverEnabled) {
        int32_t hovered = -1;
        if (inside) {
            if (const CTextLine* line = findLineAtY(false, y)) {
                const int32_t index = int32_t(line->paragraphIndex);
                if (!getParagraph(index).isDisabled)
                    hovered = index;
            }
        }
        // Repaints only on a change, both the paragraph left and the one entered; moves within one
        // paragraph cost no repaint.
        if (hovered != hoveredParagraph) {
            invalidateParagraph(hoveredParagraph);
            hoveredParagraph = hovered;
            invalidateParagraph(hovered);
        }
    }
    // A drag with the button held moves the selection's end (and the caret) along the text.
    if (extend && !selectAllPending && !readOnly && inside && caret.y >= 0.0) {
        if (const CTextLine* line = findLineAtY(false, y)) {
            CTextPosition position = caret;
            setPositionFromX(line, position, true, x);
            // selectionStart stays where the press put it, so the drag only moves the other end.
            moveCaret(position);
            extendSelectionTo(position);
        }
    }
}

// Returns true only if the selection changed. An index out of range deselects, while a disabled
// paragraph keeps the current selection if that one is still enabled.
bool CTextEditor::selectParagraph(int32_t index)
{
    updateLayout();
    const int32_t count = paragraphs.getCount();
    const bool currentEnabled = selectedParagraph >= 0 && selectedParagraph < count
                                && !paragraphs[selectedParagraph]->isDisabled;
    int32_t target = index;
    if (index < 0 || index >= count)
        target = -1;
    else if (paragraphs[index]->isDisabled)
        target = currentEnabled ? selectedParagraph : -1;
    if (!selectionEnabled || target == selectedParagraph)
        return false;
    invalidateParagraph(selectedParagraph);
    selectedParagraph = target;
    invalidateParagraph(target);
    return true;
}

void CTextEditor::selectParagraphAt(double y)
{
    // Separators are included in the lookup here and then refused by the test on the paragraph's
    // text.
    const CTextLine* line = findLineAtY(true, y);
    if (line == nullptr)
        return;
    const int32_t index = int32_t(line->paragraphIndex);
    const CTextParagraph& p = getParagraph(index);
    if (p.isDisabled || p.text == separatorRowText)
        return;
    selectParagraph(index);
    // A click on an item ends a select-all the focus left pending.
    selectAllPending = false;
}

// A point that hits no line counts as disabled too.
bool CTextEditor::isDisabledAt(double y)
{
    const CTextLine* line = findLineAtY(false, y);
    return line == nullptr || getParagraph(int32_t(line->paragraphIndex)).isDisabled;
}

// ---------------------------------------------------------------------------------------------
// Editing

namespace {

// Text order of two places; equal places give false, so callers do not swap them.
bool before(int32_t pa, int32_t ia, int32_t pb, int32_t ib) noexcept
{
    return pa < pb || (pa == pb && ia < ib);
}

} // namespace

CTextEditor::~CTextEditor()
{
    snapshots.clear();
}

CString CTextEditor::displayText(int32_t paragraph) const
{
    return getParagraph(paragraph).text;
}

// Invalidates before and after the change, since the paragraph's band may have another height or
// place once laid out again.
void CTextEditor::setDisplayText(int32_t paragraph, const CString& text)
{
    updateLayout();
    invalidateParagraph(paragraph);
    setParagraphTextIfChanged(paragraph, text);
    updateLayout();
    invalidateParagraph(paragraph);
}

// Brings a place into range, carrying an index beyond either end into the neighbouring paragraphs.
// A paragraph break counts as one step. The paragraph is clamped first, and at the ends of the
// text the index is clamped as well.
void CTextEditor::normalizePosition(int32_t& paragraph, int32_t& index)
{
    updateLayout();
    const int32_t count = paragraphs.getCount();
    if (count == 0) {
        paragraph = 0;
        index = 0;
        return;
    }
    paragraph = paragraph < 0 ? 0 : (paragraph >= count ? count - 1 : paragraph);
    while (index < 0) {
        if (paragraph == 0) {
            index = 0;
            break;
        }
        --paragraph;
        // With paragraphs "abc" and "de", index -1 in the second becomes -1 + 3 + 1 = 3, the end
        // of the first.
        index += paragraphs[paragraph]->text.length() + 1;
    }
    for (;;) {
        const int32_t length = paragraphs[paragraph]->text.length();
        if (index <= length)
            break;
        if (paragraph == count - 1) {
            index = length;
            break;
        }
        // The reverse: index 5 in "abc" becomes 5 - 4 = 1 in the next paragraph.
        index -= length + 1;
        ++paragraph;
    }
}

// Finds the last line of the paragraph that starts at or before the index, so an index where the
// text wraps belongs to the later line. An index before the first start still gives the first
// line.
CTextLine* CTextEditor::lineOfIndex(int32_t paragraph, int32_t index)
{
    updateLayout();
    if (paragraph < 0 || paragraph >= paragraphs.getCount())
        return nullptr;
    const CTextParagraph& p = *paragraphs[paragraph];
    CTextLine* found = nullptr;
    for (CTextLine* line : p.lines) {
        if (found != nullptr && int64_t(line->startIndex) > int64_t(index))
            break;
        found = line;
    }
    return found;
}

// Normalises the place, then derives its x and y from the line that holds it. The layout must
// match the text, which the calls below see to through updateLayout.
void CTextEditor::setPosition(int32_t paragraph, int32_t index, CTextPosition& position, bool setPreferred,
                              bool preferEarlier)
{
    normalizePosition(paragraph, index);
    position.paragraph = paragraph;
    position.index = index;
    const CTextLine* line = lineOfIndex(paragraph, index);
    if (line == nullptr) {
        // The value -1000 marks a place without a line; drawing and key handling test for a
        // negative y.
        position.y = -1000.0;
        position.x = 0.0;
        if (setPreferred)
            position.preferredX = 0.0;
        return;
    }
    position.y = line->y;
    const int32_t n = line->characters.getCount();
    // If no character reaches the index, the place is after the last one.
    int32_t k = n;
    if (preferEarlier) {
        // Before the character at the index, else after the last one before it: an index
        // inside a tag snaps back.
        k = 0;
        for (int32_t j = 0; j < n; ++j) {
            const int64_t source = line->characters[j].sourceIndex;
            if (source < index)
                k = j + 1;
            else
                break;
        }
    } else {
        for (int32_t j = 0; j < n; ++j) {
            if (int64_t(line->characters[j].sourceIndex) >= index) {
                k = j;
                break;
            }
        }
    }
    // Adds up the widths before character k, with the justification share on spaces: line x 10, a
    // glyph of 8 and a space of 4 with 2 extra give 24.
    double x = line->x;
    for (int32_t j = 0; j < k; ++j) {
        const CTextChar& c = line->characters[j];
        x += c.width + (c.isSpace ? line->justifySpace : 0.0);
    }
    if (k < n)
        position.index = int32_t(line->characters[k].sourceIndex);
    else if (preferEarlier && n > 0)
        position.index = std::max(index, int32_t(line->characters[n - 1].sourceIndex) + 1);
    position.x = x;
    if (setPreferred)
        position.preferredX = x;
}

// Goes from a pixel to a place on the line. A point counts as after a character once it reaches
// the middle: with characters 10 wide from x 0, 14 gives index 1 and 16 gives index 2.
void CTextEditor::setPositionFromX(const CTextLine* line, CTextPosition& position, bool setPreferred, double x)
{
    if (line == nullptr) {
        position.y = -1000.0;
        return;
    }
    double running = line->x;
    const int32_t n = line->characters.getCount();
    int32_t k = 0;
    while (k < n) {
        const CTextChar& c = line->characters[k];
        if (running + c.width * 0.5 > x)
            break;
        running += c.width + (c.isSpace ? line->justifySpace : 0.0);
        ++k;
    }
    position.paragraph = int32_t(line->paragraphIndex);
    // Past the end, the index is one after the last character's source index; a line without
    // characters uses its own start.
    position.index = k < n ? int32_t(line->characters[k].sourceIndex)
                           : (n > 0 ? int32_t(line->characters[n - 1].sourceIndex) + 1 : int32_t(line->startIndex));
    position.x = std::max(running, 0.0);
    position.y = line->y;
    if (setPreferred)
        position.preferredX = position.x;
}

// Uses the coordinates stored in the caret, so it has to run before they are overwritten to erase
// the old place.
void CTextEditor::repaintCaret()
{
    if (owner == nullptr || caret.y < 0.0)
        return;
    const CTextLine* line = lineOfIndex(caret.paragraph, caret.index);
    owner->invalidateTextRect(caret.x, caret.y, 2.0, line != nullptr ? line->height : 0.0);
}

void CTextEditor::repaintAll()
{
    // Reaches 4 pixels beyond both sides and 1 below the text.
    if (owner != nullptr)
        owner->invalidateTextRect(-4.0, 0.0, availableWidth + 8.0, textHeight + 1.0);
}

// Translates the caret into the line number and x used for drawing; -1 stands for no line.
void CTextEditor::placeDrawnCaret()
{
    cursorLine = -1;
    cursorX = caret.x;
    if (caret.y < 0.0)
        return;
    const CTextLine* line = lineOfIndex(caret.paragraph, caret.index);
    for (int32_t i = 0; i < lineIndex.getCount(); ++i) {
        if (lineIndex[i] == line) {
            cursorLine = i;
            break;
        }
    }
}

// The first repaint covers the old place and the second the new one, so the assignment must stay
// between them.
void CTextEditor::moveCaret(const CTextPosition& to)
{
    repaintCaret();
    caret = to;
    placeDrawnCaret();
    repaintCaret();
}

// Also resets preferredX, so later vertical moves aim at the new column.
void CTextEditor::setCaret(int32_t paragraph, int32_t index)
{
    CTextPosition position = caret;
    setPosition(paragraph, index, position, true, false);
    moveCaret(position);
}

// Recomputes the coordinates of the caret and both selection ends from their paragraph and index,
// which stay meaningful when a new layout moves the lines.
void CTextEditor::refreshCursor()
{
    if (caret.y == -1.0)
        return;
    const double preferred = caret.preferredX;
    // Paragraph and index are passed by value, so the same position can serve as source and
    // result.
    setPosition(caret.paragraph, caret.index, caret, false, false);
    caret.preferredX = preferred;
    setPosition(selectionStart.paragraph, selectionStart.index, selectionStart, false, false);
    setPosition(selectionEnd.paragraph, selectionEnd.index, selectionEnd, false, false);
    placeDrawnCaret();
    updateSelectionRects();
}

void CTextEditor::showCursor(bool selectAllText, bool pending)
{
    isCursorVisible = true;
    // Makes the next blinkCursor call leave the caret visible.
    skipNextBlink = true;
    cancelled = false;
    // Only the exact value -1 counts as not yet placed; a caret at -1000 was placed and found no
    // line.
    if (caret.y == -1.0) {
        // A field that gets the focus shows its caret at the end of its text.
        updateLayout();
        const int32_t last = paragraphs.getCount() - 1;
        CTextPosition position;
        if (last >= 0)
            setPosition(last, paragraphs[last]->text.length(), position, true, false);
        else
            position.y = -1000.0;
        caret = position;
        selectionStart = caret;
        selectionEnd = caret;
        placeDrawnCaret();
    }
    repaintCaret();
    if (selectAllText && !readOnly) {
        // While this is set, trackPointer ignores drags and pressAt selects the whole text after
        // placing the caret.
        selectAllPending = pending;
        selectAll(true);
    }
}

void CTextEditor::hideCursor()
{
    // Has to come before the reset, which loses the place to repaint. clearSelection then
    // collapses the selection onto the reset caret.
    repaintCaret();
    isCursorVisible = false;
    caret = CTextPosition{};
    cursorLine = -1;
    clearSelection();
}

void CTextEditor::blinkCursor()
{
    if (skipNextBlink) {
        skipNextBlink = false;
        return;
    }
    isCursorVisible = !isCursorVisible;
    repaintCaret();
}

// Collapses onto the current caret, so a caller that moves the caret must do that first.
void CTextEditor::clearSelection()
{
    repaintAll();
    selectionStart = caret;
    selectionEnd = caret;
    updateSelectionRects();
}

void CTextEditor::extendSelectionTo(const CTextPosition& position)
{
    selectionEnd = position;
    updateSelectionRects();
    repaintAll();
}

void CTextEditor::selectAll(bool moveCaretToEnd)
{
    updateLayout();
    if (moveCaretToEnd) {
        CTextPosition position = caret;
        const CTextLine* first = lineIndex.isEmpty() ? nullptr : lineIndex[0];
        if (first != nullptr) {
            // An x beyond every character puts the caret after the last one of this line.
            setPositionFromX(first, position, true, 1e300);
        } else {
            position.y = -1000.0;
        }
        if (!position.samePlace(caret) || position.y != caret.y) {
            moveCaret(position);
            clearSelection();
        }
    }
    const int32_t last = paragraphs.getCount() - 1;
    if (last < 0)
        return;
    // The selection ends are set directly and the caret stays where it is.
    setPosition(0, 0, selectionStart, false, false);
    setPosition(last, paragraphs[last]->text.length(), selectionEnd, false, false);
    updateSelectionRects();
    repaintAll();
}

// Covers the selection with at most three rectangles: the rest of the first line, the full-width
// band between, and the start of the last line. They are emptied first, so a collapsed, read-only
// or unplaced selection draws nothing.
void CTextEditor::updateSelectionRects()
{
    for (Rect& r : selectionRects)
        r = Rect{};
    if (readOnly || !hasSelection() || selectionStart.y < 0.0 || selectionEnd.y < 0.0)
        return;
    CTextPosition a = selectionStart;
    CTextPosition b = selectionEnd;
    // A backward selection has its end before its start. Only the copies are swapped, so the
    // anchor is kept.
    if (before(b.paragraph, b.index, a.paragraph, a.index))
        std::swap(a, b);
    const CTextLine* la = lineOfIndex(a.paragraph, a.index);
    const CTextLine* lb = lineOfIndex(b.paragraph, b.index);
    if (la == nullptr || lb == nullptr)
        return;
    if (la == lb) {
        selectionRects[0] = Rect{a.x, la->y, b.x - a.x + 1.0, la->height};
        return;
    }
    selectionRects[0] = Rect{a.x, la->y, availableWidth - a.x, la->height};
    selectionRects[2] = Rect{0.0, lb->y, b.x + 1.0, lb->height};
    // A first line from 0 to 20 and a last line at 60 leave a band 40 high; adjacent lines leave
    // one of height 0.
    const double gap = lb->y - (la->y + la->height);
    if (gap >= 0.0)
        selectionRects[1] = Rect{0.0, la->y + la->height, availableWidth, gap};
}

// ---- text changes

void CTextEditor::insertChar(uint32_t code, int32_t advance)
{
    updateLayout();
    const int32_t p = caret.paragraph;
    if (p < 0 || p >= paragraphs.getCount())
        return;
    const CString text = displayText(p);
    // At the limit the character is dropped without a report; a limit of 0 means none.
    if (maxParagraphLength >= 1 && uint32_t(text.length()) >= maxParagraphLength)
        return;
    // The caret may hold an index beyond the text, so it is clamped before cutting.
    const int32_t i = std::clamp(caret.index, 0, text.length());
    CString next = text.mid(0, i);
    next.appendCodePoint(code);
    next.append(text.mid(i));
    setDisplayText(p, next);
    setCaret(p, i + advance);
}

// Inserts as much as the length limit allows: limit 10 with 8 characters present takes the first 2
// of 5. Without advance the caret stays in front of the new text.
void CTextEditor::insertText(const CString& text, bool advance)
{
    updateLayout();
    const int32_t p = caret.paragraph;
    if (p < 0 || p >= paragraphs.getCount())
        return;
    const CString current = displayText(p);
    const int64_t limit = maxParagraphLength > 0 ? int64_t(maxParagraphLength) : 999999999;
    const int64_t room = limit - current.length();
    if (room <= 0)
        return;
    const int32_t n = int32_t(std::min<int64_t>(text.length(), room));
    const int32_t i = std::clamp(caret.index, 0, current.length());
    CString next = current.mid(0, i);
    next.append(text.mid(0, n));
    next.append(current.mid(i));
    setDisplayText(p, next);
    setCaret(p, advance ? i + n : i);
}

void CTextEditor::splitParagraph()
{
    updateLayout();
    const int32_t p = caret.paragraph;
    if (p < 0 || p >= paragraphs.getCount())
        return;
    const CString text = displayText(p);
    const int32_t i = std::clamp(caret.index, 0, text.length());
    setDisplayText(p, text.mid(0, i));
    // The text after the caret becomes the next paragraph; the layout must know it before setCaret
    // can place the caret there.
    insertParagraph(p + 1, text.mid(i));
    updateLayout();
    repaintAll();
    setCaret(p + 1, 0);
}

// Takes its ends in either order and outside their paragraph. Backspace at the start of a
// paragraph passes index -1, which normalises to the end of the previous one, so the two
// paragraphs are joined and the caret lands at the seam.
void CTextEditor::deleteRange(int32_t pa, int32_t ia, int32_t pb, int32_t ib)
{
    normalizePosition(pa, ia);
    normalizePosition(pb, ib);
    if (before(pb, ib, pa, ia)) {
        std::swap(pa, pb);
        std::swap(ia, ib);
    }
    // Built before anything is removed, because the tail comes from a paragraph the loop deletes.
    CString joined = displayText(pa).mid(0, ia);
    joined.append(displayText(pb).mid(ib));
    repaintAll();
    // Runs from the last paragraph down so that the remaining indices stay valid.
    for (int32_t p = pb; p > pa; --p)
        removeParagraph(p);
    setDisplayText(pa, joined);
    repaintAll();
    setCaret(pa, ia);
}

// A negative n deletes before the index, as deleteRange puts the ends in order.
void CTextEditor::deleteChars(int32_t paragraph, int32_t index, int32_t n)
{
    if (n == 0)
        return;
    deleteRange(paragraph, index, paragraph, index + n);
}

void CTextEditor::deleteSelection(bool snapshotFirst)
{
    // Saved even when nothing is selected, because callers go on to insert text and need the state
    // before it.
    if (snapshotFirst)
        saveSnapshot();
    if (hasSelection())
        deleteRange(selectionStart.paragraph, selectionStart.index, selectionEnd.paragraph, selectionEnd.index);
    clearSelection();
}

// Returns the signed distance to the next word place, not an index. Results beyond the paragraph
// are meant for normalizePosition, which carries them into a neighbour.
int32_t CTextEditor::wordStep(int32_t paragraph, int32_t index, int32_t direction)
{
    normalizePosition(paragraph, index);
    const CString text = displayText(paragraph);
    const int32_t length = text.length();
    int32_t i = index;
    if (direction > 0) {
        // Stops one past the next space, or at the end: in "ab cd" index 0 steps 3, and index 3
        // steps 2. At the very end the result is 1, into the next paragraph.
        while (i < length - 1 && text.charAt(i) != ' ')
            ++i;
        ++i;
        return i - index;
    }
    // Spaces right before the place are passed first, so that repeated steps move on.
    i = index - 1;
    while (i >= 1 && i < length && text.charAt(i) == ' ')
        --i;
    while (i >= 1 && text.charAt(i) != ' ')
        --i;
    // Without a space before the word the step must reach index 0: from index 3 in "ab cd" this
    // gives -3, and from index 0 it gives -1, into the previous paragraph.
    if (i < 1)
        --i;
    return i + 1 - index;
}

// ---- clipboard

CString CTextEditor::selectedText()
{
    CString out;
    if (!hasSelection() || selectionStart.y < 0.0 || selectionEnd.y < 0.0)
        return out;
    int32_t pa = selectionStart.paragraph, ia = selectionStart.index;
    int32_t pb = selectionEnd.paragraph, ib = selectionEnd.index;
    normalizePosition(pa, ia);
    normalizePosition(pb, ib);
    if (before(pb, ib, pa, ia)) {
        std::swap(pa, pb);
        std::swap(ia, ib);
    }
    if (pa == pb)
        return displayText(pa).mid(ia, ib - ia);
    // Across paragraphs, a line feed inside one is written as [BR], so that pasteText can tell it
    // from a paragraph break.
    const CString br("[BR]");
    const CString lf("\n");
    for (int32_t p = pa; p <= pb; ++p) {
        const CString text = displayText(p);
        CString part = p == pa ? text.mid(ia) : (p == pb ? text.mid(0, ib) : text);
        part.replaceAll(lf, br);
        if (p > pa)
            out.append(CString("\r\n"));
        out.append(part);
    }
    return out;
}

void CTextEditor::copySelection()
{
    const CString text = selectedText();
    // An empty selection leaves the clipboard as it was.
    if (!text.isEmpty())
        setClipboardText(text);
}

void CTextEditor::paste()
{
    CString text;
    getClipboardText(text);
    pasteText(text);
}

void CTextEditor::pasteText(const CString& text)
{
    CPtrArray<CString> parts;
    {
        CString filtered;
        for (int32_t i = 0; i < text.length(); ++i) {
            const uint32_t c = text.charAt(i);
            // Filtering comes before the split, so an accept set without the line feed makes the
            // whole text arrive as one part.
            if (acceptedChars.isEmpty() || (c >= 1 && c <= 0xDFFF && acceptedChars.contains(int32_t(c))))
                filtered.appendCodePoint(c);
        }
        filtered.split(parts, '\n', true, true);
    }
    const CString cr("\r");
    const CString br("[BR]");
    const CString lf("\n");
    for (CString* part : parts) {
        // Most lines hold neither: no new string for them.
        if (part->find(cr) >= 0)
            part->replaceAll(cr, CString());
        // Done after the split, so these line feeds stay inside their paragraph.
        if (part->find(br) >= 0)
            part->replaceAll(br, lf);
    }
    if (parts.getCount() <= 1) {
        if (parts.getCount() == 1)
            insertText(*parts[0], true);
        clearSelection();
        return;
    }
    updateLayout();
    const int32_t p = caret.paragraph;
    if (p < 0 || p >= paragraphs.getCount()) {
        clearSelection();
        return;
    }
    // The result of inserting each line and splitting after it, built whole and laid out once:
    // the paragraph keeps its text before the caret and takes the first line, the lines between
    // become paragraphs of their own, and the last one goes in front of the text after the caret.
    // Each line is cut to the room its paragraph leaves under the field's length limit.
    const CString current = displayText(p);
    const int32_t i = std::clamp(caret.index, 0, current.length());
    const CString tail = current.mid(i);
    const int64_t limit = maxParagraphLength > 0 ? int64_t(maxParagraphLength) : 999999999;
    auto cutTo = [](CString& part, int64_t room) {
        if (part.length() > room)
            part = part.mid(0, int32_t(std::max<int64_t>(room, 0)));
    };
    CString first = current.mid(0, i);
    // Allows for the whole current text. With limit 10, 6 characters and the caret at 4, the first
    // line keeps 4 characters and the later ones 8, leaving room for the tail of 2.
    cutTo(*parts[0], limit - current.length());
    first.append(*parts[0]);
    // From here on parts holds just the paragraphs to insert; there is at least one, since a
    // single part was handled above.
    parts.removeAt(0);
    for (CString* part : parts)
        cutTo(*part, limit - tail.length());
    const int32_t last = parts.getCount();
    // Taken before the tail is appended: pasting "x" and "y" as two lines at index 2 of "abcd"
    // gives "abx" and "ycd" with the caret after the y.
    const int32_t caretIndex = parts.last()->length();
    parts.last()->append(tail);
    repaintAll();
    setParagraphTextIfChanged(p, first);
    insertParagraphs(p + 1, parts);
    updateLayout();
    repaintAll();
    setCaret(p + last, caretIndex);
    clearSelection();
}

// ---- undo

int32_t CTextEditor::lineNumberOf(const CTextLine* line) const
{
    // Counts the lines before this one; both the first line and null give 0.
    int32_t n = 0;
    for (const CTextLine* l = line != nullptr ? line->previous : nullptr; l != nullptr; l = l->previous)
        ++n;
    return n;
}

void CTextEditor::saveSnapshot()
{
    updateLayout();
    // Entries after undoIndex are dropped first, so a new snapshot always becomes the newest.
    snapshots.resize(undoIndex + 1);
    Snapshot* s = snapshots.addNew();
    s->caret = caret;
    s->caretLineNumber = lineNumberOf(lineOfIndex(caret.paragraph, caret.index));
    for (const CTextParagraph* p : paragraphs)
        s->texts.add(p->text);
    undoIndex = snapshots.getCount() - 1;
}

void CTextEditor::restoreSnapshot(const Snapshot& snapshot)
{
    // Paragraphs are rebuilt from their texts alone. The layout has to follow before the caret can
    // be placed.
    clearParagraphs();
    for (const CString* text : snapshot.texts)
        addParagraph(*text);
    updateLayout();
    CTextPosition position = snapshot.caret;
    setPosition(position.paragraph, position.index, position, true, false);
    const CTextLine* line = lineIndex.isEmpty() ? nullptr : lineIndex[0];
    // Walks to the line the caret was on; if the layout now has fewer lines, the caret is marked
    // as having no place.
    for (int32_t n = 0; line != nullptr && n < snapshot.caretLineNumber; ++n)
        line = line->next;
    if (line == nullptr)
        position.y = -1000.0;
    caret = position;
    placeDrawnCaret();
    clearSelection();
    repaintAll();
}

// The history holds the state before each change; the state after the newest change is saved
// by the first undo, so that redo can walk forward to it again.
void CTextEditor::undo()
{
    if (undoIndex < 0)
        return;
    if (undoIndex == snapshots.getCount() - 1) {
        // saveSnapshot moves undoIndex to the new entry, so the old value is put back. With
        // snapshots 0 and 1, the first undo saves 2, restores 1 and leaves undoIndex at 0.
        const int32_t keep = undoIndex;
        saveSnapshot();
        undoIndex = keep;
    }
    restoreSnapshot(*snapshots[undoIndex]);
    --undoIndex;
}

void CTextEditor::redo()
{
    // The entry to redo is two past undoIndex, as the one between holds the state on screen. With
    // three entries and undoIndex 0, redo restores entry 2.
    if (undoIndex + 2 >= snapshots.getCount())
        return;
    ++undoIndex;
    restoreSnapshot(*snapshots[undoIndex + 1]);
}

// ---- pointer and keys

void CTextEditor::pressAt(bool selectAllText, double x, double y)
{
    const CTextLine* line = findLineAtY(false, y);
    if (line == nullptr || getParagraph(int32_t(line->paragraphIndex)).isDisabled)
        return;
    if (!readOnly) {
        if (selectAllText) {
            selectAll(true);
        } else {
            CTextPosition position = caret;
            setPositionFromX(line, position, true, x);
            moveCaret(position);
            clearSelection();
        }
    }
    // Runs after the caret is placed and replaces the collapsed selection, leaving the caret at
    // the click.
    if (selectAllPending)
        selectAll(false);
}

// Has to follow moveCaret: with shift the selection's end goes to the new caret, otherwise the
// selection collapses onto it.
void CTextEditor::afterCaretMove(bool shift)
{
    if (shift)
        extendSelectionTo(caret);
    else
        clearSelection();
}

// Handles one character or key code. finish becomes true only for Escape, which also sets
// cancelled. Read-only text ignores keys but still shows the caret.
void CTextEditor::onKey(uint32_t code, bool command, bool shift, bool& finish)
{
    finish = false;
    isCursorVisible = true;
    skipNextBlink = true;
    if (code < 1 || readOnly)
        return;
    // Characters beyond the BMP come whole (the window layer never splits them into surrogates);
    // the private key codes sit in between, 0xE000 to 0xFFFF.
    const bool isChar = code < 0xE000 || (code >= 0x10000 && code <= 0x10FFFF);
    if (code >= 0xD800 && code <= 0xDFFF)
        return; // a lone surrogate is no character
    if (isChar && !acceptsChar(code))
        return;
    updateLayout();
    // The vertical moves below use the caret's line without a null test and rely on this check.
    if (caret.y < 0.0 || lineOfIndex(caret.paragraph, caret.index) == nullptr)
        return;
    // Undo and redo leave before the history is cut further down, which would drop the entries
    // redo needs.
    if (code == KeyUndo) {
        undo();
        return;
    }
    if (code == KeyRedo) {
        redo();
        return;
    }
    // Puts the anchor at the caret, so that a following move with shift selects from here.
    if (!hasSelection()) {
        selectionStart = caret;
        selectionEnd = caret;
    }
    // A change after an undo starts a new history: what could have been redone is gone.
    const bool changes = isChar || code == KeyDelete || code == KeyBackspace || code == KeyTab
                         || code == KeyReturn || code == KeyCut || code == KeyPaste;
    // Most characters take no snapshot, so the cut cannot be left to saveSnapshot.
    if (changes && undoIndex + 1 < snapshots.getCount())
        snapshots.resize(undoIndex + 1);
    if (isChar) {
        // Saving before each space makes an undo take back typing in pieces of about a word.
        if (code == ' ')
            saveSnapshot();
        deleteSelection(false);
        insertChar(code, 1);
        clearSelection();
        return;
    }
    CTextPosition position = caret;
    switch (code) {
    case KeyEscape:
        cancelled = true;
        finish = true;
        clearSelection();
        return;
    case KeyDelete:
    case KeyBackspace: {
        saveSnapshot();
        if (hasSelection()) {
            deleteSelection(false);
            return;
        }
        const int32_t direction = code == KeyDelete ? 1 : -1;
        // Negative for backspace; with command the distance reaches to the word place instead of
        // one character.
        const int32_t n = command ? wordStep(caret.paragraph, caret.index, direction) : direction;
        deleteChars(caret.paragraph, caret.index, n);
        clearSelection();
        return;
    }
    case KeyTab:
        // One snapshot covers both the deletion and the insertion, so a single undo reverts them
        // together.
        deleteSelection(true);
        insertText(CString("    "), true);
        clearSelection();
        return;
    case KeyReturn:
        deleteSelection(true);
        // With command the line feed stays inside the paragraph; otherwise a new paragraph starts.
        if (command)
            insertChar('\n', 1);
        else
            splitParagraph();
        clearSelection();
        return;
    case KeyHome:
    case KeyEnd: {
        const CTextLine* line = lineOfIndex(caret.paragraph, caret.index);
        // With command the move goes to the first or last line of the whole text.
        if (command && !lineIndex.isEmpty())
            line = code == KeyHome ? lineIndex[0] : lineIndex[lineIndex.getCount() - 1];
        setPositionFromX(line, position, true, code == KeyHome ? 0.0 : availableWidth);
        moveCaret(position);
        afterCaretMove(shift);
        return;
    }
    case KeyUp:
    case KeyDown:
    case KeyPageUp:
    case KeyPageDown: {
        const int32_t n = code == KeyUp ? -1 : code == KeyDown ? 1 : code == KeyPageUp ? -10 : 10;
        const CTextLine* line = lineOfIndex(caret.paragraph, caret.index);
        // With no line further up the caret goes to the start of its line, and with none further
        // down to the end.
        if (n < 0 && line->previous == nullptr) {
            setPositionFromX(line, position, true, 0.0);
        } else if (n > 0 && line->next == nullptr) {
            setPositionFromX(line, position, true, availableWidth);
        } else {
            for (int32_t k = 0; k < std::abs(n); ++k) {
                const CTextLine* step = n < 0 ? line->previous : line->next;
                // A page of 10 lines stops at the last one there is: with 3 lines below, it moves
                // 3.
                if (step == nullptr)
                    break;
                line = step;
            }
            // Aims at the remembered column without changing it, so passing a short line does not
            // lose the column.
            setPositionFromX(line, position, false, caret.preferredX);
        }
        moveCaret(position);
        afterCaretMove(shift);
        return;
    }
    case KeyLeft:
    case KeyRight: {
        const int32_t direction = code == KeyLeft ? -1 : 1;
        const int32_t delta = command ? wordStep(caret.paragraph, caret.index, direction) : direction;
        // The sum may leave the paragraph; setPosition normalises it, so a step right at the end
        // enters the next paragraph.
        setPosition(caret.paragraph, caret.index + delta, position, true, direction < 0);
        moveCaret(position);
        isCursorVisible = true;
        afterCaretMove(shift);
        return;
    }
    case KeySelectAll:
        selectAll(true);
        return;
    case KeyCut:
        // Copying must come first, since the deletion collapses the selection.
        copySelection();
        deleteSelection(true);
        return;
    case KeyCopy:
        copySelection();
        return;
    case KeyPaste:
        // The snapshot is taken here, before the selection goes; paste itself saves none.
        deleteSelection(true);
        paste();
        repaintAll();
        return;
    default:
        return;
    }
}

} // namespace zel
