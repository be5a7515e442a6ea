#pragma once

#include <cstdint>

namespace zel {

class CImage;

// One laid-out glyph or inline image of a line. Kept at 48 bytes: a line holds one inline and
// the rest in one pool block.
struct CTextChar {
    // 0 text colour, 1 first highlight ("C1"), 2 second highlight ("C2").
    uint32_t colorIndex = 0;
    // The font's glyph image, or the inline image.
    CImage* image = nullptr;
    // Index into the paragraph's image states; -1 for none.
    int32_t stateIndex = -1;
    // Advance in pixels; wrapping places the next character at width + 1.
    double width = 0.0;
    bool hasNoState = true;
    bool isGlyph = true;
    // The horizontal rule "is.button#HR".
    bool isSeparator = false;
    bool isSpace = false;
    // Index of the character in the paragraph's working text.
    uint32_t sourceIndex = 0;
    // Vertical offset of the glyph or image inside its line, in pixels.
    double shiftY = 0.0;
};

static_assert(sizeof(CTextChar) == 48, "a text character is a 48-byte record");

} // namespace zel
