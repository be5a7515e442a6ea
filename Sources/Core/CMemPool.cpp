#include "Core/CMemPool.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "Core/CConsole.h"
#include "Platform/CProcess.h"

namespace zel {

namespace {

template <size_t... K>
constexpr CMemPoolTable makePoolTable(std::index_sequence<K...>) noexcept
{
    return CMemPoolTable{{CMemPool(uint8_t(K))...}};
}

// Large blocks: the system allocation starts with the filler bytes 0..15; the
// block follows at (start + 25) rounded down to 16, preceded by the requested
// size (u64 at block - 9) and the class byte 255 (block - 1). The filler byte at
// block - 10 is its own distance from the start.
constexpr size_t kLargeHeaderBytes = 25;

[[noreturn]] void stopOnAllocationFailure(size_t bytes) noexcept
{
    char text[160];
    std::snprintf(text, sizeof text, "Out of memory: the system could not allocate %zu bytes.", bytes);
    // Printing may itself allocate; if that fails too, go straight to the exit.
    static std::atomic<bool> stopping{false};
    if (!stopping.exchange(true))
        consolePrint(text, true);
    CProcess::abortWithMessage(text);
}

uint8_t* systemAllocate(size_t bytes) noexcept
{
    void* p = std::malloc(bytes);
    if (!p)
        stopOnAllocationFailure(bytes);
    return static_cast<uint8_t*>(p);
}

uint8_t* placeLargeBlock(uint8_t* start, size_t n) noexcept
{
    for (uint8_t i = 0; i < 16; ++i)
        start[i] = i;
    uint8_t* block = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(start) + kLargeHeaderBytes) & ~uintptr_t(15));
    uint64_t size = n;
    std::memcpy(block - 9, &size, sizeof size);
    block[-1] = kLargeBlockClass;
    return block;
}

uint8_t classByte(const void* p) noexcept
{
    return static_cast<const uint8_t*>(p)[-1];
}

// Chunks are cut from slabs: regions of kSlabBytes on a huge-page boundary that the kernel may
// back with one huge page each. A chunk's first writes then find its memory mapped (one fault per
// slab instead of one per 4 KiB page, which is what a fresh editor's tree mostly paid for). The
// slabs are linked through their first bytes and unmapped with the table.
constexpr size_t kSlabBytes = size_t(2) << 20;
constexpr size_t kSlabHeaderBytes = 16;

struct CSlabs {
    CSpinLock lock;          // innermost: taken under a class lock, calls only mmap
    uint8_t* next = nullptr; // the free part of the newest slab
    uint8_t* end = nullptr;
    void* list = nullptr;    // every slab, newest first
};

constinit CSlabs slabs;

uint8_t* mapSlab() noexcept
{
    // Twice the size, then the parts before and after the aligned slab are given back.
    const size_t span = 2 * kSlabBytes;
    void* mapped = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (start + kSlabBytes - 1) & ~uintptr_t(kSlabBytes - 1);
    if (aligned > start)
        ::munmap(mapped, aligned - start);
    if (aligned + kSlabBytes < start + span)
        ::munmap(reinterpret_cast<void*>(aligned + kSlabBytes), start + span - aligned - kSlabBytes);
    auto* slab = reinterpret_cast<uint8_t*>(aligned);
    // Refused where the kernel has no transparent huge pages: the slab then faults page by page.
    [[maybe_unused]] const int advised = ::madvise(slab, kSlabBytes, MADV_HUGEPAGE);
#if defined(__SANITIZE_ADDRESS__)
    // Pool blocks hold the only pointers to large blocks and other heap memory; the leak checker
    // scans the heap and globals but not mappings of our own.
    __lsan_register_root_region(slab, kSlabBytes);
#endif
    return slab;
}

// bytes (at most kSlabBytes - kSlabHeaderBytes) of a slab, 16-aligned; null when the system has
// no memory left.
uint8_t* takeFromSlab(size_t bytes) noexcept
{
    bytes = (bytes + 15) & ~size_t(15);
    slabs.lock.lock();
    if (slabs.next == nullptr || size_t(slabs.end - slabs.next) < bytes) {
        uint8_t* slab = mapSlab();
        if (slab == nullptr) {
            slabs.lock.unlock();
            return nullptr;
        }
        std::memcpy(slab, &slabs.list, sizeof(void*));
        slabs.list = slab;
        slabs.next = slab + kSlabHeaderBytes;
        slabs.end = slab + kSlabBytes;
    }
    uint8_t* taken = slabs.next;
    slabs.next += bytes;
    slabs.lock.unlock();
    return taken;
}

void unmapSlabs() noexcept
{
    slabs.lock.lock();
    while (slabs.list != nullptr) {
        void* slab = slabs.list;
        std::memcpy(&slabs.list, slab, sizeof(void*));
#if defined(__SANITIZE_ADDRESS__)
        __lsan_unregister_root_region(slab, kSlabBytes);
#endif
        // The free blocks' poison would outlive the mapping and fault the next one at the address.
        ASAN_UNPOISON_MEMORY_REGION(slab, kSlabBytes);
        ::munmap(slab, kSlabBytes);
    }
    slabs.next = nullptr;
    slabs.end = nullptr;
    slabs.lock.unlock();
}

} // namespace

constinit CMemPoolTable memPoolTable = makePoolTable(std::make_index_sequence<kPoolClassCount>{});

void initPool(CMemPool* pool, size_t blockSize, uint8_t classIndex) noexcept
{
    pool->classIndex = classIndex;
    pool->chunkBlockCount = 4;
    pool->stride = CMemPool::strideForBlockSize(blockSize);
    pool->growthLimit = CMemPool::growthLimitForStride(pool->stride);
}

namespace {

// Carves the next chunk of a class whose lock the caller holds: its first block is returned,
// ready for use, the others go to the free list.
void* carveChunk(CMemPool* pool) noexcept
{
    const uint64_t count = pool->chunkBlockCount;
    const uint64_t stride = pool->stride;
    const size_t bytes = size_t(stride * count + 24);
    uint8_t* chunk = takeFromSlab(bytes);
    if (!chunk) {
        pool->lock.unlock();
        stopOnAllocationFailure(bytes);
    }
    // Carving writes into every block, so every page of the chunk: mapped in one go.
    CProcess::prefaultForWriting(chunk, bytes);
    std::memcpy(chunk, &pool->chunkList, sizeof(void*));
    pool->chunkList = chunk;

    // The first block leaves room for the chunk link and its class byte; every
    // later class byte is the last byte of the previous block's stride.
    uint8_t* first = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(chunk) + 25) & ~uintptr_t(15));
    const uint8_t k = pool->classIndex;
    first[-1] = k;

    // Link blocks 1..count-1 so that the highest address is popped first; they
    // are published with one swap below.
    {
        uint8_t* below = nullptr;
        for (uint64_t i = 1; i < count; ++i) {
            uint8_t* block = first + i * stride;
            block[-1] = k;
            std::memcpy(block, &below, sizeof(void*));
            below = block;
        }
    }
    // Everything but the class bytes stays poisoned until a block is handed out.
    const uint64_t capacity = pool->blockCapacity();
    ASAN_POISON_MEMORY_REGION(first, size_t(chunk + bytes - first));
    for (uint64_t i = 1; i < count; ++i)
        ASAN_UNPOISON_MEMORY_REGION(first + i * stride - 8, 8);
    ASAN_UNPOISON_MEMORY_REGION(first, capacity);
    if (count > 1)
        pool->freeList.pushChain(first + (count - 1) * stride, first + stride, count - 1);

    if (count < pool->growthLimit)
        pool->chunkBlockCount = count + count * 10 / 16;
    return first;
}

} // namespace

void* allocPoolBlock(CMemPool* pool) noexcept
{
    // While another thread carves, keep taking from the free list: its chunk
    // (or any released block) serves this thread as soon as it appears.
    while (!pool->lock.tryLock()) {
        if (void* p = pool->popFree())
            return p;
        CSpinLock::pause();
    }
    void* first = carveChunk(pool);
    pool->lock.unlock();
    return first;
}

void* allocLargeBlock(size_t n) noexcept
{
    if (n > SIZE_MAX - kLargeHeaderBytes)
        stopOnAllocationFailure(n);
    uint8_t* start = systemAllocate(n + kLargeHeaderBytes);
    uint8_t* block = placeLargeBlock(start, n);
    // The slack after the block (up to 15 bytes) is a fence like the pools' one.
    ASAN_POISON_MEMORY_REGION(block + n, size_t(start + n + kLargeHeaderBytes - (block + n)));
    return block;
}

void* allocSystemBlock(size_t n) noexcept
{
    // Same header as a large block, but with a 16-aligned start the block is
    // exactly at start + 16, so a memory checker sees n bytes and no slack.
    if (n > SIZE_MAX - 16)
        stopOnAllocationFailure(n);
    void* start = nullptr;
    if (posix_memalign(&start, 16, n + 16) != 0 || !start)
        stopOnAllocationFailure(n + 16);
    return placeLargeBlock(static_cast<uint8_t*>(start), n);
}

size_t poolBlockCapacity(const void* p) noexcept
{
    const uint8_t k = classByte(p);
    if (k != kLargeBlockClass)
        return 16 * (size_t(k) + 1);
    uint64_t size = 0;
    std::memcpy(&size, static_cast<const uint8_t*>(p) - 9, sizeof size);
    return size_t(size);
}

void freePoolBlock(void* p) noexcept
{
    const uint8_t k = classByte(p);
    if (k == kLargeBlockClass) {
        uint8_t* filler = static_cast<uint8_t*>(p) - 10;
        std::free(filler - *filler);
        return;
    }
    ASAN_POISON_MEMORY_REGION(p, 16 * (size_t(k) + 1));
    memPoolTable[k].freeList.push(p);
}

void* reallocPoolBlock(void* p, size_t n) noexcept
{
    if (!p)
        return allocBlock(n);
    const size_t old = poolBlockCapacity(p);
    if (old == n)
        return p;
    void* q = allocBlock(n);
    std::memcpy(q, p, old < n ? old : n);
    freePoolBlock(p);
    return q;
}

void stockPoolClass(size_t k, int32_t count) noexcept
{
#if ZEL_SYSTEM_ALLOC
    // Every request goes to the system allocator: there is nothing to stock.
    (void)k;
    (void)count;
#else
    if (k >= kPoolClassCount || count <= 0)
        return;
    // Only chunks are added: a block taken off the list and put back would leave a thread that
    // takes from the class meanwhile an empty list, and it would carve (call the system).
    CMemPool* pool = &memPoolTable[k];
    while (pool->freeList.countAtLeast() < uint64_t(count)) {
        pool->lock.lock();
        void* first = carveChunk(pool);
        pool->lock.unlock();
        freePoolBlock(first);
    }
#endif
}

void CMemPool::freeChunks() noexcept
{
    // The memory goes back with the slabs.
    chunkList = nullptr;
}

uint64_t CMemPool::liveBlockCount() const noexcept
{
    // Chunks hold 4 blocks, then each about 10/16 more than the last up to the growth limit,
    // as allocPoolBlock carves them.
    uint64_t carved = 0;
    uint64_t count = 4;
    for (void* chunk = chunkList; chunk != nullptr; std::memcpy(&chunk, chunk, sizeof(void*))) {
        carved += count;
        if (count < growthLimit)
            count += count * 10 / 16;
    }
    return carved - freeList.countWhileIdle();
}

uint64_t countLivePoolBlocks() noexcept
{
    uint64_t live = 0;
    for (const CMemPool& pool : memPoolTable.pools)
        live += pool.liveBlockCount();
    return live;
}

void freePoolTable() noexcept
{
    for (size_t k = kPoolClassCount; k-- > 0;)
        memPoolTable[k].freeChunks();
    unmapSlabs();
}

} // namespace zel
