#pragma once

#include <cstdint>

#include "Core/CAttrMap.h"
#include "Core/CAttrValue.h"
#include "Core/CString.h"
#include "UI/CView.h"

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

// An event parameter through the map's own reading (missing map: false and 0).
inline bool paramFlag(CAttrMap* params, const char* name)
{
    return params != nullptr && params->getBool(CString(name));
}

inline double paramNumber(CAttrMap* params, const char* name)
{
    return params != nullptr ? params->getDouble(CString(name)) : 0.0;
}

// An event parameter that counts only when it parses as a boolean and is true.
inline bool parsedFlagOf(CAttrMap* params, const char* name)
{
    CAttrValue* v = params != nullptr ? params->find(name) : nullptr;
    if (v == nullptr)
        return false;
    bool ok = false;
    const bool on = v->asBool(&ok);
    return ok && on;
}

} // namespace zel
