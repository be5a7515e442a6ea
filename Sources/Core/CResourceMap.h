#pragma once

#include <cstdint>

#include "Core/CByteOrder.h"
#include "Core/CResourceRow.h"
#include "Core/CString.h"

namespace zel {

// An embedded resource: its payload in the library's constant data, never copied or freed.
// Only the block's address is kept: its size is read from the block when the resource is
// opened, so that entering a table at load touches none of the library's pages that hold
// the resources (fonts and image sets are only read when the first editor opens).
struct CResourceEntry {
    const uint8_t* block; // u32 payload size, then the payload

    const uint8_t* data() const noexcept { return block + 4; }
    uint32_t size() const noexcept { return loadU32(block); }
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
