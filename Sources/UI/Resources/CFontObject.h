#pragma once

#include <cstdint>

#include "Core/CObject.h"
#include "Other/CFont.h"
#include "UI/Resources/CDeferredDataSet.h"

namespace zel {

// A typeface in the object tree (tag "font"): up to five fonts, one per style, each loaded from
// the resource named by the "file" of a child marked "is-font-style". Text falls back to the
// regular font for a style that is missing. An embedded font is read when something first asks
// for it (see CDeferredDataSet).
class CFontObject : public CObject {
public:
    enum Style : int32_t { bold = 0, boldItalic = 1, italic = 2, regular = 3, superscript = 4, styleCount = 5 };

    CFontObject() = default;
    ~CFontObject() override;

    // Builds the style table from the children in their order. The first child that fails (an
    // unknown style name, a load error) stops it; styles loaded before it stay.
    CError* initChilds() override;

    // Null for a style without a font or an index outside 0 .. 4; reads a pending embedded font.
    CFont* getFont(int32_t style) const;

    // The style index of a child name ("bold", "bold-italic", "italic", "regular",
    // "superscript"), or -1.
    static int32_t styleOf(const CString& name) noexcept;

private:
    CDeferredDataSet fonts[styleCount];
};

} // namespace zel
