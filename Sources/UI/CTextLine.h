#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CZelMemAllocator.h"
#include "UI/CTextChar.h"

namespace zel {

// One wrapped line of a paragraph. Lengths are device pixels at the layout's scale.
class CTextLine : public CZelMemAllocator {
public:
    // Whether the line holds the separator rule; such a line is not aligned and a lookup
    // without separators passes over it.
    bool holdsSeparator() const noexcept
    {
        for (const CTextChar& c : characters)
            if (c.isSeparator)
                return true;
        return false;
    }

    CArray<CTextChar> characters;
    // Final height after the layout pass.
    double height = 0.0;
    // Height from wrapping: ascent + descent, or a taller inline image.
    double naturalHeight = 0.0;
    // Neighbours across paragraph borders, set by the layout pass.
    CTextLine* next = nullptr;
    CTextLine* previous = nullptr;
    // Index in the working text of the line's first character.
    uint32_t startIndex = 0;
    uint32_t paragraphIndex = 0;
    // Left edge from the alignment, in text coordinates.
    double x = 0.0;
    // Top, set by the layout pass.
    double y = 0.0;
    // Downward shift of the text of a line made taller by an image.
    double baselineOffset = 0.0;
    // Sum over the characters of width + 1.
    double width = 0.0;
    // Extra width of every space of a justified line that ended by a wrap.
    double justifySpace = 0.0;
};

} // namespace zel
