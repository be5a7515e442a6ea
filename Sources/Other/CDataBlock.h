#pragma once

#include <cstdint>
#include <utility>

#include "Core/CByteArray.h"

namespace zel {

// One interface message: an event name and its payload, with no frame of its own. Blocks are
// moved between connectors, never copied, except once per extra client of a broadcast; a
// message of up to 64 bytes lives inside the block, so queueing it needs no pool block.
class CDataBlock : public CByteArray {
public:
    CDataBlock() noexcept = default;
    CDataBlock(const void* bytes, int32_t n) : CByteArray(bytes, n) {}
    CDataBlock(const CDataBlock&) = default;
    CDataBlock(CDataBlock&&) noexcept = default;
    CDataBlock& operator=(const CDataBlock&) = default;
    CDataBlock& operator=(CDataBlock&&) noexcept = default;
};

} // namespace zel
