#pragma once

#include "Core/CPtrArray.h"
#include "Core/CString.h"
#include "Core/CZelMemAllocator.h"
#include "UI/CTextLine.h"

namespace zel {

// One paragraph of a text model: its texts and the lines it is wrapped into.
class CTextParagraph : public CZelMemAllocator {
public:
    // State names of the paragraph's inline images, referred to by its characters.
    CPtrArray<CString> imageStates;
    // Sum of its lines' final heights.
    double height = 0.0;
    // The source text began with "[N/A]": an item that is not available.
    bool isDisabled = false;
    CPtrArray<CTextLine> lines;
    double startY = 0.0;
    // The source text without "[N/A]", cut to the model's max paragraph length.
    CString text;
    // The text as it was set.
    CString sourceText;
};

} // namespace zel
