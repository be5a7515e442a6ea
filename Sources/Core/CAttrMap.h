#pragma once

#include <cstdint>

#include "Core/CAttrValue.h"
#include "Core/CCheckedObject.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace zel {

// Attribute name to typed value, ordered by CString::compare. The attributes of an object and
// the parameter set of every event. No lock: it belongs to the thread of its object, or to the
// call that fills it.
class CAttrMap : public CCheckedObject {
public:
    using Map = CTreeMap<CString, CAttrValue>;
    using Node = Map::Node;

    CAttrMap() noexcept = default;
    // A copy of every name and value (values copied without their owner's bookkeeping).
    CAttrMap(const CAttrMap& other);
    CAttrMap& operator=(const CAttrMap& other);
    ~CAttrMap() = default;

    // The value of name; a new empty value (type empty, flags 0) when there is none.
    CAttrValue& findOrInsert(const CString& name) { return map.findOrInsert(name)->value; }
    CAttrValue& findOrInsert(const char* name) { return map.findOrInsert(name)->value; }

    // The value of name or null; inserts nothing.
    CAttrValue* find(const CString& name) const
    {
        Node* n = map.find(name);
        return n ? &n->value : nullptr;
    }
    CAttrValue* find(const char* name) const
    {
        Node* n = map.find(name);
        return n ? &n->value : nullptr;
    }

    bool remove(const CString& name) { return map.removeKey(name); }
    void clear() noexcept { map.clear(); }

    int32_t getCount() const noexcept { return map.getCount(); }
    bool isEmpty() const noexcept { return map.isEmpty(); }

    // Ascending name order.
    Map::Iterator begin() const noexcept { return map.begin(); }
    Map::Iterator end() const noexcept { return map.end(); }

    // Shorthands for filling parameter sets.
    void setText(const CString& name, const CString& text) { findOrInsert(name).setText(text); }
    void setInt(const CString& name, int32_t value) { findOrInsert(name).setInt(value); }
    void setDouble(const CString& name, double value) { findOrInsert(name).setDouble(value); }
    void setPtr(const CString& name, void* value) { findOrInsert(name).setPtr(value); }

    // Cached reads; defaults (empty text, 0, false, 0.0) when absent or not convertible.
    const CString& getText(const CString& name) const;
    int32_t getInt(const CString& name) const;
    bool getBool(const CString& name) const;
    double getDouble(const CString& name) const;
    void* getPtr(const CString& name) const;

private:
    Map map;
};

} // namespace zel
