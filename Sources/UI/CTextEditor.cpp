#include "UI/CTextEditor.h"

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
    if (y >= line->y + line->height)
        return nullptr;
    if (!includeSeparators && line->holdsSeparator())
        return nullptr;
    return line;
}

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

void CTextEditor::invalidateParagraph(int32_t index)
{
    if (owner == nullptr || index < 0 || index >= paragraphs.getCount())
        return;
    const CTextParagraph& p = *paragraphs[index];
    owner->invalidateTextRect(0.0, p.startY, availableWidth, p.height);
}

void CTextEditor::trackPointer(bool /*extend*/, double x, double y)
{
    if (!hoverEnabled)
        return;
    int32_t hovered = -1;
    if (x >= 0.0 && x <= availableWidth) {
        if (const CTextLine* line = findLineAtY(false, y)) {
            const int32_t index = int32_t(line->paragraphIndex);
            if (!getParagraph(index).isDisabled)
                hovered = index;
        }
    }
    if (hovered == hoveredParagraph)
        return;
    invalidateParagraph(hoveredParagraph);
    hoveredParagraph = hovered;
    invalidateParagraph(hovered);
}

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
    const CTextLine* line = findLineAtY(true, y);
    if (line == nullptr)
        return;
    const int32_t index = int32_t(line->paragraphIndex);
    const CTextParagraph& p = getParagraph(index);
    if (p.isDisabled || p.text == separatorRowText)
        return;
    selectParagraph(index);
    // Selecting the text again for a pending select-all comes with editing.
    selectAllPending = false;
}

bool CTextEditor::isDisabledAt(double y)
{
    const CTextLine* line = findLineAtY(false, y);
    return line == nullptr || getParagraph(int32_t(line->paragraphIndex)).isDisabled;
}

} // namespace zel
