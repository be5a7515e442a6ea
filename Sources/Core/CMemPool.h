#pragma once

#include <cstddef>
#include <cstdint>

#include <sanitizer/asan_interface.h>

#include "Platform/CLockFreeStack.h"
#include "Platform/CSpinLock.h"

namespace zel {

// Under the address sanitizer a pooled block is poisoned for as long as it is
// free, and the 8 bytes after its capacity always are (a fence against
// overruns; the class byte of the next block sits in the 8 after that and stays
// readable). Elsewhere the poisoning macros compile to nothing.
//
// Size-class block allocator. Class k serves blocks of 16 * (k + 1) bytes
// (16 to 4080); larger requests go to the system allocator with a header.
// Every block is 16-byte aligned and the byte just before it names its kind:
// the class index 0..254, or kLargeBlockClass.
constexpr size_t kPoolClassCount = 255;
constexpr size_t kMaxPooledBlockSize = 16 * kPoolClassCount; // 4080
constexpr uint8_t kLargeBlockClass = 255;

// One size class. Chunks are cut from slabs of 2 MiB that every class shares
// (mapped on a huge-page boundary, so that the kernel may back each with one
// huge page) and never returned until the table is torn down; free blocks wait
// on a lock-free LIFO.
struct alignas(64) CMemPool {
    // Taken only while a chunk is carved. Innermost lock of the framework:
    // nothing but the system allocator is called while it is held.
    CSpinLock lock;
    uint64_t growthLimit = 0;     // chunk block count stops growing once it reaches this
    uint64_t stride = 0;          // bytes from one block of a chunk to the next (block size + 16)
    uint64_t chunkBlockCount = 0; // blocks the next chunk will hold
    void* chunkList = nullptr;    // every chunk of this class, newest first, linked by its first 8 bytes
    CLockFreeStack freeList;      // free (poisoned) blocks, linked by their first 8 bytes
    uint8_t classIndex = 0;

    constexpr CMemPool() noexcept = default;
    // Builds the record exactly as initPool does for blockSize 16 * (k + 1).
    constexpr explicit CMemPool(uint8_t k) noexcept
        : growthLimit(growthLimitForStride(strideForBlockSize(16u * (k + 1u))))
        , stride(strideForBlockSize(16u * (k + 1u)))
        , chunkBlockCount(4)
        , classIndex(k)
    {
    }
    CMemPool(const CMemPool&) = delete;
    CMemPool& operator=(const CMemPool&) = delete;

    // Forgets every chunk of the class; their memory goes back with the slabs when
    // the table is torn down. Nothing may allocate from or release to the class
    // afterwards.
    void freeChunks() noexcept;

    // Blocks handed out and not released yet. Exact only while no thread allocates from or
    // releases to the class (tests count at quiet points; pooled blocks are invisible to leak
    // checkers, which see the chunks as reachable).
    uint64_t liveBlockCount() const noexcept;

    // Bytes usable in a block of this class.
    uint64_t blockCapacity() const noexcept { return stride - 16; }

    // A block from the free list, ready for use, or null when the list is empty.
    void* popFree() noexcept
    {
        void* p = freeList.pop();
        if (p)
            ASAN_UNPOISON_MEMORY_REGION(p, blockCapacity());
        return p;
    }

    static constexpr uint64_t strideForBlockSize(uint64_t blockSize) noexcept
    {
        uint64_t rounded = blockSize < 17 ? 16 : blockSize & ~uint64_t(15);
        return rounded + 16;
    }

    static constexpr uint64_t growthLimitForStride(uint64_t stride) noexcept
    {
        return stride >= 1024 ? 48 : stride >= 512 ? 64 : stride >= 256 ? 256 : 512;
    }
};

struct CMemPoolTable {
    CMemPool pools[kPoolClassCount];

    CMemPool& operator[](size_t k) noexcept { return pools[k]; }
};

// The process-wide pool table, indexed by size class. Constant-initialised, so
// it is usable from any static initialiser whatever the order of construction.
extern CMemPoolTable memPoolTable;

// Size class of a request of n bytes (n <= kMaxPooledBlockSize); 0 bytes take class 0.
constexpr size_t poolClassForSize(size_t n) noexcept
{
    return n == 0 ? 0 : (n - 1) >> 4;
}

// Refill path of one class: carves a chunk (or takes a block another thread
// released meanwhile) and returns one block of it.
void* allocPoolBlock(CMemPool* pool) noexcept;

// A block above the pooled sizes, from the system allocator with a header.
void* allocLargeBlock(size_t n) noexcept;

// A block of the system allocator dressed as a large block; used for every
// request when the pools are routed to the system allocator.
void* allocSystemBlock(size_t n) noexcept;

// A block of at least n bytes, aligned to 16. Never null: when the system
// cannot supply memory the process stops with a message.
inline void* allocBlock(size_t n) noexcept
{
#if ZEL_SYSTEM_ALLOC
    return allocSystemBlock(n);
#else
    if (n <= kMaxPooledBlockSize) {
        CMemPool* pool = &memPoolTable[poolClassForSize(n)];
        if (void* p = pool->popFree())
            return p;
        return allocPoolBlock(pool);
    }
    return allocLargeBlock(n);
#endif
}

// Releases a block of allocBlock, allocLargeBlock or reallocPoolBlock. p must not be null.
void freePoolBlock(void* p) noexcept;

// Makes class k (below kPoolClassCount) hold at least `count` free blocks at this moment: for a
// thread that may call the system to stock what another thread that may not will take. It only
// adds blocks, so a thread taking from the class meanwhile never finds it emptied by the stocking.
void stockPoolClass(size_t k, int32_t count) noexcept;

// A block of at least n bytes holding the first min(capacity of p, n) bytes of
// p; p is released unless it is returned unchanged (when its capacity is
// exactly n). A null p behaves as allocBlock(n).
void* reallocPoolBlock(void* p, size_t n) noexcept;

// Bytes usable in a block: 16 * (k + 1) for a pooled block of class k, the
// requested size for a large one. p must not be null.
size_t poolBlockCapacity(const void* p) noexcept;

// Sets a record up for blocks of blockSize bytes.
void initPool(CMemPool* pool, size_t blockSize, uint8_t classIndex) noexcept;

// liveBlockCount over every class.
uint64_t countLivePoolBlocks() noexcept;

// The unload routine of the table: forgets the chunks of every class and unmaps
// the slabs. Nothing may allocate or release afterwards.
void freePoolTable() noexcept;

} // namespace zel
