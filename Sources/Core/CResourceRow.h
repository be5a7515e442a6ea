#pragma once

#include <cstdint>

namespace zel {

// One row of an embedded resource table. The block is a little-endian u32 payload size
// followed by the payload; blocks start on 16-byte boundaries, so a payload starts 4 bytes past
// one. A table ends with a row whose block is null and whose name is empty.
struct CResourceRow {
    const uint8_t* blob;
    const char* name; // NUL-terminated, one byte per character
};

} // namespace zel
