/*
 * Checks a memory pool that serves requests of up to 4080 bytes from 255 size classes, 16 bytes
 * apart, and larger ones with a header that records their size. The byte just before a block holds
 * its class, 255 for the large ones, and most checks come back to it. Refill and counting tests
 * run on a LocalPool, which starts empty; tests that go through allocBlock, stocking or operator
 * new share the process-wide table, whose state carries over from one test to the next. Where
 * blocks come from the system allocator instead, expectations branch on kSystemAlloc or the test
 * is skipped.
 */
#include "Core/CCheckedObject.h"
#include "Core/CMemPool.h"
#include "Core/CZelMemAllocator.h"
#include "support/CByteTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace zel {
namespace {

using test::isAligned16;

#if ZEL_SYSTEM_ALLOC
// A constant rather than more #if blocks, so the expectations for both builds are compiled in
// either one and cannot go stale unnoticed.
constexpr bool kSystemAlloc = true;
#else
constexpr bool kSystemAlloc = false;
#endif

// Reads one byte before the block, so p must be a block that is still handed out, not a pointer
// into the middle of one.
uint8_t classByteOf(const void* p)
{
    return static_cast<const uint8_t*>(p)[-1];
}

// Byte i gets seed + 7 * i, cut to 8 bits. As 7 is odd, the values repeat only after 256 bytes, so
// data copied to a wrong offset shows up, and two blocks filled from different seeds differ at
// every position.
void fill(void* p, size_t n, uint8_t seed)
{
    auto* b = static_cast<uint8_t*>(p);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed + i * 7);
}

// Needs the same seed as the fill; n may be shorter than what was filled, which is how a shrunk
// block's kept prefix is checked.
bool hasFill(const void* p, size_t n, uint8_t seed)
{
    auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != uint8_t(seed + i * 7))
            return false;
    return true;
}

// A class record of its own, so refill behaviour can be watched from a known
// empty state without disturbing the process-wide table.
struct LocalPool {
    CMemPool pool;
    // Class k holds blocks of 16 * (k + 1) bytes: k = 3 gives 64 and k = 254 gives 4080.
    explicit LocalPool(uint8_t k) { initPool(&pool, 16u * (k + 1u), k); }
    // Gives back whole chunks, so tests may drop blocks without releasing them one by one, but no
    // block may be used once its LocalPool is gone.
    ~LocalPool() { pool.freeChunks(); }
};

TEST(MemPool, SizeClassesAlignmentAndClassByte)
{
    struct Case {
        size_t request;
        int classIndex;
        size_t capacity;
    };
    // The cases sit on both sides of each step: 16 is the last size of class 0 and 17 the first of
    // class 1, rounded up to 32. From 4081 on the capacity is the request itself, with no
    // rounding. A request of 0 still gets a usable block of 16.
    const Case cases[] = {
        {0, 0, 16},     {1, 0, 16},       {16, 0, 16},      {17, 1, 32},       {32, 1, 32},
        {33, 2, 48},    {4079, 254, 4080}, {4080, 254, 4080}, {4081, 255, 4081}, {100000, 255, 100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        // poolClassForSize is only asked about sizes that have a pooled class; 4081 and 100000 are
        // left out.
        if (c.request <= kMaxPooledBlockSize) {
            EXPECT_EQ(poolClassForSize(c.request), size_t(c.classIndex));
        }
        void* p = allocBlock(c.request);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(isAligned16(p));
        if (kSystemAlloc) {
            EXPECT_EQ(classByteOf(p), kLargeBlockClass);
            EXPECT_EQ(poolBlockCapacity(p), c.request);
        } else {
            EXPECT_EQ(classByteOf(p), c.classIndex);
            EXPECT_EQ(poolBlockCapacity(p), c.capacity);
        }
        // The whole capacity is usable without touching the next block's class byte.
        fill(p, poolBlockCapacity(p), 0x5a);
        EXPECT_EQ(classByteOf(p), kSystemAlloc ? 255 : c.classIndex);
        freePoolBlock(p);
    }
}

TEST(MemPool, NeighbouringBlocksKeepTheirClassBytes)
{
    if (kSystemAlloc)
        GTEST_SKIP() << "pools routed to the system allocator";
    std::vector<void*> blocks;
    for (int i = 0; i < 64; ++i)
        blocks.push_back(allocBlock(48));
    // 0xff is also the class byte of a large block, so a write running past 48 bytes into a
    // neighbour's class byte would turn its 2 into 255. All blocks are filled before any is
    // checked, so damage from a later fill is seen too.
    for (void* p : blocks)
        fill(p, 48, 0xff);
    for (void* p : blocks) {
        EXPECT_EQ(classByteOf(p), 2);
        EXPECT_TRUE(isAligned16(p));
    }
    std::set<void*> distinct(blocks.begin(), blocks.end());
    EXPECT_EQ(distinct.size(), blocks.size());
    for (void* p : blocks)
        freePoolBlock(p);
}

TEST(MemPool, LargeBlockHeader)
{
    for (size_t n : {size_t(4081), size_t(5000), size_t(1) << 20}) {
        SCOPED_TRACE(n);
        auto* block = static_cast<uint8_t*>(kSystemAlloc ? allocSystemBlock(n) : allocLargeBlock(n));
        ASSERT_TRUE(isAligned16(block));
        EXPECT_EQ(block[-1], 255);
        uint64_t stored = 0;
        // The size lies in the 8 bytes before the class byte. As the block is 16-byte aligned,
        // block - 9 is not aligned for a uint64_t, hence the memcpy.
        std::memcpy(&stored, block - 9, sizeof stored);
        EXPECT_EQ(stored, n);
        // The filler byte at block - 10 leads back to the start of the system
        // allocation, whose bytes up to there hold their own offsets.
        const uint8_t back = block[-10];
        // The distance from start to block is 10 + back. When the system allocation itself begins
        // on a 16-byte boundary, the only aligned distance between 10 and 25 is 16, so back is 6
        // and the bytes before the size read 0, 1, 2, 3, 4, 5, 6.
        const uint8_t* start = block - 10 - back;
        EXPECT_GE(block - start, 10);
        EXPECT_LE(block - start, 25);
        for (const uint8_t* b = start; b <= block - 10; ++b)
            EXPECT_EQ(*b, b - start);
        fill(block, n, 3);
        freePoolBlock(block);
    }
}

TEST(MemPool, LargeBlockFromAllocBlockHasHeader)
{
    auto* block = static_cast<uint8_t*>(allocBlock(4081));
    EXPECT_EQ(block[-1], 255);
    EXPECT_EQ(poolBlockCapacity(block), 4081u);
    freePoolBlock(block);
}

TEST(MemPool, ReallocPooledBlocks)
{
    void* p = allocBlock(48);
    fill(p, 48, 11);
    EXPECT_EQ(reallocPoolBlock(p, 48), p);

    // Only a size equal to the capacity keeps the block in place. 40 bytes also belong to class 2,
    // yet the data moves to another block of that class.
    void* q = reallocPoolBlock(p, 40);
    ASSERT_NE(q, p);
    EXPECT_TRUE(hasFill(q, 40, 11));
    if (!kSystemAlloc) {
        EXPECT_EQ(classByteOf(q), 2);
        // The old block went back to class 2 and is the next one handed out.
        EXPECT_EQ(allocBlock(48), p);
    } else {
        // The resize released p here as well, so a new block is taken to give the release below
        // something it owns. In the pooled build the allocBlock call inside the expectation has
        // already taken p back.
        p = allocBlock(48);
    }
    freePoolBlock(p);

    // Growing a small block into a large one copies the small block's capacity.
    fill(q, kSystemAlloc ? 40 : 48, 21);
    void* big = reallocPoolBlock(q, 5000);
    EXPECT_TRUE(hasFill(big, kSystemAlloc ? 40 : 48, 21));
    EXPECT_EQ(classByteOf(big), 255);
    freePoolBlock(big);

    // Resizing a null pointer is a plain allocation: 100 bytes fall in class 6, whose blocks hold
    // 112.
    void* fresh = reallocPoolBlock(nullptr, 100);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(poolBlockCapacity(fresh), kSystemAlloc ? 100u : 112u);
    freePoolBlock(fresh);
}

TEST(MemPool, ReallocLargeBlocks)
{
    void* p = allocBlock(5000);
    fill(p, 5000, 7);
    EXPECT_EQ(reallocPoolBlock(p, 5000), p);

    void* grown = reallocPoolBlock(p, 6000);
    ASSERT_NE(grown, p);
    EXPECT_TRUE(hasFill(grown, 5000, 7));
    EXPECT_EQ(poolBlockCapacity(grown), 6000u);

    // Shrinking copies only as much as the new size, here the first 100 of 6000 bytes, and the
    // block leaves the large path for class 6.
    void* shrunk = reallocPoolBlock(grown, 100);
    EXPECT_TRUE(hasFill(shrunk, 100, 7));
    EXPECT_EQ(classByteOf(shrunk), kSystemAlloc ? 255 : 6);
    freePoolBlock(shrunk);
}

TEST(MemPool, TableRecordsMatchInitPool)
{
    struct Case {
        uint8_t k;
        uint64_t growthLimit;
    };
    // The limit depends on the stride, 16 * (k + 1) + 16, and drops where that reaches 256 (k =
    // 14), 512 (k = 30) and 1024 (k = 62). The cases stand on both sides of each of these steps.
    const Case cases[] = {{0, 512},  {13, 512}, {14, 256}, {29, 256}, {30, 64},
                          {61, 64}, {62, 48},  {200, 48}, {254, 48}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.k));
        CMemPool fresh;
        initPool(&fresh, 16u * (c.k + 1u), c.k);
        EXPECT_EQ(fresh.classIndex, c.k);
        EXPECT_EQ(fresh.stride, 16u * (c.k + 1u) + 16u);
        EXPECT_EQ(fresh.growthLimit, c.growthLimit);
        EXPECT_EQ(fresh.chunkBlockCount, 4u);
        // Only fields that stay fixed are compared with the table. Its chunkBlockCount grows with
        // use, so it depends on which tests ran before.
        EXPECT_EQ(memPoolTable[c.k].classIndex, c.k);
        EXPECT_EQ(memPoolTable[c.k].stride, fresh.stride);
        EXPECT_EQ(memPoolTable[c.k].growthLimit, fresh.growthLimit);
    }
    // Odd sizes are rounded down to 16, and anything up to 16 takes 16.
    CMemPool odd;
    initPool(&odd, 1, 0);
    EXPECT_EQ(odd.stride, 32u);
    initPool(&odd, 40, 0);
    EXPECT_EQ(odd.stride, 48u);
}

TEST(MemPool, FirstRefillCarvesFourBlocksHighestFirst)
{
    for (uint8_t k : {uint8_t(0), uint8_t(2), uint8_t(254)}) {
        SCOPED_TRACE(int(k));
        LocalPool local(k);
        CMemPool& pool = local.pool;
        auto* first = static_cast<uint8_t*>(allocPoolBlock(&pool));
        ASSERT_NE(pool.chunkList, nullptr);
        const auto chunk = reinterpret_cast<uintptr_t>(pool.chunkList);
        // The first block is at the lowest 16-byte boundary at least 10 bytes into the chunk: a
        // chunk starting on such a boundary has it at offset 16. The refill returns this lowest
        // block and leaves the other three on the free list, the highest on top.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(first), (chunk + 25) & ~uintptr_t(15));
        EXPECT_EQ(first[-1], k);
        for (int i = 3; i >= 1; --i) {
            auto* next = static_cast<uint8_t*>(pool.freeList.pop());
            EXPECT_EQ(next, first + i * pool.stride);
            EXPECT_EQ(next[-1], k);
        }
        EXPECT_EQ(pool.freeList.pop(), nullptr);
        EXPECT_EQ(pool.chunkBlockCount, 6u);
    }
}

TEST(MemPool, ChunkBlockCountSeries)
{
    struct Case {
        uint8_t k;
        std::vector<uint64_t> counts;
    };
    // Each count is 13/8 of the one before, rounded down: 4, 6, 9, 14. The growth limit is where
    // growing stops, not a cap on the count. With a limit of 256 (k = 14), 238 is still below it
    // and grows to 386, which then stays; with 48 (k = 62), 35 grows to 56.
    const std::vector<Case> cases = {
        {0, {4, 6, 9, 14, 22, 35, 56, 91, 147, 238, 386, 627, 627, 627}},
        {13, {4, 6, 9, 14, 22, 35, 56, 91, 147, 238, 386, 627, 627}},
        {14, {4, 6, 9, 14, 22, 35, 56, 91, 147, 238, 386, 386}},
        {29, {4, 6, 9, 14, 22, 35, 56, 91, 147, 238, 386, 386}},
        {30, {4, 6, 9, 14, 22, 35, 56, 91, 91}},
        {61, {4, 6, 9, 14, 22, 35, 56, 91, 91}},
        {62, {4, 6, 9, 14, 22, 35, 56, 56, 56}},
        {254, {4, 6, 9, 14, 22, 35, 56, 56, 56}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.k));
        LocalPool local(c.k);
        CMemPool& pool = local.pool;
        for (size_t chunk = 0; chunk < c.counts.size(); ++chunk) {
            SCOPED_TRACE(chunk);
            EXPECT_EQ(pool.chunkBlockCount, c.counts[chunk]);
            void* carved = allocPoolBlock(&pool);
            ASSERT_NE(carved, nullptr);
            uint64_t onList = 0;
            // Popping counts the carved blocks and also empties the list, so the next
            // allocPoolBlock has to carve another chunk. The popped blocks are dropped; their
            // memory goes with the LocalPool.
            while (pool.freeList.pop())
                ++onList;
            EXPECT_EQ(onList + 1, c.counts[chunk]);
        }
    }
}

// Chunks are cut one after another from shared slabs of 2 MiB: many large chunks of two classes,
// interleaved, cross several slabs' ends. Every block must be whole and apart from every other,
// with its class byte intact after all of them were written.
TEST(MemPool, ChunksAcrossSlabsHandOutDisjointWritableBlocks)
{
    LocalPool large(254);
    LocalPool small(0);
    struct Held {
        uint8_t* block;
        size_t size;
        uint8_t k;
    };
    std::vector<Held> held;
    for (int i = 0; i < 1500; ++i) {
        for (LocalPool* local : {&large, &small}) {
            CMemPool& pool = local->pool;
            // Takes a free block first and refills only when there is none, so that every carved
            // block is used before the next chunk is cut.
            void* p = pool.popFree();
            held.push_back({static_cast<uint8_t*>(p != nullptr ? p : allocPoolBlock(&pool)),
                            size_t(pool.blockCapacity()), pool.classIndex});
        }
    }
    // About 6 MiB of the large class alone: more than two slabs.
    for (size_t i = 0; i < held.size(); ++i)
        fill(held[i].block, held[i].size, uint8_t(i));
    std::vector<std::pair<uintptr_t, uintptr_t>> spans;
    for (size_t i = 0; i < held.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(isAligned16(held[i].block));
        ASSERT_EQ(held[i].block[-1], held[i].k);
        ASSERT_TRUE(hasFill(held[i].block, held[i].size, uint8_t(i)));
        const auto start = reinterpret_cast<uintptr_t>(held[i].block);
        // The span starts one byte early to take in the class byte. Once the spans are sorted,
        // comparing each with the one before it is enough to show that no two overlap.
        spans.emplace_back(start - 1, start + held[i].size);
    }
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i)
        ASSERT_LE(spans[i - 1].second, spans[i].first);
}

// The count tests use to find pooled blocks that were never released, across chunk growth.
TEST(MemPool, LiveBlockCountFollowsHandOutsAndReleases)
{
    LocalPool local(3);
    CMemPool& pool = local.pool;
    EXPECT_EQ(pool.liveBlockCount(), 0u);
    std::vector<void*> held;
    // The first four chunks give 33 blocks, so the fifth is needed and 15 of its 22 stay free at
    // the end. Those must not be counted as live.
    for (int i = 0; i < 40; ++i) { // chunks of 4, 6, 9, 14 and 22 blocks
        void* p = pool.popFree();
        held.push_back(p != nullptr ? p : allocPoolBlock(&pool));
        EXPECT_EQ(pool.liveBlockCount(), held.size());
    }
    for (int i = 0; i < 25; ++i) {
        pool.freeList.push(held.back());
        held.pop_back();
    }
    EXPECT_EQ(pool.liveBlockCount(), 15u);
    for (void* p : held)
        pool.freeList.push(p);
    EXPECT_EQ(pool.liveBlockCount(), 0u);
}

TEST(MemPool, RefillTakesReleasedBlockWhileLocked)
{
    // A thread that finds the class lock held is served from the free list.
    LocalPool local(3);
    CMemPool& pool = local.pool;
    void* block = allocPoolBlock(&pool);
    // Takes the three other blocks of the chunk off the list, so the one pushed below is the only
    // block the waiter can be given.
    while (pool.freeList.pop()) {
    }
    ASSERT_TRUE(pool.lock.tryLock());
    std::atomic<void*> served{nullptr};
    // The lock stays held until the thread has been joined, so the waiter cannot have carved. If
    // it waited for the lock alone and never looked at the list again, the join would hang.
    std::thread waiter([&] { served = allocPoolBlock(&pool); });
    pool.freeList.push(block);
    waiter.join();
    pool.lock.unlock();
    EXPECT_EQ(served.load(), block);
    EXPECT_EQ(pool.chunkList != nullptr, true);
    // No second chunk was carved.
    void* link = nullptr;
    // A chunk begins with the link to the next one; null here means it is the only chunk.
    std::memcpy(&link, pool.chunkList, sizeof link);
    EXPECT_EQ(link, nullptr);
}

TEST(MemPool, ConcurrentRefillOfOneClassHandsOutDistinctBlocks)
{
    LocalPool local(5);
    CMemPool& pool = local.pool;
    constexpr int kThreads = 8;
    constexpr int kPerThread = 500;
    std::vector<std::vector<void*>> taken(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            // Spins until all threads have started, so they meet at the empty pool together and
            // compete for the first refill.
            while (ready.load() < kThreads) {
            }
            for (int i = 0; i < kPerThread; ++i) {
                void* p = pool.popFree();
                if (!p)
                    p = allocPoolBlock(&pool);
                fill(p, 96, uint8_t(t));
                taken[t].push_back(p);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    std::set<void*> all;
    for (int t = 0; t < kThreads; ++t)
        for (void* p : taken[t]) {
            EXPECT_TRUE(hasFill(p, 96, uint8_t(t)));
            EXPECT_EQ(classByteOf(p), 5);
            all.insert(p);
        }
    // Nothing is released during the run, so a block that turns up twice can only have been handed
    // out twice.
    EXPECT_EQ(all.size(), size_t(kThreads * kPerThread));
}

// Stocking a class adds only the blocks it lacks: it never takes free blocks off the list, where
// a thread taking from the class meanwhile (as the audio thread does while the main thread
// stocks) would find it empty and carve. Round after round the stocking thread asks for all the
// blocks it sees free, and now and then for more, while another thread looks at the list.
TEST(MemPool, StockingNeverEmptiesAClassUnderATaker)
{
    if (kSystemAlloc)
        GTEST_SKIP() << "pools routed to the system allocator";
    constexpr size_t k = 100;
    constexpr int kRounds = 20000;
    CMemPool& pool = memPoolTable[k];
    // Stocked before the taker starts, so the list has blocks in it from the first look. This
    // class belongs to the process-wide table, and what is stocked stays there after the test.
    stockPoolClass(k, 4);
    std::atomic<bool> done{false};
    std::atomic<int> ready{0};
    int64_t looks = 0;
    int64_t emptyFinds = 0;
    std::thread taker([&] {
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        // The taker looks but never pops, so an empty list can only be the stocking thread's
        // doing. Both counters are plain integers because they are read only after the join.
        for (; !done.load(std::memory_order_acquire); ++looks)
            if (pool.freeList.isEmpty())
                ++emptyFinds;
    });
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    for (int i = 0; i < kRounds; ++i) {
        const auto free = int32_t(pool.freeList.countAtLeast());
        stockPoolClass(k, i % 1000 == 999 ? free + 8 : free);
    }
    done.store(true, std::memory_order_release);
    taker.join();
    EXPECT_EQ(emptyFinds, 0) << "in " << looks << " looks";
    // Every thousandth round asks for 8 more than are free, which happens 20 times in 20000
    // rounds: 4 + 8 * 20 = 164.
    EXPECT_GE(pool.freeList.countAtLeast(), uint64_t(4 + 8 * (kRounds / 1000)));
}

// The free list's count is exact at quiet points, whoever pushed and popped.
TEST(MemPool, FreeCountFollowsCarvingTakingAndStocking)
{
    if (kSystemAlloc)
        GTEST_SKIP() << "pools routed to the system allocator";
    LocalPool local(7);
    CMemPool& pool = local.pool;
    std::vector<void*> held{allocPoolBlock(&pool)};
    EXPECT_EQ(pool.freeList.countAtLeast(), 3u); // a chunk of four, one handed out
    EXPECT_EQ(pool.freeList.countAtLeast(), pool.freeList.countWhileIdle());
    // Ends at the first null instead of refilling, so the pool keeps to its one chunk of four
    // blocks.
    while (void* p = pool.popFree())
        held.push_back(p);
    EXPECT_EQ(pool.freeList.countAtLeast(), 0u);
    for (void* p : held)
        pool.freeList.push(p);
    EXPECT_EQ(pool.freeList.countAtLeast(), 4u);
    EXPECT_EQ(pool.freeList.countWhileIdle(), 4u);
}

// Threads allocate blocks of mixed sizes, stamp them, and hand half of them to
// a neighbour to release, so blocks cross threads in both directions.
TEST(MemPool, MultiThreadedAllocateReleaseStress)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 4000;
    struct Mailbox {
        std::mutex mutex;
        std::vector<std::pair<void*, uint32_t>> blocks;
    };
    // Sized once and never resized: a mutex cannot be moved, and the threads hold references to
    // the mailboxes.
    std::vector<Mailbox> mailboxes(kThreads);
    std::atomic<int> failures{0};

    auto stamp = [](void* p, size_t n, uint32_t tag) {
        auto* w = static_cast<uint32_t*>(p);
        // Stamps whole 32-bit words; when a large block's capacity is not a multiple of 4, up to 3
        // bytes at its end stay out of the check.
        for (size_t i = 0; i < n / 4; ++i)
            w[i] = tag + uint32_t(i);
    };
    auto checkStamp = [](const void* p, size_t n, uint32_t tag) {
        auto* w = static_cast<const uint32_t*>(p);
        for (size_t i = 0; i < n / 4; ++i)
            if (w[i] != tag + uint32_t(i))
                return false;
        return true;
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs;
        // everything else is shared by reference.
        threads.emplace_back([&, t] {
            std::mt19937 rng(uint32_t(t) * 7919u + 1u);
            std::vector<std::pair<void*, uint32_t>> own;
            for (int round = 0; round < kRounds; ++round) {
                const uint32_t r = rng();
                // One request in ten is large, 4081 to 10080 bytes, the others 0 to 511. A
                // multiple of 10 is even, so large blocks go to the thread's own list below and
                // only pooled ones cross to a neighbour.
                size_t n = (r % 10 == 0) ? 4081 + r % 6000 : r % 512;
                void* p = allocBlock(n);
                if (!isAligned16(p))
                    failures.fetch_add(1);
                // Thread number from bit 24 up, round from bit 4 up. Rounds stay below 4096, so
                // the two never overlap and each block has its own tag. Thread 1 in round 5 gives
                // 0x01000050.
                const uint32_t tag = (uint32_t(t) << 24) | (uint32_t(round) << 4);
                const size_t cap = poolBlockCapacity(p);
                stamp(p, cap, tag);
                if (r & 1) {
                    Mailbox& box = mailboxes[(t + 1) % kThreads];
                    std::lock_guard<std::mutex> guard(box.mutex);
                    box.blocks.emplace_back(p, tag);
                } else {
                    own.emplace_back(p, tag);
                }
                if (own.size() > 32 || round == kRounds - 1) {
                    for (auto& [q, qtag] : own) {
                        if (!checkStamp(q, poolBlockCapacity(q), qtag))
                            failures.fetch_add(1);
                        freePoolBlock(q);
                    }
                    own.clear();
                }
                if (round % 16 == 0 || round == kRounds - 1) {
                    std::vector<std::pair<void*, uint32_t>> mine;
                    {
                        std::lock_guard<std::mutex> guard(mailboxes[t].mutex);
                        // Swapped out under the lock, so checking and releasing do not hold up the
                        // neighbour that is posting.
                        mine.swap(mailboxes[t].blocks);
                    }
                    for (auto& [q, qtag] : mine) {
                        if (!checkStamp(q, poolBlockCapacity(q), qtag))
                            failures.fetch_add(1);
                        // The new size is derived from the tag, 0 to 299 bytes: 0x01000050 >> 4 is
                        // 1048581, which gives 81. This resizes a block that another thread
                        // allocated before it is released.
                        q = reallocPoolBlock(q, (qtag >> 4) % 300);
                        freePoolBlock(q);
                    }
                }
            }
        });
    }
    for (auto& th : threads)
        th.join();
    // A neighbour can still post after a thread's last look at its mailbox. With all threads
    // joined, what is left is checked and released here without locking.
    for (Mailbox& box : mailboxes)
        for (auto& [q, qtag] : box.blocks) {
            EXPECT_TRUE(checkStamp(q, poolBlockCapacity(q), qtag));
            freePoolBlock(q);
        }
    EXPECT_EQ(failures.load(), 0);
}

struct PooledRecord : CCheckedObject {
    char payload[40];
};

// The values alone take 4800 bytes, more than the 4080 of the largest class, so this type takes
// the large path.
struct PooledMixin : CZelMemAllocator {
    virtual ~PooledMixin() = default;
    double values[600];
};

TEST(MemPool, CheckedObjectsComeFromThePools)
{
    auto* record = new PooledRecord;
    EXPECT_TRUE(isAligned16(record));
    EXPECT_EQ(classByteOf(record), kSystemAlloc ? 255 : 2);
    delete record;

    auto* large = new PooledMixin;
    EXPECT_EQ(classByteOf(large), 255);
    EXPECT_GE(poolBlockCapacity(large), sizeof(PooledMixin));
    delete large;

    auto* many = new PooledRecord[3];
    // At least, not exactly: an array allocation may be larger than its elements, as the compiler
    // can store their count in front.
    EXPECT_GE(poolBlockCapacity(many), 3 * sizeof(PooledRecord));
    delete[] many;

    PooledRecord* none = nullptr;
    // Runs no destructor, but the language allows the class's operator delete to be called with
    // null, so it has to accept that.
    delete none;

    alignas(16) unsigned char storage[sizeof(PooledRecord)];
    // An operator new declared in a class hides the global placement form, so the class must offer
    // its own, and that must return the given address without allocating. The storage is on the
    // stack, hence the explicit destructor call instead of delete.
    auto* placed = new (storage) PooledRecord;
    EXPECT_EQ(static_cast<void*>(placed), static_cast<void*>(storage));
    placed->~PooledRecord();
}

#if defined(__SANITIZE_ADDRESS__)
// Looks only at the sanitizer's shadow memory and does not touch the byte, so it may be asked
// about released blocks.
bool poisoned(const void* p)
{
    return __asan_address_is_poisoned(p) != 0;
}

// Blocks are usable exactly while they are handed out, whichever path served
// them, and the bytes after a block's capacity are never usable.
TEST(MemPool, SanitizerSeesFreeBlocksAndOverruns)
{
    for (size_t n : {size_t(1), size_t(48), size_t(4080)}) {
        SCOPED_TRACE(n);
        std::vector<uint8_t*> blocks;
        // Enough blocks to pass through a fresh chunk as well as the free list.
        for (int i = 0; i < 40; ++i)
            blocks.push_back(static_cast<uint8_t*>(allocBlock(n)));
        for (uint8_t* p : blocks) {
            const size_t cap = poolBlockCapacity(p);
            EXPECT_EQ(__asan_region_is_poisoned(p, cap), nullptr);
            EXPECT_TRUE(poisoned(p + cap));
            // The last byte that can be checked. The sanitizer tracks groups of 8 bytes, which can
            // be open only from their start; the next group ends with the following block's class
            // byte and so has to be open as a whole.
            EXPECT_TRUE(poisoned(p + cap + 7));
            EXPECT_FALSE(poisoned(p - 1)); // the class byte
        }
        for (uint8_t* p : blocks) {
            // Read before the release, while the block is still handed out.
            const size_t cap = poolBlockCapacity(p);
            freePoolBlock(p);
            EXPECT_TRUE(poisoned(p));
            EXPECT_TRUE(poisoned(p + cap - 1));
        }
    }
    // 5001 is not a multiple of 8, so this shows that the end of a large block is guarded to the
    // exact byte.
    auto* large = static_cast<uint8_t*>(allocBlock(5001));
    EXPECT_EQ(__asan_region_is_poisoned(large, 5001), nullptr);
    EXPECT_TRUE(poisoned(large + 5001));
    freePoolBlock(large);
}

using MemPoolSanitizerDeathTest = ::testing::Test;

TEST(MemPoolSanitizerDeathTest, UseAfterReleaseIsReported)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pool marks its free blocks itself, so the report speaks of poison rather than of freed
    // heap memory. The volatile pointer keeps the compiler from dropping a write whose result is
    // never read.
    EXPECT_DEATH(
        {
            auto* p = static_cast<volatile uint8_t*>(allocBlock(64));
            freePoolBlock(const_cast<uint8_t*>(p));
            p[20] = 1;
        },
        "use-after-poison");
    // Index 64 is the first byte past the capacity of a 64-byte block that is still handed out.
    EXPECT_DEATH(
        {
            auto* p = static_cast<volatile uint8_t*>(allocBlock(64));
            p[64] = 1;
        },
        "use-after-poison");
}
#endif

using MemPoolDeathTest = ::testing::Test;

TEST(MemPoolDeathTest, ImpossibleSizeStopsWithMessage)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // At least 10 bytes come before a large block, and adding them to SIZE_MAX - 3 wraps around to
    // a tiny number. The process must stop instead of returning a block far smaller than asked
    // for.
    EXPECT_DEATH(allocLargeBlock(SIZE_MAX - 3), "Out of memory");
    EXPECT_DEATH(allocBlock(SIZE_MAX), "Out of memory");
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST(MemPoolDeathTest, SystemRefusalStopsWithMessage)
{
    // Sanitizer allocators report an oversized request themselves.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Large enough that the system must refuse it, yet adding the header does not wrap, so the
    // request gets as far as the system. The longer message tells this failure from the impossible
    // sizes above.
    EXPECT_DEATH(allocLargeBlock(size_t(1) << 62), "Out of memory: the system could not allocate");
}
#endif

} // namespace
} // namespace zel
