/*
 * Copies attribute maps entry by entry and reads values by name, with a default for missing names
 * or failed conversions.
 */
#include "Core/CAttrMap.h"

namespace zel {

CAttrMap::CAttrMap(const CAttrMap& other)
{
    for (const Node& n : other)
        map.findOrInsert(n.key)->value = n.value;
}

CAttrMap& CAttrMap::operator=(const CAttrMap& other)
{
    // Without this test, self-assignment would clear the source before copying it.
    if (this != &other) {
        map.clear();
        for (const Node& n : other)
            map.findOrInsert(n.key)->value = n.value;
    }
    return *this;
}

const CString& CAttrMap::getText(const CString& name) const
{
    CAttrValue* v = find(name);
    return v ? v->asText() : CString::emptyString;
}

int32_t CAttrMap::getInt(const CString& name) const
{
    // The read may cache a converted form although the map is const: a stored double 2.5 gives 3.
    CAttrValue* v = find(name);
    return v ? v->asInt() : 0;
}

bool CAttrMap::getBool(const CString& name) const
{
    CAttrValue* v = find(name);
    return v ? v->asBool() : false;
}

double CAttrMap::getDouble(const CString& name) const
{
    CAttrValue* v = find(name);
    return v ? v->asDouble() : 0.0;
}

void* CAttrMap::getPtr(const CString& name) const
{
    // Nothing is converted here: a value stored as int gives null.
    CAttrValue* v = find(name);
    return v ? v->getPtr() : nullptr;
}

} // namespace zel
