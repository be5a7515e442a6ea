#pragma once

#include <cstdint>

#include "Core/CResourceRow.h"
#include "Core/CString.h"

namespace zel {

// An embedded resource: its payload in the library's constant data, never copied or freed.
struct CResourceEntry {
    const uint8_t* data;
    uint32_t size;
};

// The process-wide map from resource name to embedded payload. Filled once by the start-up,
// before any other thread opens resources, and only read afterwards, without a lock.
class CResourceMap {
public:
    // Enters every row of the table up to its terminating row; a later row with an equal name
    // replaces the earlier entry. Names are taken byte for byte, without UTF-8 decoding.
    static void loadTable(const CResourceRow* table);
    // The entry of exactly that name (case and all), or null.
    static const CResourceEntry* find(const CString& name);
    static int32_t getCount();
    // Empties the map; called by the shut-down.
    static void clear() noexcept;
};

} // namespace zel
