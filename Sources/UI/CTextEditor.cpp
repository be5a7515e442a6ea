#include "UI/CTextEditor.h"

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

} // namespace zel
