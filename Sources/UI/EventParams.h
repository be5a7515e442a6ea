#pragma once

#include "Core/CAttrMap.h"
#include "Core/CAttrValue.h"
#include "Core/CString.h"

namespace zel {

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
