#pragma once

#include <cstdint>

#include "Core/CString.h"
#include "UI/CView.h"
#include "UI/EventParams.h"

namespace zel {

// Title of the separator line in the preset lists.
inline constexpr const char* kPresetListSeparator = "[IMG=is.button#HR:Action]";

// An alignment attribute: 1 for the far edge's name, 0 for "center", -1 (the near edge) otherwise.
inline int32_t alignmentOf(const CString& text, const char* far)
{
    if (text == far)
        return 1;
    if (text == "center")
        return 0;
    return -1;
}

// True when the view or one of its parents is disabled.
inline bool isDisabledInChain(const CView* view) noexcept
{
    for (const CView* v = view; v != nullptr; v = v->parentCView)
        if (v->isDisabled)
            return true;
    return false;
}

// A name for a text a window shows: braces would read as references to attributes.
inline CString braceFreeName(const CString& name)
{
    CString out = name;
    out.replaceAll(CString("{"), CString("("));
    out.replaceAll(CString("}"), CString(")"));
    return out;
}

} // namespace zel
