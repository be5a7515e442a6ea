#pragma once

#include "Core/CCreatorRegistry.h"
#include "Core/CObject.h"
#include "UI/CDynListColorSwatch.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicPalette.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"

namespace zel {

// The creators a palette document needs on its own, for the build tool that bakes the palette's
// defaults and for tests and benchmarks that load a palette without the product's whole table
// (the product's table holds the same rows).
inline const CCreatorTableRow* paletteCreatorRows() noexcept
{
    static const CCreatorTableRow table[] = {
        {"core:object", &createObjectOf<CObject>, &CObject::declareAttributes},
        {"ui:color-swatch", &createObjectOf<CDynListColorSwatch>, &CObject::declareAttributes},
        {"ui:dynamic-color", &createObjectOf<CDynamicColor>, &CDynamicColor::declareAttributes},
        {"ui:dynamic-palette", &createObjectOf<CDynamicPalette>, &CDynamicPalette::declareAttributes},
        {"ui:ui-param", &createObjectOf<CUIParam>, &CUIParam::declareAttributes},
        {"ui:value-list-manual", &createObjectOf<CValueList>, &CValueList::declareAttributes},
        {"", nullptr, nullptr},
    };
    return table;
}

} // namespace zel
