#pragma once

#include <cstdint>

namespace zel {

class CAudioBlockPool;

// The record in front of the samples of every work block.
struct CAudioBlockHeader {
    void* rawAllocation;        // the memory-pool block holding header and samples
    CAudioBlockPool* ownerPool; // the pool whose free list the block returns to
    int32_t sizeClass;          // 0..127, or 128 for a large block
    int32_t capacityBytes;
    uint32_t refCount; // holders; 1 while the block lies in a free list
    // Set while the block lies in a free list (in what would be padding), so that a release
    // of a block nobody holds is refused instead of linking it into the list twice.
    uint8_t isFree;
    // 1 + the census entry of the block's requested size while a census counts it, else 0.
    uint8_t censusSlot;
};

static_assert(sizeof(CAudioBlockHeader) == 32);

inline CAudioBlockHeader* audioBlockHeader(const double* block) noexcept
{
    return reinterpret_cast<CAudioBlockHeader*>(const_cast<char*>(reinterpret_cast<const char*>(block))
                                                - sizeof(CAudioBlockHeader));
}

// One more holder of a block it did not allocate.
inline void addSharedBlockRef(const double* block) noexcept
{
    ++audioBlockHeader(block)->refCount;
}

} // namespace zel
