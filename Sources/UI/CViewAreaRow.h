#pragma once

#include <cstdint>

#include "UI/CViewAreaValue.h"

namespace zel {

// One row of inline children of an area: the children first..last (hidden and non-inline
// ones between them belong to no row) and four values owned by the area.
struct CViewAreaRow {
    int32_t first;
    int32_t last;
    int32_t length; // sum of the outer extents along the row
    CViewAreaValue* lengthValue;
    int32_t thickness; // greatest outer extent across the row
    CViewAreaValue* thicknessValue;
    int32_t compactLength; // as length, without children measured against the parent
    CViewAreaValue* compactLengthValue;
    int32_t compactThickness;
    CViewAreaValue* compactThicknessValue;
};

} // namespace zel
